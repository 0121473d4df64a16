// The driver's file layer: the one way the driver opens, reads, writes,
// seeks, truncates and closes table, memo and index files.
//
// One file object per distinct open (path, task, open style), all in one
// process-wide open file list; a second open of the same triple shares the
// object and its descriptor. Every object on the same path shares one block
// cache of at most 30 blocks of 1,024 bytes (block-aligned), written back
// lazily: only on eviction, FILEFLUSH, a zero-byte write and when the cache
// is freed. Cache mode 0 (exclusive) caches; shared opens are direct (mode 2),
// because another process may change the file at any time.
//
// Eviction takes the least recently used block (a use counter touched on
// every lookup). A block loaded right after the one before it is read with
// the blocks that follow it (read ahead, clean slots only), and dirty blocks
// that follow each other are written back together: one system call per
// FILE_RUN_BLOCKS blocks of a file read or written from start to end. Crash order: a write-back never lets the file's length or
// its header cover bytes that are not yet written. Before a data block is
// written, every dirty data block below it is written, in file order; before
// block 0 (where every file of the driver keeps its header: record count,
// next free block, root page) every other dirty block is written; a flush
// writes in file order with block 0 last. The file grows only by writes of
// blocks in that order, and is cut (ftruncate) only to shorten it, so a
// process killed at any moment leaves a file whose header and length describe
// only bytes that reached it.
//
// A failed write-back is remembered in the file object (writeError) and
// reported as 2500 "File write error" by the next FILEFLUSH, FILECOMMIT or
// FILECLOSE of that file. The block stays cached and dirty, even through a
// flush with the empty flag, until a write-back succeeds or the cache is
// freed.
//
// All I/O goes through the platform's replaceable OS table (kvp_os()).
#ifndef ORQ_DRIVER_TABLE_FILE_H
#define ORQ_DRIVER_TABLE_FILE_H

#include <cstdint>

#include "common/kvarea.h"
#include "include/kvplatform.h"

enum {
    FILE_BLOCK_SIZE = 1024,
    FILE_CACHE_SLOTS = 30,
    FILE_CACHE_SLOT_RECORDS = 250,
    FILE_RUN_BLOCKS = 8,      // blocks read ahead or written back in one call
    FILE_NO_BLOCK = -1
};

// FILEOPEN modes: a base plus flags.
enum {
    FILE_OPEN_SHARED = 0,     // read/write, deny none; error 1800
    FILE_CREATE_NEW = 1,      // fails if it exists; error 1600
    FILE_REPLACE = 2,         // create or truncate in place; error 1600
    FILE_OPEN_PLAIN = 3,      // compatibility sharing; error 1600
    FILE_OPEN_EXCLUSIVE = 4,  // error 1800
    FILE_QUIET = 8,           // no error raised, the caller reports
    FILE_READONLY = 16        // with 0 or 4
};

enum { CACHE_EXCLUSIVE = 0, CACHE_SHARED_LOCAL = 1, CACHE_DIRECT = 2 };

struct CACHESLOT {
    int16_t dirty;
    uint64_t lastUse;         // the cache's use counter at the last lookup
    int32_t offset;           // FILE_NO_BLOCK = free
    uint8_t *buffer;          // block size + 10 bytes
};

struct BLOCKCACHE {
    uint16_t references;
    uint16_t slotsInUse;      // at most FILE_CACHE_SLOTS
    CACHESLOT slots[FILE_CACHE_SLOT_RECORDS];
    uint16_t blockSize;       // always FILE_BLOCK_SIZE
    int32_t logicalSize;
    uint64_t useCounter;      // counts lookups; orders the slots by recency
    int64_t diskSize;         // the file's size on disk as last known; -1 unknown
    int32_t lastLoaded;       // offset of the block loaded last (sequential reads)
    int32_t dataStart;        // where block 0's header ends (0: unknown)
};

// path, openStyle, cacheMode, openCount and handle are in the head.
struct FILEOBJ : KVFILEHEAD {
    FILEOBJ *next;
    uint32_t task;
    int32_t position;
    BLOCKCACHE *cache;
    uint16_t lastSlot;
    int16_t writeError;       // a write-back failed; reported once as 2500
};

// Raises 1800 (modes 0, 4) or 1600 (others) with `name` unless FILE_QUIET.
// resolvedPath, when given, receives KV_PATH_SIZE bytes.
FILEOBJ *FILEOPEN(const char *name, uint16_t mode, char *resolvedPath);
// With KVP_OF_EXIST in `style` only the existence test runs: the result is
// null and of->error is 0 when the file exists (of->path is then resolved).
// A create style always makes a new object with a new block cache.
FILEOBJ *FILEOPENSTYLE(const char *name, KVP_OFSTRUCT *of, uint16_t style);
// 0; -1 when the object is not listed, or after raising 2500 for a failed
// write-back or a failed operating-system close.
int16_t FILECLOSE(FILEOBJ *file);
uint16_t FILEREAD(FILEOBJ *file, void *buffer, uint16_t count);  // 0xFFFF on error
uint16_t FILEWRITE(FILEOBJ *file, const void *buffer, uint16_t count);
// Origins 0 start, 1 current, 2 end (the end plus the offset, in both modes).
// -1 (also left as the position) when the target is negative or past 2 GiB.
int32_t FILESEEK(FILEOBJ *file, int32_t offset, int16_t origin);
int32_t FILEREADHUGE(FILEOBJ *file, void *buffer, int32_t count);
int32_t FILEWRITEHUGE(FILEOBJ *file, const void *buffer, int32_t count);
int16_t FILEFLUSH(FILEOBJ *file, int16_t empty);  // 0, or -1 after a write-back error
// Drop every cached block of the file without writing it (dirty ones too);
// the logical size goes back to the size of the file on disk. For a close
// that must not write blocks depending on a failed write-back elsewhere.
void FILEDISCARD(FILEOBJ *file);
int32_t FILESIZE(FILEOBJ *file);
// Where the header in block 0 ends and data begins: data bytes of block 0
// are then written back before the header like those of any other block
// (an append that overwrites the old end mark writes it with its record).
void FILESETDATASTART(FILEOBJ *file, int32_t offset);
// Read `count` bytes at `offset` as the file holds them for this process
// (cached blocks from the cache), without moving the position or changing
// the cache: no block is loaded, evicted or written back. For readers that
// must not disturb the file (the checker). Bytes read (fewer at the end),
// -1 on an error.
int32_t FILEPEEK(FILEOBJ *file, int32_t offset, void *buffer, int32_t count);
int16_t FILEREMOVE(const char *name);
// Flush, then fdatasync the descriptor; -1 (and 2500 raised) on failure.
int16_t FILECOMMIT(FILEOBJ *file);

void NAMEBASE(char *out, const char *in, int16_t keepDirectory, int16_t keepExtension);
// `out` holds KV_PATH_SIZE bytes; -1 (and an empty `out`) when the name
// would not fit in 255 characters: an over-long name is refused, not cut.
int16_t NAMEDEFAULTEXT(char *out, const char *in, const char *extension);

void *GLOBALBLOCKALLOC(uint32_t size);
void GLOBALBLOCKFREE(void *block);

#endif
