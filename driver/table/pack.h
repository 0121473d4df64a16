// Pack and zap: DBFPACK removes deleted records from a table in place, then
// rebuilds its orders and compacts its memo file; DBFZAP empties a table
// and its memo file. Both need the table open exclusively and writable (750,
// 2000 refuse before anything changes). The methods are declared in
// driver/methods.h.
//
// Record pass. Records are read and written in chunks of whole records (a
// 64,512-byte buffer, or two records' room when it cannot be had) with a
// read pointer r and a write pointer w <= r: records whose flag byte is ' '
// or 'E' are kept, in order; every other flag byte removes the record. A
// read or write error ends the pass with records 1 .. w - 1 valid and the
// file not truncated. At the end the file is cut behind record w - 1 and an
// end-of-file byte 0x1A written there; the header's count is written by the
// next flush or at close.
//
// Memo pass (tables with an M field and no V field, when the memo file's
// file system has more free room than the memo file takes). A new memo file
// (the table's base name + ".$$$" in its directory, created with
// O_EXCL|O_NOFOLLOW, block size the task's memo block size) receives the
// memos of the remaining records one after the other from its first data
// block, with an empty free list: texts (and references classified as text)
// as their stored bytes, so enciphered and OEM texts stay exactly as they
// were; pictures and objects with a fresh object header. It is built
// without touching the table or the old memo file, synced to disk and
// renamed over the old memo file in one step (there is never a moment
// without a memo file); only then are the records' references rewritten.
// Any failure before the rename leaves table and memo file as they were.
// Records enciphered under another key cannot be read: with such a record
// (flag 'E' or 'D' and no password set) the memo file is left as it is.
//
// Zap cuts the file behind the header, writes 0x1A, rebuilds the orders
// over no records and replaces the memo file by an empty one the same way.
#ifndef ORQ_DRIVER_TABLE_PACK_H
#define ORQ_DRIVER_TABLE_PACK_H

#include <cstdint>

#include "driver/driver.h"

enum {
    PACK_BUFFER_SIZE = 64512,
    PACK_FALLBACK_RECORDS = 2
};

#endif
