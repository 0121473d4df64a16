// The key sort of order creation: an external merge sort of (key, record
// number) items that spills sorted runs to one temporary work file.
//
// Items are the key bytes (keyLength) followed by the record number (4 bytes,
// unsigned, little-endian). They come out ordered by the caller's key
// comparison over the full key length; items with equal keys come out in the
// order they were added (the build adds them in ascending record number), in
// memory and across runs alike.
//
// Work file: created in the current directory under the name "66" followed by
// six digits (the time of day in seconds modulo 1,000,000, zero-padded, no
// extension; on a clash the number is raised by one, up to 100 tries). It holds
// the sorted runs back to back, each run as its items in sorted order, all
// runs but the last of equal length. It is closed and deleted by SORTCLOSE,
// whatever happened before.
//
// Errors are raised through the engine (KVERROR) with the codes of order
// creation: 1600 work file not creatable, 2100 a run read back short or
// failing, 2500 a run write failing, 4000 a merge buffer not allocatable,
// 5800 more runs needed than planned.
#ifndef ORQ_DRIVER_INDEX_SORT_H
#define ORQ_DRIVER_INDEX_SORT_H

#include <cstdint>

// Compares two keys of `length` bytes: negative, 0 or positive.
using SORTCOMPARE = int (*)(const uint8_t *a, const uint8_t *b, uint16_t length, void *context);

struct KEYSORT;

// Plans a sort of at most `plannedItems` items of keyLength + 4 bytes.
// Null on failure (error raised).
KEYSORT *SORTOPEN(uint16_t keyLength, uint32_t plannedItems, SORTCOMPARE compare, void *context);

// Adds one item. 0 on success, non-zero on failure (error raised).
int SORTADD(KEYSORT *sort, const uint8_t *key, uint32_t recNo);

// Ends the input and prepares the ordered drain. 0 on success.
int SORTDRAIN(KEYSORT *sort);

// The next item in order: 1 with *key (keyLength bytes, valid until the next
// call) and *recNo set, 0 at the end, -1 on failure (error raised).
int SORTNEXT(KEYSORT *sort, const uint8_t **key, uint32_t *recNo);

// Frees everything and deletes the work file. Accepts null.
void SORTCLOSE(KEYSORT *sort);

#endif
