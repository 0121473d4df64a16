// The record visibility test (see visible.h).
#include "driver/query/visible.h"

#include "driver/table/record.h"

VISIBLEHOOKS visibleHooks = {nullptr, nullptr, nullptr};

namespace {

bool deletedHidden(_WORKAREA_ *wa) { return wa->owner && wa->owner->deleted_filter; }

bool queryPasses(_WORKAREA_ *wa, DBFAREA *a) {
    if (!a->queryBitmap) return true;
    if (!QUERYBIT(a, uint32_t(a->recNo))) return false;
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
    if (deletedHidden(wa) && (!RECORDENSURE(wa) || RECORDISDELETED(a))) return false;
    return queryPasses(wa, a);
}

bool QUERYBIT(const DBFAREA *a, uint32_t recNo) {
    if (!a->queryBitmap || recNo < 1) return false;
    uint32_t index = recNo - 1;
    if (index / 8 >= a->queryBitmapSize) return false;
    return (a->queryBitmap[index / 8] >> (7 - index % 8)) & 1;
}

bool QUERYBITMAPEMPTY(const DBFAREA *a) {
    for (uint32_t i = 0; i < a->queryBitmapSize; ++i)
        if (a->queryBitmap[i]) return false;
    return true;
}

int64_t QUERYWALK(const DBFAREA *a, int32_t from, int32_t count, int32_t records) {
    int64_t step = count < 0 ? -1 : 1;
    int64_t remaining = count < 0 ? -int64_t(count) : count;
    int64_t at = from;
    while (remaining > 0) {
        at += step;
        if (at < 1) return 0;
        if (at > records) return int64_t(records) + 1;
        if (QUERYBIT(a, uint32_t(at))) --remaining;
    }
    return at;
}
