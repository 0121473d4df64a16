// DBF tables: the file layout, building a new table, opening and closing
// one, and the facts the engine asks about it. The methods (DBFNEW,
// DBFSETFIELDEXTENT, DBFADDFIELD, DBFCREATE, DBFRELEASE, DBFOPEN, DBFCLOSE,
// DBFINFO, DBFSYSNAME, DBFALIAS, DBFFIELDCOUNT, DBFFIELDNAME) are declared
// in driver/methods.h; this header holds the layout and the helpers other
// table modules share.
//
// DBF file (little-endian):
//
//   offset       size     contents
//   0            1        version: 0x03 plain, 0xE5 with a memo file;
//                         0x06 and 0xE6 the same two kinds enciphered
//   1            1        year of the last update - 1900 (read back as
//                         2000 + value when below 10)
//   2            1        month, 1..12
//   3            1        day, 1..31
//   4            4        record count, signed
//   8            2        header length = 32 * fields + 33
//   10           2        record length = 1 + sum of the field widths
//   12           20       zero
//   32           32 * n   field descriptors, in field order
//   32 + 32 * n  1        0x0D, end of the descriptors
//   header len.  rec.len. records: the deletion flag (' ' present, '*'
//                         deleted; 'E', 'D' the same enciphered), then the
//                         fields without separators
//
// A new file has one 0x1A byte at offset header length.
//
// Field descriptor (32 bytes):
//
//   offset  size  contents
//   0       11    name, upper case, padded with zero bytes
//   11      1     type letter
//   12      4     zero
//   16      1     width (type C: low byte of a 16-bit width)
//   17      1     decimals (type C: high byte of the 16-bit width)
//   18      14    zero
//
// Invariants of an open table: `recordLength` is the sum computed from the
// descriptors (never the header's word); `fieldCount` = header length / 32
// - 1; the running record length plus 34 never exceeds 32,767; `dbfFile`
// is null exactly while a table is under construction.
#ifndef ORQ_DRIVER_TABLE_DBF_H
#define ORQ_DRIVER_TABLE_DBF_H

#include <cstdint>

#include "driver/table/file.h"
#include "driver/table/workarea.h"

enum {
    DBF_VERSION_PLAIN = 0x03,
    DBF_VERSION_MEMO = 0xE5,
    DBF_VERSION_PLAIN_ENCIPHERED = 0x06,
    DBF_VERSION_MEMO_ENCIPHERED = 0xE6,
    DBF_DESCRIPTOR_SIZE = 32,
    DBF_END_OF_DESCRIPTORS = 0x0D,
    DBF_END_OF_FILE = 0x1A,
    DBF_MAX_HEADER_LENGTH = 32767,
    DBF_RECORD_LIMIT = 32767,      // running record length + 34 may not pass it
    DBF_RECORD_SLACK = 34,
    DBF_MAX_CHAR_WIDTH = 32767,
    DBF_MAX_NUMERIC_WIDTH = 19,
    DBF_MAX_BYTE_WIDTH = 255,      // widest field other than C (one byte)
    DBF_ALIAS_LENGTH = 10
};

// Header fields.
uint8_t DBFVERSION(const DBFAREA *area);
int32_t DBFHEADERCOUNT(const DBFAREA *area);
void DBFSETHEADERCOUNT(DBFAREA *area, int32_t count);
uint16_t DBFHEADERLENGTH(const DBFAREA *area);
// Today's local date into header bytes 1 to 3.
void DBFSTAMPDATE(DBFAREA *area);

// Record count from the file size: (size - header length) / record length,
// stored in the header; 0 when the file ends inside the header. With
// one-byte records (no fields) a final 0x1A is the end mark, not a record.
int32_t DBFCOUNTFROMSIZE(DBFAREA *area);
// Write the 32-byte header at offset 0; false on a short write (nothing raised).
bool DBFHEADERWRITE(DBFAREA *area);
// The three record buffers (oldRecord, record, savedRecord) in one block of
// 3 * recordLength + 1 bytes, spaces and a final zero; false when it cannot
// be had (4000 already shown).
bool DBFALLOCBUFFERS(DBFAREA *area);
void DBFFREEBUFFERS(DBFAREA *area);

// A table needs a memo file when it has an M field or a V field of width 6
// or more.
bool DBFNEEDSMEMO(const DBFAREA *area);

#endif
