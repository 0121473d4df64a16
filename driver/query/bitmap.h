// Query bitmaps: their size and their discarding (DBFCLEARQUERY, declared in
// driver/methods.h). The bit layout is described in visible.h.
//
// A bitmap is one zero-filled KV_MEMALLOC block of record count div 8 + 128
// bytes for the count when it is made; the spare 128 bytes cover 1,024
// records appended later. `queryBitmap` and `queryBase`, when present, both
// hold `queryBitmapSize` bytes.
#ifndef ORQ_DRIVER_QUERY_BITMAP_H
#define ORQ_DRIVER_QUERY_BITMAP_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/workarea.h"

enum { QUERY_BITMAP_SPARE = 128 };

// The size of a bitmap made now for the table's current record count.
uint32_t QUERYBITMAPBYTES(DBFAREA *area);

#endif
