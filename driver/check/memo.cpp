// The memo part of the checker: the memo header and free list, and every
// run the records name, memo references and V-field overflow alike
// (check.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/check/check.h"
#include "driver/memo/memoint.h"

namespace {

// One run of consecutive blocks, from first up to but not including first + count. The field name
// is borrowed from the area's field and not copied, so the area must stay open until end() has
// reported; it is null for a free-list entry.
struct Run {
    uint32_t first;
    uint32_t count;
    int32_t recNo;        // 0: a free-list entry
    const char *field;
};

// State kept from begin() to end() and owned through run.memo. If usable stays false, record() and
// the overlap search in end() do nothing.
struct MemoCheck {
    FILEOBJ *file = nullptr;
    bool locked = false;
    bool usable = false;  // the header is sound enough to judge runs by
    uint8_t header[MEMO_HEADER_SIZE] = {};
    uint32_t blockSize = 0;
    uint32_t firstData = 0;
    uint32_t nextFree = 0;
    int64_t size = 0;
    std::vector<Run> runs;
    std::vector<Run> freeRuns;
};

// Callers must have tested run.memo for null first, as record() and end() do.
MemoCheck &state(CHECKRUN &run) { return *static_cast<MemoCheck *>(run.memo); }

// A V field needs at least 6 bytes to hold the trailer that can name a memo run, so narrower ones
// never refer to the memo file.
bool needsMemo(const KVFIELD &field) { return field.type == 'M' || (field.type == 'V' && field.width >= 6); }

bool validBlockSize(uint32_t size) {
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 96 & 95 is 64. Size
    // 1 is allowed apart from the range.
    return size == 1 || (size >= 16 && size <= 1024 && (size & (size - 1)) == 0);
}

// Widened before multiplying, since block 5,000,000 of 1,024 bytes starts at 5,120,000,000, beyond
// 32 bits.
int64_t blockOffset(const MemoCheck &memo, uint32_t block) { return int64_t(block) * memo.blockSize; }

void checkHeader(CHECKRUN &run, MemoCheck &memo) {
    const uint8_t *h = memo.header;
    // A missing signature is reported but does not stop the check; the fields behind it are judged
    // on their own.
    if (std::memcmp(h + MEMO_SIGNATURE, MEMO_SIGNATURE_TEXT, sizeof MEMO_SIGNATURE_TEXT) != 0)
        run.report(KV_CHECK_MEMO, KV_PROBLEM_MEMO_SIGNATURE, KV_CHECK_ERROR, MEMO_SIGNATURE,
                   "the memo header lacks its signature");
    const uint32_t stored = getU16(h + MEMO_BLOCK_SIZE);
    memo.blockSize = stored ? stored : uint32_t(MEMO_DEFAULT_BLOCK_SIZE);
    // This must come before anything that uses the block size: the first data block, the offsets
    // and the division in addRun() all depend on it.
    if (!validBlockSize(memo.blockSize)) {
        run.report(KV_CHECK_MEMO, KV_PROBLEM_BLOCK_SIZE, KV_CHECK_ERROR, MEMO_BLOCK_SIZE,
                   "block size %u is not 1 or a power of two from 16 to 1,024", stored);
        return;
    }
    if (stored == 0)
        run.report(KV_CHECK_MEMO, KV_PROBLEM_BLOCK_SIZE, KV_CHECK_WARNING, MEMO_BLOCK_SIZE,
                   "block size 0 (read as 64)");
    memo.firstData = MEMOFIRSTBLOCK(memo.blockSize);
    memo.nextFree = getU32(h + MEMO_NEXT_FREE);
    if (memo.nextFree < memo.firstData) {
        run.report(KV_CHECK_MEMO, KV_PROBLEM_NEXT_FREE, KV_CHECK_ERROR, MEMO_NEXT_FREE,
                   "next free block %u lies inside the header (data begins at block %u)", memo.nextFree,
                   memo.firstData);
        return;
    }
    // Set before the free list is read, so a bad list does not keep the records' runs from being
    // judged.
    memo.usable = true;
    const uint32_t entries = getU16(h + MEMO_FREE_COUNT);
    // The entry count bounds the loop below, which reads straight from the header buffer; a larger
    // count would run past its end.
    if (entries > MEMO_FREE_ENTRIES) {
        run.report(KV_CHECK_MEMO, KV_PROBLEM_FREE_COUNT, KV_CHECK_ERROR, MEMO_FREE_COUNT,
                   "%u free-list entries, at most 82 fit", entries);
        return;
    }
    uint64_t previousEnd = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *entry = h + MEMO_FREE_LIST + i * MEMO_FREE_ENTRY_SIZE;
        // An entry is a 2-byte block count followed by the 4-byte number of its first block.
        const uint32_t count = getU16(entry), first = getU32(entry + 2);
        const int64_t at = MEMO_FREE_LIST + int64_t(i) * MEMO_FREE_ENTRY_SIZE;
        // The sum is taken in 64 bits because block 4,294,967,295 plus 2 would wrap to 1 in 32
        // bits and pass. A rejected entry neither joins freeRuns nor moves previousEnd.
        if (count == 0 || first < memo.firstData || uint64_t(first) + count > memo.nextFree) {
            run.report(KV_CHECK_MEMO, KV_PROBLEM_FREE_RANGE, KV_CHECK_ERROR, at,
                       "free entry %u (%u blocks at %u) lies outside the data area (blocks %u to %u)", i + 1, count,
                       first, memo.firstData, memo.nextFree - 1);
            continue;
        }
        if (first < previousEnd)
            run.report(KV_CHECK_MEMO, KV_PROBLEM_FREE_ORDER, KV_CHECK_ERROR, at,
                       "free entry %u (block %u) is out of order or overlaps the one before", i + 1, first);
        // Keeps the furthest end seen, not the latest. After 10 to 14 and then 12 alone,
        // previousEnd stays 15, so an entry at 14 is still reported. Misplaced entries are kept,
        // as their range is valid.
        previousEnd = std::max<uint64_t>(previousEnd, uint64_t(first) + count);
        memo.freeRuns.push_back({first, count, 0, nullptr});
    }
}

// Returns 0 when the table neither has nor needs a memo file, 1 when the memo was checked,
// whatever was found, and -1 after raising a lock error.
int begin(CHECKRUN &run) {
    WA *wa = run.wa;
    const DBFAREA *area = run.area;
    bool memoFields = false;
    for (int i = 0; i < area->fieldCount; ++i) memoFields = memoFields || needsMemo(area->fields[i]);
    FILEOBJ *file = MEMOFILE(wa);
    if (!file) {
        if (!memoFields) return 0;
        run.report(KV_CHECK_MEMO, KV_PROBLEM_MEMO_MISSING, KV_CHECK_ERROR, -1,
                   "the table has memo fields but no memo file is open");
        return 1;  // checked, and found wanting: nothing more to read
    }
    auto *memo = new MemoCheck;
    memo->file = file;
    // Stored before the lock is tried, so that end() can free the state if locking fails.
    run.memo = memo;
    if (MEMOSHARED(wa)) {
        if (MEMOLOCK(wa) != 0) {
            RAISE(KVE_LOCK, file->path);
            return -1;  // end() still runs and frees the state
        }
        memo->locked = true;
    }
    // A shared memo's header is read from the file under the lock just taken. Otherwise the copy
    // in memory is used, or the file if there is none.
    const uint8_t *inMemory = MEMOSHARED(wa) ? nullptr : MEMOHEADER(wa);
    if (inMemory) {
        std::memcpy(memo->header, inMemory, MEMO_HEADER_SIZE);
    } else if (FILEPEEK(file, 0, memo->header, MEMO_HEADER_SIZE) != MEMO_HEADER_SIZE) {
        run.report(KV_CHECK_MEMO, KV_PROBLEM_MEMO_READ, KV_CHECK_ERROR, 0, "the memo header could not be read");
        // usable is still false here, so records are passed over, while end() still unlocks and
        // frees.
        return 1;
    }
    memo->size = FILESIZE(file);
    checkHeader(run, *memo);
    return 1;
}

// A run named by record `recNo`: inside the data area and the file.
void addRun(CHECKRUN &run, MemoCheck &memo, int32_t recNo, const KVFIELD &field, uint32_t block, uint32_t length) {
    // Rounds up to whole blocks: 100 bytes in blocks of 64 give 163 / 64 = 2. The 64-bit sum
    // cannot wrap for lengths near the 32-bit limit.
    const uint32_t count = static_cast<uint32_t>((uint64_t(length) + memo.blockSize - 1) / memo.blockSize);
    if (block < memo.firstData || uint64_t(block) + count > memo.nextFree) {
        run.report(KV_CHECK_MEMO, KV_PROBLEM_REF_RANGE, KV_CHECK_ERROR, blockOffset(memo, block),
                   "record %d, field %s: %u blocks at %u lie outside the data area (blocks %u to %u)", recNo,
                   field.name, count, block, memo.firstData, memo.nextFree - 1);
        return;
    }
    // Compares the bytes used, not whole blocks, so a last block only partly present in the file
    // is accepted. A run that fails here is still kept for the overlap search.
    if (blockOffset(memo, block) + length > memo.size)
        run.report(KV_CHECK_MEMO, KV_PROBLEM_REF_RANGE, KV_CHECK_ERROR, blockOffset(memo, block),
                   "record %d, field %s: %u bytes at block %u reach beyond the file's end", recNo, field.name,
                   length, block);
    memo.runs.push_back({block, count, recNo, field.name});
}

// A picture's or object's header against its reference.
void checkObject(CHECKRUN &run, MemoCheck &memo, int32_t recNo, const KVFIELD &field, const MEMOREF &ref) {
    uint8_t bytes[MEMO_OBJECT_HEADER_SIZE];
    const int64_t at = blockOffset(memo, ref.block);
    if (FILEPEEK(memo.file, static_cast<int32_t>(at), bytes, sizeof bytes) != sizeof bytes) {
        // Only a picture must have a header. An object may be stored bare and be shorter than one,
        // so a short read proves nothing against it.
        if (ref.kind == MEMO_KIND_PICTURE)
            run.report(KV_CHECK_MEMO, KV_PROBLEM_OBJECT_HEADER, KV_CHECK_ERROR, at,
                       "record %d, field %s: the picture's header cannot be read", recNo, field.name);
        return;
    }
    if (ref.kind == MEMO_KIND_OBJECT && bytes[0] != '@') return;  // an object stored bare
    uint32_t dataLength = 0;
    const bool valid = OBJECTHEADERVALID(bytes, &dataLength);
    const bool picture = valid && std::memcmp(bytes, MEMO_PICTURE_MARK, 8) == 0;
    // The mark must agree with the reference both ways: a picture reference needs the picture
    // mark, and an object's header must not carry it.
    if (!valid || picture != (ref.kind == MEMO_KIND_PICTURE))
        run.report(KV_CHECK_MEMO, KV_PROBLEM_OBJECT_HEADER, KV_CHECK_ERROR, at,
                   "record %d, field %s: no valid %s header", recNo, field.name,
                   ref.kind == MEMO_KIND_PICTURE ? "picture" : "object");
    else if (uint64_t(dataLength) + MEMO_OBJECT_HEADER_SIZE != ref.length)
        run.report(KV_CHECK_MEMO, KV_PROBLEM_OBJECT_HEADER, KV_CHECK_ERROR, at,
                   "record %d, field %s: the header holds %u bytes, the reference %u with its header", recNo,
                   field.name, dataLength, ref.length);
}

void record(CHECKRUN &run, int32_t recNo, int64_t offset, const uint8_t *bytes) {
    if (!run.memo) return;
    MemoCheck &memo = state(run);
    // Enciphered records hold cipher text, their references included.
    if (!memo.usable || bytes[0] == 'E' || bytes[0] == 'D') return;
    const DBFAREA *area = run.area;
    for (int i = 0; i < area->fieldCount; ++i) {
        const KVFIELD &field = area->fields[i];
        const uint8_t *at = bytes + field.offset;
        // The width test keeps the decoder inside the field; a narrower M field is passed over
        // here.
        if (field.type == 'M' && field.width >= MEMO_REFERENCE_SIZE) {
            const MEMOREF ref = MEMOREFDECODE(at);
            if (ref.kind != MEMO_KIND_NONE && ref.kind != MEMO_KIND_TEXT && ref.kind != MEMO_KIND_PICTURE &&
                ref.kind != MEMO_KIND_OBJECT) {
                run.report(KV_CHECK_MEMO, KV_PROBLEM_REF_KIND, KV_CHECK_ERROR, offset + field.offset,
                           "record %d, field %s: memo reference of kind %u", recNo, field.name, ref.kind);
                continue;
            }
            // A zero block or length names no run, so there is nothing to place or compare.
            if (ref.block == 0 || ref.length == 0) continue;
            addRun(run, memo, recNo, field, ref.block, ref.length);
            if (ref.kind != MEMO_KIND_TEXT) checkObject(run, memo, recNo, field, ref);
        } else if (field.type == 'V' && field.width >= 6) {
            // The reference of a V field sits in its last 6 bytes.
            const MEMOSPAN span = MEMOVARSPAN(&field, at + field.width - 6);
            if (span.block != 0 && span.length != 0) addRun(run, memo, recNo, field, span.block, span.length);
        }
    }
}

void describe(char *out, size_t size, const Run &run) {
    if (run.recNo == 0) std::snprintf(out, size, "the free list");
    else std::snprintf(out, size, "record %d, field %s", run.recNo, run.field);
}

void end(CHECKRUN &run) {
    if (!run.memo) return;
    MemoCheck &memo = state(run);
    if (memo.usable) {
        std::vector<Run> all = memo.runs;
        all.insert(all.end(), memo.freeRuns.begin(), memo.freeRuns.end());
        // With runs in order of first block, a run overlaps an earlier one exactly when that one
        // ends beyond its start.
        std::sort(all.begin(), all.end(), [](const Run &a, const Run &b) { return a.first < b.first; });
        // Each run against the one reaching furthest before it.
        size_t widest = 0;
        for (size_t k = 1; k < all.size(); ++k) {
            const Run &before = all[widest], &here = all[k];
            // Comparing neighbours alone would miss cases: with runs 10 to 19, 12 to 13 and 15 to
            // 16, the third clears the second but lies inside the first. Two free entries are
            // skipped, as checkHeader() has already reported their overlap.
            if (uint64_t(before.first) + before.count > here.first && (before.recNo || here.recNo)) {
                char a[64], b[64];
                describe(a, sizeof a, before);
                describe(b, sizeof b, here);
                const bool free = before.recNo == 0 || here.recNo == 0;
                run.report(KV_CHECK_MEMO, free ? KV_PROBLEM_REF_FREE : KV_PROBLEM_REF_OVERLAP, KV_CHECK_ERROR,
                           blockOffset(memo, here.first), "%s and %s share block %u", a, b, here.first);
            }
            if (uint64_t(here.first) + here.count > uint64_t(before.first) + before.count) widest = k;
        }
    }
    // Unlocking comes first because the locked flag lives in the state deleted next; clearing
    // run.memo then leaves no dangling pointer.
    if (memo.locked) MEMOUNLOCK(run.wa);
    delete &memo;
    run.memo = nullptr;
}

}  // namespace

const CHECKPART CHECKMEMOPART = {KV_CHECK_MEMO, begin, record, end};
