// The query methods: setting a query (answered by the optimiser, or turned
// into a filter when nothing can be answered), testing how far a condition
// can be optimised, counting, single bits, and keeping the bits current as
// records change (see optimizer.h for the answers' quality, bitmap.h for
// the bitmaps).
//
// Query states of a work area: no query (no bitmap, no `queryExpr`); bits
// only (`queryBase` and `queryBitmap` from DBFSETQUERYBIT, no `queryExpr`);
// an optimised query (`queryExpr` with its bitmaps, `queryPartial` 0 or
// 1); or replaced by a filter. The active bitmap is `queryBitmap`;
// `queryBase` is the last optimised or bit-set one.
//
// Additive queries (task setting 1300) show the records of the new query as
// well as those the earlier one showed, the filter staying in force. A new
// condition C added to a standing query Q is set as the one query
// (Q) .OR. (C), so that a partial answer is checked against the whole
// condition, never against the newest part alone; added to bits only, its
// answer is made exact (its residual evaluated for the records it marks)
// before it is ORed in. In additive mode a condition that cannot be answered
// at all stands as the query with every bit set and `queryPartial`, so that
// it is evaluated for every record while the filter stays the
// application's own.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/expr/expr.h"
#include "driver/index/key.h"
#include "driver/index/orders.h"
#include "driver/methods.h"
#include "driver/query/bitmap.h"
#include "driver/query/filter.h"
#include "driver/query/keyscan.h"
#include "driver/query/optimizer.h"
#include "driver/query/visible.h"
#include "driver/table/dbf.h"
#include "driver/table/file.h"
#include "driver/table/record.h"

namespace {

bool additive(_WORKAREA_ *wa) {
    return wa->owner && wa->owner->system_properties[KV_SP_ADDITIVE_QUERIES] != 0;
}

// Compile the query against a blank record.
uint8_t *compileQuery(_WORKAREA_ *wa, const char *text) {
    DBFAREA *a = AREA(wa);
    RECORDSYNC(wa);
    DBFFLUSH(wa);
    std::memcpy(a->oldRecord, a->record, a->recordLength);
    std::memset(a->record, ' ', a->recordLength);
    uint8_t *code = CONDITIONCOMPILE(text, true);
    std::memcpy(a->record, a->oldRecord, a->recordLength);
    return code;
}

// Through the engine's filter call, with the area current.
void setFilterText(_WORKAREA_ *wa, const char *text) {
    KVTASK *task = wa->owner;
    const int16_t saved = task->current_area;
    task->current_area = int16_t(wa->number);
    engine->KV_SETFILTER(text);
    task->current_area = saved;
}

// A condition that the orders cannot answer, set as the query itself: every
// bit set and the condition evaluated for each record (additive mode, where
// the filter must stay the application's own).
bool residualOnly(_WORKAREA_ *wa, uint8_t *code) {
    DBFAREA *a = AREA(wa);
    const uint32_t size = QUERYBITMAPBYTES(a);
    auto *all = static_cast<uint8_t *>(MEMALLOC(size));
    if (!all) return false;
    std::memset(all, 0xFF, size);
    const int32_t records = RECORDCOUNT(a);
    for (uint32_t i = uint32_t(records > 0 ? records : 0); i < size * 8; ++i) QUERYBITSET(all, size, i + 1, false);
    MEMFREE(a->queryResult);
    a->queryResult = all;
    MEMFREE(a->queryExpr);
    a->queryExpr = code;
    a->queryPartial = 1;
    return true;
}

// Evaluates `code` for every record whose bit is set in `bitmap`, clearing
// the bits of those that fail; the area's position is restored.
void makeExact(_WORKAREA_ *wa, const uint8_t *code, uint8_t *bitmap, uint32_t size) {
    DBFAREA *a = AREA(wa);
    const int32_t saved = a->recNo;
    const bool atEnd = a->eof != 0;
    const int32_t records = RECORDCOUNT(a);
    for (int32_t r = 1; r <= records; ++r) {
        const uint32_t i = uint32_t(r - 1);
        if (i / 8 >= size) break;
        if (!(bitmap[i / 8] & (0x80u >> (i % 8)))) continue;
        const bool holds = RECORDREAD(wa, r) && CONDITIONHOLDS(code);
        if (!holds) QUERYBITSET(bitmap, size, uint32_t(r), false);
    }
    if (atEnd || saved < 1 || saved > records) GOPHANTOM(wa);
    else DBFGO(wa, uint32_t(saved));
}

// The active bitmap made from the optimiser's result: copied, or ORed in.
bool installResult(DBFAREA *a, bool orIn) {
    const uint32_t size = QUERYBITMAPBYTES(a);
    MEMFREE(a->queryBase);
    a->queryBase = a->queryResult;
    a->queryResult = nullptr;
    if (a->queryBitmap && a->queryBitmapSize < size) {
        auto *bigger = static_cast<uint8_t *>(MEMALLOC(size));
        if (!bigger) return false;
        std::memcpy(bigger, a->queryBitmap, a->queryBitmapSize);
        MEMFREE(a->queryBitmap);
        a->queryBitmap = bigger;
    }
    bool fresh = false;
    if (!a->queryBitmap) {
        a->queryBitmap = static_cast<uint8_t *>(MEMALLOC(size));
        if (!a->queryBitmap) return false;
        fresh = true;
    }
    a->queryBitmapSize = size;
    if (!orIn || fresh) std::memcpy(a->queryBitmap, a->queryBase, size);
    else
        for (uint32_t i = 0; i < size; ++i) a->queryBitmap[i] |= a->queryBase[i];
    return true;
}

// A bitmap for `code` made by evaluating it for every record.
uint8_t *evaluatedBitmap(_WORKAREA_ *wa, const uint8_t *code) {
    DBFAREA *a = AREA(wa);
    const uint32_t size = QUERYBITMAPBYTES(a);
    auto *bitmap = static_cast<uint8_t *>(MEMALLOC(size));
    if (!bitmap) return nullptr;
    std::memset(bitmap, 0xFF, size);
    const int32_t records = RECORDCOUNT(a);
    for (uint32_t i = uint32_t(records > 0 ? records : 0); i < size * 8; ++i)
        QUERYBITSET(bitmap, size, i + 1, false);
    makeExact(wa, code, bitmap, size);
    return bitmap;
}

uint16_t setQuery(_WORKAREA_ *wa, const char *text, uint8_t *code, bool add) {
    DBFAREA *a = AREA(wa);
    const int32_t count = RECORDCOUNT(a);
    const bool bitsOnly = add && a->queryBitmap && !a->queryExpr;
    const bool answerable = wa->orderCount > 0 && count > 0;
    if (!answerable && !add) {
        MEMFREE(code);
        setFilterText(wa, text);
        return 1;
    }
    if (TAGREC *t = ORDERCURRENT(wa)) t->positionCounter = 0;
    if (!bitsOnly) {
        MEMFREE(a->queryBase);
        a->queryBase = nullptr;
    }
    if (!answerable || !QUERYOPTIMIZE(wa, code, false)) {
        if (bitsOnly) {
            a->queryResult = evaluatedBitmap(wa, code);
            MEMFREE(code);
            if (!a->queryResult) return 0;
            installResult(a, true);
        } else if (add) {
            if (!residualOnly(wa, code)) {
                MEMFREE(code);
                return 0;
            }
            installResult(a, false);
        } else {
            DBFCLEARQUERY(wa);
            MEMFREE(code);
            setFilterText(wa, text);
        }
        ORDERCACHERESET(wa);
        return 1;
    }
    if (bitsOnly) {
        // Bits set one by one stay visible without evaluation, so the new
        // answer is made exact before it joins them.
        if (a->queryPartial) makeExact(wa, code, a->queryResult, QUERYBITMAPBYTES(a));
        a->queryPartial = 0;
        MEMFREE(code);
    } else {
        MEMFREE(a->queryExpr);
        a->queryExpr = code;
    }
    if (!installResult(a, bitsOnly)) {
        // Memory is short: the condition is evaluated record by record.
        DBFCLEARQUERY(wa);
        if (!bitsOnly) setFilterText(wa, text);
        return 1;
    }
    ORDERCACHERESET(wa);
    return 1;
}

bool residualHolds(_WORKAREA_ *wa) { return CONDITIONHOLDS(static_cast<uint8_t *>(AREA(wa)->queryExpr)); }

// The changed or appended current record's bit follows the query.
void recordChanged(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    if (!a->queryExpr || a->recNo < 1 || !RECORDENSURE(wa)) return;
    const uint32_t r = uint32_t(a->recNo);
    if (!QUERYBITMAPHOLD(a, r)) return;
    const bool on = CONDITIONHOLDS(static_cast<uint8_t *>(a->queryExpr));
    QUERYBITSET(a->queryBitmap, a->queryBitmapSize, r, on);
    QUERYBITSET(a->queryBase, a->queryBitmapSize, r, on);
}

struct HOOKINSTALLER {
    HOOKINSTALLER() {
        visibleHooks.queryResidualHolds = residualHolds;
        recordHooks.queryRecordChanged = recordChanged;
    }
} hookInstaller;

// Bits set in 8 bytes.
uint32_t bitsIn(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return uint32_t((v * 0x0101010101010101ull) >> 56);
}

uint32_t bitCount(const DBFAREA *a, int32_t records) {
    uint32_t count = 0;
    const uint32_t full = uint32_t(records) / 8;
    const uint32_t bytes = full < a->queryBitmapSize ? full : a->queryBitmapSize;
    uint32_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, a->queryBitmap + i, sizeof word);
        count += bitsIn(word);
    }
    for (; i < bytes; ++i) count += bitsIn(a->queryBitmap[i]);
    for (uint32_t r = bytes * 8 + 1; r <= uint32_t(records); ++r)
        if (QUERYBIT(a, r)) ++count;
    return count;
}

// The query record list of an order: the few records that pass, linked in
// key order (equal keys in record order), for navigation to visit directly.
struct QUERYNODE {
    uint32_t recNo;
    int16_t previous;  // -1 = none
    int16_t next;      // -1 = none
    uint8_t *key;      // the record's key, while the list is built
};

enum { QUERY_LIST_MIN = 2, QUERY_LIST_MAX = 128, QUERY_LIST_SPARE = 8 };

void buildRecordList(_WORKAREA_ *wa, TAGREC *t, uint32_t count) {
    DBFAREA *a = AREA(wa);
    const uint16_t keyLength = TAGKEYLENGTH(t);
    auto *nodes = static_cast<QUERYNODE *>(MEMALLOC(uint32_t((count + QUERY_LIST_SPARE) * sizeof(QUERYNODE))));
    auto *keys = static_cast<uint8_t *>(MEMALLOC(count * keyLength));
    if (!nodes || !keys) {
        MEMFREE(nodes);
        MEMFREE(keys);
        return;
    }
    const int32_t saved = a->recNo;
    const bool atEnd = a->eof != 0;
    const int32_t records = RECORDCOUNT(a);
    int16_t used = 0, head = -1;
    for (int32_t r = 1; r <= records && uint32_t(used) < count; ++r) {
        if (!QUERYBIT(a, uint32_t(r)) || !DBFGO(wa, uint32_t(r))) continue;
        const uint8_t *key = KEYBUILD(wa, t);
        if (!key) continue;
        QUERYNODE &node = nodes[used];
        node = QUERYNODE{uint32_t(r), -1, -1, keys + size_t(used) * keyLength};
        std::memcpy(node.key, key, keyLength);
        // Before the first node whose key is greater.
        int16_t after = -1, at = head;
        while (at >= 0 && KEYORDERCOMPARE(&t->keyOrder, node.key, nodes[at].key, keyLength) >= 0) {
            after = at;
            at = nodes[at].next;
        }
        node.previous = after;
        node.next = at;
        if (at >= 0) nodes[at].previous = used;
        if (after >= 0) nodes[after].next = used;
        else head = used;
        ++used;
    }
    for (int16_t i = 0; i < used; ++i) nodes[i].key = nullptr;
    MEMFREE(keys);
    if (atEnd || saved < 1 || saved > records) {
        GOPHANTOM(wa);
        a->recordLoaded = 1;
        a->recNo = saved;
    } else {
        DBFGO(wa, uint32_t(saved));
    }
    MEMFREE(t->queryList);
    t->queryList = nodes;
    t->queryListHead = head;
}

bool countKey(void *context, const uint8_t *, uint32_t) {
    ++*static_cast<int32_t *>(context);
    return true;
}

bool keysMayDiffer(const TAGREC *t) {
    return t && (t->forExpr || TAGUNIQUE(t) || (TAGFLAGS(t) & (TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED)));
}

// The visible records in natural order, read a run of records at a time
// straight into the record buffer; a failed read raises 2100 and ends the
// count there.
int32_t countInNaturalOrder(_WORKAREA_ *wa, int32_t records) {
    DBFAREA *a = AREA(wa);
    DBFFLUSH(wa);
    a->bof = a->eof = 0;
    const uint32_t length = a->recordLength;
    const uint32_t run = length > 0 && length < 65536 ? 65536 / length : 1;
    std::vector<uint8_t> images(size_t(run) * length);
    auto *file = static_cast<FILEOBJ *>(a->dbfFile);
    int32_t count = 0;
    for (int32_t first = 1; first <= records; first += int32_t(run)) {
        const int32_t n = int32_t(std::min<int64_t>(run, int64_t(records) - first + 1));
        const int32_t bytes = n * int32_t(length);
        if (FILESEEK(file, int32_t((int64_t(first) - 1) * length + DBFHEADERLENGTH(a)), 0) < 0 ||
            FILEREADHUGE(file, images.data(), bytes) != bytes) {
            RAISE(KVE_READ);
            return count;
        }
        for (int32_t i = 0; i < n; ++i) {
            const int32_t r = first + i;
            if (a->queryBitmap && !QUERYBIT(a, uint32_t(r))) continue;
            std::memcpy(a->record, images.data() + size_t(i) * length, length);
            RECORDDECODE(wa, a->record);
            std::memcpy(a->savedRecord, a->record, length);
            a->recNo = r;
            a->recordLoaded = 1;
            if (RECORDVISIBLE(wa)) ++count;
        }
    }
    return count;
}

// Counting by moving: every visible record from the top; in natural order
// the records are simply taken one after the other.
int32_t countVisible(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    const int32_t saved = a->recNo;
    const int32_t records = RECORDCOUNT(a);
    const bool onPhantom = saved > records;
    int32_t count = 0;
    if (!a->currentOrder) {
        count = countInNaturalOrder(wa, records);
    } else {
        DBFGOTOP(wa);
        if (!a->eof) {
            count = RECORDVISIBLE(wa) ? 1 : 0;
            while (DBFSKIPFILTER(wa, 1) && !a->eof) ++count;
        }
    }
    if (saved != 0 && !onPhantom) DBFGO(wa, uint32_t(saved));
    else GOPHANTOM(wa);
    return count;
}

}  // namespace

uint16_t DBFSETQUERY(WA *wa, const char *text) {
    uint8_t *code = compileQuery(wa, text);
    if (!code) return 0;
    DBFAREA *a = AREA(wa);
    const bool add = additive(wa);
    if (!add) {
        DBFCLEARQUERY(wa);
        DBFCLEARFILTER(wa);
    } else if (a->queryExpr) {
        std::string joined = std::string("(") + (reinterpret_cast<const char *>(a->queryExpr) + 4) + ") .OR. (" +
                             text + ")";
        MEMFREE(code);
        code = compileQuery(wa, joined.c_str());
        if (!code) return 0;
        DBFCLEARQUERY(wa);
        return setQuery(wa, joined.c_str(), code, true);
    }
    return setQuery(wa, text, code, add);
}

uint16_t DBFTESTQUERY(WA *wa, const char *text) {
    uint8_t *code = compileQuery(wa, text);
    if (!code) return 0;
    DBFAREA *a = AREA(wa);
    uint16_t result = 0;
    if (wa->orderCount > 0) {
        const int16_t partial = a->queryPartial;
        if (QUERYOPTIMIZE(wa, code, true)) result = a->queryPartial ? 1 : 2;
        a->queryPartial = partial;
    }
    MEMFREE(code);
    return result;
}

uint16_t DBFGETQUERYBIT(WA *wa, int32_t recNo) {
    DBFAREA *a = AREA(wa);
    const int32_t count = RECORDCOUNT(a);
    if (recNo < 1 || recNo > count) return RAISE(KVE_RECNO);
    return a->queryBitmap && QUERYBIT(a, uint32_t(recNo)) ? 1 : 0;
}

uint16_t DBFSETQUERYBIT(WA *wa, int16_t on, _VALUE_ *value) {
    DBFAREA *a = AREA(wa);
    const int32_t r = value ? value->value.i32 : 0;
    const int32_t count = RECORDCOUNT(a);
    if (r < 1 || r > count) return RAISE(KVE_RECNO);
    ORDERCACHERESET(wa);
    if (!a->queryBase) {
        const uint32_t size = QUERYBITMAPBYTES(a);
        if (!QUERYBITMAPHOLD(a, uint32_t(r))) return 0;
        if (a->queryBitmapSize < size) a->queryBitmapSize = size;
        a->queryBase = static_cast<uint8_t *>(MEMALLOC(a->queryBitmapSize));
        if (!a->queryBase) return 0;
    } else if (!QUERYBITMAPHOLD(a, uint32_t(r))) {
        return 0;
    }
    QUERYBITSET(a->queryBase, a->queryBitmapSize, uint32_t(r), on != 0);
    if (!a->queryBitmap) {
        a->queryBitmap = static_cast<uint8_t *>(MEMALLOC(a->queryBitmapSize));
        if (!a->queryBitmap) return 0;
    }
    std::memcpy(a->queryBitmap, a->queryBase, a->queryBitmapSize);
    return 1;
}

uint16_t DBFQUERYCOUNT(WA *wa, int32_t *inout) {
    DBFAREA *a = AREA(wa);
    const int32_t mode = *inout;
    const int32_t records = RECORDCOUNT(a);
    *inout = records;
    if (records == 0) return 1;
    TAGREC *t = ORDERCURRENT(wa);
    const bool deletedHidden = mode == 1 && wa->owner && wa->owner->deleted_filter;
    const bool scoped = t && t->scopeExpr;
    if (a->queryBitmap && !scoped && !a->filterExpr && !a->queryPartial && !deletedHidden &&
        !(t && TAGUNIQUE(t)) && !keysMayDiffer(t)) {
        const uint32_t count = bitCount(a, records);
        *inout = int32_t(count);
        if (t && count >= QUERY_LIST_MIN && count <= QUERY_LIST_MAX && count <= uint32_t(records) / 5 &&
            !TAGDESCENDING(t) && !t->queryList)
            buildRecordList(wa, t, count);
        return 1;
    }
    const bool plain = !a->filterExpr && !a->queryBitmap && !scoped && !deletedHidden;
    if (plain && !keysMayDiffer(t)) return 1;
    if (plain) {
        int32_t keys = 0;
        if (KEYSCAN(wa, t, nullptr, 0, countKey, &keys) != KEYSCAN_FAILED) {
            *inout = keys;
            return 1;
        }
    }
    *inout = countVisible(wa);
    return 1;
}
