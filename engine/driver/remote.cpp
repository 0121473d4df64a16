// The remote-server probe (KV_SERVERLOADED) and the library exit (WEP).
//
// The communication library "RSVCOMM.DLL" is loaded once for all tasks by the
// first probe that finds it and unloaded at library exit or as soon as a
// probe finds no remote driver file.
#include <initializer_list>
#include <vector>

#include "engine/driver/binding.h"
#include "engine/engine.h"

namespace {

constexpr uintptr_t kFirstValidHandle = 32;
constexpr const char *kCommLibrary = "RSVCOMM.DLL";

uintptr_t commLibrary = 0;

template <typename Fn>
Fn entry(uintptr_t library, const char *name) {
    return reinterpret_cast<Fn>(kvp_get_proc(library, name));
}

void unloadCommLibrary() {
    if (auto reset = entry<void (*)(void)>(commLibrary, "RESETCOMMLAYER")) reset();
    kvp_free_library(commLibrary);
    commLibrary = 0;
}

// Whether the remote driver library answers that the file's server is there.
bool askServer(uintptr_t library, const char *fileName) {
    auto isLoaded = entry<KV_ISSERVERLOADED_FN>(library, "IsServerLoaded");
    return isLoaded && isLoaded(fileName) == 0;
}

std::vector<const char *> remoteDriverFiles() {
    std::vector<const char *> found;
    for (uint16_t type : {KV_RDE_REMOTE_NTX, KV_RDE_REMOTE_CDX, KV_RDE_REMOTE_QIX})
        if (kvp_library_exists(driverFileName(type))) found.push_back(driverFileName(type));
    return found;
}

bool commLibraryReady() {
    if (!kvp_library_exists(kCommLibrary)) return false;
    if (commLibrary == 0) {
        const uintptr_t handle = kvp_load_library(kCommLibrary);
        if (handle < kFirstValidHandle) return false;
        commLibrary = handle;
    }
    auto init = entry<int16_t (*)(void)>(commLibrary, "RVCOMMINIT");
    return !init || init() == 0;
}

}  // namespace

ENGINE_EXPORT int16_t KV_SERVERLOADED(const char *fileName) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task || (fileName && !readableText(fileName)) || !commLibraryReady()) return 0;
    const std::vector<const char *> files = remoteDriverFiles();
    if (files.empty()) {
        unloadCommLibrary();
        return 0;
    }
    if (uintptr_t loaded = taskRemoteLibrary(task)) return askServer(loaded, fileName) ? -1 : 0;
    for (const char *file : files) {
        const uintptr_t library = kvp_load_library(file);
        if (library < kFirstValidHandle) continue;
        const bool available = askServer(library, fileName);
        kvp_free_library(library);
        return available ? -1 : 0;
    }
    return 0;
}

ENGINE_EXPORT int16_t WEP(int16_t) {
    EngineCall call;
    if (commLibrary != 0) {
        if (auto uninit = entry<void (*)(void)>(commLibrary, "RVCOMMUNINIT")) uninit();
        kvp_free_library(commLibrary);
        commLibrary = 0;
    }
    return 1;
}
