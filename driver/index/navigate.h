// Key navigation: moving through the table in the controlling order's key
// order (DBFGOTOP, DBFGOBOTTOM, DBFSKIP through the record module's hooks;
// DBFSEEK and DBFFOUND, declared in driver/methods.h).
//
// Position of an order (tag record): the position stack holds, per level
// from the root, the page, the entry number and the page's key count. Above
// the current level a branch level's entry number is the entry whose child
// was entered (0 = child 0). At the current level it names the current key:
// the 1-based key of a leaf, or, on a branch level, the branch entry that is
// the current key. Key buffer 1 holds the current key unpacked (it is the
// predecessor the next leaf entry is unpacked against); `leafPosition` is the
// byte offset of the current leaf entry; `currentRecord` its record (0 =
// none). stackDepth -1: not positioned; the next move positions the order on
// the current record first (SYNCORDER).
//
// A descending order is walked from the highest key: navigation forward is a
// step back in key order, its top is the last key, and a seek finds the
// highest key that is <= the value sought.
//
// A seek searches a leaf by the entries' shared-prefix counts, unpacking
// only the entries it must compare (see leafSearch).
//
// Order caches: DBFGOTOP and DBFGOBOTTOM remember the first and last
// visible records with their keys and return to them while they stay
// visible; skips stop at them. They are used only while visibility depends
// on this table's records alone (no filter, no query residual) and under
// the deleted setting they were made with, and every change of a record, a
// key, the scope, the order, the query or the filter drops them, so a
// cached end never hides a visible record. The key position, once counted,
// is kept by the skips until something clears it.
//
// In shared use every move runs under the index lock, unless turbo read is
// on. An order that disagrees with its table never makes a move loop: every
// step leaves the current page, and a page that cannot be read ends the move
// at the end position after 2100.
#ifndef ORQ_DRIVER_INDEX_NAVIGATE_H
#define ORQ_DRIVER_INDEX_NAVIGATE_H

#include <cstdint>

#include "driver/index/tag.h"

// First and last key in key order: 0 positioned, -1 empty order (or a page
// error).
int16_t TOPKEY(TAGREC *tag);
int16_t BOTTOMKEY(TAGREC *tag);
// One step in key order (+1 towards higher keys): the record reached, 0 when
// an end of the order was passed (the order is then not positioned).
uint32_t SKIPKEYS(TAGREC *tag, int32_t direction);
// Seek in key order for `key` over `length` bytes: 0 found a key equal over
// the length, 2 positioned on the next key in navigation order (soft), 3
// nothing there.
int16_t SEEKKEY(TAGREC *tag, const uint8_t *key, uint16_t length, int16_t soft);
// Positions the order on the current record's key (or where it would be).
void SYNCORDER(_WORKAREA_ *wa, TAGREC *tag);

// Positions of the work area's current record in its controlling order.
// The key position counts keys from the start of the order (or of its scope)
// in navigation order, the current key included; 0 when there is none.
uint32_t KEYPOSITION(_WORKAREA_ *wa, TAGREC *tag);
// The relative position: every page is cut into slots in key order (its
// children and entries alike, or its keys) and a key stands for the middle
// of its slot, so that setting a position read lands on the same key. With a
// scope the value is taken relative to the scope's first and last keys.
double RELPOSGET(_WORKAREA_ *wa, TAGREC *tag);
void RELPOSSET(_WORKAREA_ *wa, TAGREC *tag, double position);

#endif
