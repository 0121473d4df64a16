// The file layer: file objects in the one open file list, their shared block
// caches, and the name helpers. See file.h for the invariants.
//
// Positions live in the file object; every transfer is a pread/pwrite at an
// explicit offset through kvp_os(), so a test can replace the table and fail
// any call. In direct mode (cache mode 2) every call goes to the file; in
// cached mode the file is touched only to load a block, on eviction and on
// FILEFLUSH.
#include "driver/table/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/driver.h"

namespace {

FILEOBJ *openFileList = nullptr;

bool isCached(const FILEOBJ *file) { return file->cacheMode != CACHE_DIRECT; }

int64_t blockStart(int64_t position) { return position - position % FILE_BLOCK_SIZE; }

uint32_t currentTaskId() {
    KVTASK *task = engine ? engine->TASKPTR() : nullptr;
    return task ? task->task_handle : kvp_current_task();
}

// ---- Raw transfers: whole counts unless the file ends or the OS fails. ----

// Bytes read (fewer only at end of file), or -1 on an operating-system error,
// also after part of the bytes came: what an error left unread is unknown,
// and a block cached as if the file ended there would later be written back
// over the bytes that were not read.
int64_t readAt(int fd, void *buffer, int64_t count, int64_t offset) {
    auto *bytes = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = kvp_os()->pread(fd, bytes + done, static_cast<size_t>(count - done), offset + done);
        if (n == -EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Bytes written (fewer when the OS stops writing), or -1 when none was.
int64_t writeAt(int fd, const void *buffer, int64_t count, int64_t offset) {
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = kvp_os()->pwrite(fd, bytes + done, static_cast<size_t>(count - done), offset + done);
        if (n == -EINTR) continue;
        if (n <= 0) return done > 0 ? done : -1;
        done += n;
    }
    return done;
}

bool truncateAt(int fd, int64_t size) {
    int rc;
    do rc = kvp_os()->ftruncate(fd, size);
    while (rc == -EINTR);
    return rc == 0;
}

// ---- Block cache. ----

void slotDrop(CACHESLOT &slot) {
    GLOBALBLOCKFREE(slot.buffer);
    slot.buffer = nullptr;
    slot.offset = FILE_NO_BLOCK;
    slot.dirty = 0;
}

BLOCKCACHE *cacheCreate(int32_t logicalSize) {
    auto *cache = static_cast<BLOCKCACHE *>(GLOBALBLOCKALLOC(sizeof(BLOCKCACHE)));
    if (!cache) return nullptr;
    cache->references = 1;
    cache->slotsInUse = 0;
    for (int i = 0; i < FILE_CACHE_SLOTS; ++i) cache->slots[i].offset = FILE_NO_BLOCK;
    cache->blockSize = FILE_BLOCK_SIZE;
    cache->logicalSize = logicalSize;
    cache->useCounter = 0;
    cache->diskSize = logicalSize;
    cache->lastLoaded = FILE_NO_BLOCK;
    cache->dataStart = 0;
    return cache;
}

// The last reference is gone: every buffer, even one whose write-back
// failed (2500 has been raised), goes with the cache.
void cacheFree(BLOCKCACHE *cache) {
    for (int i = 0; i < cache->slotsInUse; ++i) slotDrop(cache->slots[i]);
    GLOBALBLOCKFREE(cache);
}

// Write one dirty slot back: the part below the logical size; when that is
// less than a block and the file is longer, cut the file there (a write
// already extends it). A failure is remembered in the file object for the
// next flush or close. The slot is clean afterwards.
bool slotWriteBack(FILEOBJ *file, CACHESLOT &slot) {
    BLOCKCACHE *cache = file->cache;
    int64_t length = std::min<int64_t>(FILE_BLOCK_SIZE, cache->logicalSize - slot.offset);
    if (length < 0) return true;
    const int64_t end = slot.offset + length;
    bool ok = length == 0 || writeAt(file->handle, slot.buffer, length, slot.offset) == length;
    if (ok && cache->diskSize >= 0 && end > cache->diskSize) cache->diskSize = end;
    if (ok && length < FILE_BLOCK_SIZE && cache->diskSize != end) {
        ok = truncateAt(file->handle, end);
        cache->diskSize = ok ? end : -1;
    }
    if (!ok) {
        file->writeError = 1;
        cache->diskSize = -1;  // a failed write may still have moved the end
        return false;
    }
    slot.dirty = 0;
    return true;
}

// The file's size on disk, asked of the system when the cache lost track.
int64_t diskSizeOf(FILEOBJ *file) {
    BLOCKCACHE *cache = file->cache;
    if (cache->diskSize < 0) cache->diskSize = kvp_os()->file_size(file->handle);
    return cache->diskSize;
}

// Block 0 holds the header and, behind it, data. When that data reaches
// beyond the end of the file, it is written before any later block, so that
// the file never grows past a hole: from the end of the header when the
// owner named it (the data below the old end, such as the end mark an
// append overwrites, goes with it), else without the bytes below the end.
bool headerBlockTailWrite(FILEOBJ *file) {
    BLOCKCACHE *cache = file->cache;
    const CACHESLOT *header = nullptr;
    for (int i = 0; i < cache->slotsInUse && !header; ++i)
        if (cache->slots[i].offset == 0 && cache->slots[i].dirty) header = &cache->slots[i];
    if (!header) return true;
    const int64_t end = std::min<int64_t>(FILE_BLOCK_SIZE, cache->logicalSize);
    const int64_t disk = diskSizeOf(file);
    if (disk < 0) {
        file->writeError = 1;
        return false;
    }
    if (disk >= end) return true;
    const int64_t from = cache->dataStart > 0 && cache->dataStart < disk ? cache->dataStart : disk;
    if (writeAt(file->handle, header->buffer + from, end - from, from) != end - from) {
        file->writeError = 1;
        cache->diskSize = -1;
        return false;
    }
    cache->diskSize = end;
    return true;
}

// The slot holding the block at `offset`, or -1.
int slotOf(const BLOCKCACHE *cache, int64_t offset) {
    for (int i = 0; i < cache->slotsInUse; ++i)
        if (cache->slots[i].offset == offset) return i;
    return -1;
}

bool fullBlock(const BLOCKCACHE *cache, const CACHESLOT &slot) {
    return int64_t(slot.offset) + FILE_BLOCK_SIZE <= cache->logicalSize;
}

// Write whole blocks that follow each other without a gap, all in one
// system call; they are clean afterwards.
bool runWriteBack(FILEOBJ *file, const int *order, int count) {
    BLOCKCACHE *cache = file->cache;
    uint8_t gathered[FILE_RUN_BLOCKS * FILE_BLOCK_SIZE];
    for (int i = 0; i < count; ++i)
        std::memcpy(gathered + i * FILE_BLOCK_SIZE, cache->slots[order[i]].buffer, FILE_BLOCK_SIZE);
    const int64_t start = cache->slots[order[0]].offset, length = int64_t(count) * FILE_BLOCK_SIZE;
    if (writeAt(file->handle, gathered, length, start) != length) {
        file->writeError = 1;
        cache->diskSize = -1;
        return false;
    }
    if (cache->diskSize >= 0 && start + length > cache->diskSize) cache->diskSize = start + length;
    for (int i = 0; i < count; ++i) cache->slots[order[i]].dirty = 0;
    return true;
}

// Write the dirty slots given in file order: runs of whole blocks without a
// gap go in one system call each, in the same order.
bool slotsWriteBack(FILEOBJ *file, const int *order, int count) {
    const BLOCKCACHE *cache = file->cache;
    for (int i = 0; i < count;) {
        const CACHESLOT &first = cache->slots[order[i]];
        int run = 1;
        if (fullBlock(cache, first))
            while (i + run < count && run < FILE_RUN_BLOCKS && fullBlock(cache, cache->slots[order[i + run]]) &&
                   cache->slots[order[i + run]].offset == first.offset + run * FILE_BLOCK_SIZE)
                ++run;
        const bool ok = run > 1 ? runWriteBack(file, order + i, run) : slotWriteBack(file, file->cache->slots[order[i]]);
        if (!ok) return false;
        i += run;
    }
    return true;
}

// Write every dirty data block below `limit` in file order (crash order,
// see file.h), the data part of block 0 beyond the end of the file first.
bool dataBlocksWriteBelow(FILEOBJ *file, int64_t limit, const CACHESLOT *except) {
    BLOCKCACHE *cache = file->cache;
    if (!headerBlockTailWrite(file)) return false;
    int order[FILE_CACHE_SLOTS];
    int count = 0;
    for (int i = 0; i < cache->slotsInUse; ++i) {
        const CACHESLOT &slot = cache->slots[i];
        if (&slot == except || !slot.dirty || slot.offset == FILE_NO_BLOCK || slot.offset == 0) continue;
        if (slot.offset > cache->logicalSize || slot.offset >= limit) continue;
        int at = count++;
        while (at > 0 && cache->slots[order[at - 1]].offset > slot.offset) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = i;
    }
    return slotsWriteBack(file, order, count);
}

// Write `target` back after the blocks the crash order puts first: for
// block 0 every other dirty block, for a data block those below it; a data
// block goes with the dirty blocks that follow it without a gap.
bool slotWriteBackInOrder(FILEOBJ *file, CACHESLOT &target) {
    if (target.offset == 0) return dataBlocksWriteBelow(file, INT64_MAX, &target) && slotWriteBack(file, target);
    if (!dataBlocksWriteBelow(file, target.offset, &target)) return false;
    BLOCKCACHE *cache = file->cache;
    int order[FILE_RUN_BLOCKS];
    int count = 0;
    order[count++] = static_cast<int>(&target - cache->slots);
    for (int64_t next = int64_t(target.offset) + FILE_BLOCK_SIZE; count < FILE_RUN_BLOCKS; next += FILE_BLOCK_SIZE) {
        const int at = slotOf(cache, next);
        if (at < 0 || !cache->slots[at].dirty) break;
        order[count++] = at;
    }
    return slotsWriteBack(file, order, count);
}

// Load a block into a slot; the part the file does not have is zero. A
// block wholly beyond the known end of the file (the next block of an
// append) is not asked of the system at all.
bool slotLoad(FILEOBJ *file, CACHESLOT &slot, int32_t offset) {
    slot.offset = offset;
    if (file->cache->diskSize >= 0 && offset >= file->cache->diskSize) {
        std::memset(slot.buffer, 0, FILE_BLOCK_SIZE);
        return true;
    }
    int64_t n = readAt(file->handle, slot.buffer, FILE_BLOCK_SIZE, offset);
    if (n < 0) {
        slot.offset = FILE_NO_BLOCK;
        return false;
    }
    std::memset(slot.buffer + n, 0, FILE_BLOCK_SIZE - n);
    return true;
}

// Load the block at `offset` into `slot` and, in the same system call, the
// blocks that follow it on disk up to the first one cached, into free or
// unused slots or else the least recently used clean ones (dirty blocks are
// never evicted to read ahead): a file read from start to end costs one call
// per FILE_RUN_BLOCKS blocks. The blocks read ahead count as used just
// before this one.
bool slotsLoadAhead(FILEOBJ *file, CACHESLOT &slot, int32_t offset) {
    BLOCKCACHE *cache = file->cache;
    const int64_t disk = diskSizeOf(file);
    int wanted = 0;  // blocks after `offset` that lie on disk and are not cached
    while (wanted + 1 < FILE_RUN_BLOCKS && int64_t(offset) + (wanted + 1) * FILE_BLOCK_SIZE < disk) ++wanted;
    // One pass: the first block after `offset` that is cached ends the run;
    // the clean slots are the candidates, free ones first, then by age.
    int candidates[FILE_CACHE_SLOTS];
    int count = 0;
    for (int i = 0; i < cache->slotsInUse; ++i) {
        const CACHESLOT &s = cache->slots[i];
        if (s.offset != FILE_NO_BLOCK && s.offset > offset && s.offset <= int64_t(offset) + wanted * FILE_BLOCK_SIZE)
            wanted = (s.offset - offset) / FILE_BLOCK_SIZE - 1;
        if (&s == &slot || s.dirty) continue;
        int at = count++;
        const uint64_t age = s.offset == FILE_NO_BLOCK ? 0 : s.lastUse;
        while (at > 0 && (cache->slots[candidates[at - 1]].offset == FILE_NO_BLOCK ? 0
                                                                          : cache->slots[candidates[at - 1]].lastUse) > age) {
            candidates[at] = candidates[at - 1];
            --at;
        }
        candidates[at] = i;
    }
    CACHESLOT *ahead[FILE_RUN_BLOCKS];
    int taken = 0;
    for (int next = 0; taken < wanted; ++next) {
        int at;
        if (cache->slotsInUse < FILE_CACHE_SLOTS) at = cache->slotsInUse;
        else if (next < count) at = candidates[next];
        else break;
        CACHESLOT &extra = cache->slots[at];
        if (!extra.buffer) {
            extra.buffer = static_cast<uint8_t *>(GLOBALBLOCKALLOC(FILE_BLOCK_SIZE + 10));
            if (!extra.buffer) break;
        }
        if (at == cache->slotsInUse) {
            ++cache->slotsInUse;
            --next;  // the candidates are still to come
        }
        extra.offset = FILE_NO_BLOCK;  // until it is read
        ahead[taken++] = &extra;
    }
    if (taken == 0) return slotLoad(file, slot, offset);
    uint8_t gathered[FILE_RUN_BLOCKS * FILE_BLOCK_SIZE];
    const int64_t length = int64_t(taken + 1) * FILE_BLOCK_SIZE;
    int64_t n = readAt(file->handle, gathered, length, offset);
    if (n < 0) {
        slot.offset = FILE_NO_BLOCK;
        return false;
    }
    std::memset(gathered + n, 0, size_t(length - n));
    slot.offset = offset;
    std::memcpy(slot.buffer, gathered, FILE_BLOCK_SIZE);
    for (int i = 0; i < taken; ++i) {
        ahead[i]->offset = offset + (i + 1) * FILE_BLOCK_SIZE;
        ahead[i]->dirty = 0;
        ahead[i]->lastUse = ++cache->useCounter;
        std::memcpy(ahead[i]->buffer, gathered + (i + 1) * FILE_BLOCK_SIZE, FILE_BLOCK_SIZE);
    }
    cache->lastLoaded = ahead[taken - 1]->offset;
    return true;
}

// Choose the slot for a block that is not cached: the last free slot among
// those in use, else the next unused one, else the least recently used one
// (written back first when dirty, in crash order). Null when that cannot be
// written back or a buffer cannot be had; the cache then holds what it held.
CACHESLOT *slotTake(FILEOBJ *file, int freeSlot, int oldestSlot) {
    BLOCKCACHE *cache = file->cache;
    int chosen = freeSlot;
    if (chosen < 0 && cache->slotsInUse < FILE_CACHE_SLOTS) chosen = cache->slotsInUse;
    if (chosen < 0) {
        CACHESLOT &oldest = cache->slots[oldestSlot];
        if (oldest.dirty && oldest.offset <= cache->logicalSize && !slotWriteBackInOrder(file, oldest))
            return nullptr;
        oldest.dirty = 0;
        chosen = oldestSlot;
    }
    CACHESLOT &slot = cache->slots[chosen];
    if (!slot.buffer) {
        slot.buffer = static_cast<uint8_t *>(GLOBALBLOCKALLOC(FILE_BLOCK_SIZE + 10));
        if (!slot.buffer) return nullptr;
    }
    if (chosen == cache->slotsInUse) ++cache->slotsInUse;
    file->lastSlot = static_cast<uint16_t>(chosen);
    return &slot;
}

// The cache slot holding the block at `offset`, loaded if needed, touched
// as the most recently used; marked dirty for a write. Null after a failed
// write-back, load or allocation.
CACHESLOT *cacheLookup(FILEOBJ *file, int32_t offset, bool forWriting) {
    BLOCKCACHE *cache = file->cache;
    CACHESLOT *found = nullptr;
    if (file->lastSlot < cache->slotsInUse && cache->slots[file->lastSlot].offset == offset)
        found = &cache->slots[file->lastSlot];
    int freeSlot = -1, oldestSlot = -1;
    for (int i = 0; !found && i < cache->slotsInUse; ++i) {
        CACHESLOT &slot = cache->slots[i];
        if (slot.offset == offset) {
            found = &slot;
            file->lastSlot = static_cast<uint16_t>(i);
        } else if (slot.offset == FILE_NO_BLOCK) {
            freeSlot = i;
        } else if (oldestSlot < 0 || slot.lastUse < cache->slots[oldestSlot].lastUse) {
            oldestSlot = i;
        }
    }
    if (!found) {
        found = slotTake(file, freeSlot, oldestSlot);
        if (!found) return nullptr;
        const bool sequential = offset == cache->lastLoaded + FILE_BLOCK_SIZE;
        cache->lastLoaded = offset;
        if (sequential ? !slotsLoadAhead(file, *found, offset) : !slotLoad(file, *found, offset)) return nullptr;
        found->dirty = 0;
    }
    found->lastUse = ++cache->useCounter;
    if (forWriting) found->dirty = 1;
    return found;
}

// Cached transfer of `count` bytes at the position, block by block.
// Returns the bytes moved; a read that passes the logical size stops there
// when `stopAtEnd`. A write moves fewer bytes than asked when a block cannot
// be had; a read then fails (-1).
int64_t cachedTransfer(FILEOBJ *file, uint8_t *buffer, const uint8_t *source, int64_t count,
                       bool stopAtEnd) {
    BLOCKCACHE *cache = file->cache;
    const bool writing = source != nullptr;
    const int64_t start = file->position;
    const int32_t logicalBefore = cache->logicalSize;
    // The common case first: a transfer inside the block used last.
    CACHESLOT &last = cache->slots[file->lastSlot];
    const int64_t within = start - last.offset;
    if (file->lastSlot < cache->slotsInUse && last.offset != FILE_NO_BLOCK && within >= 0 &&
        within + count <= FILE_BLOCK_SIZE && (writing || start + count <= logicalBefore)) {
        if (writing) {
            std::memcpy(last.buffer + within, source, size_t(count));
            last.dirty = 1;
            if (start + count > logicalBefore) cache->logicalSize = static_cast<int32_t>(start + count);
        } else {
            std::memcpy(buffer, last.buffer + within, size_t(count));
        }
        last.lastUse = ++cache->useCounter;
        file->position = static_cast<int32_t>(start + count);
        return count;
    }
    // The size grows first, so that an eviction during the copy writes the
    // blocks of this transfer whole.
    if (writing && start + count > logicalBefore) cache->logicalSize = static_cast<int32_t>(start + count);
    int64_t done = 0;
    while (done < count) {
        int64_t position = start + done;
        int64_t offset = blockStart(position);
        int64_t within = position - offset;
        int64_t piece = std::min<int64_t>(FILE_BLOCK_SIZE - within, count - done);
        CACHESLOT *slot = cacheLookup(file, static_cast<int32_t>(offset), writing);
        // A block that cannot be loaded is a read error, never the file's end.
        if (!slot && !writing) return -1;
        if (!slot) break;
        if (writing)
            std::memcpy(slot->buffer + within, source + done, piece);
        else
            std::memcpy(buffer + done, slot->buffer + within, piece);
        if (!writing && stopAtEnd && position + piece > cache->logicalSize) {
            file->position = cache->logicalSize;
            return std::max<int64_t>(0, cache->logicalSize - start);
        }
        done += piece;
    }
    file->position = static_cast<int32_t>(start + done);
    if (writing && done < count) cache->logicalSize = std::max<int32_t>(logicalBefore, file->position);
    return done;
}

// A transfer must stay below 2 GiB: positions are signed 32 bits.
bool transferFits(const FILEOBJ *file, int64_t count) {
    return file->position >= 0 && count >= 0 && file->position + count <= INT32_MAX;
}

int64_t directRead(FILEOBJ *file, void *buffer, int64_t count) {
    int64_t n = readAt(file->handle, buffer, count, file->position);
    if (n > 0) file->position = static_cast<int32_t>(file->position + n);
    return n;
}

// A shared block cache learns nothing from direct transfers: its idea of the
// size on disk is dropped, so its next partial write-back sets the size.
int64_t directWrite(FILEOBJ *file, const void *buffer, int64_t count) {
    if (file->cache) file->cache->diskSize = -1;
    if (count == 0) return truncateAt(file->handle, file->position) ? 0 : -1;
    int64_t n = writeAt(file->handle, buffer, count, file->position);
    if (n > 0) file->position = static_cast<int32_t>(file->position + n);
    return n < 0 ? 0 : n;
}

// Cached zero-byte write: the logical size becomes the position, the block
// there is dirty, and the flush sets the file's size.
void cachedSetSize(FILEOBJ *file) {
    file->cache->logicalSize = file->position;
    if (!cacheLookup(file, static_cast<int32_t>(blockStart(file->position)), true))
        file->writeError = 1;
    FILEFLUSH(file, 1);
}

bool inOpenList(const FILEOBJ *file) {
    for (FILEOBJ *f = openFileList; f; f = f->next)
        if (f == file) return true;
    return false;
}

void listAppend(FILEOBJ *file) {
    if (!openFileList) {
        openFileList = file;
        return;
    }
    FILEOBJ *last = openFileList;
    while (last->next) last = last->next;
    last->next = file;
}

void listRemove(FILEOBJ *file) {
    for (FILEOBJ **link = &openFileList; *link; link = &(*link)->next)
        if (*link == file) {
            *link = file->next;
            return;
        }
}

bool styleCreates(uint16_t style) { return style & (KVP_OF_CREATE | KVP_OF_CREATE_NEW); }

uint16_t cacheModeFor(uint16_t style, const char *path) {
    if ((style & 0x0070) == KVP_OF_SHARE_EXCLUSIVE) return CACHE_EXCLUSIVE;
    KVTASK *task = engine ? engine->TASKPTR() : nullptr;
    if (task && task->system_properties[KV_SP_LOCAL_CACHING] == 1 && kvp_is_fixed_disk(path))
        return CACHE_SHARED_LOCAL;
    return CACHE_DIRECT;
}

// The object of this task with this path and style, or null; the block
// cache of any object on the same path is left in *sharedCache.
FILEOBJ *listFind(const char *path, uint32_t task, uint16_t style, BLOCKCACHE **sharedCache) {
    for (FILEOBJ *f = openFileList; f; f = f->next) {
        if (std::strcmp(f->path, path) != 0) continue;
        if (f->task == task && f->openStyle == style) return f;
        *sharedCache = f->cache;
    }
    return nullptr;
}

// The operating-system form of a name in a zeroed buffer of KV_PATH_SIZE;
// false when it is too long. Linux file systems keep the bytes they are
// given, so the ANSI-to-OEM name translation is the identity.
bool nameCopy(char *out, const char *name) {
    std::memset(out, 0, KV_PATH_SIZE);
    size_t length = name ? std::strlen(name) : size_t{KV_PATH_SIZE};
    if (length >= KV_PATH_SIZE) return false;
    std::memcpy(out, name, length);
    return true;
}

}  // namespace

// ---- Opening and closing. ----

FILEOBJ *FILEOPENSTYLE(const char *name, KVP_OFSTRUCT *of, uint16_t style) {
    const uint32_t task = currentTaskId();
    BLOCKCACHE *sharedCache = nullptr;
    if (!styleCreates(style)) {
        KVP_OFSTRUCT test{};
        int rc = kvp_open_file(name, &test, style | KVP_OF_EXIST);
        if (rc < 0 && test.error != KVP_ERR_SHARING) {
            *of = test;
            return nullptr;
        }
        if (style & KVP_OF_EXIST) {
            *of = test;
            return nullptr;
        }
        if (FILEOBJ *same = listFind(test.path, task, style, &sharedCache)) {
            ++same->openCount;
            ++same->cache->references;
            *of = test;
            return same;
        }
    }
    int fd = kvp_open_file(name, of, style);
    if (fd < 0) return nullptr;

    auto *file = static_cast<FILEOBJ *>(GLOBALBLOCKALLOC(sizeof(FILEOBJ)));
    BLOCKCACHE *cache = sharedCache;
    if (file && !cache) {
        int64_t size = kvp_os()->file_size(fd);
        cache = size >= 0 && size <= INT32_MAX ? cacheCreate(static_cast<int32_t>(size)) : nullptr;
    } else if (cache) {
        ++cache->references;
    }
    if (!file || !cache) {
        GLOBALBLOCKFREE(file);
        kvp_os()->close(fd);
        return nullptr;
    }
    std::memcpy(file->path, of->path, KV_PATH_SIZE);
    file->path[KV_PATH_SIZE - 1] = '\0';
    file->openStyle = style;
    file->cacheMode = cacheModeFor(style, file->path);
    file->openCount = 1;
    file->handle = fd;
    file->task = task;
    file->cache = cache;
    listAppend(file);
    return file;
}

FILEOBJ *FILEOPEN(const char *name, uint16_t mode, char *resolvedPath) {
    const bool quiet = mode & FILE_QUIET;
    const uint16_t access = (mode & FILE_READONLY) ? KVP_OF_READ : KVP_OF_READWRITE;
    const uint16_t base = mode & 7;
    uint16_t style = access;
    uint16_t error = KVE_FILE_CREATE;
    switch (base) {
    case FILE_OPEN_SHARED: style |= KVP_OF_SHARE_DENY_NONE; error = KVE_FILE_OPEN; break;
    case FILE_CREATE_NEW: style = KVP_OF_READWRITE | KVP_OF_CREATE_NEW; break;
    case FILE_REPLACE: style = KVP_OF_READWRITE | KVP_OF_CREATE; break;
    case FILE_OPEN_PLAIN: style |= KVP_OF_SHARE_COMPAT; break;
    case FILE_OPEN_EXCLUSIVE: style |= KVP_OF_SHARE_EXCLUSIVE; error = KVE_FILE_OPEN; break;
    default: if (!quiet) RAISE(KVE_FILE_CREATE, name); return nullptr;
    }
    char oemName[KV_PATH_SIZE];
    KVP_OFSTRUCT of{};
    FILEOBJ *file = nameCopy(oemName, name) ? FILEOPENSTYLE(oemName, &of, style) : nullptr;
    if (!file) {
        if (!quiet) RAISE(error, name);
        return nullptr;
    }
    if (resolvedPath) std::memcpy(resolvedPath, of.path, KV_PATH_SIZE);
    return file;
}

int16_t FILECLOSE(FILEOBJ *file) {
    if (!file || !inOpenList(file)) return -1;
    bool failed = false;
    --file->openCount;
    if (--file->cache->references == 0) {
        failed = FILEFLUSH(file, 1) != 0;
        cacheFree(file->cache);
        file->cache = nullptr;
    } else if (file->writeError) {
        failed = FILEFLUSH(file, 0) != 0;
    }
    if (file->openCount > 0) return failed ? -1 : 0;
    // A close interrupted by a signal has closed the descriptor all the same.
    int rc = kvp_os()->close(file->handle);
    if (rc != 0 && rc != -EINTR && !failed) {
        RAISE(KVE_WRITE, file->path);
        failed = true;
    }
    listRemove(file);
    GLOBALBLOCKFREE(file);
    return failed ? -1 : 0;
}

// ---- Transfers. ----

uint16_t FILEREAD(FILEOBJ *file, void *buffer, uint16_t count) {
    if (!transferFits(file, count)) return 0xFFFF;
    int64_t n = isCached(file) ? cachedTransfer(file, static_cast<uint8_t *>(buffer), nullptr, count, true)
                               : directRead(file, buffer, count);
    return n < 0 ? 0xFFFF : static_cast<uint16_t>(n);
}

uint16_t FILEWRITE(FILEOBJ *file, const void *buffer, uint16_t count) {
    if (!transferFits(file, count)) return 0;
    if (!isCached(file)) return static_cast<uint16_t>(std::max<int64_t>(0, directWrite(file, buffer, count)));
    if (count == 0) {
        cachedSetSize(file);
        return 0;
    }
    return static_cast<uint16_t>(
        cachedTransfer(file, nullptr, static_cast<const uint8_t *>(buffer), count, false));
}

int32_t FILEREADHUGE(FILEOBJ *file, void *buffer, int32_t count) {
    if (!transferFits(file, count)) return -1;
    int64_t n = isCached(file) ? cachedTransfer(file, static_cast<uint8_t *>(buffer), nullptr, count, false)
                               : directRead(file, buffer, count);
    return static_cast<int32_t>(n);
}

int32_t FILEWRITEHUGE(FILEOBJ *file, const void *buffer, int32_t count) {
    if (!transferFits(file, count)) return 0;
    if (!isCached(file)) return static_cast<int32_t>(std::max<int64_t>(0, directWrite(file, buffer, count)));
    if (count == 0) {
        cachedSetSize(file);
        return 0;
    }
    return static_cast<int32_t>(
        cachedTransfer(file, nullptr, static_cast<const uint8_t *>(buffer), count, false));
}

int32_t FILEPEEK(FILEOBJ *file, int32_t offset, void *buffer, int32_t count) {
    if (offset < 0 || count < 0 || int64_t(offset) + count > INT32_MAX) return -1;
    auto *bytes = static_cast<uint8_t *>(buffer);
    if (!isCached(file)) return static_cast<int32_t>(readAt(file->handle, bytes, count, offset));
    const BLOCKCACHE *cache = file->cache;
    const int64_t end = std::min<int64_t>(int64_t(offset) + count, cache->logicalSize);
    int64_t position = offset;
    while (position < end) {
        const int64_t block = blockStart(position);
        const int64_t within = position - block;
        const int64_t piece = std::min<int64_t>(FILE_BLOCK_SIZE - within, end - position);
        const CACHESLOT *cached = nullptr;
        for (int i = 0; !cached && i < cache->slotsInUse; ++i)
            if (cache->slots[i].offset == block) cached = &cache->slots[i];
        if (cached) {
            std::memcpy(bytes + (position - offset), cached->buffer + within, piece);
        } else {
            const int64_t n = readAt(file->handle, bytes + (position - offset), piece, position);
            if (n < 0) return position > offset ? static_cast<int32_t>(position - offset) : -1;
            if (n < piece) return static_cast<int32_t>(position - offset + n);
        }
        position += piece;
    }
    return static_cast<int32_t>(std::max<int64_t>(0, end - offset));
}

int32_t FILESEEK(FILEOBJ *file, int32_t offset, int16_t origin) {
    int64_t base = 0;
    if (origin == 1) {
        base = file->position;
    } else if (origin == 2) {
        base = isCached(file) ? file->cache->logicalSize : kvp_os()->file_size(file->handle);
        if (base < 0) return file->position = -1;
    }
    int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) target = -1;
    file->position = static_cast<int32_t>(target);
    return file->position;
}

void FILESETDATASTART(FILEOBJ *file, int32_t offset) {
    if (file->cache) file->cache->dataStart = offset;
}

int32_t FILESIZE(FILEOBJ *file) {
    int32_t saved = file->position;
    int32_t size = FILESEEK(file, 0, 2);
    file->position = saved;
    return size;
}

int16_t FILEFLUSH(FILEOBJ *file, int16_t empty) {
    BLOCKCACHE *cache = file->cache;
    if (cache) {
        // Blocks beyond the logical size go unwritten; the rest are written
        // in crash order: data blocks by offset, block 0 last (it is the
        // only slot that every other dirty block precedes).
        int header = -1;
        for (int i = 0; i < cache->slotsInUse; ++i) {
            CACHESLOT &slot = cache->slots[i];
            if (slot.offset == FILE_NO_BLOCK) continue;
            if (slot.offset > cache->logicalSize) slotDrop(slot);
            else if (slot.offset == 0) header = i;
        }
        if (header >= 0 && cache->slots[header].dirty)
            slotWriteBackInOrder(file, cache->slots[header]);
        else
            dataBlocksWriteBelow(file, INT64_MAX, nullptr);
        // With the empty flag every block is dropped except those still
        // dirty after a failed write-back: they stay cached, so that a later
        // flush can still write them instead of the file silently keeping
        // its old bytes.
        if (empty) {
            int kept = 0;
            for (int i = 0; i < cache->slotsInUse; ++i) {
                CACHESLOT &slot = cache->slots[i];
                if (slot.offset == FILE_NO_BLOCK) continue;
                if (slot.dirty) kept = i + 1;
                else slotDrop(slot);
            }
            cache->slotsInUse = static_cast<uint16_t>(kept);
            file->lastSlot = 0;
        }
    }
    if (!file->writeError) return 0;
    file->writeError = 0;
    RAISE(KVE_WRITE, file->path);
    return -1;
}

void FILEDISCARD(FILEOBJ *file) {
    BLOCKCACHE *cache = file ? file->cache : nullptr;
    if (!cache) return;
    for (int i = 0; i < cache->slotsInUse; ++i)
        if (cache->slots[i].offset != FILE_NO_BLOCK) slotDrop(cache->slots[i]);
    cache->slotsInUse = 0;
    file->lastSlot = 0;
    int64_t size = kvp_os()->file_size(file->handle);
    if (size >= 0 && size <= INT32_MAX) cache->logicalSize = static_cast<int32_t>(size);
    cache->diskSize = size >= 0 ? size : -1;
}

int16_t FILECOMMIT(FILEOBJ *file) {
    if (FILEFLUSH(file, 0) != 0) return -1;
    int rc;
    do rc = kvp_os()->fdatasync(file->handle);
    while (rc == -EINTR);
    if (rc == 0) return 0;
    RAISE(KVE_WRITE, file->path);
    return -1;
}

int16_t FILEREMOVE(const char *name) {
    char oemName[KV_PATH_SIZE];
    if (!nameCopy(oemName, name)) return -1;
    return static_cast<int16_t>(kvp_remove_file(oemName));
}

// ---- Names. ----

void NAMEBASE(char *out, const char *in, int16_t keepDirectory, int16_t keepExtension) {
    const char *start = in;
    if (!keepDirectory)
        for (const char *p = in; *p; ++p)
            if (*p == ':' || *p == '\\' || *p == '/') start = p + 1;
    size_t length = strnlen(start, KV_PATH_SIZE - 1);
    if (!keepExtension) {
        size_t component = 0;
        for (size_t i = 0; i < length; ++i)
            if (start[i] == '\\' || start[i] == '/') component = i + 1;
        size_t searched = keepDirectory ? length : std::min<size_t>(length, 8);
        size_t cut = searched;
        for (size_t i = component; i < searched; ++i)
            if (start[i] == '.') cut = i;
        length = cut;
    }
    while (length > 0 && start[length - 1] == ' ') --length;
    std::memmove(out, start, length);
    out[length] = '\0';
    kvp_ansi_upper(out);
}

int16_t NAMEDEFAULTEXT(char *out, const char *in, const char *extension) {
    size_t length = std::strlen(in);
    while (length > 0 && in[length - 1] == ' ') --length;
    if (length >= KV_PATH_SIZE) {
        out[0] = '\0';
        return -1;
    }
    std::memmove(out, in, length);
    out[length] = '\0';
    kvp_ansi_upper(out);
    if (length > 0 && out[length - 1] == '.') out[--length] = '\0';
    size_t component = 0;
    for (size_t i = 0; i < length; ++i)
        if (out[i] == '\\' || out[i] == '/') component = i + 1;
    if (std::strchr(out + component, '.')) return 0;
    const char *dot = extension[0] == '.' ? "" : ".";
    if (length + std::strlen(dot) + std::strlen(extension) >= KV_PATH_SIZE) {
        out[0] = '\0';
        return -1;
    }
    std::strcat(out, dot);
    std::strcat(out, extension);
    return 0;
}

// ---- Global blocks: the platform registry recognises its own blocks, so a
// pointer that is not a block start is ignored without being read. ----

void *GLOBALBLOCKALLOC(uint32_t size) {
    void *block = kvp_block_alloc(size);
    if (!block) SHOW(KVE_ALLOC);
    return block;
}

void GLOBALBLOCKFREE(void *block) {
    if (block) kvp_block_free(block);
}
