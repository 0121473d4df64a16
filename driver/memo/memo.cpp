// The memo file's lifecycle, its header in memory, the memo lock and the
// block allocator (free list). Writing and reading memo data build on these
// (memodata.cpp).
#include "driver/memo/memo.h"

#include <cstring>

#include "driver/memo/memoint.h"
#include "driver/table/workarea.h"

const char MEMO_SIGNATURE_TEXT[8] = {'K', 'v', 'o', 'M', 'e', 'm', 'o', '\0'};

namespace {

// A run of blocks given up by a change of the current record.
struct MEMORUN {
    uint32_t block;
    uint32_t count;
};

// The header buffer: the 512 header bytes, then the driver's own state.
// Given-up runs: [0, committed) belong to records already written (freed
// once the table's blocks reached the file), [committed, count) to the
// change of the current record not yet written.
struct MEMOSTATE {
    uint8_t header[MEMO_HEADER_SIZE];
    int16_t locked;             // this work area holds the memo lock
    int16_t truncateWanted;     // BLOCKFREE moved the next free block down
    int16_t inChange;           // between MEMOCHANGEBEGIN and its end
    MEMORUN *givenUp;           // KV_MEMALLOC block of `capacity` runs
    uint32_t givenUpCount;
    uint32_t givenUpCommitted;
    uint32_t givenUpCapacity;
};

MEMOSTATE *memoState(WA *wa) { return static_cast<MEMOSTATE *>(wa->memo_header); }

bool hasSignature(const uint8_t *header) {
    return std::memcmp(header + MEMO_SIGNATURE, MEMO_SIGNATURE_TEXT, sizeof MEMO_SIGNATURE_TEXT) == 0;
}

// The open style of the memo file follows the table's file.
uint16_t memoOpenMode(const DBFAREA *area) {
    const auto *table = static_cast<const FILEOBJ *>(area->dbfFile);
    if (table && table->cacheMode == CACHE_EXCLUSIVE) return FILE_OPEN_EXCLUSIVE;
    return area->readOnly ? FILE_READONLY : FILE_OPEN_SHARED;
}

void markChanged(uint8_t *header) { putU16(header + MEMO_CHANGED, 1); }

uint16_t freeCount(const uint8_t *header) { return getU16(header + MEMO_FREE_COUNT); }
uint8_t *freeEntry(uint8_t *header, int i) { return header + MEMO_FREE_LIST + MEMO_FREE_ENTRY_SIZE * i; }
uint32_t entryCount(uint8_t *header, int i) { return getU16(freeEntry(header, i)); }
uint32_t entryBlock(uint8_t *header, int i) { return getU32(freeEntry(header, i) + 2); }
void setEntry(uint8_t *header, int i, uint32_t count, uint32_t block) {
    putU16(freeEntry(header, i), static_cast<uint16_t>(count));
    putU32(freeEntry(header, i) + 2, block);
}

// Remove entry i: the later entries move up, the freed slot is zeroed.
void removeEntry(uint8_t *header, int i) {
    int count = freeCount(header);
    std::memmove(freeEntry(header, i), freeEntry(header, i + 1),
                 static_cast<size_t>(count - i - 1) * MEMO_FREE_ENTRY_SIZE);
    std::memset(freeEntry(header, count - 1), 0, MEMO_FREE_ENTRY_SIZE);
    putU16(header + MEMO_FREE_COUNT, static_cast<uint16_t>(count - 1));
}

// Insert a run at position i; in a full list the last entry falls off (a
// run that would come behind all 82 is not recorded).
void insertEntry(uint8_t *header, int i, uint32_t count, uint32_t block) {
    if (i >= MEMO_FREE_ENTRIES) return;
    int n = freeCount(header);
    if (n == MEMO_FREE_ENTRIES) --n;
    std::memmove(freeEntry(header, i + 1), freeEntry(header, i),
                 static_cast<size_t>(n - i) * MEMO_FREE_ENTRY_SIZE);
    setEntry(header, i, count, block);
    putU16(header + MEMO_FREE_COUNT, static_cast<uint16_t>(n + 1));
}

// A fresh header: next free block at the first data block, the signature.
void buildEmptyHeader(uint8_t *header, uint16_t blockSize) {
    std::memset(header, 0, MEMO_HEADER_SIZE);
    putU32(header + MEMO_NEXT_FREE, MEMOFIRSTBLOCK(blockSize));
    putU16(header + MEMO_BLOCK_SIZE, blockSize);
    std::memcpy(header + MEMO_SIGNATURE, MEMO_SIGNATURE_TEXT, sizeof MEMO_SIGNATURE_TEXT);
}

// Zero the 8 bytes at the new start of a free run (never past the run);
// false when the write failed (the change then fails with it).
bool clearRunStart(WA *wa, uint32_t block, uint32_t blocks) {
    static const uint8_t zeros[8] = {};
    uint64_t room = static_cast<uint64_t>(blocks) * MEMOBLOCKSIZE(wa);
    return MEMOWRITEAT(wa, MEMOOFFSET(wa, block), zeros, room < 8 ? static_cast<uint32_t>(room) : 8);
}

// Make the header consistent with the file: next free block inside the
// data area and behind the file's last byte, the free list sorted, without
// overlaps and inside the data area. A free list that breaks this is
// dropped: losing track of free blocks is safe, reusing used ones is not.
void sanitizeHeader(uint8_t *header, uint16_t blockSize, int64_t fileSize) {
    uint32_t first = MEMOFIRSTBLOCK(blockSize);
    uint32_t next = getU32(header + MEMO_NEXT_FREE);
    uint64_t fileBlocks = (static_cast<uint64_t>(fileSize) + blockSize - 1) / blockSize;
    uint64_t wanted = next;
    // A next free block the file could never grow to came from no write:
    // the data ends where the file does.
    if (static_cast<uint64_t>(next) * blockSize > static_cast<uint64_t>(LOCK_MEMO_OFFSET)) wanted = fileBlocks;
    if (wanted < first) wanted = first;
    if (wanted < fileBlocks) wanted = fileBlocks;
    if (wanted != next) {
        putU32(header + MEMO_NEXT_FREE, static_cast<uint32_t>(wanted));
        markChanged(header);
    }
    uint16_t count = freeCount(header);
    bool valid = count <= MEMO_FREE_ENTRIES;
    uint64_t behind = first;
    for (int i = 0; valid && i < count; ++i) {
        uint64_t block = entryBlock(header, i), blocks = entryCount(header, i);
        valid = blocks > 0 && block >= behind && block + blocks <= wanted;
        behind = block + blocks;
    }
    if (valid) return;
    std::memset(header + MEMO_FREE_COUNT, 0, 2 + MEMO_FREE_ENTRY_SIZE * MEMO_FREE_ENTRIES);
    markChanged(header);
}

}  // namespace

// ---- Helpers shared by the memo sources (memoint.h). ----

uint16_t getU16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t getU32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
void putU16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void putU32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t MEMOFIRSTBLOCK(uint32_t blockSize) { return (MEMO_HEADER_SIZE + blockSize - 1) / blockSize; }

uint32_t MEMOBLOCKSIZE(WA *wa) {
    uint16_t size = AREA(wa)->memoBlockSize;
    return size ? size : static_cast<uint32_t>(MEMO_DEFAULT_BLOCK_SIZE);
}

int64_t MEMOOFFSET(WA *wa, uint32_t block) { return static_cast<int64_t>(block) * MEMOBLOCKSIZE(wa); }

FILEOBJ *MEMOFILE(WA *wa) {
    DBFAREA *area = AREA(wa);
    return HASMEMO(area) ? static_cast<FILEOBJ *>(area->memoFile) : nullptr;
}

uint8_t *MEMOHEADER(WA *wa) { return wa->memo_header ? memoState(wa)->header : nullptr; }

int64_t MEMOFILESIZE(WA *wa) {
    FILEOBJ *file = MEMOFILE(wa);
    return file ? FILESIZE(file) : -1;
}

int64_t MEMOREADAT(WA *wa, int64_t offset, void *buffer, uint32_t count) {
    FILEOBJ *file = MEMOFILE(wa);
    if (!file || offset < 0 || offset + count > LOCK_MEMO_OFFSET) return -1;
    if (count == 0) return 0;
    if (FILESEEK(file, static_cast<int32_t>(offset), 0) < 0) return -1;
    return FILEREADHUGE(file, buffer, static_cast<int32_t>(count));
}

bool MEMOWRITEAT(WA *wa, int64_t offset, const void *buffer, uint32_t count) {
    FILEOBJ *file = MEMOFILE(wa);
    if (!file || offset < 0 || offset + count > LOCK_MEMO_OFFSET) return false;
    if (count == 0) return true;
    if (FILESEEK(file, static_cast<int32_t>(offset), 0) < 0) return false;
    return FILEWRITEHUGE(file, buffer, static_cast<int32_t>(count)) == static_cast<int32_t>(count);
}

bool MEMOSHARED(WA *wa) { return AREA(wa)->shared != 0; }

void MEMOCHANGEBEGIN(WA *wa, uint8_t *copy) {
    if (!wa->memo_header) return;
    std::memcpy(copy, memoState(wa)->header, MEMO_HEADER_SIZE);
    memoState(wa)->truncateWanted = 0;
    memoState(wa)->inChange = 1;
}

void MEMOCHANGEFAIL(WA *wa, const uint8_t *copy) {
    if (!wa->memo_header) return;
    std::memcpy(memoState(wa)->header, copy, MEMO_HEADER_SIZE);
    memoState(wa)->truncateWanted = 0;
    memoState(wa)->inChange = 0;
}

namespace {

// Cut the file at the next free block, never below the header.
void truncateAtNextFree(WA *wa) {
    memoState(wa)->truncateWanted = 0;
    int64_t end = MEMOOFFSET(wa, getU32(MEMOHEADER(wa) + MEMO_NEXT_FREE));
    FILEOBJ *file = MEMOFILE(wa);
    if (!file || end < MEMO_HEADER_SIZE || end >= FILESIZE(file)) return;
    if (FILESEEK(file, static_cast<int32_t>(end), 0) >= 0) FILEWRITE(file, "", 0);
}

}  // namespace

void MEMOCHANGEDONE(WA *wa) {
    if (!wa->memo_header) return;
    memoState(wa)->inChange = 0;
    if (memoState(wa)->truncateWanted) truncateAtNextFree(wa);
}

// ---- The memo file. ----

void MEMONAME(char *out, const char *tableName) {
    char base[KV_PATH_SIZE];
    NAMEBASE(base, tableName, 1, 0);
    if (NAMEDEFAULTEXT(out, base, ".QMO") != 0) out[0] = '\0';
}

uint16_t MEMOCREATE(const char *name, uint16_t blockSize) {
    if (blockSize == 0) blockSize = MEMO_DEFAULT_BLOCK_SIZE;
    FILEOBJ *file = FILEOPEN(name, FILE_REPLACE + FILE_QUIET, nullptr);
    if (!file) return KVE_FILE_CREATE;
    uint8_t header[MEMO_HEADER_SIZE];
    buildEmptyHeader(header, blockSize);
    FILESEEK(file, 0, 0);
    bool written = FILEWRITE(file, header, MEMO_HEADER_SIZE) == MEMO_HEADER_SIZE;
    bool closed = FILECLOSE(file) == 0;
    return written && closed ? 0 : KVE_WRITE;
}

FILEOBJ *MEMOOPEN(WA *wa) {
    DBFAREA *area = AREA(wa);
    if (HASMEMO(area)) return static_cast<FILEOBJ *>(area->memoFile);
    char name[KV_PATH_SIZE];
    MEMONAME(name, area->fileName);
    FILEOBJ *file = name[0] ? FILEOPEN(name, memoOpenMode(area), nullptr) : nullptr;
    if (!file) {
        if (!name[0]) RAISE(KVE_FILE_OPEN, area->fileName);
        return nullptr;
    }
    area->memoFile = file;
    uint8_t head[MEMO_HEAD_BYTES] = {};
    FILESEEK(file, 0, 0);
    // A block size not read would place every block wrong: a read error
    // fails the open (a file too short for a header is rebuilt below).
    if (FILEREAD(file, head, MEMO_HEAD_BYTES) == 0xFFFF) {
        MEMOCLOSE(wa);
        RAISE(KVE_READ_MEMO, name);
        return nullptr;
    }
    area->memoBlockSize = getU16(head + MEMO_BLOCK_SIZE);
    if (MEMOHEADERREAD(wa, 1) != 0) {
        MEMOCLOSE(wa);
        RAISE(KVE_FILE_OPEN, name);
        return nullptr;
    }
    return file;
}

int16_t MEMOHEADERREAD(WA *wa, int16_t allocate) {
    FILEOBJ *file = MEMOFILE(wa);
    if (!file) return -1;
    if (!wa->memo_header) {
        if (!allocate) return -1;
        wa->memo_header = MEMALLOC(sizeof(MEMOSTATE));
        if (!wa->memo_header) return -1;
    }
    MEMOSTATE *state = memoState(wa);
    uint8_t *header = state->header;
    int64_t size = FILESIZE(file);
    FILESEEK(file, 0, 0);
    uint16_t got = FILEREAD(file, header, MEMO_HEADER_SIZE);
    if (got != MEMO_HEADER_SIZE) {
        // Too short to hold a header, so no data either: start it afresh.
        if (got == 0xFFFF || size > MEMO_HEADER_SIZE) return -1;
        uint16_t blockSize = got >= MEMO_HEAD_BYTES ? getU16(header + MEMO_BLOCK_SIZE) : 0;
        if (blockSize == 0) {
            KVTASK *task = engine->TASKPTR();
            blockSize = task && task->memo_block_size ? task->memo_block_size : static_cast<uint16_t>(MEMO_DEFAULT_BLOCK_SIZE);
        }
        buildEmptyHeader(header, blockSize);
        AREA(wa)->memoBlockSize = blockSize;
        // The records may still name blocks of the lost data: new ones are
        // handed out only behind all of them.
        putU32(header + MEMO_NEXT_FREE, MEMONAMEDEND(wa));
        markChanged(header);
    } else if (!hasSignature(header)) {
        // The 496 bytes from the signature on go (offsets 8 to 503): the
        // whole free list too; the last 8 bytes stay as they were.
        std::memset(header + MEMO_SIGNATURE, 0, MEMO_REPAIR_BYTES);
        std::memcpy(header + MEMO_SIGNATURE, MEMO_SIGNATURE_TEXT, sizeof MEMO_SIGNATURE_TEXT);
        markChanged(header);
    } else {
        putU16(header + MEMO_CHANGED, 0);
    }
    sanitizeHeader(header, static_cast<uint16_t>(MEMOBLOCKSIZE(wa)), size);
    bool repaired = getU16(header + MEMO_CHANGED) != 0;
    if (!repaired || AREA(wa)->readOnly) return 0;
    // A repair is written at once; in a shared table only under the memo
    // lock (inside a change it is written with the change).
    if (MEMOSHARED(wa) && !state->locked) {
        if (MEMOLOCK(wa) != 0) return 0;
        int16_t result = MEMOHEADERREAD(wa, 0);
        if (result == 0) result = MEMOHEADERWRITE(wa, 0);
        MEMOUNLOCK(wa);
        return result;
    }
    if (MEMOSHARED(wa)) return 0;
    return MEMOHEADERWRITE(wa, 0);
}

int16_t MEMOHEADERWRITE(WA *wa, int16_t force) {
    FILEOBJ *file = MEMOFILE(wa);
    uint8_t *header = MEMOHEADER(wa);
    if (!file || !header || AREA(wa)->readOnly) return 0;
    if (!force && getU16(header + MEMO_CHANGED) == 0) return 0;
    putU16(header + MEMO_CHANGED, 0);
    FILESEEK(file, 0, 0);
    if (FILEWRITE(file, header, MEMO_HEADER_SIZE) == MEMO_HEADER_SIZE) return 0;
    markChanged(header);
    RAISE(KVE_MEMO_WRITE, file->path);
    return -1;
}

uint16_t MEMOCLOSE(WA *wa) {
    DBFAREA *area = AREA(wa);
    uint16_t result = 1;
    if (HASMEMO(area)) {
        if (!MEMOSHARED(wa) && MEMOHEADERWRITE(wa, 0) != 0) result = 0;
        if (wa->memo_header && memoState(wa)->locked) MEMOUNLOCK(wa);
        if (wa->memo_header) LOCKFORGET(static_cast<FILEOBJ *>(area->memoFile), wa->memo_header);
        if (FILECLOSE(static_cast<FILEOBJ *>(area->memoFile)) != 0) result = 0;
    }
    area->memoFile = KV_NO_MEMO_FILE;
    // Runs still queued are leaked: nothing on disk is known to have let go.
    if (wa->memo_header) MEMFREE(memoState(wa)->givenUp);
    MEMFREE(wa->memo_header);
    wa->memo_header = nullptr;
    return result;
}

// ---- The memo lock. ----

int16_t MEMOLOCK(WA *wa) {
    FILEOBJ *file = MEMOFILE(wa);
    if (!MEMOSHARED(wa) || !file || !wa->memo_header) return 0;
    if (memoState(wa)->locked) return 0;
    int16_t result = WAITLOCK(file, LOCK_MEMO_OFFSET, MEMO_LOCK_BYTES, wa->memo_header);
    if (result == 0) memoState(wa)->locked = 1;
    return result;
}

void MEMOUNLOCK(WA *wa) {
    FILEOBJ *file = MEMOFILE(wa);
    if (!file || !wa->memo_header || !memoState(wa)->locked) return;
    UNLOCKRANGE(file, LOCK_MEMO_OFFSET, MEMO_LOCK_BYTES, wa->memo_header);
    memoState(wa)->locked = 0;
}

// ---- Blocks. ----

uint32_t MEMOBLOCKS(WA *wa, uint32_t length) {
    uint32_t size = MEMOBLOCKSIZE(wa);
    return static_cast<uint32_t>((static_cast<uint64_t>(length) + size - 1) / size);
}

namespace {

// Without a header buffer: take the blocks at the next free block of the
// file's own header.
int16_t allocFromFileHead(WA *wa, uint32_t count, uint32_t *block) {
    uint8_t head[MEMO_HEAD_BYTES];
    if (MEMOREADAT(wa, 0, head, MEMO_HEAD_BYTES) != MEMO_HEAD_BYTES) return -1;
    uint32_t next = getU32(head + MEMO_NEXT_FREE);
    if (MEMOOFFSET(wa, next) + MEMOOFFSET(wa, count) > LOCK_MEMO_OFFSET) return -1;
    putU32(head + MEMO_NEXT_FREE, next + count);
    if (!MEMOWRITEAT(wa, 0, head, MEMO_HEAD_BYTES)) return -1;
    *block = next;
    return 1;
}

}  // namespace

int16_t BLOCKALLOC(WA *wa, uint32_t count, uint32_t *block, bool fresh) {
    uint8_t *header = MEMOHEADER(wa);
    if (!header) return fresh ? allocFromFileHead(wa, count, block) : 0;
    int n = freeCount(header);
    for (int i = 0; i < n; ++i) {
        uint32_t first = entryBlock(header, i), blocks = entryCount(header, i);
        if (!fresh && first > *block) break;
        if (blocks < count) continue;
        if (blocks == count) {
            removeEntry(header, i);
        } else {
            if (!clearRunStart(wa, first + count, blocks - count)) return -1;
            setEntry(header, i, blocks - count, first + count);
        }
        markChanged(header);
        *block = first;
        return 1;
    }
    if (!fresh) return 0;
    uint32_t next = getU32(header + MEMO_NEXT_FREE);
    if (MEMOOFFSET(wa, next) + MEMOOFFSET(wa, count) > LOCK_MEMO_OFFSET) return -1;
    putU32(header + MEMO_NEXT_FREE, next + count);
    markChanged(header);
    *block = next;
    return 1;
}

namespace {

constexpr uint32_t MAX_RUN = 0xFFFF;  // a free-list entry counts 16 bits

// Free one run of at most MAX_RUN blocks.
void freeRun(WA *wa, uint8_t *header, uint32_t block, uint32_t count) {
    uint32_t next = getU32(header + MEMO_NEXT_FREE);
    int n = freeCount(header);
    int before = -1;  // the last entry that begins before the run
    while (before + 1 < n && entryBlock(header, before + 1) < block) ++before;
    // A run that overlaps a free run is already free (or the reference was
    // damaged): recording it again would hand out blocks twice.
    if (before >= 0 && entryBlock(header, before) + entryCount(header, before) > block) return;
    if (before + 1 < n && block + count > entryBlock(header, before + 1)) return;

    int merged = -1;
    uint32_t start = block, end = block + count;
    if (before >= 0 && entryBlock(header, before) + entryCount(header, before) == block &&
        entryCount(header, before) + count <= MAX_RUN) {
        merged = before;
        start = entryBlock(header, before);
    } else if (before + 1 < n && end == entryBlock(header, before + 1) &&
               entryCount(header, before + 1) + count <= MAX_RUN) {
        merged = before + 1;
        end = entryBlock(header, before + 1) + entryCount(header, before + 1);
    }
    markChanged(header);
    if (end == next) {
        putU32(header + MEMO_NEXT_FREE, start);
        if (merged >= 0) removeEntry(header, merged);
        memoState(wa)->truncateWanted = 1;
        return;
    }
    if (merged >= 0) {
        setEntry(header, merged, end - start, start);
        return;
    }
    if (before < 0 && n >= MEMO_FREE_ENTRIES) return;  // not recorded
    insertEntry(header, before + 1, count, block);
}

}  // namespace

void BLOCKFREE(WA *wa, uint32_t block, uint32_t count) {
    uint8_t *header = MEMOHEADER(wa);
    if (!header || count == 0) return;
    uint32_t first = MEMOFIRSTBLOCK(MEMOBLOCKSIZE(wa));
    uint32_t next = getU32(header + MEMO_NEXT_FREE);
    if (block < first || block >= next) return;  // not a run of this file
    if (count > next - block) count = next - block;
    // From the tail backwards, so that a run at the end cuts the file once
    // for all its pieces.
    uint32_t end = block + count;
    while (end > block) {
        uint32_t piece = end - block > MAX_RUN ? MAX_RUN : end - block;
        freeRun(wa, header, end - piece, piece);
        end -= piece;
    }
    if (!memoState(wa)->inChange && memoState(wa)->truncateWanted) truncateAtNextFree(wa);
}

int16_t BLOCKEXTEND(WA *wa, uint32_t block, uint32_t count, bool apply) {
    uint8_t *header = MEMOHEADER(wa);
    if (!header) return 0;
    int n = freeCount(header);
    for (int i = 0; i < n; ++i) {
        if (entryBlock(header, i) != block) continue;
        uint32_t blocks = entryCount(header, i);
        if (blocks < count) return 0;
        if (!apply) return 1;
        if (blocks == count) {
            removeEntry(header, i);
        } else {
            if (!clearRunStart(wa, block + count, blocks - count)) return -1;
            setEntry(header, i, blocks - count, block + count);
        }
        markChanged(header);
        return 1;
    }
    return 0;
}

// ---- Runs given up by changes of the current record. ----

void MEMOGIVEUP(WA *wa, uint32_t block, uint32_t count) {
    if (!wa->memo_header || block == 0 || count == 0) return;
    MEMOSTATE *state = memoState(wa);
    if (state->givenUpCount == state->givenUpCapacity) {
        uint32_t capacity = state->givenUpCapacity ? state->givenUpCapacity * 2 : 8;
        auto *runs = static_cast<MEMORUN *>(MEMALLOC(capacity * static_cast<uint32_t>(sizeof(MEMORUN))));
        if (!runs) return;  // leaked: wasted blocks, never a run given away early
        if (state->givenUpCount) std::memcpy(runs, state->givenUp, state->givenUpCount * sizeof(MEMORUN));
        MEMFREE(state->givenUp);
        state->givenUp = runs;
        state->givenUpCapacity = capacity;
    }
    state->givenUp[state->givenUpCount++] = MEMORUN{block, count};
}

namespace {

// Free the first `count` given-up runs as one change of the memo file: under
// the memo lock with a fresh header in a shared table; the header is written
// before the file is cut behind it. When the header cannot be had or
// written, the runs stay leaked (the change is taken back).
void releaseGivenUp(WA *wa, uint32_t count) {
    MEMOSTATE *state = memoState(wa);
    if (count == 0 || AREA(wa)->readOnly) return;
    bool ready = MEMOLOCK(wa) == 0 && (!MEMOSHARED(wa) || MEMOHEADERREAD(wa, 0) == 0);
    if (ready) {
        uint8_t saved[MEMO_HEADER_SIZE];
        MEMOCHANGEBEGIN(wa, saved);
        for (uint32_t i = 0; i < count; ++i) BLOCKFREE(wa, state->givenUp[i].block, state->givenUp[i].count);
        if (MEMOHEADERWRITE(wa, 0) == 0)
            MEMOCHANGEDONE(wa);
        else
            MEMOCHANGEFAIL(wa, saved);
    }
    MEMOUNLOCK(wa);
    std::memmove(state->givenUp, state->givenUp + count, (state->givenUpCount - count) * sizeof(MEMORUN));
    state->givenUpCount -= count;
    state->givenUpCommitted -= count;
}

}  // namespace

void MEMORUNSCOMMIT(WA *wa, bool tableWritten) {
    if (!wa->memo_header) return;
    MEMOSTATE *state = memoState(wa);
    state->givenUpCommitted = state->givenUpCount;
    if (tableWritten) releaseGivenUp(wa, state->givenUpCommitted);
}

void MEMORUNSRELEASE(WA *wa) {
    if (wa->memo_header) releaseGivenUp(wa, memoState(wa)->givenUpCommitted);
}

void MEMORUNSABANDON(WA *wa) {
    if (wa->memo_header) memoState(wa)->givenUpCount = memoState(wa)->givenUpCommitted;
}

void MEMODISCARD(WA *wa) {
    FILEOBJ *file = MEMOFILE(wa);
    if (!file || !wa->memo_header) return;
    MEMOSTATE *state = memoState(wa);
    state->givenUpCount = state->givenUpCommitted = 0;
    putU16(state->header + MEMO_CHANGED, 0);
    state->truncateWanted = 0;
    FILEDISCARD(file);
}
