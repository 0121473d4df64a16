// The record visibility test used by every filtered movement, and the query
// bitmap reads that natural-order navigation needs.
//
// A record is visible when, in this order: the controlling order's scope
// condition holds (or there is none); the filter holds (or there is none);
// the task's deleted setting is off or the record is not deleted; there is
// no query bitmap or the record's bit is set (and a partial query's residual
// expression holds). Expressions count as true when the first 16 bits of
// their result are non-zero; a failed evaluation counts as false. The record
// is read first when the buffer is stale and something must be evaluated.
//
// Query bitmap: one bit per record, record n in bit 7 - (n - 1) % 8 (the top
// bit first) of byte (n - 1) / 8; `queryBitmapSize` bytes.
#ifndef ORQ_DRIVER_QUERY_VISIBLE_H
#define ORQ_DRIVER_QUERY_VISIBLE_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/workarea.h"

bool RECORDVISIBLE(_WORKAREA_ *wa);

// The record's bit (false beyond the bitmap).
bool QUERYBIT(const DBFAREA *area, uint32_t recNo);
// True when no bit of the bitmap is set.
bool QUERYBITMAPEMPTY(const DBFAREA *area);
// Walk from `from` one record at a time in the direction of `count`,
// passing |count| records whose bit is set; the record reached, which is 0
// or records + 1 when the walk left 1..records.
int64_t QUERYWALK(const DBFAREA *area, int32_t from, int32_t count, int32_t records);

// Conditions that arrive with their modules: each returns whether the record
// passes. Null while the module is not linked in (the condition then holds).
struct VISIBLEHOOKS {
    bool (*scopeHolds)(_WORKAREA_ *wa);         // order scope condition
    bool (*filterHolds)(_WORKAREA_ *wa);        // filterExpr
    bool (*queryResidualHolds)(_WORKAREA_ *wa); // partial query's queryExpr
};
extern VISIBLEHOOKS visibleHooks;

#endif
