// Thin wrappers over the registered host table; each tolerates missing
// entries so that a partial host degrades to the no-host behaviour.
#include "engine/host/host.h"

bool hostHasStrings() {
    const KVP_HOST *host = kvp_host();
    return host && (host->create_string || host->create_string2);
}

bool hostHasVariants() {
    const KVP_HOST *host = kvp_host();
    return host && host->variant_type && host->convert_variant && host->variant_value &&
           host->string_text;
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

const char *hostStringText(KVP_HSTR string, uint16_t *length) {
    const KVP_HOST *host = kvp_host();
    *length = 0;
    if (!host || !host->string_text || !string) return nullptr;
    const char *text = host->string_text(string, length);
    if (!text) *length = 0;
    return text;
}

void hostDestroyString(KVP_HSTR string) {
    const KVP_HOST *host = kvp_host();
    if (host && host->destroy_string && string) host->destroy_string(string);
}

void hostRaiseError(int32_t number, const char *message) {
    const KVP_HOST *host = kvp_host();
    if (!host || hostVersion() <= KV_HOST_VERSION_100) return;
    if (host->error_message) host->error_message(number, message);
    if (host->runtime_error) host->runtime_error(number);
}

int16_t hostVariantType(const void *variant) { return kvp_host()->variant_type(variant); }

bool hostConvertVariant(const void *variant, int16_t type, void *destination) {
    return kvp_host()->convert_variant(variant, type, destination) == 0;
}

bool hostVariantValue(const void *variant, void *destination) {
    return kvp_host()->variant_value(variant, destination) == 0;
}
