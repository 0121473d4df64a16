// Roll-your-own filters: bitmaps of records that the application builds bit
// by bit, kept per work area (`ryoFilterList`, `ryoFilterSize`) and combined
// into the active query bitmap. Reached through DBFORDERINFO codes 91 to 98;
// `arg` points at the filter record: handle (i16), operation or flag (i16),
// record number (i32), file name (pointer, OEM text).
#ifndef ORQ_DRIVER_QUERY_RYO_H
#define ORQ_DRIVER_QUERY_RYO_H

#include <cstdint>

#include "common/kvtask.h"

// One operation of codes 91 (create) to 98 (get bit); its result is the
// DBFORDERINFO result.
uint16_t RYOFILTERINFO(_WORKAREA_ *wa, int16_t code, void *arg);

#endif
