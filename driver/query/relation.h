// Relations: a parent work area keeps a list of relation nodes (`children`
// of its _WORKAREA_), one per relation, each a _DBRELINFO_ whose `compiled`
// value holds the compiled relation expression in its data pointer and
// whose `keyExpression` value holds a copy of the relation text; `next`
// links the list in the order the relations were set.
//
// Children are positioned lazily. Moving a parent only marks each child
// pending (`pending_sync` = the node); the child seeks the parent's
// relation value in its controlling order the next time anybody asks it
// for its position or data (DBFFORCEREL). Every step that crosses from one
// area to another goes through the engine's relation services
// (RDECHILDSTART, RDECHILDSYNC, RDECHILDEND, RDERELEVAL), which call the
// method of the task's current area, so a parent and a child may be served
// by different drivers.
//
// A node's child or parent may be closed while the node lives: an area is
// touched through a node only after it was found in the task's work-area
// table, never through the stale pointer alone.
#ifndef ORQ_DRIVER_QUERY_RELATION_H
#define ORQ_DRIVER_QUERY_RELATION_H

#include "driver/driver.h"

// True when `area` is an open work area of the task.
bool AREAISOPEN(KVTASK *task, const _WORKAREA_ *area);

#endif
