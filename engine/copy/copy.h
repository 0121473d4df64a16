// Bulk copy: whole tables copied, exported, appended and described
// (KV_COPYSTRUCTURE, KV_COPYFILE, KV_COPYFILETEXT, KV_APPENDFROM,
// KV_COPYSTRUCTUREEXTENDED, KV_CREATEFROM, declared in include/orq3016.h).
// Built from the engine's own public calls; the per-record work is the
// driver's DBFTRANS (driver/table/trans.h) through a DBTRANSINFO.
//
// Structure file: a table of one record per field of the described table,
// in field order:
//
//   field       type  width  decimals  content
//   FIELD_NAME  C     10     0         field name
//   FIELD_TYPE  C     1      0         type letter (B and P written as M)
//   FIELD_LEN   N     5      0         width as KV_CREATEFIELD takes it:
//                                      a V field's stored width - 6
//   FIELD_DEC   N     3      0         decimals
//
// Fixed aliases of the tables these calls open themselves: "APPSOURCE"
// (source of KV_APPENDFROM), "COPYDBF" (new table of KV_COPYFILE) and
// "xxStruc" (structure files). Invariant of every path: each table a call
// opened is closed again, and the task's current work area, string type and
// deleted setting are as before the call, except that a successful
// KV_CREATEFROM leaves the new table open and current.
#ifndef ORQ_ENGINE_COPY_COPY_H
#define ORQ_ENGINE_COPY_COPY_H

#include "engine/engine.h"

#endif
