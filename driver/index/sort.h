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
// Memory: one pool from KV_MEMALLOC, sized for all planned items when they
// fit the pool budget (then nothing is written), else of the budget (16 MiB
// by default, SORTPOOLBUDGET) with runs of as many items as it holds; the
// merge reuses it as read buffers, one per run. Planning more than 32,250
// runs fails at SORTOPEN.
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
// Null on failure (5800 raised). Adding more than planned fails with 5800.
KEYSORT *SORTOPEN(uint16_t keyLength, uint32_t plannedItems, SORTCOMPARE compare, void *context);

// Declares that `compare` orders keys exactly as the unsigned comparison of
// their bytes after mapping each byte through `weights` (256 distinct
// entries; null = the bytes themselves). The sort then compares keys itself
// and no longer calls `compare`. Only before the first SORTADD; 0 when taken,
// non-zero (nothing raised, the callback stays in use) when the table is not
// a permutation or items were already added.
int SORTKEYWEIGHTS(KEYSORT *sort, const uint8_t *weights);

// Adds one item. 0 on success, non-zero on failure (error raised).
int SORTADD(KEYSORT *sort, const uint8_t *key, uint32_t recNo);

// Ends the input and prepares the ordered drain. 0 on success.
int SORTDRAIN(KEYSORT *sort);

// The next item in order: 1 with *key (keyLength bytes, valid until the next
// call) and *recNo set, 0 at the end, -1 on failure (error raised).
int SORTNEXT(KEYSORT *sort, const uint8_t **key, uint32_t *recNo);

// Frees everything and deletes the work file. Accepts null.
void SORTCLOSE(KEYSORT *sort);

// Sets the pool budget in bytes of every later SORTOPEN (0 restores the
// default). A sort whose planned items fit the budget holds them all in
// memory; a larger one writes runs of as many items as the budget holds.
void SORTPOOLBUDGET(uint32_t bytes);

#endif
