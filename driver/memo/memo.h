// The memo engine: the QMO memo file beside a table, holding memo texts,
// pictures, binary large objects and the overflow of V fields.
//
// The file is cut into blocks of a fixed size; block n starts at byte
// n * block size. Freed runs of blocks are kept in a free list inside the
// 512-byte header and reused. While a table's memo file is open its header
// lives in the _WORKAREA_'s memo_header (KV_MEMALLOC, freed by MEMOCLOSE:
// the 512 header bytes, then the module's own state: memo lock held, a cut
// of the file pending); all block allocation works on that copy, which is
// written back after every change. `memoFile` is KV_NO_MEMO_FILE exactly
// while no memo file is open.
//
// Memo text is enciphered with the table's byte cipher (the record
// module's cipher hooks) when a password is set, and translated to OEM when
// `translate` is set; pictures and objects are stored as given.
//
// Memo file header (little-endian):
//
//   offset  size    contents
//   0       4       next free block: the first block behind all data
//   4       2       block size in bytes (1, or a power of two 16..1,024)
//   6       2       zero
//   8       8       signature "KvoMemo" and a zero byte
//   16      2       changed flag (in memory only; written as 0)
//   18      2       number of free-list entries, at most 82
//   20      6 * 82  free-list entries ordered by first block:
//                     block count (16 bits), first block (32 bits);
//                     slots behind the count are never read
//
// The first data block is the first block behind the header: 512 / block
// size, and 1 for block size 1,024; a new file's next free block is that.
//
// Memo reference: the 10 bytes of an M field in the record:
//
//   offset  size  contents
//   0       2     kind: 1 text, 7 picture, 8 binary large object;
//                 two spaces or 0 = no memo
//   2       4     length of the stored data (for pictures and objects
//                 including their 16-byte object header)
//   6       4     first block; four spaces or 0 = no data
//
// Object header, at the start of a picture's or object's first block:
//
//   offset  size  contents
//   0       8     "@KVOPIC@" (picture) or "@R_BLOB@" (binary large object)
//   8       1     zero
//   9       1     0x1A
//   10      1     0x0B
//   11      1     0x0C
//   12      4     length of the data behind the header
//
// A picture is the content of a bitmap file: the 14-byte bitmap file
// header, the bitmap information header, the bits.
//
// Invariants kept by every change:
// - the free list is sorted by first block; its runs do not overlap and lie
//   between the first data block and the next free block. A header read
//   from the file that breaks this loses its free list (the blocks are then
//   not reused; the file stays valid);
// - in a shared table every change runs under the memo lock (1 byte at
//   LOCK_MEMO_OFFSET of the memo file, driver/table/lock.h), with a fresh
//   read of the header before it and a write of the header after it, so
//   that two processes never hand out the same blocks; the header is
//   written only under that lock;
// - a write that fails leaves the old reference, its data and the header as
//   they were, so nothing stored is lost; new blocks at the end of the file
//   are written before reused ones, so a full disk never touches old data;
// - a run that a change of the current record leaves (moved or deleted)
//   stays allocated until the record no longer naming it was written
//   (the given-up runs below), so a crash or a failed commit never leaves a
//   committed record pointing at blocks another record was given;
// - no reference or length read from the file makes the driver read or
//   write outside the file or a buffer: reads are clamped to the file size
//   and the file never grows into the memo lock region;
// - a reference whose run does not lie whole inside the data area (a
//   damaged length or block) is never freed, extended or rewritten in
//   place: for allocation it counts as no memo and its blocks are leaked;
// - a header lost with a file cut below 512 bytes is rebuilt with its next
//   free block behind every run the table's records still name, so new
//   blocks never cross-link records.
#ifndef ORQ_DRIVER_MEMO_MEMO_H
#define ORQ_DRIVER_MEMO_MEMO_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/file.h"

// Header offsets and sizes.
enum {
    MEMO_HEADER_SIZE = 512,
    MEMO_HEAD_BYTES = 16,          // the part written at creation
    MEMO_NEXT_FREE = 0,
    MEMO_BLOCK_SIZE = 4,
    MEMO_SIGNATURE = 8,
    MEMO_CHANGED = 16,
    MEMO_FREE_COUNT = 18,
    MEMO_FREE_LIST = 20,
    MEMO_FREE_ENTRIES = 82,
    MEMO_FREE_ENTRY_SIZE = 6,
    MEMO_REPAIR_BYTES = 496,       // zeroed from offset 8 when the signature is missing
    MEMO_DEFAULT_BLOCK_SIZE = 64
};

// References, object headers and limits.
enum {
    MEMO_REFERENCE_SIZE = 10,
    MEMO_REF_KIND = 0,
    MEMO_REF_LENGTH = 2,
    MEMO_REF_BLOCK = 6,
    MEMO_KIND_NONE = 0,
    MEMO_KIND_TEXT = 1,
    MEMO_KIND_PICTURE = 7,
    MEMO_KIND_OBJECT = 8,
    MEMO_OBJECT_HEADER_SIZE = 16,
    MEMO_OBJECT_LENGTH = 12,
    MEMO_BITMAP_FILE_HEADER = 14,
    MEMO_MAX_TEXT = 65518          // longest memo text
};

extern const char MEMO_SIGNATURE_TEXT[8];   // "KvoMemo" and a zero byte
extern const char MEMO_PICTURE_MARK[8];     // "@KVOPIC@"
extern const char MEMO_OBJECT_MARK[8];      // "@R_BLOB@"

// A decoded memo reference; spaces read as 0.
struct MEMOREF {
    uint16_t kind;
    uint32_t length;
    uint32_t block;     // 0 = no data
};

// ---- References and object headers. ----
MEMOREF MEMOREFDECODE(const uint8_t *reference);
void MEMOREFENCODE(uint8_t *reference, const MEMOREF &ref);
// The 16-byte object header for `dataLength` bytes of data.
void OBJECTHEADER(uint8_t *out, bool picture, uint32_t dataLength);
// Whether 16 bytes are a valid object header; its data length in *length.
bool OBJECTHEADERVALID(const uint8_t *header, uint32_t *length);
// How field values treat a reference: kind 7 is a picture; kind 8 with no
// block, a block beyond the file or data beginning with '@' an object;
// everything else text.
enum MEMOCLASS { MEMOCLASS_TEXT, MEMOCLASS_PICTURE, MEMOCLASS_OBJECT };
MEMOCLASS MEMOCLASSIFY(WA *wa, const uint8_t *reference);

// ---- The memo file. ----
// Create (or replace) an empty memo file named `name` for a new table:
// 0, or the code the caller raises with the memo name (1600 not created,
// 2500 short write). Block size 0 counts as 64.
uint16_t MEMOCREATE(const char *name, uint16_t blockSize);
// The memo file name of a table file: its path and base name + ".QMO";
// empty when it would not fit.
void MEMONAME(char *out, const char *tableName);
// The memo file of the table, opened on first use (1800 raised with the
// memo name on failure).
FILEOBJ *MEMOOPEN(WA *wa);
// Read the header into memo_header (allocated when `allocate`). A header
// without the signature is repaired (free list emptied, signature written);
// one too short to hold a header is rebuilt empty; an inconsistent free
// list is dropped. 0, or -1 when there is no buffer or it cannot be read.
int16_t MEMOHEADERREAD(WA *wa, int16_t allocate);
// Write the header back when it is marked changed, or always with `force`.
// 0, or -1 after raising 3900.
int16_t MEMOHEADERWRITE(WA *wa, int16_t force);
// Write the header back if changed (not in a shared table, whose header is
// written under the memo lock by every change), close the file, free the
// header buffer. 1, or 0 when something could not be written.
uint16_t MEMOCLOSE(WA *wa);

// ---- The memo lock (shared tables only; otherwise nothing is taken). ----
// 0, or -2 when it could not be had within the lock time-out.
int16_t MEMOLOCK(WA *wa);
void MEMOUNLOCK(WA *wa);

// ---- Blocks (on the header buffer). ----
// The number of blocks `length` bytes take.
uint32_t MEMOBLOCKS(WA *wa, uint32_t length);
// Take `count` blocks from the free list (without `fresh` only a run that
// begins before *block), else with `fresh` at the next free block.
// 1 with the first block in *block, 0 when nothing fitted, -1 on an error
// (header unreadable, a failed write, or the file would grow into the lock
// region).
int16_t BLOCKALLOC(WA *wa, uint32_t count, uint32_t *block, bool fresh);
// Give a run back: merged with a neighbour, or inserted; a run that ends at
// the next free block moves it down and cuts the file there (inside a
// change of memo data only once that change succeeded). Runs outside the
// data area or overlapping a free run are not recorded.
void BLOCKFREE(WA *wa, uint32_t block, uint32_t count);
// Whether the free run beginning at `block` has at least `count` blocks;
// with `apply` they are taken from its front. 1 / 0, or -1 when the write
// at the run's new start failed (nothing taken).
int16_t BLOCKEXTEND(WA *wa, uint32_t block, uint32_t count, bool apply);

// ---- Runs given up by a change of the current record. ----
// A change that moves a memo to another run, or deletes it, does not free
// the old run: the record as the file holds it still names it. The run is
// queued and freed only after the record was written (MEMORUNSCOMMIT), and
// in a cached table only after the table's blocks reached the file
// (MEMORUNSRELEASE, called behind the table's flush). A change that is
// abandoned (DBFGOCOLD, a failed commit, close without a commit) leaks its
// runs: after a crash or a failed write blocks can be wasted, but a
// committed record's blocks are never handed to another one. The run that
// the record as the table file on disk holds it names is never written
// over: a change writes its memo to another run, so a crash in the middle
// leaves the record's memo whole. Only a run no record on disk names (one
// written since the record last reached the file) is rewritten, shortened
// (tail freed at once) or extended in place.
// The current record was written: its change's runs now belong to nobody.
// Freed at once when `tableWritten` (a direct table file), else kept for
// MEMORUNSRELEASE.
void MEMORUNSCOMMIT(WA *wa, bool tableWritten);
// The table's blocks reached the file: free the runs of written records.
void MEMORUNSRELEASE(WA *wa);
// The change of the current record is dropped: its runs are leaked.
void MEMORUNSABANDON(WA *wa);
// Forget every cached block and the unwritten header changes of the memo
// file (close after a failed write-back): the file keeps what it holds.
void MEMODISCARD(WA *wa);

// ---- Writing. ----
// Store `length` bytes of text as the memo of the reference (an M field of
// `width` bytes in the record buffer); length 0 deletes it and blanks the
// field. 1, or 0 after raising 3900.
uint16_t MEMOWRITE(WA *wa, uint8_t *reference, uint16_t width, const char *text, uint32_t length);
// Store a picture or object: `header` (16 bytes, or null for a bare object)
// followed by the data; `total` includes the header. 1, or 0 after 3900.
uint16_t OBJECTWRITE(WA *wa, uint8_t *reference, uint16_t width, const uint8_t *header,
                     const void *data, uint32_t total);
// A run of memo data without a reference of its own (V-field overflow):
// its first block (0 = none) and the length stored there. MEMOSTORE writes
// `length` bytes into it, reusing, extending or moving it as MEMOWRITE
// does, and updates the span (enciphered and translated like memo text
// when `asText`); length 0 frees it. 1, or 0 after raising 3900.
struct MEMOSPAN {
    uint32_t block;
    uint32_t length;
};
uint16_t MEMOSTORE(WA *wa, MEMOSPAN *span, const char *data, uint32_t length, bool asText);
// The run a V field's value holds (`blockBytes`: its block number and tag
// in the record): a character value longer than width - 2 (the tag is its
// length), or a number record in a field narrower than 13; {0, 0} for none.
MEMOSPAN MEMOVARSPAN(const KVFIELD *field, const uint8_t *blockBytes);

// ---- Reading. ----
// Read up to `length` raw bytes at `block`: the bytes read; 0 when the
// record lies beyond the record count (the buffer's first byte is then 0)
// or the block beyond the file; 2103 is raised on a read error.
uint32_t MEMOREAD(WA *wa, int32_t recNo, uint32_t block, void *buffer, uint32_t length);
// Up to `length` bytes of a span as text (deciphered when the record is
// enciphered and a password is set, translated from OEM when `translate`
// is set) into `out`; the bytes stored.
uint32_t MEMOSPANTEXT(WA *wa, const MEMOSPAN &span, char *out, uint32_t length);
// The text of a text memo: deciphered, soft returns made spaces, translated
// and wrapped to `lineWidth` (below 10: not wrapped; a CR, or an LF that does
// not follow one, ends a line without an added break). A zero-terminated
// KV_MEMALLOC block owned by the caller, or null.
char *MEMOTEXT(WA *wa, const uint8_t *reference, uint16_t width, uint16_t lineWidth);
// Text wrapped into lines of at most `lineWidth` characters, in a new
// KV_MEMALLOC block; null after showing 3800.
char *MEMOWRAP(const char *text, uint32_t length, uint16_t lineWidth, uint32_t *wrappedLength);
// Length of the text, or of a picture's or object's data behind its object
// header (a text memo is never taken for one, even when it begins with '@';
// an object without a valid header counts as stored bare); 0 when there is
// none; never more than the file holds.
uint32_t MEMOLENGTH(WA *wa, const uint8_t *reference);
// An object's data (behind its header unless `raw`) in a new KV_MEMALLOC
// block, its length in *length; null when there is none (4100 raised when
// memory is short).
void *OBJECTREAD(WA *wa, const uint8_t *reference, bool raw, uint32_t *length);
// Put a picture on the clipboard as a device-independent bitmap (without
// its bitmap file header). 1 / 0.
uint16_t PICTURETOCLIPBOARD(WA *wa, const uint8_t *reference, uint16_t window);

// ---- Field values (called by the field-value module). ----
// DBFGETVALUE of an M field, record loaded, kinds 0 (describe), 8 (block
// number), 3072 (text, wrapped to the value's width), 4096 (picture to the
// clipboard, the value's width naming the owner window; 550 for any other
// reference) and 8193 (bytes into the caller's buffer, at most the value's
// length when that is not 0 on entry; length set). 3072, 4096 and 8193 on
// another field type raise 3600. Method result.
uint16_t MEMOGETVALUE(WA *wa, const KVFIELD *field, _VALUE_ *value);
// DBFPUTVALUE of kinds 3072 (text; 3600 over a picture or object, 3700 at
// 65,519 characters or more), 4096 and 8192 (a file read whole: 1800, 2300,
// 4100) and 8193 (the caller's bytes, with the object header when the task
// setting is on; the length is 0 after a failure); 3600 for a field that is
// not M. Method result.
uint16_t MEMOPUTVALUE(WA *wa, const KVFIELD *field, _VALUE_ *value);

// The overflow of V fields (width 6 or more: data area of width - 6 bytes,
// 4 bytes of block number, 16-bit tag) is served through the field-value
// module's hooks: a character value longer than width - 2 keeps its rest in
// a memo run; a number record in a field narrower than 13 lives in an
// 11-byte run (the byte 3, then the 10 bytes). A new overflow reuses, extends
// or moves the run the field's old value held; a value without overflow
// gives that run back (the hook's write of length 0).
enum { MEMO_VAR_MAX_TEXT = 64000, MEMO_VAR_NUMBER = 64004, MEMO_VAR_NUMBER_RUN = 11 };

#endif
