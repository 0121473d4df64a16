// Roll-your-own filters: record bitmaps that an application creates, sets
// bit by bit, combines into the work area's active query, saves to files and
// restores from them. DBFORDERINFO hands its codes 91 to 98 to RYOFILTERINFO
// with a DBRYOFILTERINFO record (common/kvvalue.h).
//
// The filters of a work area hang on `ryoFilterList` in the order they were
// made; handles count from 1, a new filter taking the last handle in the
// list + 1. Every filter bitmap holds `ryoFilterSize` bytes, fixed when the
// first filter is made (record count div 8 + 128, the query bitmap layout of
// visible.h). No access goes past either the filter size or the query
// bitmap size; combining uses the smaller of the two.
//
// A saved filter file is the bitmap's bytes, raw, nothing else: bit 0x80 of
// byte 0 is record 1.
#ifndef ORQ_DRIVER_QUERY_RYO_H
#define ORQ_DRIVER_QUERY_RYO_H

#include <cstdint>

#include "common/kvtask.h"

// Codes 91 create, 92 activate, 93 destroy, 94 copy, 95 set bit, 96 save,
// 97 restore, 98 get bit; `arg` is the filter record. Non-zero when done.
uint16_t RYOFILTERINFO(_WORKAREA_ *wa, int16_t code, void *arg);

// Free every filter of the area (table close).
void RYOFILTERRELEASE(_WORKAREA_ *wa);

#endif
