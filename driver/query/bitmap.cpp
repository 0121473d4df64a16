// Query bitmaps (see bitmap.h).
#include "driver/query/bitmap.h"

#include <cstring>

#include "driver/methods.h"
#include "driver/table/record.h"

// Keeps an area's query bitmaps, in which each record owns one bit and record 1 is the top bit of
// byte 0. queryBase and queryBitmap share one size field, so growth builds both replacements
// before it swaps either in. Clearing frees them with the query's expression and result and resets
// the order cache.
uint32_t QUERYBITMAPBYTES(DBFAREA *a) {
    const int32_t count = RECORDCOUNT(a);
    // The division rounds down and the spare covers the rest: 1,001 records give 125 + 128 = 253
    // bytes, and record 1,001 sits in byte 125.
    return (count > 0 ? uint32_t(count) : 0u) / 8 + QUERY_BITMAP_SPARE;
}

void QUERYBITSET(uint8_t *bitmap, uint32_t size, uint32_t recNo, bool on) {
    if (!bitmap || recNo < 1 || (recNo - 1) / 8 >= size) return;
    // Record 10 has (10 - 1) % 8 = 1, so its mask is 0x40 in byte 1.
    const uint8_t mask = uint8_t(0x80u >> ((recNo - 1) % 8));
    if (on) bitmap[(recNo - 1) / 8] |= mask;
    else bitmap[(recNo - 1) / 8] &= uint8_t(~mask);
}

namespace {

uint8_t *grown(uint8_t *bitmap, uint32_t from, uint32_t to) {
    auto *bigger = static_cast<uint8_t *>(MEMALLOC(to));
    if (!bigger) return nullptr;
    std::memcpy(bigger, bitmap, from);
    return bigger;
}

}  // namespace

bool QUERYBITMAPHOLD(DBFAREA *a, uint32_t recNo) {
    if (recNo < 1 || (recNo - 1) / 8 < a->queryBitmapSize) return true;
    uint32_t size = QUERYBITMAPBYTES(a);
    if ((recNo - 1) / 8 >= size) size = (recNo - 1) / 8 + QUERY_BITMAP_SPARE;
    uint8_t *bitmap = a->queryBitmap ? grown(a->queryBitmap, a->queryBitmapSize, size) : nullptr;
    uint8_t *base = a->queryBase ? grown(a->queryBase, a->queryBitmapSize, size) : nullptr;
    // One failed copy abandons both, since a grown bitmap beside an old one would break the shared
    // size.
    if ((a->queryBitmap && !bitmap) || (a->queryBase && !base)) {
        MEMFREE(bitmap);
        MEMFREE(base);
        return false;
    }
    if (bitmap) {
        MEMFREE(a->queryBitmap);
        a->queryBitmap = bitmap;
    }
    if (base) {
        MEMFREE(a->queryBase);
        a->queryBase = base;
    }
    a->queryBitmapSize = size;
    return true;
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
