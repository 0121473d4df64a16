// Collation of the engine: the national sort order used for every character
// key and string comparison, built once when the library is loaded from the
// profile's [intl] sLanguage, and the memory block service of both libraries.
//
// Tables (one copy for the whole engine):
//   plain flag    1 when the language is English: byte order is the collation
//   ANSI order    position k holds the k-th character (code page 1252)
//   ANSI weights  inverse of the ANSI order
//   OEM order     position k holds the OEM (code page 437) code of the k-th
//                 character of the ANSI order
//   OEM weights   inverse of the OEM order; OEM codes no character maps to
//                 keep weight 0
// Invariant: between builds, ANSI order and ANSI weights are inverse
// permutations of 0..255. KV_SYSPROP 1101 replaces the OEM weights for all
// tasks. The exported calls (LMEMCMP, LNEXTCHAR, LPREVCHAR, LSTRCHR,
// KV_MEMALLOC, KV_MEMREALLOC, KV_MEMDEALLOC) are declared in orq3016.h.
#ifndef ORQ_ENGINE_COLLATE_COLLATE_H
#define ORQ_ENGINE_COLLATE_COLLATE_H

#include <cstdint>

enum { KV_COLLATION_SIZE = 256 };

// Load a custom OEM collation: the 256 bytes become the OEM weights, the
// plain flag is cleared and the OEM order is rebuilt as their inverse.
void collateSetOemWeights(const uint8_t *weights);

#endif
