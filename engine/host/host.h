// The Visual Basic host services the engine uses: host strings for text
// results under string type 0 and the error services for trapped errors.
// The host registers its table with the platform layer (kvp_register_host);
// without one, none of these services exist and callers fall back to engine
// buffers and recorded errors.
#ifndef ORQ_ENGINE_HOST_HOST_H
#define ORQ_ENGINE_HOST_HOST_H

#include <cstdint>

#include "include/kvplatform.h"

enum { KV_HOST_VERSION_100 = 0x0100 };

// True while a host with string services is registered.
bool hostHasStrings();
// The host's version (major * 256 + minor), 0 without a host.
uint16_t hostVersion();
// A host string holding exactly `length` bytes of `text` (the second form
// when the host is newer than 1.00); 0 when the host made none.
KVP_HSTR hostCreateString(const char *text, uint16_t length);
// Hand a trapped error to the host: its text for `number`, then the raise.
void hostRaiseError(int32_t number, const char *message);

#endif
