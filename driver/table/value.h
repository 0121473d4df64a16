// Field values: DBFGETVALUE and DBFPUTVALUE (declared in driver/methods.h)
// convert one field of the record buffer to and from a _VALUE_ of the kind
// asked for.
//
// Field storage in the record (the field's bytes at its offset):
//
//   type       stored as
//   C          text padded with spaces
//   N, F       number text right-aligned, '.' as the point, the field's
//              decimals behind it, leading spaces, '-' before the first digit
//   D          CCYYMMDD; all spaces = the empty date
//   L          one byte: 'T', 't', 'Y', 'y' true, anything else false;
//              written as 'T' or 'F'
//   M          a 10-byte memo reference (driver/memo)
//   V width 3  binary date: 24 bits big-endian = year * 512 + month * 32 + day
//   V width 4  32-bit little-endian integer; four spaces read as 0
//   V width 6+ variant: data area of width - 6 bytes, 4-byte memo block
//              number (little-endian), 16-bit little-endian tag at the end
//
// Variant tags (V of width 6 or more):
//
//   tag          kind       data
//   64001        date       the first 3 bytes: the binary date as for width 3
//   64002        integer    the first 4 bytes: a 32-bit integer
//   64003        logical    the first byte: 0 or 1
//   64004        number     10 bytes: digit count + 1, decimals, the double;
//                           inline from width 13, else in an 11-byte memo
//                           block (3, then the 10 bytes) named by the block
//                           number
//   0 to 64000   character  the tag is the text length; a text of at most
//                           width - 2 bytes lies in place (using the block
//                           number bytes too); a longer one keeps width - 6
//                           bytes inline and the rest in a memo block
//
// A V field of width 6 or more whose last 6 bytes are spaces reads as a
// character value of length width - 6; one of width 4 holding spaces reads
// as 0 (the buffer is set so on reading).
//
// Text kinds write into the caller's buffer: 1024 at most 1,023 bytes of a
// field and a zero (1,024 and a zero for a V text), 1056 the display date
// and a zero; a buffer of 1,025 bytes always suffices.
#ifndef ORQ_DRIVER_TABLE_VALUE_H
#define ORQ_DRIVER_TABLE_VALUE_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/workarea.h"

enum {
    VARIANT_TAG_DATE = 64001,
    VARIANT_TAG_INTEGER = 64002,
    VARIANT_TAG_LOGICAL = 64003,
    VARIANT_TAG_NUMBER = 64004,
    VARIANT_TAG_MAX_TEXT = 64000,
    VARIANT_TRAILER = 6,          // block number + tag
    VARIANT_NUMBER_SIZE = 10,     // digit count + 1, decimals, double
    VARIANT_NUMBER_INLINE = 13,   // narrowest V field holding it inline
    VARIANT_TEXT_MAX = 1024,      // longest variant text read
    VALUE_TEXT_MAX = 1023         // longest field text copied out
};

// Whether a V field's value lives partly in a memo block (a text longer than
// width - 2, or a number record in a field narrower than 13).
bool VARIANTUSESBLOCK(const KVFIELD *field, const uint8_t *record);

// The memo engine's part of field values. Null until the memo module
// installs it; memo kinds then report the method as unsupported (6230) and
// V overflow reads give the inline part only.
struct VALUEMEMOHOOKS {
    // M fields: kinds 0 (refines the description: picture, object, length),
    // 8 (block number), 3072, 4096 and 8193. 1 / 0.
    uint16_t (*memoGet)(_WORKAREA_ *wa, const KVFIELD *field, _VALUE_ *value);
    // M fields: kinds 3072, 4096, 8192 and 8193. 1 / 0.
    uint16_t (*memoPut)(_WORKAREA_ *wa, const KVFIELD *field, _VALUE_ *value);
    // V overflow: read up to `length` bytes of the memo block whose number
    // stands in `blockBytes` (deciphered and translated when `asText`).
    uint32_t (*overflowRead)(_WORKAREA_ *wa, const uint8_t *blockBytes, char *out,
                             uint32_t length, bool asText);
    // V overflow: store `length` bytes in a memo block and put its number in
    // `blockBytes` (reusing the run of the field's current value); length 0
    // gives that run back. 1, or 0 after 3900 with nothing changed.
    uint16_t (*overflowWrite)(_WORKAREA_ *wa, uint8_t *blockBytes, const char *data,
                              uint32_t length, bool asText);
};
extern VALUEMEMOHOOKS valueMemoHooks;

#endif
