// Key maintenance: keeping every open order current while records are
// written. Installed as the record writer's hooks (record.h): after a record
// write its old key leaves each order and its new key enters it; an append
// that keeps the buffer inserts the new record's keys at once.
//
// A key enters or leaves a leaf with room in place: the entries behind it
// move, and only the entry that follows it is packed again against its new
// predecessor, so every shared-prefix count stays exact (the leaf search
// relies on that). Splits and releases unpack the pages they change and
// pack them again. Order of keys is (key, record number): equal keys stay
// in ascending record order.
//
// - A leaf that no longer fits (1,018 bytes of entries) shares its entries
//   with a neighbour under the same parent (the right sibling; the left one
//   for the parent's last child): the two leaves and the separator between
//   them are cut again at half their bytes into two leaves, or at thirds
//   into three when two cannot hold them, the cut entries becoming the
//   separators (the second one enters the parent above the new third
//   leaf). A leaf without a neighbour (the root, a parent without entries)
//   is cut in two at its middle entry, which goes up. A full branch page
//   keeps its first floor(count / 2) entries, the next goes up and the rest
//   move to a new page. The root page never moves: when it splits, its
//   contents go to new pages and the root becomes a branch above them.
// - Rewritten and new leaves take 3-byte record numbers once the table holds
//   65,536 records or more; older pages keep 2 bytes and stay readable.
// - A removed key whose leaf becomes empty releases the page to the free
//   list; the separator above it is taken out and inserted again, so no key
//   is lost. An emptied branch is released the same way; an emptied root
//   becomes an empty root leaf.
// - A unique order that already holds a key keeps its entry and stores none
//   for another record.
//
// Roll-your-own orders (tag flag 0x04) start empty and take keys only through
// DBFORDERKEYUPDATE (KV_KEYADD, KV_KEYDROP); once a record is in one, its
// key follows the record's changes. Caller-keyed orders (0x02) take the key
// text the caller leaves in `callerKey`.
//
// After every change the order is not positioned.
#ifndef ORQ_DRIVER_INDEX_MAINTAIN_H
#define ORQ_DRIVER_INDEX_MAINTAIN_H

#include <cstdint>

#include "driver/index/tag.h"

// Inserts (key, recNo); 0 done (also for a key a unique order holds),
// non-zero after a page error.
int KEYINSERT(_WORKAREA_ *wa, TAGREC *tag, const uint8_t *key, uint32_t recNo);
// Removes (key, recNo); 1 removed, 0 not in the order, -1 after a page error.
int KEYREMOVE(_WORKAREA_ *wa, TAGREC *tag, const uint8_t *key, uint32_t recNo);
// Whether (key, recNo) is in the order: 1, 0, or -1 after a page error.
int FINDKEYREC(TAGREC *tag, const uint8_t *key, uint32_t recNo);

#endif
