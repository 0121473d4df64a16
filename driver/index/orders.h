// Order lists: the numbered orders of a work area, the index files they
// come from, and the methods that open, choose, describe and close them
// (DBFORDERLISTADD, DBFORDERLISTDELETE, DBFORDERLISTFOCUS,
// DBFORDERLISTCLEAR, DBFORDERINFO; declared in driver/methods.h).
//
// The list lives in the _WORKAREA_: `orderSlots` is an array of
// `orderSlotCapacity` tag record pointers, slot n holding order n (slot 0
// unused); `orderCount` slots are in use and `currentOrderNumber` names the
// controlling order (0 = natural order), whose tag record is also the
// driver work area's `currentOrder`. The driver work area mirrors the count
// in its own `orderCount`, which other modules test.
//
// Invariants between calls: slots 1..orderCount are all filled (closing an
// order in the middle moves the later ones down); every tag's orderNumber
// is its slot; the tags of one file are consecutive, in the file's
// directory order, from its firstOrder on; every open index file of the
// work area is on the driver work area's `indexFiles` list and has
// openTags > 0 (a file whose last order closes is closed with it).
#ifndef ORQ_DRIVER_INDEX_ORDERS_H
#define ORQ_DRIVER_INDEX_ORDERS_H

#include <cstdint>

#include "driver/index/tag.h"
#include "driver/table/workarea.h"

// The tag record of order n, or null.
TAGREC *ORDERSLOT(_WORKAREA_ *wa, int n);
// The controlling order, or null.
inline TAGREC *ORDERCURRENT(_WORKAREA_ *wa) { return static_cast<TAGREC *>(AREA(wa)->currentOrder); }
// Makes order `tag` (null = natural order) the controlling order.
void ORDERSETFOCUS(_WORKAREA_ *wa, TAGREC *tag);
// Resets the per-order caches of every order (top and bottom records,
// position ranges and counters).
void ORDERCACHERESET(_WORKAREA_ *wa);

// Opens an index file for the work area (the order list is not changed):
// `name` as given, `compound` for a QIX-named file, `production` for the
// table's production index. Null after its error; *unusable is set when
// the file was found but is not a usable index file.
INDEXFILE *INDEXFILEOPEN(_WORKAREA_ *wa, const char *name, int16_t compound, int16_t production,
                         bool *unusable);
// Loads every tag of an opened file into new slots behind the existing
// ones. 1, or 0 after undoing every slot of the file (the file stays open).
uint16_t INDEXFILELOADTAGS(_WORKAREA_ *wa, INDEXFILE *file);
// Closes the file and frees its record (its tags must be closed). 1, or 0
// after 4300 shown.
uint16_t INDEXFILECLOSE(_WORKAREA_ *wa, INDEXFILE *file);
// The open index file with this full path, or null.
INDEXFILE *INDEXFILEFIND(_WORKAREA_ *wa, const char *fullPath);

// Inserts `tag` as order n (1..orderCount+1), moving later orders up.
bool ORDERINSERT(_WORKAREA_ *wa, int n, TAGREC *tag);
// Closes order n: pages written, the tag freed, its file closed with its
// last tag, later orders moved down. 1, or 0 when closing the file failed.
uint16_t ORDERCLOSE(_WORKAREA_ *wa, int n);
// Takes order n's tag out of its slot without freeing it (the slot is
// removed, later orders move down).
void ORDERDETACH(_WORKAREA_ *wa, int n);
// Renumbers every slot and the files' first order numbers.
void ORDERRENUMBER(_WORKAREA_ *wa);

#endif
