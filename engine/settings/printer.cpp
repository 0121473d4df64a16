// The default printer and the version text: calls that belong to no table.
//
// The default printer is the profile's [windows] device, "name,driver,port".
// The installed printers are the keys of [devices], each with the value
// "driver,port[,port...]"; every port gives one candidate device text.
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/settings/settings.h"

namespace {

enum {
    DEVICE_TEXT_MAX = 79,      // characters of a device entry
    CANDIDATE_MAX = 79,        // key, comma and value share 80 bytes
    KEY_LIST_SIZE = 300,
};

const char kVersion[] = "ORQ 3.00.05 16 bit";

bool sameIgnoringCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (kvp_ansi_upper_char(static_cast<uint8_t>(*a)) !=
            kvp_ansi_upper_char(static_cast<uint8_t>(*b)))
            return false;
    return *a == *b;
}

void readDefaultDevice(char *out) {
    kvp_get_profile_string("windows", "device", "", out, DEVICE_TEXT_MAX + 1);
    out[DEVICE_TEXT_MAX] = '\0';
}

// The installed printer `key` as device texts "key,driver,port", one per
// port; a value without a comma names no port and gives none.
bool matchInstalledPrinter(const char *key, const char *name, std::string *match) {
    size_t keyLength = std::strlen(key);
    if (keyLength + 1 >= CANDIDATE_MAX) return false;
    char value[CANDIDATE_MAX + 1] = {};
    int room = static_cast<int>(CANDIDATE_MAX - keyLength - 1) + 1;
    kvp_get_profile_string("devices", key, "", value, room);
    value[CANDIDATE_MAX] = '\0';

    const char *comma = std::strchr(value, ',');
    if (comma == nullptr) return false;
    std::string driver(value, static_cast<size_t>(comma - value));
    for (const char *port = comma + 1;;) {
        const char *end = std::strchr(port, ',');
        std::string candidate = std::string(key) + "," + driver + "," +
                                std::string(port, end != nullptr ? static_cast<size_t>(end - port)
                                                                 : std::strlen(port));
        if (sameIgnoringCase(candidate.c_str(), name)) {
            *match = candidate;
            return true;
        }
        if (end == nullptr) return false;
        port = end + 1;
    }
}

// Search [devices] for a candidate equal to `name`; the key list is read as
// the profile gives it, each key zero-terminated, the list ended by an empty
// key or the block's end.
bool findInstalledPrinter(const char *name, std::string *match) {
    char *keys = static_cast<char *>(kvp_block_alloc(KEY_LIST_SIZE));
    if (keys == nullptr) return false;
    int length = kvp_get_profile_string("devices", nullptr, "", keys, KEY_LIST_SIZE);
    if (length < 0) length = 0;
    if (length > KEY_LIST_SIZE - 1) length = KEY_LIST_SIZE - 1;
    keys[KEY_LIST_SIZE - 1] = '\0';
    bool found = false;
    for (char *key = keys; !found && key < keys + length && *key != '\0';
         key += std::strlen(key) + 1)
        found = matchInstalledPrinter(key, name, match);
    kvp_block_free(keys);
    return found;
}

}  // namespace

ENGINE_EXPORT int16_t KV_SETPRINTER(const char *printer) {
    EngineCall call;
    if (TASKPTR() == nullptr || printer == nullptr || !readableText(printer)) return 0;
    char current[DEVICE_TEXT_MAX + 1];
    readDefaultDevice(current);
    if (sameIgnoringCase(current, printer)) return -1;
    std::string match;
    if (!findInstalledPrinter(printer, &match)) return 0;
    // The default is made only when the profile could be written.
    return kvp_write_profile_string("windows", "device", match.c_str()) == 1 ? -1 : 0;
}

ENGINE_EXPORT char *KV_GETPRINTER(void) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return emptyText(nullptr);
    char device[DEVICE_TEXT_MAX + 1];
    readDefaultDevice(device);
    return returnText(task, device);
}

ENGINE_EXPORT char *KV_VERSION(void) {
    EngineCall call;
    return returnText(TASKPTR(), kVersion, sizeof kVersion - 1);
}
