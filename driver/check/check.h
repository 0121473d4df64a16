// The checker: DBFCHECK (method slot 76) reads a work area's files and tells
// every way they break the formats the driver keeps, without writing a
// byte. The engine reaches it through KV_CHECK; the shell through CHECK.
//
// What is checked, by part (codes in common/kvcheck.h):
// - table: the version byte (and that it says "memo file" exactly when a
//   field needs one), the header length (32 * fields + 33) and the 0x0D
//   terminator, every field descriptor (name, type, width), the header's
//   record length against the descriptors, the file size modulo the record
//   length (a final 0x1A excepted), the header's record count against the
//   size (a count above it is a warning: opening recounts), every deletion
//   flag in ' ', '*', 'E', 'D', and every field's bytes against its type
//   (N and F number text or stars, D CCYYMMDD of a real day, L one of
//   "TtYyFfNn? ", V tags);
// - memo: the signature, block size, next free block, the free list (at most
//   82 entries, sorted, disjoint, inside the data area), every memo
//   reference and V-field overflow run (known kind, inside the data area
//   and the file, no two sharing a block, none on the free list), object
//   headers of pictures and objects against their references' lengths;
// - index (every open QIX file, index.cpp): file length (whole pages, the
//   header's end offset) and signature, the tag directory (count, names,
//   header pages), each tag header (signature, flags, key length, unique
//   and descending words, both expressions terminated and compiling, the
//   stored key type and length those of the key expression), each tree
//   (offsets inside the file, root and leaf flags, no page reached twice,
//   depth at most 40 with every leaf at one depth, entry counts, leaf used
//   bytes, record number widths, every leaf entry decoding to exactly the
//   key length), the in-order walk (ascending keys, equal keys in record
//   order, strictly ascending in unique orders; a step backwards at a branch
//   entry is a separator not bounding its subtrees), every record against
//   every order (keyed once exactly when its FOR condition holds, under its
//   own key; an unkeyed record of a unique order whose key no record holds
//   is a warning, as maintenance leaves it so), the free list (inside the
//   file, no cycle, no page in use) and pages neither used nor free
//   (warnings: a re-created tag leaves them until REINDEX). Tags created
//   with caller-supplied keys are walked but not compared with records.
//
// How problems are reported: each becomes a KVCHECKPROBLEM (code,
// severity, part, tag, byte offset of the record, field, block or page in
// that part's file, a line of detail) handed to the caller's sink after the
// check ended, so that a run repeated because another process changed the
// table header (bytes 4..13) reports only its last pass. The counts of
// errors and warnings come back in DBCHECKINFO.
//
// Read-only: files are read with FILEPEEK, which neither moves a position
// nor loads, evicts or writes a cached block, so a cached table is seen with
// its unwritten blocks. A shared table is read while the check holds the
// file lock region (for itself, not for the work area, whose locks stay as
// they are): record writes and appends of other users, which take record
// and header locks inside it, wait, so no record is seen half written. Its
// memo file is read under the memo lock, which every memo change holds, so
// references and the free list are seen in one state; an exclusive memo
// file through the header copy in memory.
#ifndef ORQ_DRIVER_CHECK_CHECK_H
#define ORQ_DRIVER_CHECK_CHECK_H

#include <cstdint>
#include <vector>

#include "common/kvcheck.h"
#include "driver/driver.h"
#include "driver/table/workarea.h"

// The state of one pass over a work area's files.
struct CHECKRUN {
    WA *wa;
    DBFAREA *area;
    FILEOBJ *table;
    uint8_t header[DBF_HEADER_SIZE];   // the table header as this pass read it
    uint32_t headerLength;
    uint32_t recordLength;             // the driver's (from the descriptors)
    int64_t tableSize;
    int32_t records;                   // whole records in the file
    std::vector<KVCHECKPROBLEM> problems;
    void *memo;                        // the memo part's state during a pass
    void *index;                       // the index part's state during a pass

    void report(uint16_t part, uint16_t code, uint16_t severity, int64_t offset, const char *format, ...)
        __attribute__((format(printf, 6, 7)));
};

// One part of the check. `begin` prepares a pass and says whether the part
// applies to this table (false: not checked, nothing reported); `record`
// sees every record of the table file in turn (may be null); `end` closes
// the pass. `begin` returns -1 when the part cannot run at all (its error
// raised): the whole check then fails.
struct CHECKPART {
    uint16_t part;
    int (*begin)(CHECKRUN &run);
    void (*record)(CHECKRUN &run, int32_t recNo, int64_t offset, const uint8_t *record);
    void (*end)(CHECKRUN &run);
};

// The parts, in the order they run (table, memo, index). Each lives in its own source of this folder.
extern const CHECKPART CHECKTABLEPART;
extern const CHECKPART CHECKMEMOPART;
extern const CHECKPART CHECKINDEXPART;

#endif
