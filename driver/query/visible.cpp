// The record visibility test (see visible.h).
#include "driver/query/visible.h"

#include <cstring>

#include "driver/index/tag.h"
#include "driver/methods.h"
#include "driver/table/record.h"

// Decides whether an area's current record may be seen, and moves past those that may not.
// RECORDVISIBLE stops at the first condition that fails, and DBFSKIPFILTER repeats single DBFSKIP
// steps until it passes. The bitmap functions work from record numbers alone and never load a
// record.
VISIBLEHOOKS visibleHooks = {nullptr, nullptr, nullptr};

namespace {

bool deletedHidden(_WORKAREA_ *wa) { return wa->owner && wa->owner->deleted_filter; }

bool queryPasses(_WORKAREA_ *wa, DBFAREA *a) {
    if (!a->queryBitmap) return true;
    if (!QUERYBIT(a, uint32_t(a->recNo))) return false;
    // In a partial query a set bit only makes the record a candidate; the residual expression
    // decides.
    if (a->queryPartial && a->queryExpr && visibleHooks.queryResidualHolds)
        return RECORDENSURE(wa) && visibleHooks.queryResidualHolds(wa);
    return true;
}

}  // namespace

bool RECORDVISIBLE(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    if (a->currentOrder && visibleHooks.scopeHolds && !visibleHooks.scopeHolds(wa)) return false;
    if (a->filterExpr && visibleHooks.filterHolds &&
        !(RECORDENSURE(wa) && visibleHooks.filterHolds(wa)))
        return false;
    // A record that cannot be read counts as hidden, as in the filter test above.
    if (deletedHidden(wa) && (!RECORDENSURE(wa) || RECORDISDELETED(a))) return false;
    return queryPasses(wa, a);
}

bool QUERYBIT(const DBFAREA *a, uint32_t recNo) {
    if (!a->queryBitmap || recNo < 1) return false;
    uint32_t index = recNo - 1;
    if (index / 8 >= a->queryBitmapSize) return false;
    // Record 10 has index 9, so its bit is in byte 1 at shift 7 - 1 = 6.
    return (a->queryBitmap[index / 8] >> (7 - index % 8)) & 1;
}

bool QUERYBITMAPEMPTY(const DBFAREA *a) {
    uint32_t i = 0;
    for (; i + 8 <= a->queryBitmapSize; i += 8) {
        uint64_t word;
        memcpy(&word, a->queryBitmap + i, sizeof word);
        if (word) return false;
    }
    for (; i < a->queryBitmapSize; ++i)
        if (a->queryBitmap[i]) return false;
    return true;
}

int64_t QUERYWALK(const DBFAREA *a, int32_t from, int32_t count, int32_t records) {
    int64_t step = count < 0 ? -1 : 1;
    // Widening before the negation keeps the smallest 32-bit count from overflowing.
    int64_t remaining = count < 0 ? -int64_t(count) : count;
    int64_t at = from;
    while (remaining > 0) {
        at += step;
        if (at < 1) return 0;
        if (at > records) return int64_t(records) + 1;
        // Clear bits cost no count. With bits 3 and 7 set among 10 records, a walk from 2 with
        // count 2 ends at 7, and with count 3 at 11.
        if (QUERYBIT(a, uint32_t(at))) --remaining;
    }
    return at;
}

// ---- Skipping over visible records. ----

namespace {

void goPhantomRecord(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    a->eof = 1;
    RECORDBLANK(a);
    // No record exists at this number, so the blank buffer is marked as loaded.
    a->recordLoaded = 1;
    a->recNo = RECORDCOUNT(a) + 1;
}

// Reached the beginning without a visible record: back to where the skip
// started (or to the phantom when it started at the end).
void backToLastVisible(_WORKAREA_ *wa, int32_t lastVisible, bool startedAtEof, bool setBof) {
    if (startedAtEof) {
        goPhantomRecord(wa);
        return;
    }
    DBFGO(wa, uint32_t(lastVisible));
    if (setBof) AREA(wa)->bof = 1;
}

}  // namespace

uint16_t DBFSKIPFILTER(WA *wa, int32_t count) {
    DBFAREA *a = AREA(wa);
    RECORDSYNC(wa);
    DBFFLUSH(wa);
    int32_t lastVisible = a->recNo;
    bool startedAtEof = a->eof != 0;
    int32_t direction = count < 0 ? -1 : 1;
    int64_t times = count < 0 ? -int64_t(count) : count;
    for (int64_t i = 0; i < times; ++i) {
        if (!DBFSKIP(wa, direction)) return 0;
        if (a->eof) return 1;
        if (a->bof) {
            if (!RECORDVISIBLE(wa)) backToLastVisible(wa, lastVisible, startedAtEof, true);
            return 1;
        }
        while (!RECORDVISIBLE(wa)) {
            if (!DBFSKIP(wa, direction)) return 0;
            if (a->eof) return 1;
            if (a->bof) {
                backToLastVisible(wa, lastVisible, startedAtEof, direction < 0);
                return 1;
            }
        }
        // The fallback position moves along with the skip. Going back 3 from record 10 when only
        // record 8 is visible before it ends on 8 with bof set.
        lastVisible = a->recNo;
    }
    return 1;
}

// The filter's text; without a filter the query's, without either the
// controlling order's FOR condition.
uint16_t DBFFILTERTEXT(WA *wa, char *buffer) {
    DBFAREA *a = AREA(wa);
    if (!buffer) return 1;
    if (a->filterText) {
        strcpy(buffer, a->filterText);
    } else if (a->queryExpr) {
        strcpy(buffer, reinterpret_cast<const char *>(a->queryExpr) + 4);
    } else if (const TAGREC *order = static_cast<const TAGREC *>(a->currentOrder); order && order->forText[0]) {
        strcpy(buffer, order->forText);
    }
    return 1;
}
