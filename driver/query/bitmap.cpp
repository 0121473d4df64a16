// Query bitmaps (see bitmap.h).
#include "driver/query/bitmap.h"

#include "driver/methods.h"
#include "driver/table/record.h"

uint32_t QUERYBITMAPBYTES(DBFAREA *a) {
    const int32_t count = RECORDCOUNT(a);
    return (count > 0 ? uint32_t(count) : 0u) / 8 + QUERY_BITMAP_SPARE;
}

uint16_t DBFCLEARQUERY(WA *wa) {
    DBFAREA *a = AREA(wa);
    MEMFREE(a->queryBase);
    a->queryBase = nullptr;
    MEMFREE(a->queryExpr);
    a->queryExpr = nullptr;
    MEMFREE(a->queryResult);
    a->queryResult = nullptr;
    a->queryPartial = 0;
    if (recordHooks.orderCacheReset) recordHooks.orderCacheReset(wa);
    if (a->queryBitmap) {
        MEMFREE(a->queryBitmap);
        a->queryBitmap = nullptr;
        a->queryBitmapSize = 0;
    }
    return 1;
}
