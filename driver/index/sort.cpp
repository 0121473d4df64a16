// The key sort of order creation (see sort.h for the contract).
//
// Plan: one pool from KV_MEMALLOC holds a run of up to `runItems` items, the
// sort entries of that run and a staging buffer for writing it out. When all
// planned items fit, the pool is sized for them and nothing is ever written;
// otherwise the pool has its fixed budget and every full run is sorted and
// appended to the work file. Runs are consecutive slices of the input, so run
// r holds only items added before those of run r + 1: ties are settled by the
// position within a run and by the lower run across runs, which together is
// insertion order.
//
// Run sort: with key weights (SORTKEYWEIGHTS) each entry carries the first
// eight mapped key bytes as a big-endian integer, and entries sort by that
// prefix, then by the rest of the key, then by position; without weights the
// positions are merge-sorted (stable) through the caller's callback, which
// keeps the callback calls near n log2 n.
//
// Merge: the pool is reused as one read buffer per run (a separate block when
// there are too many runs for it), and a loser tree picks the next item with
// log2(runs) comparisons. The item handed out by SORTNEXT stays in its buffer
// until the next call, which only then advances that run.
#include "driver/index/sort.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "include/kvplatform.h"

namespace {

// The default pool budget: the most a sort holds in memory.
constexpr uint64_t kDefaultPoolBudget = 16u << 20;
// Staging buffer for writing a sorted run, at most an eighth of the budget.
constexpr uint64_t kStagingBytes = 1u << 20;
// Sort entry bytes per item planned (the larger of the two sort forms).
constexpr uint64_t kEntryBytes = 16;
// Runs beyond this are refused at planning (5800).
constexpr uint32_t kMaxRuns = 32250;
// Smallest read buffer per run in the merge.
constexpr uint64_t kMinRunBuffer = 4096;
// Work file names tried: "66" + six digits, raised by one on a clash.
constexpr int kNameTries = 100;

struct SORTENTRY {
    uint64_t prefix;   // first 8 mapped key bytes, big-endian
    uint32_t position; // item index within the run
    uint32_t unused;
};

struct SORTRUN {
    const uint8_t *current;  // next item in the buffer
    const uint8_t *end;      // end of the loaded items
    uint8_t *buffer;
    uint64_t fileOffset;     // next unread byte of the run
    uint64_t fileLeft;       // bytes of the run still in the file
    bool exhausted;
};

uint64_t poolBudget = kDefaultPoolBudget;

enum SortState { SORT_ADDING, SORT_MEMORY, SORT_MERGE, SORT_FAILED };

}  // namespace

struct KEYSORT {
    uint16_t keyLength;
    uint32_t itemSize;
    SORTCOMPARE compare;
    void *context;
    bool weighted;           // SORTKEYWEIGHTS taken
    bool identity;           // weighted with the bytes themselves
    uint8_t weights[256];

    uint32_t planned;
    uint32_t added;
    uint32_t runItems;       // items per run (all runs but the last)

    uint8_t *pool;
    uint64_t poolSize;
    uint8_t *items;          // runItems * itemSize
    uint8_t *entries;        // runItems * kEntryBytes
    uint8_t *staging;
    uint64_t stagingSize;
    uint32_t inRun;          // items of the current run
    uint32_t runsWritten;

    int fd;
    char name[16];

    SortState state;
    // Memory drain.
    uint32_t drainNext;
    // Merge drain.
    SORTRUN *runs;
    uint32_t *losers;        // runsWritten entries; [0] is the winner
    uint8_t *mergeBlock;     // separate read buffers, when the pool is short
    uint64_t bufferItems;    // items per run buffer
    bool advancePending;     // the last winner was handed out
};

namespace {

inline void putRecNo(uint8_t *p, uint32_t recNo) {
    p[0] = static_cast<uint8_t>(recNo);
    p[1] = static_cast<uint8_t>(recNo >> 8);
    p[2] = static_cast<uint8_t>(recNo >> 16);
    p[3] = static_cast<uint8_t>(recNo >> 24);
}

inline uint32_t getRecNo(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Key order under the declared weights: the first differing byte decides.
inline int compareWeighted(const uint8_t *a, const uint8_t *b, uint32_t length,
                           const uint8_t *weights) {
    for (uint32_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return weights[a[i]] < weights[b[i]] ? -1 : 1;
    return 0;
}

inline int compareKeys(const KEYSORT *s, const uint8_t *a, const uint8_t *b) {
    if (s->weighted) {
        if (s->identity) return memcmp(a, b, s->keyLength);
        return compareWeighted(a, b, s->keyLength, s->weights);
    }
    return s->compare(a, b, s->keyLength, s->context);
}

void fail(KEYSORT *s, uint16_t code, const char *parameter = nullptr) {
    s->state = SORT_FAILED;
    RAISE(code, parameter);
}

bool writeAll(int fd, const uint8_t *data, uint64_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t done = kvp_os()->pwrite(fd, data, length, static_cast<int64_t>(offset));
        if (done <= 0) return false;
        data += done;
        length -= static_cast<uint64_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool readAll(int fd, uint8_t *data, uint64_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t done = kvp_os()->pread(fd, data, length, static_cast<int64_t>(offset));
        if (done <= 0) return false;
        data += done;
        length -= static_cast<uint64_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

// Creates the work file in the current directory; raises 1600 after the
// last name tried.
bool createWorkFile(KEYSORT *s) {
    KVP_TIME now;
    kvp_local_time(&now);
    uint32_t number = static_cast<uint32_t>(now.hour * 3600 + now.minute * 60 + now.second) % 1000000;
    for (int attempt = 0; attempt < kNameTries; ++attempt, ++number) {
        snprintf(s->name, sizeof s->name, "66%06u", number % 1000000);
        int fd = kvp_os()->open(s->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            s->fd = fd;
            return true;
        }
    }
    fail(s, KVE_FILE_CREATE, s->name);
    s->name[0] = 0;
    return false;
}

inline const uint8_t *itemAt(const KEYSORT *s, uint32_t position) {
    return s->items + static_cast<uint64_t>(position) * s->itemSize;
}

// The big-endian integer of the first eight mapped key bytes (zero-padded).
inline uint64_t keyPrefix(const KEYSORT *s, const uint8_t *key) {
    uint64_t prefix = 0;
    uint32_t n = s->keyLength < 8 ? s->keyLength : 8;
    if (s->identity) {
        for (uint32_t i = 0; i < n; ++i) prefix |= static_cast<uint64_t>(key[i]) << (56 - 8 * i);
    } else {
        for (uint32_t i = 0; i < n; ++i)
            prefix |= static_cast<uint64_t>(s->weights[key[i]]) << (56 - 8 * i);
    }
    return prefix;
}

void sortWeightedRun(KEYSORT *s) {
    auto *entries = reinterpret_cast<SORTENTRY *>(s->entries);
    for (uint32_t i = 0; i < s->inRun; ++i) entries[i] = {keyPrefix(s, itemAt(s, i)), i, 0};
    const uint32_t rest = s->keyLength > 8 ? s->keyLength - 8u : 0u;
    const bool identity = s->identity;
    const uint8_t *weights = s->weights;
    std::sort(entries, entries + s->inRun, [s, rest, identity, weights](const SORTENTRY &x, const SORTENTRY &y) {
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        if (rest) {
            const uint8_t *a = itemAt(s, x.position) + 8;
            const uint8_t *b = itemAt(s, y.position) + 8;
            int c = identity ? memcmp(a, b, rest) : compareWeighted(a, b, rest, weights);
            if (c != 0) return c < 0;
        }
        return x.position < y.position;
    });
}

// Stable bottom-up merge sort of the run's positions through the callback;
// the sorted positions end in the first half of the entry area.
void sortCallbackRun(KEYSORT *s) {
    auto *order = reinterpret_cast<uint32_t *>(s->entries);
    uint32_t *aux = order + s->runItems;
    const uint32_t n = s->inRun;
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    uint32_t *from = order, *to = aux;
    for (uint32_t width = 1; width < n; width *= 2) {
        for (uint32_t low = 0; low < n; low += 2 * width) {
            uint32_t mid = std::min(low + width, n), high = std::min(low + 2 * width, n);
            uint32_t i = low, j = mid, k = low;
            if (mid < high && compareKeys(s, itemAt(s, from[mid - 1]), itemAt(s, from[mid])) <= 0) {
                memcpy(to + low, from + low, (high - low) * sizeof(uint32_t));
                continue;
            }
            while (i < mid && j < high)
                to[k++] = compareKeys(s, itemAt(s, from[j]), itemAt(s, from[i])) < 0 ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < high) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != order) memcpy(order, from, n * sizeof(uint32_t));
}

void sortRun(KEYSORT *s) {
    if (s->weighted)
        sortWeightedRun(s);
    else
        sortCallbackRun(s);
}

// Position of the k-th item of the sorted run.
inline uint32_t sortedPosition(const KEYSORT *s, uint32_t k) {
    if (s->weighted) return reinterpret_cast<const SORTENTRY *>(s->entries)[k].position;
    return reinterpret_cast<const uint32_t *>(s->entries)[k];
}

// Sorts the current run and appends it to the work file (created first).
bool writeRun(KEYSORT *s) {
    if (s->fd < 0 && !createWorkFile(s)) return false;
    sortRun(s);
    uint64_t offset = static_cast<uint64_t>(s->runsWritten) * s->runItems * s->itemSize;
    uint64_t used = 0;
    for (uint32_t k = 0; k < s->inRun; ++k) {
        memcpy(s->staging + used, itemAt(s, sortedPosition(s, k)), s->itemSize);
        used += s->itemSize;
        if (used + s->itemSize > s->stagingSize || k + 1 == s->inRun) {
            if (!writeAll(s->fd, s->staging, used, offset)) {
                fail(s, KVE_WRITE);
                return false;
            }
            offset += used;
            used = 0;
        }
    }
    ++s->runsWritten;
    s->inRun = 0;
    return true;
}

// Loads the next buffer of a run; an exhausted run is marked so.
bool refill(KEYSORT *s, SORTRUN *run, uint64_t bufferItems) {
    if (run->fileLeft == 0) {
        run->exhausted = true;
        return true;
    }
    uint64_t bytes = std::min<uint64_t>(run->fileLeft, bufferItems * s->itemSize);
    if (!readAll(s->fd, run->buffer, bytes, run->fileOffset)) {
        fail(s, KVE_READ);
        return false;
    }
    run->fileOffset += bytes;
    run->fileLeft -= bytes;
    run->current = run->buffer;
    run->end = run->buffer + bytes;
    return true;
}

// True when run a's current item comes before run b's.
inline bool runBefore(const KEYSORT *s, uint32_t a, uint32_t b) {
    const SORTRUN &x = s->runs[a], &y = s->runs[b];
    if (x.exhausted) return false;
    if (y.exhausted) return true;
    int c = compareKeys(s, x.current, y.current);
    return c < 0 || (c == 0 && a < b);
}

// Winner of the subtree at heap node `node` (leaves at runs..2*runs-1); the
// losers of its matches are stored on the way.
uint32_t buildTree(KEYSORT *s, uint32_t node) {
    const uint32_t count = s->runsWritten;
    if (node >= count) return node - count;
    uint32_t left = buildTree(s, 2 * node), right = buildTree(s, 2 * node + 1);
    if (runBefore(s, left, right)) {
        s->losers[node] = right;
        return left;
    }
    s->losers[node] = left;
    return right;
}

void replay(KEYSORT *s, uint32_t run) {
    const uint32_t count = s->runsWritten;
    uint32_t winner = run;
    for (uint32_t node = (run + count) / 2; node >= 1; node /= 2) {
        if (runBefore(s, s->losers[node], winner)) std::swap(winner, s->losers[node]);
    }
    s->losers[0] = winner;
}

bool startMerge(KEYSORT *s) {
    const uint32_t count = s->runsWritten;
    const uint64_t lastItems = s->added - static_cast<uint64_t>(count - 1) * s->runItems;
    s->runs = static_cast<SORTRUN *>(MEMALLOC(count * sizeof(SORTRUN)));
    s->losers = static_cast<uint32_t *>(MEMALLOC((count + 1) * sizeof(uint32_t)));
    if (!s->runs || !s->losers) {
        fail(s, KVE_ALLOC);
        return false;
    }
    uint64_t perRun = s->poolSize / count / s->itemSize;
    uint8_t *area = s->pool;
    const uint64_t minimum = std::max<uint64_t>(1, kMinRunBuffer / s->itemSize);
    if (perRun < minimum) {
        perRun = minimum;
        uint64_t bytes = perRun * s->itemSize * count;
        if (bytes > UINT32_MAX || !(s->mergeBlock = static_cast<uint8_t *>(MEMALLOC(static_cast<uint32_t>(bytes))))) {
            fail(s, KVE_ALLOC);
            return false;
        }
        MEMFREE(s->pool);
        s->pool = nullptr;
        area = s->mergeBlock;
    }
    s->bufferItems = perRun;
    for (uint32_t r = 0; r < count; ++r) {
        SORTRUN &run = s->runs[r];
        run.buffer = area + static_cast<uint64_t>(r) * perRun * s->itemSize;
        run.fileOffset = static_cast<uint64_t>(r) * s->runItems * s->itemSize;
        run.fileLeft = (r + 1 < count ? s->runItems : lastItems) * s->itemSize;
        run.exhausted = false;
        if (!refill(s, &run, perRun)) return false;
    }
    s->losers[0] = buildTree(s, 1);
    s->advancePending = false;
    s->state = SORT_MERGE;
    return true;
}

}  // namespace

KEYSORT *SORTOPEN(uint16_t keyLength, uint32_t plannedItems, SORTCOMPARE compare, void *context) {
    auto *s = static_cast<KEYSORT *>(MEMALLOC(sizeof(KEYSORT)));
    if (!s) {
        RAISE(KVE_SORT_MEMORY);
        return nullptr;
    }
    s->keyLength = keyLength;
    s->itemSize = keyLength + 4u;
    s->compare = compare;
    s->context = context;
    s->planned = plannedItems;
    s->fd = -1;
    s->state = SORT_ADDING;

    const uint64_t perItem = s->itemSize + kEntryBytes;
    const uint64_t whole = static_cast<uint64_t>(plannedItems) * perItem;
    uint64_t runItems, poolSize;
    if (whole <= poolBudget) {
        runItems = plannedItems;
        poolSize = whole + 16;
    } else {
        const uint64_t staging = std::max<uint64_t>(s->itemSize, std::min(kStagingBytes, poolBudget / 8));
        runItems = poolBudget > staging + perItem + 16 ? (poolBudget - staging - 16) / perItem : 1;
        poolSize = runItems * perItem + 16 + staging;
    }
    const uint64_t entriesAt = (runItems * s->itemSize + 15) & ~uint64_t(15);
    const uint64_t runs = runItems ? (plannedItems + runItems - 1) / runItems : 0;
    if (runs > kMaxRuns || poolSize > UINT32_MAX ||
        !(s->pool = static_cast<uint8_t *>(MEMALLOC(static_cast<uint32_t>(poolSize))))) {
        MEMFREE(s);
        RAISE(KVE_SORT_MEMORY);
        return nullptr;
    }
    s->poolSize = poolSize;
    s->runItems = static_cast<uint32_t>(runItems);
    s->items = s->pool;
    s->entries = s->items + entriesAt;  // calloc blocks are 16-byte aligned
    s->staging = s->entries + runItems * kEntryBytes;
    s->stagingSize = poolSize - (s->staging - s->pool);
    return s;
}

void SORTPOOLBUDGET(uint32_t bytes) { poolBudget = bytes ? bytes : kDefaultPoolBudget; }

int SORTKEYWEIGHTS(KEYSORT *s, const uint8_t *weights) {
    if (!s || s->added != 0 || s->state != SORT_ADDING) return 1;
    if (weights) {
        bool seen[256] = {};
        for (int i = 0; i < 256; ++i) {
            if (seen[weights[i]]) return 1;
            seen[weights[i]] = true;
        }
        memcpy(s->weights, weights, 256);
        s->identity = true;
        for (int i = 0; i < 256; ++i)
            if (weights[i] != i) s->identity = false;
    } else {
        for (int i = 0; i < 256; ++i) s->weights[i] = static_cast<uint8_t>(i);
        s->identity = true;
    }
    s->weighted = true;
    return 0;
}

int SORTADD(KEYSORT *s, const uint8_t *key, uint32_t recNo) {
    if (s->state != SORT_ADDING) return 1;
    if (s->added >= s->planned) {
        fail(s, KVE_SORT_MEMORY);
        return 1;
    }
    if (s->inRun == s->runItems && !writeRun(s)) return 1;
    uint8_t *slot = s->items + static_cast<uint64_t>(s->inRun) * s->itemSize;
    memcpy(slot, key, s->keyLength);
    putRecNo(slot + s->keyLength, recNo);
    ++s->inRun;
    ++s->added;
    return 0;
}

int SORTDRAIN(KEYSORT *s) {
    if (s->state != SORT_ADDING) return 1;
    if (s->runsWritten == 0) {
        sortRun(s);
        s->drainNext = 0;
        s->state = SORT_MEMORY;
        return 0;
    }
    if (s->inRun > 0 && !writeRun(s)) return 1;
    return startMerge(s) ? 0 : 1;
}

int SORTNEXT(KEYSORT *s, const uint8_t **key, uint32_t *recNo) {
    const uint8_t *item;
    if (s->state == SORT_MEMORY) {
        if (s->drainNext >= s->inRun) return 0;
        item = itemAt(s, sortedPosition(s, s->drainNext++));
    } else if (s->state == SORT_MERGE) {
        if (s->advancePending) {
            uint32_t r = s->losers[0];
            SORTRUN &run = s->runs[r];
            run.current += s->itemSize;
            if (run.current == run.end && !refill(s, &run, s->bufferItems)) return -1;
            replay(s, r);
            s->advancePending = false;
        }
        const SORTRUN &run = s->runs[s->losers[0]];
        if (run.exhausted) return 0;
        item = run.current;
        s->advancePending = true;
    } else {
        return -1;
    }
    *key = item;
    *recNo = getRecNo(item + s->keyLength);
    return 1;
}

void SORTCLOSE(KEYSORT *s) {
    if (!s) return;
    if (s->fd >= 0) kvp_os()->close(s->fd);
    if (s->name[0]) kvp_os()->unlink(s->name);
    MEMFREE(s->runs);
    MEMFREE(s->losers);
    MEMFREE(s->mergeBlock);
    MEMFREE(s->pool);
    MEMFREE(s);
}
