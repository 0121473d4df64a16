// Query bitmaps: their size and their discarding (DBFCLEARQUERY, declared in
// driver/methods.h). The bit layout is described in visible.h.
//
// A bitmap is one zero-filled KV_MEMALLOC block of record count div 8 + 128
// bytes for the count when it is made; the spare 128 bytes cover 1,024
// records appended later. `queryBitmap` and `queryBase`, when present, both
// hold `queryBitmapSize` bytes. Records appended beyond a bitmap's capacity
// make it grow (QUERYBITMAPHOLD), so no record is ever without its bit.
#ifndef ORQ_DRIVER_QUERY_BITMAP_H
#define ORQ_DRIVER_QUERY_BITMAP_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/workarea.h"

enum { QUERY_BITMAP_SPARE = 128 };

// The size of a bitmap made now for the table's current record count.
uint32_t QUERYBITMAPBYTES(DBFAREA *area);
// Makes `queryBitmap` and `queryBase` (those present) hold record `recNo`:
// both grow, new bytes zero, to the size for the current count. False when
// memory is short (the bitmaps are then unchanged).
bool QUERYBITMAPHOLD(DBFAREA *area, uint32_t recNo);
// Sets or clears record `recNo`'s bit in a bitmap of `size` bytes.
void QUERYBITSET(uint8_t *bitmap, uint32_t size, uint32_t recNo, bool on);

#endif
