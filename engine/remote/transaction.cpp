// Transactions and clean-up on the remote server: KV_TRANSACTION passes an
// action to the remote driver library of a client/server work area,
// KV_TPSCLEANUP asks a remote driver library to clean up on the server. The
// meaning of actions and of the clean-up text belongs to those libraries;
// the engine passes the caller's values unchanged.
#include <initializer_list>

#include "engine/driver/binding.h"
#include "engine/engine.h"

namespace {

constexpr uintptr_t kFirstValidHandle = 32;

using TransactionEntry = int16_t (*)(_WORKAREA_ *area, int16_t action);
using CleanupEntry = int16_t (*)(const char *text);

template <typename Fn>
Fn entry(uintptr_t library, const char *name) {
    return reinterpret_cast<Fn>(kvp_get_proc(library, name));
}

// The first remote driver library that loads, in type order; 0 when none.
uintptr_t loadAnyRemoteDriver() {
    for (uint16_t type : {KV_RDE_REMOTE_NTX, KV_RDE_REMOTE_CDX, KV_RDE_REMOTE_QIX}) {
        const uintptr_t library = kvp_load_library(driverFileName(type));
        if (library >= kFirstValidHandle) return library;
    }
    return 0;
}

}  // namespace

ENGINE_EXPORT int16_t KV_TRANSACTION(int16_t action) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return 0;
    const uint16_t type = task->area_table[task->current_area].rde_type;
    if (type == KV_RDE_REMOTE_NTX || type == KV_RDE_REMOTE_CDX) {
        const uintptr_t library = task->driver_handles[driverTypeIndex(type)];
        if (auto transaction = library ? entry<TransactionEntry>(library, "CSTransaction") : nullptr)
            return transaction(area, action) ? -1 : 0;
    }
    KVERROR(KVE_LOCAL_DRIVE, nullptr);
    return 0;
}

ENGINE_EXPORT int16_t KV_TPSCLEANUP(const char *text) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task || !KV_SERVERLOADED(text)) return 0;
    uintptr_t library = taskRemoteLibrary(task);
    const bool loadedHere = library == 0;
    if (loadedHere) library = loadAnyRemoteDriver();
    if (library == 0) return 0;
    if (auto load = entry<KV_LOADFUNCTABLE_FN>(library, "LoadFuncTable")) load(&engineServices);
    int16_t result = 0;
    if (auto cleanup = entry<CleanupEntry>(library, "TPSCleanup")) result = cleanup(text) ? -1 : 0;
    if (loadedHere) kvp_free_library(library);
    return result;
}
