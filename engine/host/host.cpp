// Thin wrappers over the registered host table; each tolerates missing
// entries so that a partial host degrades to the no-host behaviour.
#include "engine/host/host.h"

bool hostHasStrings() {
    const KVP_HOST *host = kvp_host();
    return host && (host->create_string || host->create_string2);
}

uint16_t hostVersion() {
    const KVP_HOST *host = kvp_host();
    return host && host->version ? host->version() : 0;
}

KVP_HSTR hostCreateString(const char *text, uint16_t length) {
    const KVP_HOST *host = kvp_host();
    if (!host) return 0;
    auto create = host->create_string;
    if (host->create_string2 && (hostVersion() > KV_HOST_VERSION_100 || !create))
        create = host->create_string2;
    return create ? create(text, length) : 0;
}

void hostRaiseError(int32_t number, const char *message) {
    const KVP_HOST *host = kvp_host();
    if (!host || hostVersion() <= KV_HOST_VERSION_100) return;
    if (host->error_message) host->error_message(number, message);
    if (host->runtime_error) host->runtime_error(number);
}
