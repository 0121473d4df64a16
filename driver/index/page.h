// QIX index files: the page layer. A QIX file holds up to 63 named tags,
// each a B-tree of keys with record numbers; this module owns the file's
// pages, the open-file record, the per-tag page cache, page allocation and
// the index lock that lets several programs share one file.
//
// The file is a sequence of 1,024-byte pages; its length is always a
// multiple of 1,024. Numbers are little-endian; offsets are unsigned 32-bit
// byte offsets, multiples of 1,024; -1 (all bits set) means no page.
//
// File header page (offset 0):
//
//   offset  size     contents
//   0       1        signature 0x69
//   1       1        0
//   2       2        tag count (0..63)
//   4       2        update counter: +1 after every series of writes; wraps
//   6       4        free list head, -1 = empty
//   10      4        end offset: where the next page is appended (= length)
//   14      63 * 16  tag directory, in creation order (layout in tag.h)
//   1022    2        0
//
// A new file: signature 0x69, tag count 0, counter 0, free list -1, end
// offset 1,024.
//
// Branch page:
//
//   offset  size       contents
//   0       1          flags: 0x01 root (0x02 clear)
//   1       1          record number width: 4
//   2       2          entry count n, at most floor(1015 / (key length + 8))
//   4       4          child 0: the page of all keys before entry 1
//   8       n * (k+8)  entries: child (4; keys after this entry and before
//                      the next), record number (4), key (k bytes, raw)
//
// Branch entries are real keys: every key of the order is stored exactly
// once, in a leaf or as a branch entry; in order child 0, entry 1, the keys
// under entry 1's child, entry 2, ...
//
// Leaf page:
//
//   offset  size  contents
//   0       1     flags: 0x02 leaf, plus 0x01 when it is the root (0x03)
//   1       1     record number width w: 2, or 3 once the table holds
//                 65,536 records or more
//   2       2     key count
//   4       2     used bytes: offset of the first free byte (6 when empty);
//                 entries fill 6 .. used - 1, at most 1,018 bytes
//   6             leaf entries, packed without gaps (layout in key.h)
//
// Free page: bytes 6..9 hold the next free page (-1 ends the list); the
// rest is left as it was.
//
// Page cache: each tag keeps a list of page buffers, oldest first. A fetch
// pins its page with the tag's current pin mark; unpinning every page of
// the tag is taking a new mark, so a move pays nothing per cached page. A list
// that reaches 40 buffers frees up to two clean, unpinned buffers that are
// not on the tag's position stack, walking from the newest towards the
// oldest and never freeing the oldest (the root, read first); dirty ones on
// the way are written first. Dirty pages are written only by that eviction,
// PAGEFLUSH, PAGENEW and PAGEFREE. A freed page leaves its tag's cache: the
// free list is the file's, and another tag of the file may take it next.
//
// Sharing: a file of a table used shared is read and written only under the
// index lock (1 byte at 999,999,999). INDEXLOCK reads header bytes 4..13; a
// difference in any of them from what this program last read or wrote means
// another program wrote the file (the 16-bit counter alone can wrap back to
// the same value), and every cached page of the work area's orders is
// dropped. When that read fails (2101) every cached page of the file is
// dropped too, unwritten: nothing read before can be trusted. A file no
// other program can have open (the table is used exclusively) has the
// pages and header of a series of writes written at eviction, INDEXCOMMIT
// or close instead of at its end.
#ifndef ORQ_DRIVER_INDEX_PAGE_H
#define ORQ_DRIVER_INDEX_PAGE_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/file.h"

enum : uint32_t { PAGE_SIZE = 1024, PAGE_NONE = 0xFFFFFFFFu };

enum {
    INDEX_SIGNATURE = 0x69,
    INDEX_MAX_TAGS = 63,
    INDEX_HEADER_COPY = 14,
    INDEX_DIRECTORY = 14,
    INDEX_DIRECTORY_ENTRY = 16,
    PAGE_CACHE_LIMIT = 40,
    PAGE_FLAG_ROOT = 0x01,
    PAGE_FLAG_LEAF = 0x02,
    LEAF_FIRST_ENTRY = 6,
    LEAF_MAX_USED = 1024,  // used bytes never pass the page end (1,018 bytes of entries)
    BRANCH_FIRST_ENTRY = 8,
    BRANCH_ENTRY_OVERHEAD = 8,
    BRANCH_SPACE = 1015,
    INDEX_LOCK_NONE = 0,
    INDEX_LOCK_HELD = 1,
    INDEX_LOCK_UNNEEDED = 16
};

// Little-endian fields of pages and headers.
inline uint16_t GETU16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
inline uint32_t GETU32(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
inline void PUTU16(uint8_t *at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
inline void PUTU32(uint8_t *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct TAGREC;

// One open QIX file, shared by all its open tags of one work area.
struct INDEXFILE {
    _WORKAREA_ *workArea;
    uint8_t header[INDEX_HEADER_COPY];  // header bytes 0..13; counter, free list and end are live
    FILEOBJ *file;
    char baseName[15];                  // upper case, with extension
    int16_t production;                 // the table's production index
    int16_t compound;                   // opened under a QIX-named file name
    int16_t shared;                     // the table is used shared
    int16_t lockState;                  // INDEX_LOCK_*
    int16_t headerDirty;                // free list or end offset changed
    int16_t firstOrder;                 // order number of its first open tag
    uint16_t savedCounter;              // counter as last read or written here
    uint8_t savedHeader[10];            // bytes 4..13 as last read or written here
    int16_t openTags;                   // tags of this file in the order list
    char *fullPath;                     // KV_PATH_SIZE bytes
    INDEXFILE *next;                    // the work area's open index files
};

inline uint16_t INDEXTAGCOUNT(const INDEXFILE *f) { return GETU16(f->header + 2); }
inline uint16_t INDEXCOUNTER(const INDEXFILE *f) { return GETU16(f->header + 4); }
inline uint32_t INDEXFREEHEAD(const INDEXFILE *f) { return GETU32(f->header + 6); }
inline uint32_t INDEXENDOFFSET(const INDEXFILE *f) { return GETU32(f->header + 10); }
inline void INDEXSETFREEHEAD(INDEXFILE *f, uint32_t v) { PUTU32(f->header + 6, v); }
inline void INDEXSETENDOFFSET(INDEXFILE *f, uint32_t v) { PUTU32(f->header + 10, v); }

// One cached page.
struct PAGEBUF {
    uint8_t page[PAGE_SIZE];
    int16_t dirty;
    uint16_t pinned;                    // the tag's pin mark when pinned; 0 = not
    uint32_t offset;
    PAGEBUF *previous;
    PAGEBUF *next;
};

// The page at `offset` through `tag`'s cache (pinned; dirty when `dirty`);
// without a tag an uncached buffer the caller frees with PAGERELEASE. Null
// after 2100.
PAGEBUF *PAGEREAD(TAGREC *tag, INDEXFILE *file, uint32_t offset, int16_t dirty);
// A zero-filled page for `offset`, written at once so that the file covers
// it, linked into the tag's cache, pinned and dirty. Null after 2500/4000.
PAGEBUF *PAGENEW(INDEXFILE *file, uint32_t offset, TAGREC *tag);
// 1 after writing the page and clearing dirty; 0 after 2500.
int16_t PAGEWRITE(INDEXFILE *file, PAGEBUF *page);
// Writes every dirty page of the tag; with `release` frees the buffers too
// (stopping at the first failed write). 1 = all written.
int16_t PAGEFLUSH(TAGREC *tag, int16_t release);
// Frees every cached page of the tag without writing it.
void PAGEDISCARD(TAGREC *tag);
// Frees an uncached buffer.
void PAGERELEASE(PAGEBUF *page);
// Clears the pinned mark of every cached page of the tag.
void PAGEUNPIN(TAGREC *tag);
// A zero-filled pinned dirty page and its offset: the free list's head, else
// appended. Null on failure.
PAGEBUF *PAGEALLOC(INDEXFILE *file, uint32_t *offset, TAGREC *tag);
// The page becomes the free list's head; 1, or 0 after its error.
int16_t PAGEFREE(INDEXFILE *file, uint32_t offset, TAGREC *tag);

// Raw page transfers (uncached): 1 / 0, nothing raised.
bool PAGEREADRAW(INDEXFILE *file, uint32_t offset, uint8_t *page);
bool PAGEWRITERAW(INDEXFILE *file, uint32_t offset, const uint8_t *page, uint32_t count = PAGE_SIZE);

// The index lock and refresh (see above). 0, or -1 after its error.
int16_t INDEXLOCK(TAGREC *tag);
// tag null: every order of the work area. With `written` the dirty pages
// are flushed, the counter raised and bytes 4..13 written.
void INDEXUNLOCK(_WORKAREA_ *wa, TAGREC *tag, int16_t written);
// INDEXUNLOCK for one file: every order of its work area in that file.
void INDEXFILEUNLOCK(INDEXFILE *file, int16_t written);
// Gives back the file's index lock when it is held (nothing is written).
void INDEXRELEASE(INDEXFILE *file);
// Puts every index file of the work area on disk: dirty pages and a changed
// header written, then the file synchronised (fdatasync). 1, or 0 after 2500.
int16_t INDEXCOMMIT(_WORKAREA_ *wa);
// Writes header bytes 4..13 at offset 4 and remembers them; false on failure.
bool INDEXHEADERWRITE(INDEXFILE *file);
// Remembers bytes 4..13 of the in-memory header as this program's last view.
void INDEXHEADERSAVED(INDEXFILE *file);

#endif
