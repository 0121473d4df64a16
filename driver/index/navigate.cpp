// Key navigation: tree walks over the position stack and the moves of a
// work area in key order (navigate.h).
#include "driver/index/navigate.h"

#include <cstring>
#include <vector>

#include "driver/index/orders.h"
#include "driver/index/scope.h"
#include "driver/methods.h"
#include "driver/query/visible.h"
#include "driver/table/record.h"

namespace {

uint16_t keyLength(const TAGREC *t) { return TAGKEYLENGTH(t); }
bool isLeaf(const PAGEBUF *p) { return (p->page[0] & PAGE_FLAG_LEAF) != 0; }
uint8_t widthOf(const PAGEBUF *p) { return p->page[1] >= 3 ? 3 : 2; }
uint16_t countOf(const PAGEBUF *p) { return GETU16(p->page + 2); }

const uint8_t *branchEntry(const PAGEBUF *p, const TAGREC *t, int j) {  // 1-based
    return p->page + BRANCH_FIRST_ENTRY + (j - 1) * (keyLength(t) + BRANCH_ENTRY_OVERHEAD);
}

uint32_t childOf(const PAGEBUF *p, const TAGREC *t, int j) {  // 0 = child 0
    return j == 0 ? GETU32(p->page + 4) : GETU32(branchEntry(p, t, j));
}

PAGEBUF *levelPage(TAGREC *t, int level) { return PAGEREAD(t, nullptr, t->stack[level].page, 0); }

// Pushes the page at `offset` as the next level; null after a read error or
// a tree deeper than the stack (a corrupt file).
PAGEBUF *push(TAGREC *t, uint32_t offset) {
    if (t->stackDepth + 1 >= TAG_STACK_SIZE) return nullptr;
    PAGEBUF *p = PAGEREAD(t, nullptr, offset, 0);
    if (!p) return nullptr;
    const uint16_t count = countOf(p);
    if (!isLeaf(p) && count > TAGBRANCHCAPACITY(t)) return nullptr;
    TAGPOSITION &level = t->stack[++t->stackDepth];
    level.page = offset;
    level.entry = 0;
    level.count = count;
    return p;
}

void fail(TAGREC *t) { TAGUNPOSITION(t); }

// The predecessor of the current leaf's first key: the nearest ancestor
// entry to the left of the path, or fill bytes.
bool leafPredecessor(TAGREC *t, uint8_t *buffer, bool *found = nullptr) {
    std::memset(buffer, t->fill, keyLength(t));
    if (found) *found = false;
    for (int l = 0; l < t->stackDepth; ++l) {
        const uint16_t c = t->stack[l].entry;
        if (c == 0) continue;
        PAGEBUF *p = levelPage(t, l);
        if (!p) return false;
        std::memcpy(buffer, branchEntry(p, t, c) + 8, keyLength(t));
        if (found) *found = true;
    }
    return true;
}

// The leaf search for the first key >= `key` over `length`, passing entries
// by their shared-prefix counts without unpacking them: l is the number of
// leading bytes in which the search key equals the last key compared (or
// the separator before the leaf), which is below it. An entry sharing more
// than l bytes with that key is below the search key too; one sharing fewer
// is above it; one sharing exactly l is decided by its first stored byte,
// and compared in full only when that byte equals the search key's. Passed
// entries agree with the last unpacked key on every byte a later entry takes
// from its predecessor, so key buffer 1 stays a valid predecessor. Returns
// the 1-based entry found, 0 when every key is below.
uint16_t leafSearch(TAGREC *t, const PAGEBUF *p, const KEYORDER *order, const uint8_t *key, uint16_t length,
                    bool hasPredecessor) {
    auto rank = [order](uint8_t b) { return order->mode == 1 ? order->rank[b] : b; };
    const uint8_t w = widthOf(p);
    const uint16_t used = GETU16(p->page + 4), count = countOf(p), n = keyLength(t);
    uint16_t l = 0;
    if (hasPredecessor)
        while (l < length && t->key1[l] == key[l]) ++l;
    uint16_t at = LEAF_FIRST_ENTRY;
    for (uint16_t k = 1; k <= count; ++k) {
        if (at + w >= used) return 0;
        const uint8_t *entry = p->page + at;
        const uint16_t entryLength = entry[w];
        if (entryLength <= w || at + entryLength > used) return 0;
        bool stop = false, compare = false;
        if (entryLength > w + 1) {
            const uint8_t d = entry[w + 1];
            if (l >= length) {
                stop = true;  // a damaged leaf: the key met equals the search key
            } else if (d < l) {
                stop = true;
            } else if (d == l) {
                const uint8_t first = entryLength > w + 2 ? entry[w + 2] : t->fill;
                if (first == 0xFF || rank(first) == rank(key[l])) compare = true;
                else stop = rank(first) > rank(key[l]);
            }
        }
        if (stop || compare) {
            KEYUNPACK(t->key1, entry, n, w, t->fill, &t->currentRecord);
            if (compare) {
                uint16_t m = l;
                while (m < length && t->key1[m] == key[m]) ++m;
                stop = m == length || rank(t->key1[m]) > rank(key[m]);
                l = m;
            }
            if (stop) {
                t->stack[t->stackDepth].entry = k;
                t->leafPosition = at;
                return k;
            }
        }
        at = static_cast<uint16_t>(at + entryLength);
    }
    return 0;
}

// Unpacks the current leaf up to its key k (1-based) into key buffer 1.
bool leafAt(TAGREC *t, PAGEBUF *leaf, uint16_t k) {
    if (k < 1 || k > countOf(leaf) || !leafPredecessor(t, t->key1)) return false;
    const uint8_t w = widthOf(leaf);
    const uint16_t used = GETU16(leaf->page + 4);
    uint16_t at = LEAF_FIRST_ENTRY;
    uint32_t rec = 0;
    for (uint16_t i = 1; i <= k; ++i) {
        if (at + w >= used || at + w >= PAGE_SIZE) return false;
        if (i == k) t->leafPosition = at;
        const uint16_t length = KEYUNPACK(t->key1, leaf->page + at, keyLength(t), w, t->fill, &rec);
        if (length <= w) return false;
        at = static_cast<uint16_t>(at + length);
    }
    t->stack[t->stackDepth].entry = k;
    t->currentRecord = rec;
    return true;
}

// The current key is branch entry j of the current level.
void onBranchEntry(TAGREC *t, PAGEBUF *p, int level, uint16_t j) {
    t->stackDepth = static_cast<int16_t>(level);
    t->stack[level].entry = j;
    const uint8_t *e = branchEntry(p, t, j);
    std::memcpy(t->key1, e + 8, keyLength(t));
    t->currentRecord = GETU32(e + 4);
}

// From the current level down the leftmost (or rightmost) path to a key.
bool descendEdge(TAGREC *t, PAGEBUF *p, bool rightmost) {
    while (!isLeaf(p)) {
        const uint16_t c = rightmost ? t->stack[t->stackDepth].count : 0;
        t->stack[t->stackDepth].entry = c;
        p = push(t, childOf(p, t, c));
        if (!p) return false;
    }
    const uint16_t count = countOf(p);
    if (count == 0) return false;
    return leafAt(t, p, rightmost ? count : 1);
}

// The next key in order after the current leaf's last key: the first
// ancestor entry to the right of the path.
uint32_t climbForward(TAGREC *t) {
    for (int l = t->stackDepth - 1; l >= 0; --l) {
        const TAGPOSITION &level = t->stack[l];
        if (level.entry < level.count) {
            PAGEBUF *p = levelPage(t, l);
            if (!p) break;
            onBranchEntry(t, p, l, static_cast<uint16_t>(level.entry + 1));
            return t->currentRecord;
        }
    }
    fail(t);
    return 0;
}

uint32_t climbBackward(TAGREC *t) {
    for (int l = t->stackDepth - 1; l >= 0; --l) {
        if (t->stack[l].entry > 0) {
            PAGEBUF *p = levelPage(t, l);
            if (!p) break;
            onBranchEntry(t, p, l, t->stack[l].entry);
            return t->currentRecord;
        }
    }
    fail(t);
    return 0;
}

uint32_t stepForward(TAGREC *t) {
    PAGEBUF *p = levelPage(t, t->stackDepth);
    if (!p) return fail(t), 0;
    TAGPOSITION &level = t->stack[t->stackDepth];
    if (!isLeaf(p)) {
        // On a branch entry: the next key is the first of its child.
        PAGEBUF *child = push(t, childOf(p, t, level.entry));
        if (!child || !descendEdge(t, child, false)) return fail(t), 0;
        return t->currentRecord;
    }
    if (level.entry < countOf(p)) {
        const uint8_t w = widthOf(p);
        const uint16_t next = static_cast<uint16_t>(t->leafPosition + p->page[t->leafPosition + w]);
        if (p->page[t->leafPosition + w] <= w || next + w >= GETU16(p->page + 4)) return fail(t), 0;
        KEYUNPACK(t->key1, p->page + next, keyLength(t), w, t->fill, &t->currentRecord);
        t->leafPosition = next;
        ++level.entry;
        return t->currentRecord;
    }
    return climbForward(t);
}

uint32_t stepBackward(TAGREC *t) {
    PAGEBUF *p = levelPage(t, t->stackDepth);
    if (!p) return fail(t), 0;
    TAGPOSITION &level = t->stack[t->stackDepth];
    if (!isLeaf(p)) {
        // On branch entry j: the previous key is the last of the child left of it.
        const uint16_t left = static_cast<uint16_t>(level.entry - 1);
        level.entry = left;
        PAGEBUF *child = push(t, childOf(p, t, left));
        if (!child || !descendEdge(t, child, true)) return fail(t), 0;
        return t->currentRecord;
    }
    if (level.entry > 1) {
        if (!leafAt(t, p, static_cast<uint16_t>(level.entry - 1))) return fail(t), 0;
        return t->currentRecord;
    }
    return climbBackward(t);
}

int compareItem(const TAGREC *t, const uint8_t *a, uint32_t ra, const uint8_t *b, uint32_t rb) {
    const int c = KEYCOMPARE(t, a, b, keyLength(t));
    if (c != 0) return c;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// Positions on the first item that is not before the target: with `rec`
// the target is (key, rec) over the full key, else the key over `length`
// (`strict`: the first key after it). The record reached, or 0.
uint32_t descendTo(TAGREC *t, const uint8_t *key, uint16_t length, bool byRecord, uint32_t rec, bool strict) {
    t->stackDepth = -1;
    auto before = [&](const uint8_t *candidate, uint32_t candidateRec) {
        const int c = byRecord ? compareItem(t, candidate, candidateRec, key, rec) : KEYCOMPARE(t, candidate, key, length);
        return strict ? c <= 0 : c < 0;
    };
    PAGEBUF *p = push(t, TAGROOT(t));
    while (p && !isLeaf(p)) {
        const uint16_t count = t->stack[t->stackDepth].count;
        uint16_t lo = 0, hi = count;  // entries 1..lo are before the target
        while (lo < hi) {
            const uint16_t mid = static_cast<uint16_t>((lo + hi) / 2);
            const uint8_t *e = branchEntry(p, t, mid + 1);
            if (before(e + 8, GETU32(e + 4))) lo = static_cast<uint16_t>(mid + 1);
            else hi = mid;
        }
        if (byRecord && lo < count) {
            const uint8_t *e = branchEntry(p, t, lo + 1);
            if (compareItem(t, e + 8, GETU32(e + 4), key, rec) == 0) {
                onBranchEntry(t, p, t->stackDepth, static_cast<uint16_t>(lo + 1));
                return t->currentRecord;
            }
        }
        t->stack[t->stackDepth].entry = lo;
        p = push(t, childOf(p, t, lo));
    }
    if (!p) return fail(t), 0;
    const uint16_t count = countOf(p);
    if (count == 0) return climbForward(t);
    bool hasPredecessor = false;
    if (!leafPredecessor(t, t->key1, &hasPredecessor)) return fail(t), 0;
    const KEYORDER *order = KEYORDERFOR(t);
    if (!byRecord && !strict && order->mode != 2) {
        if (leafSearch(t, p, order, key, length, hasPredecessor)) return t->currentRecord;
        t->stack[t->stackDepth].entry = count;
        return climbForward(t);
    }
    const uint8_t w = widthOf(p);
    const uint16_t used = GETU16(p->page + 4);
    uint16_t at = LEAF_FIRST_ENTRY;
    for (uint16_t k = 1; k <= count; ++k) {
        if (at + w >= used) break;
        uint32_t r = 0;
        const uint16_t entryLength = KEYUNPACK(t->key1, p->page + at, keyLength(t), w, t->fill, &r);
        if (entryLength <= w) break;
        if (!before(t->key1, r)) {
            t->stack[t->stackDepth].entry = k;
            t->leafPosition = at;
            t->currentRecord = r;
            return r;
        }
        at = static_cast<uint16_t>(at + entryLength);
    }
    t->stack[t->stackDepth].entry = count;
    return climbForward(t);
}

}  // namespace

int16_t TOPKEY(TAGREC *t) {
    t->stackDepth = -1;
    PAGEBUF *root = push(t, TAGROOT(t));
    if (!root || !descendEdge(t, root, false)) {
        fail(t);
        return -1;
    }
    return 0;
}

int16_t BOTTOMKEY(TAGREC *t) {
    t->stackDepth = -1;
    PAGEBUF *root = push(t, TAGROOT(t));
    if (!root || !descendEdge(t, root, true)) {
        fail(t);
        return -1;
    }
    return 0;
}

uint32_t SKIPKEYS(TAGREC *t, int32_t direction) {
    if (t->stackDepth < 0) return 0;
    return direction > 0 ? stepForward(t) : stepBackward(t);
}

int16_t SEEKKEY(TAGREC *t, const uint8_t *key, uint16_t length, int16_t soft) {
    if (!TAGDESCENDING(t)) {
        if (!descendTo(t, key, length, false, 0, false)) return 3;
        if (KEYCOMPARE(t, t->key1, key, length) == 0) return 0;
        if (soft) return 2;
        fail(t);
        return 3;
    }
    // The highest key that is <= the value: one step back from the first key
    // after it.
    uint32_t r = descendTo(t, key, length, false, 0, true);
    r = r ? SKIPKEYS(t, -1) : (BOTTOMKEY(t) == 0 ? t->currentRecord : 0);
    if (!r) return 3;
    if (KEYCOMPARE(t, t->key1, key, length) == 0) return 0;
    if (soft) return 2;
    fail(t);
    return 3;
}

void SYNCORDER(_WORKAREA_ *wa, TAGREC *t) {
    DBFAREA *area = AREA(wa);
    TAGUNPOSITION(t);
    if (!RECORDENSURE(wa)) return;
    const uint8_t *key = KEYBUILD(wa, t);
    if (!key) return;
    std::memcpy(t->key3, key, keyLength(t));
    descendTo(t, t->key3, keyLength(t), true, static_cast<uint32_t>(area->recNo), false);
}

// ---- Moves of the work area. ----

namespace {

// The first key in navigation order, inside the scope; its record or 0.
uint32_t navigationTop(TAGREC *t) {
    const bool descending = TAGDESCENDING(t);
    const SCOPEITEM *top = SCOPETOP(t);
    if (!top) return (descending ? BOTTOMKEY(t) : TOPKEY(t)) == 0 ? t->currentRecord : 0;
    if (SEEKKEY(t, top->keyBytes, top->length, 1) == 3) return 0;
    return SCOPEPLACE(t, t->key1) == 0 ? t->currentRecord : (fail(t), 0u);
}

// The last key in navigation order, inside the scope; its record or 0.
uint32_t navigationBottom(TAGREC *t) {
    const bool descending = TAGDESCENDING(t);
    const SCOPEITEM *top = SCOPETOP(t);
    if (!top) return (descending ? TOPKEY(t) : BOTTOMKEY(t)) == 0 ? t->currentRecord : 0;
    const SCOPEITEM *bottom = SCOPEBOTTOM(t) ? SCOPEBOTTOM(t) : top;
    uint32_t r;
    if (!descending) {
        r = descendTo(t, bottom->keyBytes, bottom->length, false, 0, true);
        r = r ? SKIPKEYS(t, -1) : (BOTTOMKEY(t) == 0 ? t->currentRecord : 0);
    } else {
        r = descendTo(t, bottom->keyBytes, bottom->length, false, 0, false);
    }
    if (!r) return 0;
    return SCOPEPLACE(t, t->key1) == 0 ? r : (fail(t), 0u);
}

struct MOVELOCK {
    _WORKAREA_ *wa;
    TAGREC *tag;
    bool held;
    MOVELOCK(_WORKAREA_ *w, TAGREC *t) : wa(w), tag(t), held(false) {
        const DBFAREA *area = AREA(w);
        if (area->shared && !area->turboRead) held = INDEXLOCK(t) == 0;
    }
    // Pages fetched by a move are in use only during it.
    ~MOVELOCK() {
        PAGEUNPIN(tag);
        if (held) INDEXUNLOCK(wa, tag, 0);
    }
};

bool visibilityMatters(_WORKAREA_ *wa) {
    const DBFAREA *area = AREA(wa);
    return area->filterExpr || area->queryBitmap || (wa->owner && wa->owner->deleted_filter);
}

// ---- The top and bottom caches. ----
//
// The first and last visible records in navigation order, with their keys,
// as the last DBFGOTOP and DBFGOBOTTOM found them. They stand only while
// visibility depends on this table's records alone (no filter and no query
// residual, which may read other work areas) and under the deleted setting
// they were made with; every change of a record, a key, the scope, the
// controlling order, the query or the filter resets them (ORDERCACHERESET),
// so a cached record is never in front of a visible one.

int16_t deletedSetting(const _WORKAREA_ *wa) { return wa->owner && wa->owner->deleted_filter ? 1 : 0; }

void edgeCacheClear(TAGREC *t) {
    t->topRecord = t->bottomRecord = 0;
    MEMFREE(t->topKey);
    MEMFREE(t->bottomKey);
    t->topKey = t->bottomKey = nullptr;
    t->positionRange[0] = t->positionRange[1] = 0.0;
}

bool edgeCacheHolds(_WORKAREA_ *wa, TAGREC *t) {
    const DBFAREA *area = AREA(wa);
    if (area->filterExpr || (area->queryBitmap && area->queryPartial)) return false;
    if (t->cacheDeleted != deletedSetting(wa)) {
        edgeCacheClear(t);
        t->cacheDeleted = deletedSetting(wa);
    }
    return true;
}

// The area's record, on which the order is positioned, becomes the cached
// top (first) or bottom.
void edgeCacheStore(_WORKAREA_ *wa, TAGREC *t, bool first) {
    const DBFAREA *area = AREA(wa);
    if (!edgeCacheHolds(wa, t) || area->eof || t->stackDepth < 0 ||
        t->currentRecord != static_cast<uint32_t>(area->recNo))
        return;
    uint8_t *&key = first ? t->topKey : t->bottomKey;
    if (!key) key = static_cast<uint8_t *>(MEMALLOC(keyLength(t)));
    if (!key) return;
    std::memcpy(key, t->key1, keyLength(t));
    (first ? t->topRecord : t->bottomRecord) = t->currentRecord;
}

// Where (key, rec) lies against a cached end in navigation order.
int againstCached(const TAGREC *t, const uint8_t *key, uint32_t rec, const uint8_t *cachedKey, uint32_t cachedRec) {
    const int c = compareItem(t, key, rec, cachedKey, cachedRec);
    return TAGDESCENDING(t) ? -c : c;
}

void endPosition(_WORKAREA_ *wa, bool bof) {
    GOPHANTOM(wa);
    DBFAREA *area = AREA(wa);
    area->eof = 1;
    area->bof = bof ? 1 : 0;
}

// The area goes to record r of the order (read when first needed).
bool goRecord(_WORKAREA_ *wa, uint32_t r) {
    DBFAREA *area = AREA(wa);
    if (r == 0 || r > static_cast<uint32_t>(RECORDCOUNT(area))) return false;
    area->recNo = static_cast<int32_t>(r);
    area->recordLoaded = 0;
    area->bof = area->eof = 0;
    return true;
}

bool prepareMove(_WORKAREA_ *wa) {
    DBFAREA *area = AREA(wa);
    if (area->hot && !RECORDENSURE(wa)) return false;
    DBFFLUSH(wa);
    return true;
}

// Navigation top (first) or bottom (last).
uint16_t goEdge(_WORKAREA_ *wa, bool first) {
    if (!prepareMove(wa)) return 0;
    TAGREC *tag = ORDERCURRENT(wa);
    DBFAREA *area = AREA(wa);
    uint32_t r = 0;
    {
        MOVELOCK lock(wa, tag);
        tag->positionCounter = 0;
        const uint32_t cached = first ? tag->topRecord : tag->bottomRecord;
        if (cached && edgeCacheHolds(wa, tag)) {
            if (goRecord(wa, cached) && RECORDVISIBLE(wa)) return 1;
            ORDERCACHERESET(wa);
        }
        if (RECORDCOUNT(area) > 0) r = first ? navigationTop(tag) : navigationBottom(tag);
        if (!goRecord(wa, r)) {
            endPosition(wa, true);
            return 0;
        }
        if (!visibilityMatters(wa)) {
            edgeCacheStore(wa, tag, first);
            return 1;
        }
    }
    while (!RECORDVISIBLE(wa)) {
        DBFSKIP(wa, first ? 1 : -1);
        if (area->eof || area->bof) {
            endPosition(wa, true);
            return 1;
        }
    }
    if (tag->stackDepth < 0 || tag->currentRecord != static_cast<uint32_t>(area->recNo)) {
        MOVELOCK lock(wa, tag);
        SYNCORDER(wa, tag);
    }
    edgeCacheStore(wa, tag, first);
    return 1;
}

uint16_t orderGoTop(_WORKAREA_ *wa) { return goEdge(wa, true); }
uint16_t orderGoBottom(_WORKAREA_ *wa) { return goEdge(wa, false); }

uint16_t orderSkip(_WORKAREA_ *wa, int32_t count) {
    RECORDSYNC(wa);
    if (!prepareMove(wa)) return 0;
    TAGREC *tag = ORDERCURRENT(wa);
    DBFAREA *area = AREA(wa);
    if (count == 0) {
        area->recordLoaded = area->eof ? area->recordLoaded : 0;
        return 1;
    }
    MOVELOCK lock(wa, tag);
    if (TAGDESCENDING(tag)) edgeCacheClear(tag);
    const int32_t keyStep = TAGDESCENDING(tag) ? -1 : 1;  // key direction of a forward move
    int32_t steps = count > 0 ? count : -count;
    const int32_t direction = (count > 0 ? 1 : -1) * keyStep;
    if (area->eof) {
        if (count > 0) return 1;
        // Back from the end: the last record is one step.
        if (!navigationBottom(tag)) {
            endPosition(wa, true);
            return 1;
        }
        --steps;
    } else {
        area->bof = 0;
        if (tag->stackDepth < 0 || tag->currentRecord != static_cast<uint32_t>(area->recNo)) SYNCORDER(wa, tag);
        if (tag->stackDepth < 0) {
            endPosition(wa, false);
            return 1;
        }
    }
    const uint32_t counter = tag->positionCounter;  // kept by the move when known
    tag->positionCounter = 0;
    // The cached ends stop a move without leaving the leaf.
    const bool cachedEnds = edgeCacheHolds(wa, tag);
    const uint32_t topRecord = cachedEnds && tag->topKey ? tag->topRecord : 0;
    const uint32_t bottomRecord = cachedEnds && tag->bottomKey ? tag->bottomRecord : 0;
    if (!area->eof && count < 0 && topRecord && topRecord == static_cast<uint32_t>(area->recNo)) {
        area->bof = 1;
        tag->positionCounter = counter;
        return 1;
    }
    if (!area->eof && count > 0 && bottomRecord && bottomRecord == static_cast<uint32_t>(area->recNo)) {
        endPosition(wa, false);
        return 1;
    }
    uint32_t r = tag->currentRecord;
    const bool scoped = SCOPED(tag);
    uint8_t previous[KEY_MAX_LENGTH + KEY_BUFFER_SPARE];
    for (; steps > 0; --steps) {
        const uint32_t previousRecord = r;
        std::memcpy(previous, tag->key1, keyLength(tag));
        r = SKIPKEYS(tag, direction);
        if (r == 0) break;
        // Keys that do not advance mean a damaged tree: the move ends
        // instead of going round for ever.
        if (direction * compareItem(tag, tag->key1, r, previous, previousRecord) <= 0) {
            RAISE(KVE_READ);
            fail(tag);
            endPosition(wa, false);
            return 0;
        }
        if (scoped && SCOPEPLACE(tag, tag->key1) != 0) {
            r = 0;
            break;
        }
        if (count < 0 && topRecord && againstCached(tag, tag->key1, r, tag->topKey, topRecord) < 0) {
            goRecord(wa, topRecord);
            area->bof = 1;
            return 1;
        }
        if (count > 0 && bottomRecord && againstCached(tag, tag->key1, r, tag->bottomKey, bottomRecord) > 0) {
            endPosition(wa, false);
            return 1;
        }
    }
    if (r == 0) {
        if (count > 0) {
            endPosition(wa, false);
            return 1;
        }
        // Before the first record: stay on it with bof set.
        const bool found = navigationTop(tag) != 0 && goRecord(wa, tag->currentRecord);
        if (!found) endPosition(wa, true);
        area->bof = 1;
        return 1;
    }
    if (!goRecord(wa, r)) endPosition(wa, false);
    else if (counter && int64_t(counter) + count > 0) tag->positionCounter = uint32_t(int64_t(counter) + count);
    return 1;
}

void orderGoRecord(_WORKAREA_ *wa, uint16_t) {
    if (TAGREC *tag = ORDERCURRENT(wa)) TAGUNPOSITION(tag);
}

struct INSTALL {
    INSTALL() {
        recordHooks.orderGoTop = orderGoTop;
        recordHooks.orderGoBottom = orderGoBottom;
        recordHooks.orderSkip = orderSkip;
        recordHooks.orderGoRecord = orderGoRecord;
    }
} install;

}  // namespace

uint16_t DBFSEEK(WA *wa, int16_t soft, _VALUE_ *value) {
    DBFAREA *area = AREA(wa);
    DBFFLUSH(wa);
    TAGREC *tag = ORDERCURRENT(wa);
    if (!tag) {
        if (value) value->value.i16 = 0;
        return RAISE(KVE_ORDER_AREA);
    }
    area->found = 0;
    tag->positionCounter = 0;
    if (!value) return 0;
    // The value's bytes are taken before its value field is overwritten
    // with the result.
    const uint16_t n = keyLength(tag);
    uint8_t search[KEY_MAX_LENGTH + 8] = {};
    uint16_t length = 0;
    if (value->type == KV_VT_CHAR) {
        const char *text = value->value.text ? value->value.text : "";
        const uint16_t given = static_cast<uint16_t>(strnlen(text, n));
        length = KEYFROMVALUE(search, text, TAGKEYTYPE(tag) == KEY_CHARACTER ? given : static_cast<uint16_t>(strlen(text)),
                              tag, 0);
    } else {
        length = value->width < n ? value->width : n;
        if (value->value.ptr) std::memcpy(search, value->value.ptr, length);
    }
    if (length > n) length = n;
    value->value.i16 = 0;
    if (RECORDCOUNT(area) == 0) {
        endPosition(wa, true);
        return 1;
    }
    if (TAGKEYTYPE(tag) == KEY_CHARACTER && area->translate)
        kvp_ansi_to_oem(reinterpret_cast<char *>(search), reinterpret_cast<char *>(search), length);
    const KVTASK *task = wa->owner;
    const bool softSetting = soft != 0;
    const bool exact = task && task->exact;
    int16_t result;
    {
        MOVELOCK lock(wa, tag);
        result = SEEKKEY(tag, search, length, softSetting);
        // A key outside the scope: before it a soft seek stops on the scope's
        // first key (not found); after it, or without soft seek, nothing.
        if (result != 3 && SCOPED(tag) && SCOPEPLACE(tag, tag->key1) != 0) {
            const bool before = SCOPEPLACE(tag, tag->key1) < 0;
            result = before && softSetting && navigationTop(tag) ? 2 : 3;
        }
        const bool partial = result == 0 && length < n;
        if (result == 3 || (result == 2 && !softSetting) || (partial && !softSetting && exact) ||
            !goRecord(wa, tag->currentRecord)) {
            endPosition(wa, false);
            return 1;
        }
    }
    value->value.i16 = 1;
    area->found = result == 0 ? 1 : 0;
    if (!visibilityMatters(wa) || RECORDVISIBLE(wa)) return 1;
    area->found = 0;
    while (!area->eof) {
        DBFSKIP(wa, 1);
        if (area->eof) break;
        if (!RECORDVISIBLE(wa)) continue;
        const uint8_t *key = KEYBUILD(wa, tag);
        uint8_t built[KEY_MAX_LENGTH + 8];
        if (key) std::memcpy(built, key, n);  // already OEM for a translated table
        if (key && KEYCOMPARE(tag, built, search, length) == 0) {
            area->found = 1;
            return 1;
        }
        if (softSetting) return 1;
        break;
    }
    endPosition(wa, false);
    value->value.i16 = 0;
    return 1;
}

uint16_t DBFFOUND(WA *wa, int16_t *out) {
    if (out) *out = AREA(wa)->found ? 1 : 0;
    return 1;
}

// ---- Key positions. ----

namespace {

// Keys in the subtree of the page at `offset`; -1 after a read error.
int64_t subtreeKeys(TAGREC *t, uint32_t offset, int depth) {
    if (depth > TAG_STACK_SIZE) return -1;
    PAGEBUF *p = PAGEREAD(t, nullptr, offset, 0);
    if (!p) return -1;
    p->pinned = 0;
    const uint16_t count = countOf(p);
    if (isLeaf(p)) return count;
    if (count > TAGBRANCHCAPACITY(t)) return -1;
    uint32_t children[BRANCH_SPACE / BRANCH_ENTRY_OVERHEAD + 2];
    for (uint16_t c = 0; c <= count; ++c) children[c] = childOf(p, t, c);
    int64_t keys = count;
    for (uint16_t c = 0; c <= count; ++c) {
        const int64_t under = subtreeKeys(t, children[c], depth + 1);
        if (under < 0) return -1;
        keys += under;
    }
    return keys;
}

// Keys before the current position in key order; -1 after a read error.
int64_t keysBefore(TAGREC *t) {
    int64_t before = 0;
    for (int l = 0; l <= t->stackDepth; ++l) {
        const TAGPOSITION level = t->stack[l];
        PAGEBUF *p = levelPage(t, l);
        if (!p) return -1;
        if (isLeaf(p)) {
            before += level.entry - 1;
            break;
        }
        // Entries 1..c lie before the child taken; on the current level
        // entry c itself is the current key.
        const bool current = l == t->stackDepth;
        std::vector<uint32_t> left;
        for (uint16_t c = 0; c < level.entry; ++c) left.push_back(childOf(p, t, c));
        before += current ? level.entry - 1 : level.entry;
        for (uint32_t child : left) {
            const int64_t under = subtreeKeys(t, child, l + 1);
            if (under < 0) return -1;
            before += under;
        }
    }
    return before;
}

bool positionOnRecord(_WORKAREA_ *wa, TAGREC *t) {
    const DBFAREA *area = AREA(wa);
    if (area->eof) return false;
    if (t->stackDepth < 0 || t->currentRecord != static_cast<uint32_t>(area->recNo)) SYNCORDER(wa, t);
    return t->stackDepth >= 0;
}

struct SAVEDPOSITION {
    int16_t depth;
    TAGPOSITION stack[TAG_STACK_SIZE];
    uint8_t key[KEY_MAX_LENGTH + KEY_BUFFER_SPARE];
    uint32_t record;
    uint16_t leaf;
};

void savePosition(const TAGREC *t, SAVEDPOSITION *s) {
    s->depth = t->stackDepth;
    std::memcpy(s->stack, t->stack, sizeof s->stack);
    std::memcpy(s->key, t->key1, keyLength(t));
    s->record = t->currentRecord;
    s->leaf = t->leafPosition;
}

void restorePosition(TAGREC *t, const SAVEDPOSITION *s) {
    t->stackDepth = s->depth;
    std::memcpy(t->stack, s->stack, sizeof s->stack);
    std::memcpy(t->key1, s->key, keyLength(t));
    t->currentRecord = s->record;
    t->leafPosition = s->leaf;
}

// The raw relative position of the current key, 0..1 in key order.
double slotPosition(TAGREC *t) {
    double v = 0.5;
    for (int l = t->stackDepth; l >= 0; --l) {
        const TAGPOSITION level = t->stack[l];
        PAGEBUF *p = levelPage(t, l);
        if (!p) return 0;
        const uint16_t n = countOf(p);
        if (isLeaf(p)) {
            v = n ? (level.entry - 1 + 0.5) / n : 0.0;
        } else if (l == t->stackDepth) {
            v = (2.0 * level.entry - 1 + 0.5) / (2.0 * n + 1);  // on entry j
        } else {
            v = (2.0 * level.entry + v) / (2.0 * n + 1);
        }
    }
    return v;
}

// Positions the order at raw relative position x (0..1 in key order).
uint32_t slotSeek(TAGREC *t, double x) {
    t->stackDepth = -1;
    PAGEBUF *p = push(t, TAGROOT(t));
    while (p && !isLeaf(p)) {
        const uint16_t n = countOf(p);
        const uint32_t slots = 2u * n + 1;
        uint32_t s = static_cast<uint32_t>(x * slots);
        if (s >= slots) s = slots - 1;
        x = x * slots - s;
        if (s % 2 == 1) {
            onBranchEntry(t, p, t->stackDepth, static_cast<uint16_t>((s + 1) / 2));
            return t->currentRecord;
        }
        t->stack[t->stackDepth].entry = static_cast<uint16_t>(s / 2);
        p = push(t, childOf(p, t, s / 2));
    }
    if (!p) return fail(t), 0;
    const uint16_t n = countOf(p);
    if (n == 0) return climbForward(t);
    uint32_t h = static_cast<uint32_t>(x * n);
    if (h >= n) h = n - 1;
    return leafAt(t, p, static_cast<uint16_t>(h + 1)) ? t->currentRecord : (fail(t), 0u);
}

// The raw positions of the scope's first and last keys.
bool scopeRange(TAGREC *t, double *low, double *high) {
    if (!SCOPED(t)) return false;
    if (t->positionRange[0] == 0.0 && t->positionRange[1] == 0.0) {
        SAVEDPOSITION saved;
        savePosition(t, &saved);
        if (navigationTop(t)) t->positionRange[0] = slotPosition(t);
        if (navigationBottom(t)) t->positionRange[1] = slotPosition(t);
        restorePosition(t, &saved);
    }
    *low = t->positionRange[0];
    *high = t->positionRange[1];
    if (TAGDESCENDING(t)) {
        *low = 1.0 - *low;
        *high = 1.0 - *high;
    }
    return *high - *low > 0.0;
}

}  // namespace

uint32_t KEYPOSITION(_WORKAREA_ *wa, TAGREC *t) {
    MOVELOCK lock(wa, t);
    // Counted once, then kept by the skips until something clears it.
    const DBFAREA *area = AREA(wa);
    if (t->positionCounter && t->stackDepth >= 0 && !area->eof &&
        t->currentRecord == static_cast<uint32_t>(area->recNo))
        return t->positionCounter;
    if (!positionOnRecord(wa, t)) return 0;
    const int64_t current = keysBefore(t);
    SAVEDPOSITION saved;
    savePosition(t, &saved);
    int64_t start;
    if (SCOPED(t)) {
        start = navigationTop(t) ? keysBefore(t) : -1;
    } else {
        start = 0;
        if (TAGDESCENDING(t)) start = subtreeKeys(t, TAGROOT(t), 0) - 1;
    }
    restorePosition(t, &saved);
    if (current < 0 || start < 0) return 0;
    const int64_t position = (TAGDESCENDING(t) ? start - current : current - start) + 1;
    t->positionCounter = position > 0 ? static_cast<uint32_t>(position) : 0;
    return t->positionCounter;
}

double RELPOSGET(_WORKAREA_ *wa, TAGREC *t) {
    double v;
    {
        MOVELOCK lock(wa, t);
        if (!positionOnRecord(wa, t)) return AREA(wa)->eof ? 1.0 : 0.0;
        v = slotPosition(t);
    }
    if (TAGDESCENDING(t)) v = 1.0 - v;
    double low, high;
    if (scopeRange(t, &low, &high)) v = (v - low) / (high - low);
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

void RELPOSSET(_WORKAREA_ *wa, TAGREC *t, double x) {
    t->positionCounter = 0;
    double low, high;
    if (scopeRange(t, &low, &high)) x = low + (high - low) * x;
    if (x <= 0.0) {
        DBFGOTOP(wa);
        return;
    }
    if (x >= 1.0) {
        DBFGOBOTTOM(wa);
        return;
    }
    if (!prepareMove(wa)) return;
    bool placed;
    {
        MOVELOCK lock(wa, t);
        placed = goRecord(wa, slotSeek(t, TAGDESCENDING(t) ? 1.0 - x : x));
    }
    if (!placed) {
        DBFGOBOTTOM(wa);
        return;
    }
    DBFAREA *area = AREA(wa);
    while (visibilityMatters(wa) && !RECORDVISIBLE(wa)) {
        DBFSKIP(wa, 1);
        if (area->eof || area->bof) {
            DBFGOBOTTOM(wa);
            return;
        }
    }
}
