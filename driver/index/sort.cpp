// The key sort of order creation (see sort.h for the contract).
//
// Plan: one pool from KV_MEMALLOC holds a run of up to `runItems` items,
// a second area of the same size and (for the callback sort) a key id per
// item. When all planned items fit, the pool is sized for them and nothing
// is ever written; otherwise the pool has its budget and every full run is
// sorted and appended to the work file. Runs are consecutive slices of the
// input, so run r holds only items added before those of run r + 1: ties are
// settled by the position within a run and by the lower run across runs,
// which together is insertion order.
//
// Run sort: with key weights (SORTKEYWEIGHTS) the items themselves are
// sorted by a stable most-significant-byte radix sort that moves whole items
// between the two areas, so every key byte it reads lies in the item being
// moved and the sorted run ends contiguous. Without weights only the
// callback can order keys, and each call is costly: a run with few distinct
// keys sorts just those and places its items by a counting sort; any other
// run is merge-sorted (stable, about n log2 n calls), moving the items
// themselves. Identical key bytes are taken as equal keys without a call, and
// the callback always gets its two keys in the same two buffers.
//
// Merge: the pool is reused as one read buffer per run (a separate block when
// there are too many runs for it), and a loser tree picks the next item with
// log2(runs) comparisons; in declared order these compare offset-value codes
// (below), so most of them read no key bytes; a run's next item equal to
// the one just handed out is taken at once. The item handed out by
// SORTNEXT stays in its buffer until the next call, which only then advances
// that run.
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
// Pool bytes per item beside the item and its second-area copy: the key id
// of the callback sort by distinct keys.
constexpr uint64_t kPositionBytes = 4;
// Groups this small are finished by an insertion sort.
constexpr uint32_t kRadixCutoff = 16;
// The callback sort of a run goes by distinct keys while there are at most
// this many (hash table of twice as many slots).
constexpr uint32_t kDistinctKeys = 4096;
constexpr uint32_t kDistinctSlots = 2 * kDistinctKeys;
// Keys up to this length reach the callback as copies in two fixed buffers.
constexpr uint32_t kCallKeyBytes = 256;
// Runs beyond this are refused at planning (5800).
constexpr uint32_t kMaxRuns = 32250;
// Smallest read buffer per run in the merge.
constexpr uint64_t kMinRunBuffer = 4096;
// Work file names tried: "66" + six digits, raised by one on a clash.
constexpr int kNameTries = 100;

struct SORTRUN {
    const uint8_t *current;  // next item in the buffer
    const uint8_t *end;      // end of the loaded items
    uint8_t *buffer;
    uint64_t fileOffset;     // next unread byte of the run
    uint64_t fileLeft;       // bytes of the run still in the file
    uint32_t code;           // declared order: offset-value code of the current
                             // item against the item it last lost to
    bool exhausted;
};

uint64_t poolBudget = kDefaultPoolBudget;

// Work space of the callback sort by distinct keys (allocated with the sort
// when it has a callback).
struct DISTINCTKEYS {
    uint32_t table[kDistinctSlots];      // key id by hash slot, UINT32_MAX free
    uint32_t first[kDistinctKeys];       // run position of each key's first item
    uint32_t order[kDistinctKeys];       // key ids, then sorted by key
    uint32_t scratch[kDistinctKeys];
    uint32_t rank[kDistinctKeys];        // rank of each key id
    uint32_t start[kDistinctKeys + 1];   // first output slot of each rank
};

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
    uint8_t callKeys[2 * kCallKeyBytes];  // the two keys handed to the callback

    uint32_t planned;
    uint32_t added;
    uint32_t runItems;       // items per run (all runs but the last)

    uint8_t *pool;
    uint64_t poolSize;
    uint8_t *items;          // the run as added: runItems * itemSize
    uint8_t *second;         // the other area: runItems * itemSize
    uint32_t *positions;     // callback sort: runItems key ids
    DISTINCTKEYS *distinct;  // callback sort, from its first run
    bool distinctRefused;    // its allocation failed
    const uint8_t *sorted;   // the sorted run (items or second)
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
    uint8_t *lastKey;        // the winner's key while its run is refilled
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

// Copies one item of `size` bytes with fixed-size moves (overlapping at the
// end) instead of a library call per item.
inline void copyItem(uint8_t *to, const uint8_t *from, uint32_t size) {
    if (size >= 16) {
        uint32_t done = 0;
        for (; done + 16 <= size; done += 16) memcpy(to + done, from + done, 16);
        if (done < size) memcpy(to + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
        memcpy(to, from, 8);
        memcpy(to + size - 8, from + size - 8, 8);
    } else {
        memcpy(to, from, 4);
        memcpy(to + size - 4, from + size - 4, 4);
    }
}

inline uint64_t bigEndianWord(const uint8_t *p) {
    uint64_t word;
    memcpy(&word, p, 8);
    return __builtin_bswap64(word);
}

// Unsigned byte order of `length` bytes, eight at a time.
inline int compareBytes(const uint8_t *a, const uint8_t *b, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint64_t x = bigEndianWord(a + i), y = bigEndianWord(b + i);
        if (x != y) return x < y ? -1 : 1;
    }
    for (; i < length; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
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
        if (s->identity) return compareBytes(a, b, s->keyLength);
        return compareWeighted(a, b, s->keyLength, s->weights);
    }
    // Identical bytes are equal keys under any collation; the callback is
    // the costly part of a sort.
    if (memcmp(a, b, s->keyLength) == 0) return 0;
    if (s->keyLength <= kCallKeyBytes) {
        // The callback always sees the same two buffers: a collation service
        // that checks its arguments finds them where it checked them last.
        KEYSORT *w = const_cast<KEYSORT *>(s);
        memcpy(w->callKeys, a, s->keyLength);
        memcpy(w->callKeys + kCallKeyBytes, b, s->keyLength);
        return s->compare(w->callKeys, w->callKeys + kCallKeyBytes, s->keyLength, s->context);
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

// Declared order of key bytes from..keyLength-1 of two items.
inline int compareFrom(const KEYSORT *s, const uint8_t *a, const uint8_t *b, uint32_t from) {
    if (s->identity) return compareBytes(a + from, b + from, s->keyLength - from);
    return compareWeighted(a + from, b + from, s->keyLength - from, s->weights);
}

// Stable insertion sort of a small group at `data` whose keys agree before
// `depth`; the result goes to `other` when toOther, else back to `data`.
void insertionSort(const KEYSORT *s, uint8_t *data, uint8_t *other, uint32_t n, uint32_t depth, bool toOther) {
    const uint32_t size = s->itemSize;
    uint8_t order[kRadixCutoff];
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t j = i;
        while (j > 0 && compareFrom(s, data + i * size, data + order[j - 1] * size, depth) < 0) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = static_cast<uint8_t>(i);
    }
    for (uint32_t i = 0; i < n; ++i) copyItem(other + i * size, data + order[i] * size, size);
    if (!toOther) memcpy(data, other, n * size);
}

// Stable most-significant-byte radix sort of n items at `data` whose keys
// agree before byte `depth`. `other` is a same-sized area at the same
// offsets; the sorted items end there when toOther, else in `data`. Each
// split moves the items to the other area, so the areas swap roles level by
// level and nothing is copied back.
void radixSort(const KEYSORT *s, uint8_t *data, uint8_t *other, uint32_t n, uint32_t depth, bool toOther) {
    const uint32_t size = s->itemSize;
    const uint8_t *weights = s->weights;
    while (n > 1 && depth < s->keyLength) {
        if (n <= kRadixCutoff) {
            insertionSort(s, data, other, n, depth, toOther);
            return;
        }
        uint32_t count[257];
        memset(count, 0, sizeof count);
        const uint8_t *digits = data + depth;
        uint32_t low = 255, high = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t digit = weights[digits[i * size]];
            ++count[digit + 1];
            low = std::min(low, digit);
            high = std::max(high, digit);
        }
        if (low == high) {
            // One byte value for all: done when the whole rest agrees too.
            uint32_t i = 1;
            while (i < n && compareBytes(data + i * size + depth, data + depth, s->keyLength - depth) == 0) ++i;
            if (i == n) break;
            ++depth;
            continue;
        }
        for (uint32_t b = low; b <= high; ++b) count[b + 1] += count[b];
        uint32_t next[256];
        memcpy(next + low, count + low, (high - low + 1) * sizeof(uint32_t));
        for (uint32_t i = 0; i < n; ++i)
            copyItem(other + static_cast<uint64_t>(next[weights[digits[i * size]]]++) * size, data + i * size, size);
        // The items now lie in `other`; each bucket ends where the caller
        // wants it.
        for (uint32_t b = low; b <= high; ++b) {
            const uint32_t bucket = count[b + 1] - count[b];
            const uint64_t at = static_cast<uint64_t>(count[b]) * size;
            if (bucket > 1)
                radixSort(s, other + at, data + at, bucket, depth + 1, !toOther);
            else if (bucket == 1 && !toOther)
                copyItem(data + at, other + at, size);
        }
        return;
    }
    if (toOther) memcpy(other, data, static_cast<uint64_t>(n) * size);
}

// Stable bottom-up merge sort through the callback of the n values at
// `from` (keyOf gives each value's key); `to` is scratch of the same size.
// Returns whichever of the two holds the result.
template <class KeyOf>
uint32_t *mergeSortStable(const KEYSORT *s, uint32_t *from, uint32_t *to, uint32_t n, KeyOf keyOf) {
    for (uint32_t width = 1; width < n; width *= 2) {
        for (uint32_t low = 0; low < n; low += 2 * width) {
            uint32_t mid = std::min(low + width, n), high = std::min(low + 2 * width, n);
            uint32_t i = low, j = mid, k = low;
            if (mid < high && compareKeys(s, keyOf(from[mid - 1]), keyOf(from[mid])) <= 0) {
                memcpy(to + low, from + low, (high - low) * sizeof(uint32_t));
                continue;
            }
            while (i < mid && j < high)
                to[k++] = compareKeys(s, keyOf(from[j]), keyOf(from[i])) < 0 ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < high) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    return from;
}

inline uint64_t hashKey(const uint8_t *key, uint32_t length) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, key + i, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    for (; i < length; ++i) h = (h ^ key[i]) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// Callback sort of a run with few distinct keys (CITY-like columns): the
// distinct key bytes are found by hashing, only they are sorted through the
// callback, and the items are then placed by a stable counting sort on the
// rank of their key (keys the callback finds equal share a rank, so their
// items keep their order). False, with nothing changed but the position
// arrays, when the run holds more than kDistinctKeys different keys.
bool sortByDistinctKeys(KEYSORT *s) {
    DISTINCTKEYS &k = *s->distinct;
    const uint32_t n = s->inRun, size = s->itemSize;
    uint32_t *ids = s->positions;
    memset(k.table, 0xFF, sizeof k.table);
    uint32_t d = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *key = itemAt(s, i);
        for (uint32_t h = static_cast<uint32_t>(hashKey(key, s->keyLength)) % kDistinctSlots;;
             h = (h + 1) % kDistinctSlots) {
            const uint32_t id = k.table[h];
            if (id == UINT32_MAX) {
                if (d == kDistinctKeys) return false;
                k.table[h] = d;
                k.first[d] = i;
                ids[i] = d++;
                break;
            }
            if (memcmp(itemAt(s, k.first[id]), key, s->keyLength) == 0) {
                ids[i] = id;
                break;
            }
        }
    }
    for (uint32_t id = 0; id < d; ++id) k.order[id] = id;
    const uint32_t *byKey =
        mergeSortStable(s, k.order, k.scratch, d, [s, &k](uint32_t id) { return itemAt(s, k.first[id]); });
    uint32_t rank = 0;
    for (uint32_t j = 0; j < d; ++j) {
        if (j > 0 && compareKeys(s, itemAt(s, k.first[byKey[j - 1]]), itemAt(s, k.first[byKey[j]])) != 0) ++rank;
        k.rank[byKey[j]] = rank;
    }
    memset(k.start, 0, (rank + 2) * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i) ++k.start[k.rank[ids[i]] + 1];
    for (uint32_t r = 0; r <= rank; ++r) k.start[r + 1] += k.start[r];
    for (uint32_t i = 0; i < n; ++i)
        copyItem(s->second + static_cast<uint64_t>(k.start[k.rank[ids[i]]]++) * size, itemAt(s, i), size);
    s->sorted = s->second;
    return true;
}

// Stable bottom-up merge sort through the callback of the run's items
// themselves, moving them between the two areas: every pass reads and
// writes in order, where sorting positions would fetch items at random.
void mergeSortItems(KEYSORT *s) {
    const uint32_t n = s->inRun, size = s->itemSize;
    uint8_t *from = s->items, *to = s->second;
    for (uint32_t width = 1; width < n; width *= 2) {
        for (uint32_t low = 0; low < n; low += 2 * width) {
            const uint32_t mid = std::min(low + width, n), high = std::min(low + 2 * width, n);
            const uint8_t *i = from + static_cast<uint64_t>(low) * size, *iEnd = from + static_cast<uint64_t>(mid) * size;
            const uint8_t *j = iEnd, *jEnd = from + static_cast<uint64_t>(high) * size;
            uint8_t *k = to + static_cast<uint64_t>(low) * size;
            if (j < jEnd && compareKeys(s, j - size, j) <= 0) {
                memcpy(k, i, jEnd - i);
                continue;
            }
            while (i < iEnd && j < jEnd) {
                if (compareKeys(s, j, i) < 0) {
                    copyItem(k, j, size);
                    j += size;
                } else {
                    copyItem(k, i, size);
                    i += size;
                }
                k += size;
            }
            memcpy(k, i, iEnd - i);
            k += iEnd - i;
            memcpy(k, j, jEnd - j);
        }
        std::swap(from, to);
    }
    s->sorted = from;
}

// The callback sort of a run: by distinct keys when there are few, else a
// stable merge sort of the items.
void sortCallbackRun(KEYSORT *s) {
    // The work space is taken at the first run; without it every run is
    // merge-sorted.
    if (!s->distinct && !s->distinctRefused) {
        s->distinct = static_cast<DISTINCTKEYS *>(MEMALLOC(sizeof(DISTINCTKEYS)));
        s->distinctRefused = !s->distinct;
    }
    if (s->distinct && sortByDistinctKeys(s)) return;
    mergeSortItems(s);
}

void sortRun(KEYSORT *s) {
    if (s->weighted) {
        radixSort(s, s->items, s->second, s->inRun, 0, false);
        s->sorted = s->items;
    } else {
        sortCallbackRun(s);
    }
}

// Sorts the current run and appends it to the work file (created first).
bool writeRun(KEYSORT *s) {
    if (s->fd < 0 && !createWorkFile(s)) return false;
    sortRun(s);
    const uint64_t offset = static_cast<uint64_t>(s->runsWritten) * s->runItems * s->itemSize;
    if (!writeAll(s->fd, s->sorted, static_cast<uint64_t>(s->inRun) * s->itemSize, offset)) {
        fail(s, KVE_WRITE);
        return false;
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

// Offset-value codes (declared order). The code of a key against a base key
// that is not greater is (keyLength - p) << 8 | weight of the key's byte p,
// where p is the first position where the two differ, and 0 when they are
// equal: of two keys coded against the same base the smaller code is the
// smaller key, and only equal codes need the key bytes. In the loser tree
// every loser on the path of the last winner holds its code against that
// winner, so the replay after each output compares codes against one base;
// the loser of each match keeps or gets its code against the match winner.
// The first heads are coded against a base below every key (position 0).
inline uint32_t codeAt(const KEYSORT *s, const uint8_t *key, uint32_t p) {
    return p >= s->keyLength ? 0 : (static_cast<uint32_t>(s->keyLength - p) << 8) | s->weights[key[p]];
}

// First position from `from` on where the keys differ, keyLength if none.
// Words are loaded little-endian: the first differing byte is the lowest set
// bit of their difference.
inline uint32_t firstDifference(const KEYSORT *s, const uint8_t *a, const uint8_t *b, uint32_t from) {
    uint32_t p = from;
    for (; p + 8 <= s->keyLength; p += 8) {
        uint64_t x, y;
        memcpy(&x, a + p, 8);
        memcpy(&y, b + p, 8);
        if (x != y) return p + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
    }
    for (; p < s->keyLength; ++p)
        if (a[p] != b[p]) return p;
    return s->keyLength;
}

// True when run a's current item comes before run b's: by key, then by the
// lower run. In declared order the codes of both are against one base and
// the loser's code becomes its code against the winner.
inline bool runBefore(KEYSORT *s, uint32_t a, uint32_t b) {
    SORTRUN &x = s->runs[a], &y = s->runs[b];
    if (x.exhausted) return false;
    if (y.exhausted) return true;
    if (s->weighted) {
        if (x.code != y.code) return x.code < y.code;
        const uint32_t offset = x.code ? s->keyLength - (x.code >> 8) : s->keyLength;
        if (offset >= s->keyLength) return a < b;
        const uint32_t p = firstDifference(s, x.current, y.current, offset + 1);
        if (p == s->keyLength) {
            (a < b ? y : x).code = 0;
            return a < b;
        }
        if (s->weights[x.current[p]] < s->weights[y.current[p]]) {
            y.code = codeAt(s, y.current, p);
            return true;
        }
        x.code = codeAt(s, x.current, p);
        return false;
    }
    const int c = compareKeys(s, x.current, y.current);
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
    // The run table, followed by room for a copy of the last key handed out.
    s->runs = static_cast<SORTRUN *>(MEMALLOC(count * sizeof(SORTRUN) + s->keyLength));
    s->losers = static_cast<uint32_t *>(MEMALLOC((count + 1) * sizeof(uint32_t)));
    if (!s->runs || !s->losers) {
        fail(s, KVE_ALLOC);
        return false;
    }
    s->lastKey = reinterpret_cast<uint8_t *>(s->runs + count);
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
        if (s->weighted && !run.exhausted) run.code = codeAt(s, run.current, 0);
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

    const uint64_t perItem = 2 * s->itemSize + kPositionBytes;
    uint64_t runItems = plannedItems;
    if (runItems * perItem > poolBudget) runItems = std::max<uint64_t>(1, poolBudget / perItem);
    const uint64_t runs = runItems ? (plannedItems + runItems - 1) / runItems : 0;
    const uint64_t areaBytes = (runItems * s->itemSize + 7) & ~uint64_t(7);
    const uint64_t poolSize = 2 * areaBytes + runItems * kPositionBytes;
    if (runs > kMaxRuns || poolSize > UINT32_MAX ||
        !(s->pool = static_cast<uint8_t *>(MEMALLOC(static_cast<uint32_t>(poolSize))))) {
        MEMFREE(s);
        RAISE(KVE_SORT_MEMORY);
        return nullptr;
    }
    s->poolSize = poolSize;
    s->runItems = static_cast<uint32_t>(runItems);
    s->items = s->pool;
    s->second = s->pool + areaBytes;
    s->positions = reinterpret_cast<uint32_t *>(s->pool + 2 * areaBytes);  // 4-byte aligned
    if (!compare) SORTKEYWEIGHTS(s, nullptr);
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

int SORTBYTEWISE(KEYSORT *s) {
    if (!s || s->added != 0 || s->state != SORT_ADDING) return 1;
    if (!s->compare) return 0;
    // Merge sort of the 256 one-byte keys: safe whatever the callback answers.
    uint8_t order[256], aux[256];
    for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
    for (int width = 1; width < 256; width *= 2) {
        for (int low = 0; low < 256; low += 2 * width) {
            int i = low, j = low + width, k = low;
            const int mid = low + width, high = low + 2 * width;
            while (i < mid && j < high)
                aux[k++] = s->compare(&order[j], &order[i], 1, s->context) < 0 ? order[j++] : order[i++];
            while (i < mid) aux[k++] = order[i++];
            while (j < high) aux[k++] = order[j++];
        }
        memcpy(order, aux, sizeof order);
    }
    uint8_t weights[256];
    for (int rank = 0; rank < 256; ++rank) {
        if (rank > 0 && !(s->compare(&order[rank - 1], &order[rank], 1, s->context) < 0 &&
                          s->compare(&order[rank], &order[rank - 1], 1, s->context) > 0))
            return 1;
        weights[order[rank]] = static_cast<uint8_t>(rank);
    }
    return SORTKEYWEIGHTS(s, weights);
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
        item = s->sorted + static_cast<uint64_t>(s->drainNext++) * s->itemSize;
    } else if (s->state == SORT_MERGE) {
        if (s->advancePending) {
            uint32_t r = s->losers[0];
            SORTRUN &run = s->runs[r];
            const uint8_t *last = run.current;
            run.current += s->itemSize;
            if (run.current == run.end) {
                last = static_cast<const uint8_t *>(memcpy(s->lastKey, last, s->keyLength));
                if (!refill(s, &run, s->bufferItems)) return -1;
            }
            // A next item equal to the one just handed out wins again at
            // once: every other head is greater, or equal from a later run.
            const uint32_t p = run.exhausted ? 0 : firstDifference(s, run.current, last, 0);
            if (run.exhausted || p < s->keyLength) {
                if (s->weighted && !run.exhausted) run.code = codeAt(s, run.current, p);
                replay(s, r);
            } else {
                run.code = 0;
            }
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
    MEMFREE(s->distinct);
    MEMFREE(s);
}
