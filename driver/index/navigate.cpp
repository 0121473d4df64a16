// Key navigation: tree walks over the position stack and the moves of a
// work area in key order (navigate.h).
#include "driver/index/navigate.h"

#include <cstring>

#include "driver/index/orders.h"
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
bool leafPredecessor(TAGREC *t, uint8_t *buffer) {
    std::memset(buffer, t->fill, keyLength(t));
    for (int l = 0; l < t->stackDepth; ++l) {
        const uint16_t c = t->stack[l].entry;
        if (c == 0) continue;
        PAGEBUF *p = levelPage(t, l);
        if (!p) return false;
        std::memcpy(buffer, branchEntry(p, t, c) + 8, keyLength(t));
    }
    return true;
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
    if (!leafPredecessor(t, t->key1)) return fail(t), 0;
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
        if (RECORDCOUNT(area) > 0) {
            const bool lowest = first != TAGDESCENDING(tag);
            if ((lowest ? TOPKEY(tag) : BOTTOMKEY(tag)) == 0) r = tag->currentRecord;
        }
        if (!goRecord(wa, r)) {
            endPosition(wa, true);
            return 0;
        }
    }
    if (!visibilityMatters(wa)) return 1;
    while (!RECORDVISIBLE(wa)) {
        DBFSKIP(wa, first ? 1 : -1);
        if (area->eof || area->bof) {
            endPosition(wa, true);
            return 1;
        }
    }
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
    const int32_t keyStep = TAGDESCENDING(tag) ? -1 : 1;  // key direction of a forward move
    int32_t steps = count > 0 ? count : -count;
    const int32_t direction = (count > 0 ? 1 : -1) * keyStep;
    if (area->eof) {
        if (count > 0) return 1;
        // Back from the end: the last record is one step.
        if ((keyStep > 0 ? BOTTOMKEY(tag) : TOPKEY(tag)) != 0) {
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
    uint32_t r = tag->currentRecord;
    for (; steps > 0; --steps) {
        r = SKIPKEYS(tag, direction);
        if (r == 0) break;
    }
    if (r == 0) {
        if (count > 0) {
            endPosition(wa, false);
            return 1;
        }
        // Before the first record: stay on it with bof set.
        const bool found = (keyStep > 0 ? TOPKEY(tag) : BOTTOMKEY(tag)) == 0 && goRecord(wa, tag->currentRecord);
        if (!found) endPosition(wa, true);
        area->bof = 1;
        return 1;
    }
    if (!goRecord(wa, r)) endPosition(wa, false);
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
