// The key visitor: walks one order's keys in ascending key order, from its
// first key or from the first key at or above a search key, handing each
// key and its record number to the caller. The query optimiser's range
// scans, its counts and the relation seek use it; it reads only index pages
// (never records) and needs no position kept in the tag between calls.
//
// The walk is in-order over the B-tree of driver/index/page.h: child 0, then
// each branch entry followed by its child. Every key is visited exactly
// once. Pages are read through the tag's cache and unpinned as soon as
// their bytes are copied (branch pages) or walked (leaves), so a long scan
// keeps the cache within its bound. The order's descending flag is not
// looked at: the visit order is always the stored, ascending one.
//
// Shared index files are scanned under the index lock, taken for the whole
// scan.
#ifndef ORQ_DRIVER_QUERY_KEYSCAN_H
#define ORQ_DRIVER_QUERY_KEYSCAN_H

#include <cstdint>

#include "driver/index/tag.h"

// Returns false to stop the walk.
typedef bool (*KEYVISIT)(void *context, const uint8_t *key, uint32_t recNo);

enum { KEYSCAN_DONE = 1, KEYSCAN_EMPTY = -1, KEYSCAN_FAILED = 0 };

// Visits the keys of `tag` from the first one that is not below `from` over
// `length` bytes (`from` null: from the first key). KEYSCAN_EMPTY when the
// order holds no key at all, KEYSCAN_FAILED after a page read error (2100
// raised) or a refused index lock, else KEYSCAN_DONE.
int16_t KEYSCAN(_WORKAREA_ *wa, TAGREC *tag, const uint8_t *from, uint16_t length, KEYVISIT visit,
                void *context);

#endif
