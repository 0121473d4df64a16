// The record buffer and natural-order navigation: how the current record is
// held in memory and read lazily, moved in physical order, marked changed,
// written back and appended, and what BOF, EOF and the phantom record mean.
// The methods (DBFGO, DBFGOTOP, DBFGOBOTTOM, DBFSKIP, DBFBOF, DBFEOF,
// DBFRECNO, DBFRECCOUNT, DBFAPPEND, DBFDELETE, DBFRECALL, DBFDELETED,
// DBFPUTREC, DBFGOHOT, DBFGOCOLD, DBFFLUSH) are declared in driver/methods.h.
//
// Buffers (DBFAREA): `record` is the current record as the application sees
// it (flag byte, then the fields; ANSI and clear text); `savedRecord` a copy
// taken whenever a record is read from the file; `oldRecord` the image a
// commit computes old keys from. The byte behind `record` (the first byte of
// `savedRecord`) is borrowed for the 0x1A end-of-file mark while appending
// and restored at once.
//
// Deletion flag byte: ' ' present, '*' deleted, 'E' present and enciphered,
// 'D' deleted and enciphered.
//
// Buffer states and their transitions:
//   stale   (recordLoaded 0)  -- RECORDENSURE/RECORDREAD -->  clean
//   clean                     -- DBFGOHOT (any change)   -->  changed (hot 1)
//   changed                   -- DBFFLUSH/RECORDCOMMIT   -->  clean (written)
//   changed                   -- DBFGOCOLD               -->  clean (change kept
//                                                             in memory, unwritten)
//   any                       -- DBFAPPEND               -->  appended
//                                (newRecord set until the commit that inserts
//                                 its keys; appendPending until the header is
//                                 rewritten by the next write-back)
//   any                       -- DBFSKIP                 -->  stale (recNo moved)
// Memo runs that a change of the record left (moved or deleted memos) stay
// allocated until RECORDCOMMIT wrote the record, and are leaked when the
// change is dropped (DBFGOCOLD, a failed commit): see driver/memo/memo.h.
// The phantom record: recNo = count + 1, eof set, record all spaces,
// recordLoaded set. An empty table shows it; moving past the end lands on it.
//
// Shared tables: every record write happens under the record's lock, every
// append under the header lock plus the new record's lock, and the record
// count is recomputed from the file size whenever it matters, so processes
// appending together get distinct record numbers.
#ifndef ORQ_DRIVER_TABLE_RECORD_H
#define ORQ_DRIVER_TABLE_RECORD_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/workarea.h"

enum {
    RECORD_PRESENT = ' ',
    RECORD_DELETED = '*',
    RECORD_PRESENT_ENCIPHERED = 'E',
    RECORD_DELETED_ENCIPHERED = 'D'
};

// ---- Operations shared with other table, memo, index and query modules. ----
// Read record n into `record` (nothing is read at eof); 1, or 0 after 2100.
uint16_t RECORDREAD(_WORKAREA_ *wa, int32_t n);
// Read record n as the application would see it (deciphered under a
// password, translated) into `image` of recordLength bytes, leaving the
// current record alone; false on a short read. With `onDisk` the bytes come
// from the file itself, past any cached blocks not yet written: the record
// a crash would leave.
bool RECORDPEEK(_WORKAREA_ *wa, int32_t n, uint8_t *image, bool onDisk = false);
// Read the current record when the buffer is stale; 1 / 0.
uint16_t RECORDENSURE(_WORKAREA_ *wa);
void RECORDBLANK(DBFAREA *area);
// Go to the phantom record (the count is taken from the file).
void GOPHANTOM(_WORKAREA_ *wa);
// Write record n (1, or 0 after its error; -1 when releasing its lock failed).
int16_t RECORDCOMMIT(_WORKAREA_ *wa, int32_t n);
// The record count as DBFRECCOUNT returns it: the header's count unless it is
// negative or the table is shared, else recomputed from the file size.
int32_t RECORDCOUNT(DBFAREA *area);
// The count recomputed from the file size (header count set to -1 first).
int32_t RECORDRECOUNT(DBFAREA *area);
// Perform a pending relation repositioning of the area (DBFFORCEREL).
void RECORDSYNC(_WORKAREA_ *wa);
bool RECORDISDELETED(const DBFAREA *area);
// A record image just read from the file made as the application sees it:
// deciphered under the table's password and translated from OEM.
void RECORDDECODE(_WORKAREA_ *wa, uint8_t *image);

// Hook points of modules built apart from this one. Each is null until its
// module installs it (at static initialisation); while null, the step it
// stands for does nothing.
struct RECORDHOOKS {
    // Order engine. Natural-order navigation is replaced by key order while
    // the area has a controlling order.
    uint16_t (*orderGoTop)(_WORKAREA_ *wa);
    uint16_t (*orderGoBottom)(_WORKAREA_ *wa);
    uint16_t (*orderSkip)(_WORKAREA_ *wa, int32_t count);
    // After DBFGO read a record: position the controlling order on its key.
    void (*orderGoRecord)(_WORKAREA_ *wa, uint16_t readOk);
    // After a record write: update the keys of every order (new key from
    // `record`, old from `oldRecord`, none when `newRecord` is set); 1 / 0.
    uint16_t (*orderCommitKeys)(_WORKAREA_ *wa);
    // A keep-buffer append inserts the new record's keys before the write.
    uint16_t (*orderAppendKeys)(_WORKAREA_ *wa);
    // Every change resets the order caches.
    void (*orderCacheReset)(_WORKAREA_ *wa);
    // A commit puts the index files on disk (pages, header, fdatasync); 1 / 0.
    int16_t (*orderCommitFiles)(_WORKAREA_ *wa);
    // Query engine: re-evaluate the query for the changed current record and
    // set or clear its bit.
    void (*queryRecordChanged)(_WORKAREA_ *wa);
    // Table cipher (password set): encipher / decipher `length` bytes of a
    // record image in place (the bytes behind the flag byte).
    void (*recordEncipher)(_WORKAREA_ *wa, uint8_t *bytes, uint16_t length);
    void (*recordDecipher)(_WORKAREA_ *wa, uint8_t *bytes, uint16_t length);
    // Data-aware controls: store pending edits into `record`; 1 when
    // something was stored.
    uint16_t (*storePendingEdits)(_WORKAREA_ *wa);
};
extern RECORDHOOKS recordHooks;

#endif
