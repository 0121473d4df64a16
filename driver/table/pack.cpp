// Pack and zap (see pack.h).
#include "driver/table/pack.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/memo/memo.h"
#include "driver/methods.h"
#include "driver/table/dbf.h"
#include "driver/table/file.h"
#include "driver/table/lock.h"
#include "driver/table/progress.h"
#include "driver/table/record.h"
#include "include/kvplatform.h"

namespace {

FILEOBJ *tableFile(DBFAREA *a) { return static_cast<FILEOBJ *>(a->dbfFile); }

int32_t recordOffset(DBFAREA *a, int32_t n) {
    return int32_t((int64_t(n) - 1) * a->recordLength + DBFHEADERLENGTH(a));
}

bool hasOpenOrders(_WORKAREA_ *wa) { return AREA(wa)->orderCount > 0 || wa->orderCount > 0; }

bool hasFieldType(const DBFAREA *a, char type) {
    for (int16_t i = 0; i < a->fieldCount; ++i)
        if (a->fields[i].type == type) return true;
    return false;
}

bool keptFlag(uint8_t flag) { return flag == RECORD_PRESENT || flag == RECORD_PRESENT_ENCIPHERED; }
bool encipheredFlag(uint8_t flag) { return flag == RECORD_PRESENT_ENCIPHERED || flag == RECORD_DELETED_ENCIPHERED; }

void putU32(uint8_t *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// Refuse what pack and zap cannot do; 0 after raising, 1 to go on.
uint16_t checkWritableExclusive(DBFAREA *a) {
    if (a->readOnly) return RAISE(KVE_READ_ONLY);
    if (a->shared) return RAISE(KVE_NEED_EXCLUSIVE);
    return 1;
}

// The record buffer after the file changed under it: nothing pending.
void dropRecordState(DBFAREA *a) {
    a->hot = 0;
    a->newRecord = 0;
    a->recordLoaded = 0;
}

// Cut the file behind record `last` and write the end-of-file byte there.
bool truncateBehind(DBFAREA *a, int32_t last) {
    FILEOBJ *file = tableFile(a);
    if (FILESEEK(file, recordOffset(a, last + 1), 0) < 0) return false;
    FILEWRITE(file, nullptr, 0);
    const uint8_t end = DBF_END_OF_FILE;
    return FILEWRITE(file, &end, 1) == 1;
}

uint16_t rebuildOrders(_WORKAREA_ *wa) { return hasOpenOrders(wa) ? DBFORDERLISTREBUILD(wa) : 1; }

// ---- The record pass. ----

struct CHUNKBUFFER {
    uint8_t *bytes = nullptr;
    uint32_t records = 0;
    bool owned = false;
};

CHUNKBUFFER chunkBuffer(DBFAREA *a) {
    CHUNKBUFFER b;
    b.bytes = static_cast<uint8_t *>(MEMALLOC(PACK_BUFFER_SIZE));
    if (b.bytes && PACK_BUFFER_SIZE >= a->recordLength) {
        b.owned = true;
        b.records = PACK_BUFFER_SIZE / a->recordLength;
        return b;
    }
    MEMFREE(b.bytes);
    // oldRecord and record lie one behind the other in one block.
    b.bytes = a->oldRecord;
    b.records = PACK_FALLBACK_RECORDS;
    return b;
}

void releaseChunkBuffer(CHUNKBUFFER &b) {
    if (b.owned) MEMFREE(b.bytes);
    b = CHUNKBUFFER{};
}

// Read up to `count` records from record `first`: the whole records read,
// 0 after showing 2100.
uint32_t readChunk(DBFAREA *a, int32_t first, uint32_t count, uint8_t *into) {
    FILEOBJ *file = tableFile(a);
    if (FILESEEK(file, recordOffset(a, first), 0) < 0) return SHOW(KVE_READ);
    int32_t got = FILEREADHUGE(file, into, int32_t(count * a->recordLength));
    uint32_t whole = got > 0 ? uint32_t(got) / a->recordLength : 0;
    return whole ? whole : SHOW(KVE_READ);
}

bool writeChunk(DBFAREA *a, int32_t first, uint32_t count, const uint8_t *from) {
    FILEOBJ *file = tableFile(a);
    int32_t bytes = int32_t(count * a->recordLength);
    return FILESEEK(file, recordOffset(a, first), 0) >= 0 && FILEWRITEHUGE(file, from, bytes) == bytes;
}

struct RECORDPASS {
    int32_t kept = 0;
    bool enciphered = false;  // some kept record is enciphered
};

// Move the kept records to the front of the file. 1, or 0 after an error.
uint16_t compactRecords(_WORKAREA_ *wa, int32_t n, RECORDPASS &pass) {
    DBFAREA *a = AREA(wa);
    CHUNKBUFFER buffer = chunkBuffer(a);
    const uint16_t length = a->recordLength;
    PROGRESS progress;
    PROGRESSBEGIN(&progress);
    int32_t r = 1, w = 1;
    while (r <= n) {
        uint32_t want = uint32_t(n - r + 1) < buffer.records ? uint32_t(n - r + 1) : buffer.records;
        uint32_t got = readChunk(a, r, want, buffer.bytes);
        if (!got) {
            releaseChunkBuffer(buffer);
            return 0;
        }
        uint32_t kept = 0;
        for (uint32_t i = 0; i < got; ++i) {
            const uint8_t *image = buffer.bytes + i * length;
            if (!keptFlag(image[0])) continue;
            if (image[0] == RECORD_PRESENT_ENCIPHERED) pass.enciphered = true;
            if (kept != i) memmove(buffer.bytes + kept * length, image, length);
            ++kept;
        }
        if (kept && !(r == w && kept == got)) {
            if (!writeChunk(a, w, kept, buffer.bytes)) {
                releaseChunkBuffer(buffer);
                return SHOW(KVE_WRITE);
            }
        }
        w += int32_t(kept);
        PROGRESSREPORT(&progress, uint64_t(r), uint64_t(n));
        r += int32_t(got);
    }
    PROGRESSEND(&progress);
    releaseChunkBuffer(buffer);
    pass.kept = w - 1;
    return 1;
}

// ---- The new memo file. ----

// The memo file's resolved path and the ".$$$" path beside it.
bool memoPaths(DBFAREA *a, char *memoPath, char *newPath) {
    if (HASMEMO(a)) {
        strncpy(memoPath, static_cast<FILEOBJ *>(a->memoFile)->path, KV_PATH_SIZE - 1);
        memoPath[KV_PATH_SIZE - 1] = 0;
    } else {
        char name[KV_PATH_SIZE];
        MEMONAME(name, a->fileName);
        if (!name[0] || kvp_resolve_path(name, memoPath, KV_PATH_SIZE, 1) != 0) return false;
    }
    const char *slash = strrchr(memoPath, '/');
    const char *dot = strrchr(memoPath, '.');
    size_t base = dot && (!slash || dot > slash) ? size_t(dot - memoPath) : strlen(memoPath);
    if (base + 5 > KV_PATH_SIZE - 1) return false;
    memcpy(newPath, memoPath, base);
    memcpy(newPath + base, ".$$$", 5);
    return true;
}

// The new memo file: created exclusively, written in large pieces, its
// memos one after the other from the first data block.
struct MEMOBUILDER {
    int fd = -1;
    uint32_t blockSize = MEMO_DEFAULT_BLOCK_SIZE;
    uint32_t nextBlock = 0;
    int64_t flushed = 0;  // bytes of the file written so far
    std::vector<uint8_t> pending;
    bool failed = false;

    bool flush() {
        size_t done = 0;
        while (!failed && done < pending.size()) {
            ssize_t n = kvp_os()->pwrite(fd, pending.data() + done, pending.size() - done, flushed + int64_t(done));
            if (n == -EINTR) continue;
            if (n <= 0) failed = true;
            else done += size_t(n);
        }
        flushed += int64_t(pending.size());
        pending.clear();
        return !failed;
    }
    void add(const void *bytes, uint32_t count) {
        const auto *p = static_cast<const uint8_t *>(bytes);
        pending.insert(pending.end(), p, p + count);
    }
    // Store one memo (an optional 16-byte header, then the data); its first
    // block, or 0 on failure.
    uint32_t store(const uint8_t *header, const void *data, uint32_t length) {
        const uint32_t total = length + (header ? MEMO_OBJECT_HEADER_SIZE : 0);
        const uint32_t blocks = (total + blockSize - 1) / blockSize;
        const uint32_t block = nextBlock;
        if ((int64_t(block) + blocks) * blockSize > LOCK_MEMO_OFFSET) failed = true;
        if (failed) return 0;
        if (header) add(header, MEMO_OBJECT_HEADER_SIZE);
        add(data, length);
        pending.resize(pending.size() + (size_t(blocks) * blockSize - total), 0);
        nextBlock += blocks;
        if (pending.size() >= PACK_BUFFER_SIZE) flush();
        return failed ? 0 : block;
    }
};

// Create the file with an empty header (NEWMEMOFILE): next free block =
// the first data block, the block size, the signature, zeros to 512 bytes.
bool memoBegin(MEMOBUILDER &m, const char *path, uint16_t blockSize) {
    m.blockSize = blockSize ? uint32_t(blockSize) : uint32_t(MEMO_DEFAULT_BLOCK_SIZE);
    m.nextBlock = (MEMO_HEADER_SIZE + m.blockSize - 1) / m.blockSize;
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    m.fd = kvp_os()->open(path, flags, 0666);
    // A file of that name is what an interrupted pack left behind.
    if (m.fd == -EEXIST && kvp_os()->unlink(path) == 0) m.fd = kvp_os()->open(path, flags, 0666);
    if (m.fd < 0) return false;
    m.pending.reserve(size_t(PACK_BUFFER_SIZE) + size_t(MEMO_HEADER_SIZE));
    m.pending.assign(size_t(m.nextBlock) * m.blockSize, 0);
    uint8_t *head = m.pending.data();
    head[MEMO_BLOCK_SIZE] = uint8_t(m.blockSize);
    head[MEMO_BLOCK_SIZE + 1] = uint8_t(m.blockSize >> 8);
    memcpy(head + MEMO_SIGNATURE, MEMO_SIGNATURE_TEXT, sizeof MEMO_SIGNATURE_TEXT);
    return true;
}

// Write the rest and the next free block, sync and close; false when any
// of it failed (the file is then removed).
bool memoFinish(MEMOBUILDER &m, const char *path) {
    bool ok = m.flush();
    uint8_t next[4];
    putU32(next, m.nextBlock);
    ok = ok && kvp_os()->pwrite(m.fd, next, 4, MEMO_NEXT_FREE) == 4;
    ok = ok && kvp_os()->ftruncate(m.fd, int64_t(m.nextBlock) * m.blockSize) == 0;
    ok = ok && kvp_os()->fdatasync(m.fd) == 0;
    if (kvp_os()->close(m.fd) != 0) ok = false;
    m.fd = -1;
    if (!ok) kvp_os()->unlink(path);
    return ok;
}

void memoAbandon(MEMOBUILDER &m, const char *path) {
    if (m.fd >= 0) kvp_os()->close(m.fd);
    m.fd = -1;
    kvp_os()->unlink(path);
}

// Close the old memo file and put the new one in its place in one step.
bool memoReplace(_WORKAREA_ *wa, const char *newPath, const char *memoPath) {
    MEMOCLOSE(wa);
    if (kvp_os()->rename(newPath, memoPath) == 0) return true;
    kvp_os()->unlink(newPath);
    return false;
}

uint16_t taskMemoBlockSize() {
    KVTASK *task = engine->TASKPTR();
    return task && task->memo_block_size ? task->memo_block_size : uint16_t(MEMO_DEFAULT_BLOCK_SIZE);
}

// An empty memo file in place of the table's (zap, pack of no records).
void memoReplaceEmpty(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    char memoPath[KV_PATH_SIZE], newPath[KV_PATH_SIZE];
    if (!memoPaths(a, memoPath, newPath)) return;
    MEMOBUILDER m;
    if (!memoBegin(m, newPath, taskMemoBlockSize())) {
        RAISE(KVE_FILE_CREATE, newPath);
        return;
    }
    if (!memoFinish(m, newPath)) {
        RAISE(KVE_WRITE, newPath);
        return;
    }
    if (!memoReplace(wa, newPath, memoPath)) RAISE(KVE_WRITE, memoPath);
}

// ---- The memo pass. ----

struct MEMOFIELDS {
    std::vector<const KVFIELD *> fields;  // the M fields
};

// The new reference of one M field of an image (deciphered) whose record
// is number `recNo`: its memo copied into the builder. False when the
// pass must stop (the builder failed, memory ran out).
bool copyMemo(_WORKAREA_ *wa, int32_t recNo, const uint8_t *reference, MEMOBUILDER &m,
              std::vector<uint8_t> &text, uint8_t *out) {
    MEMOREF ref = MEMOREFDECODE(reference);
    memcpy(out, reference, MEMO_REFERENCE_SIZE);
    if (ref.block == 0) return true;
    MEMOREF fresh = ref;
    MEMOCLASS kind = MEMOCLASSIFY(wa, reference);
    if (kind != MEMOCLASS_TEXT) {
        uint32_t length = 0;
        void *data = OBJECTREAD(wa, reference, false, &length);
        if (!data) {
            if (MEMOLENGTH(wa, reference)) return false;
            memset(out, ' ', MEMO_REFERENCE_SIZE);
            return true;
        }
        uint8_t header[MEMO_OBJECT_HEADER_SIZE];
        OBJECTHEADER(header, kind == MEMOCLASS_PICTURE, length);
        fresh.kind = kind == MEMOCLASS_PICTURE ? MEMO_KIND_PICTURE : MEMO_KIND_OBJECT;
        fresh.length = length + MEMO_OBJECT_HEADER_SIZE;
        fresh.block = m.store(header, data, length);
        MEMFREE(data);
    } else {
        if (text.size() < ref.length) text.resize(ref.length);
        uint32_t got = ref.length ? MEMOREAD(wa, recNo, ref.block, text.data(), ref.length) : 0;
        if (!got) {
            memset(out, ' ', MEMO_REFERENCE_SIZE);
            return true;
        }
        fresh.length = got;
        fresh.block = m.store(nullptr, text.data(), got);
    }
    if (!fresh.block) return false;
    MEMOREFENCODE(out, fresh);
    return true;
}

// Pass over the packed records: read each record's memos from the old file
// into the new one, keeping the new references in `refs` (10 bytes per M
// field and record). False when the pass cannot be done.
bool buildMemoFile(_WORKAREA_ *wa, int32_t count, const MEMOFIELDS &mf, MEMOBUILDER &m,
                   std::vector<uint8_t> &refs) {
    DBFAREA *a = AREA(wa);
    CHUNKBUFFER buffer = chunkBuffer(a);
    std::vector<uint8_t> image(a->recordLength), text;
    refs.resize(size_t(count) * mf.fields.size() * MEMO_REFERENCE_SIZE);
    uint8_t *out = refs.data();
    PROGRESS progress;
    PROGRESSBEGIN(&progress);
    bool ok = true;
    for (int32_t r = 1; ok && r <= count;) {
        uint32_t want = uint32_t(count - r + 1) < buffer.records ? uint32_t(count - r + 1) : buffer.records;
        uint32_t got = readChunk(a, r, want, buffer.bytes);
        if (!got) ok = false;
        for (uint32_t i = 0; ok && i < got; ++i, ++r) {
            memcpy(image.data(), buffer.bytes + i * a->recordLength, a->recordLength);
            if (encipheredFlag(image[0])) recordHooks.recordDecipher(wa, image.data() + 1, uint16_t(a->recordLength - 1));
            for (const KVFIELD *f : mf.fields) {
                ok = ok && copyMemo(wa, r, image.data() + f->offset, m, text, out);
                out += MEMO_REFERENCE_SIZE;
            }
            PROGRESSREPORT(&progress, uint64_t(r), uint64_t(count));
        }
    }
    if (ok) PROGRESSEND(&progress);
    releaseChunkBuffer(buffer);
    return ok && !m.failed;
}

// Put the new references into the records.
uint16_t rewriteReferences(_WORKAREA_ *wa, int32_t count, const MEMOFIELDS &mf, const std::vector<uint8_t> &refs) {
    DBFAREA *a = AREA(wa);
    CHUNKBUFFER buffer = chunkBuffer(a);
    const uint8_t *in = refs.data();
    uint16_t result = 1;
    for (int32_t r = 1; result && r <= count;) {
        uint32_t want = uint32_t(count - r + 1) < buffer.records ? uint32_t(count - r + 1) : buffer.records;
        uint32_t got = readChunk(a, r, want, buffer.bytes);
        if (!got) {
            result = 0;
            break;
        }
        for (uint32_t i = 0; i < got; ++i) {
            uint8_t *image = buffer.bytes + i * a->recordLength;
            const bool enciphered = encipheredFlag(image[0]);
            const uint16_t length = uint16_t(a->recordLength - 1);
            if (enciphered) recordHooks.recordDecipher(wa, image + 1, length);
            for (const KVFIELD *f : mf.fields) {
                memcpy(image + f->offset, in, MEMO_REFERENCE_SIZE);
                in += MEMO_REFERENCE_SIZE;
            }
            if (enciphered) recordHooks.recordEncipher(wa, image + 1, length);
        }
        if (!writeChunk(a, r, got, buffer.bytes)) result = SHOW(KVE_WRITE);
        r += int32_t(got);
    }
    releaseChunkBuffer(buffer);
    return result;
}

void compactMemoFile(_WORKAREA_ *wa, int32_t count, bool enciphered) {
    DBFAREA *a = AREA(wa);
    MEMOFIELDS mf;
    for (int16_t i = 0; i < a->fieldCount; ++i)
        if (a->fields[i].type == 'M' && a->fields[i].width == MEMO_REFERENCE_SIZE) mf.fields.push_back(&a->fields[i]);
    if (mf.fields.empty()) return;
    // References of records enciphered under a key not at hand cannot be read.
    if (enciphered && !(wa->password_flag && recordHooks.recordDecipher)) return;
    if (!MEMOOPEN(wa)) return;
    FILEOBJ *memo = static_cast<FILEOBJ *>(a->memoFile);
    int64_t space = kvp_free_space(memo->path);
    if (space >= 0 && space <= FILESIZE(memo)) return;
    if (count == 0) {
        memoReplaceEmpty(wa);
        return;
    }
    char memoPath[KV_PATH_SIZE], newPath[KV_PATH_SIZE];
    if (!memoPaths(a, memoPath, newPath)) return;
    MEMOBUILDER m;
    if (!memoBegin(m, newPath, taskMemoBlockSize())) return;
    std::vector<uint8_t> refs;
    if (!buildMemoFile(wa, count, mf, m, refs)) {
        memoAbandon(m, newPath);
        return;
    }
    if (!memoFinish(m, newPath) || !memoReplace(wa, newPath, memoPath)) return;
    rewriteReferences(wa, count, mf, refs);
}

}  // namespace

uint16_t DBFPACK(WA *wa) {
    DBFAREA *a = AREA(wa);
    if (a->readOnly) return RAISE(KVE_READ_ONLY);
    DBFFLUSH(wa);
    if (recordHooks.orderCacheReset) recordHooks.orderCacheReset(wa);
    if (!checkWritableExclusive(a)) return 0;
    const int32_t n = RECORDRECOUNT(a);
    if (n == 0) return 1;
    RECORDPASS pass;
    uint16_t compacted = compactRecords(wa, n, pass);
    dropRecordState(a);
    if (!compacted) return 0;
    if (!truncateBehind(a, pass.kept)) return RAISE(KVE_WRITE);
    DBFSETHEADERCOUNT(a, pass.kept);
    uint16_t result = rebuildOrders(wa);
    if (!hasFieldType(a, 'V') && hasFieldType(a, 'M')) compactMemoFile(wa, pass.kept, pass.enciphered);
    DBFGOTOP(wa);
    RECORDRECOUNT(a);
    a->appendPending = 1;
    a->headerDirty = 1;
    return result;
}

uint16_t DBFZAP(WA *wa) {
    DBFAREA *a = AREA(wa);
    if (!checkWritableExclusive(a)) return 0;
    DBFGOCOLD(wa);
    dropRecordState(a);
    if (!truncateBehind(a, 0)) return RAISE(KVE_WRITE);
    DBFSETHEADERCOUNT(a, -1);
    uint16_t result = rebuildOrders(wa);
    RECORDRECOUNT(a);
    a->appendPending = 1;
    a->headerDirty = 1;
    if (!DBFFLUSH(wa)) return 0;
    RECORDBLANK(a);
    a->recordLoaded = 1;
    a->recNo = 1;
    a->eof = a->bof = 1;
    if (DBFNEEDSMEMO(a)) memoReplaceEmpty(wa);
    return result;
}
