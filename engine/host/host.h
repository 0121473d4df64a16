// The Visual Basic host services the engine uses: host strings for text
// results under string type 0, the error services for trapped errors, the
// string and variant services of KV_GETVARIANT and KV_PUTVARIANT. The host
// registers its table with the platform layer (kvp_register_host); without
// one, none of these services exist and callers fall back to engine buffers
// and recorded errors.
//
// Variant services answer 0 when they have done what was asked: a type
// conversion (wanted type 2 gives an int16_t, 5 a double, 8 a new host
// string handle in the destination) or a read of the variant's own value.
#ifndef ORQ_ENGINE_HOST_HOST_H
#define ORQ_ENGINE_HOST_HOST_H

#include <cstdint>

#include "common/kvtask.h"
#include "include/kvplatform.h"

enum { KV_HOST_VERSION_100 = 0x0100 };

// Host variant types.
enum {
    KV_VARIANT_EMPTY = 0,
    KV_VARIANT_NULL = 1,
    KV_VARIANT_INTEGER = 2,
    KV_VARIANT_DOUBLE = 5,
    KV_VARIANT_DATE = 7,
    KV_VARIANT_STRING = 8
};

// True while a host with string services is registered.
bool hostHasStrings();
// True while a host with the variant services is registered.
bool hostHasVariants();
// The host's version (major * 256 + minor), 0 without a host.
uint16_t hostVersion();
// A host string holding exactly `length` bytes of `text` (the second form
// when the host is newer than 1.00); 0 when the host made none.
KVP_HSTR hostCreateString(const char *text, uint16_t length);
// The bytes of a host string and their count; null without the service.
const char *hostStringText(KVP_HSTR string, uint16_t *length);
void hostDestroyString(KVP_HSTR string);
// Hand a trapped error to the host: its text for `number`, then the raise.
void hostRaiseError(int32_t number, const char *message);
// Variant services (hostHasVariants() must hold). Conversions and reads
// return false when the host could not do them.
int16_t hostVariantType(const void *variant);
bool hostConvertVariant(const void *variant, int16_t type, void *destination);
bool hostVariantValue(const void *variant, void *destination);

// ---- Data-aware windows (dataaware.cpp). ----
// Closing the table of the current area: notice 1127 to every registered
// window, then the registration list is freed.
void dataAwareClose(_WORKAREA_ *area);

#endif
