// Index keys: how values become key bytes, how keys compare, and how keys
// are compressed into leaf entries.
//
// Key bytes by key type (every key of a tag has exactly the tag's key
// length):
//
//   key type          expression result      key bytes
//   0x0400 character  'C' and anything else  the characters (OEM when the
//                                            table translates)
//   0x0080 logical    'L'                    "T" (0x54) or "F" (0x46)
//   0x0008 numeric    'N', 'n'               NUMTOKEY of the double
//   0x0020 date       'd', 'D'               NUMTOKEY of the day number
//   0x0002            read as numeric        NUMTOKEY of the double
//
// NUMTOKEY: the 8 bytes of the IEEE double, most significant first; a value
// >= 0.0 (and -0.0, which gives the bytes of 0.0) gets its top bit set,
// any other value has all 64 bits inverted. Unsigned byte order of the
// results is numeric order.
//
// Fill character: space for tags whose key type has none of the bits 0x2A
// (character and logical), 0 for numeric and date tags.
// Trailing fill characters are not stored in leaf entries.
//
// Leaf entry (w = record number width of the page, 2 or 3; n = key length):
//
//   offset    size     contents
//   0         w        record number, little-endian
//   w         1        entry length L (all bytes of the entry), L >= w + 1
//   w+1       1        shared prefix d with the preceding key; only when
//                      L > w + 1 (L = w + 1: the key equals the preceding key)
//   w+2..L-1           key bytes d.. onwards, raw or run-length coded
//
// Coding: a run of 3 or more equal bytes (when at least 4 bytes remain) is
// 0xFF, run length, byte; a single 0xFF is 0xFF 0x01; other bytes stand for
// themselves. When the coded form would reach n - d bytes the n - d bytes
// from d are stored raw instead; a reader tells the raw form by
// d + (L - w) - n = 2. The preceding key of a leaf's first entry is the
// separator above the leaf in the branch (none for the first key of the
// order: d = 0).
//
// Comparison: character keys compare under the engine's collation
// (LMEMCMP); all others as unsigned bytes. KEYORDER captures the collation
// once as a byte rank table (or plain bytes), so that a bulk sort compares
// without a service call per pair and with exactly the same results.
#ifndef ORQ_DRIVER_INDEX_KEY_H
#define ORQ_DRIVER_INDEX_KEY_H

#include <cstdint>

#include "driver/driver.h"

enum : uint16_t {
    KEY_CHARACTER = 0x0400,
    KEY_LOGICAL = 0x0080,
    KEY_NUMERIC = 0x0008,
    KEY_DATE = 0x0020,
    KEY_NUMERIC2 = 0x0002
};

enum { KEY_MAX_LENGTH = 250, KEY_BUFFER_SPARE = 16 };

struct TAGREC;

// Fill character of a key type.
inline uint8_t KEYFILL(uint16_t keyType) { return (keyType & 0x2A) ? 0 : ' '; }
// Whether keys of the type are 8-byte numbers.
inline bool KEYISNUMBER(uint16_t keyType) { return (keyType & (KEY_NUMERIC | KEY_DATE | KEY_NUMERIC2)) != 0; }

void NUMTOKEY(double value, uint8_t *key);
double KEYTONUM(const uint8_t *key);

// Writes one leaf entry at `out`; returns its length L. `previous` null =
// no preceding key.
uint16_t KEYPACK(uint8_t *out, const uint8_t *previous, const uint8_t *key, uint16_t keyLength,
                 uint32_t recNo, uint8_t recWidth, uint8_t fill);
// `buffer` holds the preceding key; afterwards it holds the entry's key.
// Returns the entry length L and the record number in *recNo.
uint16_t KEYUNPACK(uint8_t *buffer, const uint8_t *entry, uint16_t keyLength, uint8_t recWidth,
                   uint8_t fill, uint32_t *recNo);

// Comparison of two keys of a tag through the engine (LMEMCMP for
// character keys under the current area's translate flag and the task's
// collation setting).
int KEYCOMPARE(const TAGREC *tag, const uint8_t *a, const uint8_t *b, uint16_t length);

// The collation captured for many comparisons (a build): plain bytes, a
// rank per byte, or the engine's call (German expansion).
struct KEYORDER {
    int16_t mode;          // 0 bytes, 1 ranked, 2 engine
    int16_t oem;
    int16_t german;
    uint8_t rank[256];
};
void KEYORDERINIT(KEYORDER *order, uint16_t keyType, int16_t translate, int16_t german);
int KEYORDERCOMPARE(const KEYORDER *order, const uint8_t *a, const uint8_t *b, uint16_t length);

// Key bytes of a value (seek values, scopes): see the table above; returns
// the number of bytes produced (0 for an unknown key type).
uint16_t KEYFROMVALUE(uint8_t *out, const void *value, uint16_t length, const TAGREC *tag, int16_t binary);
// The evaluated key expression result (EXPREVALKEY, type letter `type`) as
// key bytes of `keyType`, exactly `keyLength` bytes into `out` (character
// results cut or padded with the fill character, translated to OEM when
// `translate`). False when the result cannot be used.
bool KEYFROMRESULT(uint8_t *out, const uint8_t *result, uint8_t type, int16_t resultLength, uint16_t keyType,
                   uint16_t keyLength, int16_t translate);
// The key of the current record for `tag` into the tag's key buffer 3; null
// when evaluation fails.
uint8_t *KEYBUILD(_WORKAREA_ *wa, TAGREC *tag);

#endif
