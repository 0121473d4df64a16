// Binding a new work area to its driver library and releasing the library
// after the task's last area of that type closed.
#include "engine/driver/binding.h"

#include <cstring>
#include <initializer_list>

#include "engine/engine.h"

namespace {

struct DriverType {
    uint16_t rdeType;
    const char *fileName;
};

// In the order of the task record's handle array.
constexpr DriverType kDriverTypes[KV_DRIVER_TYPES] = {
    {KV_RDE_NTX, "QNTX3016.DLL"},        {KV_RDE_CDX, "QCDX3016.DLL"},
    {KV_RDE_QIX, "QQIX3016.DLL"},        {KV_RDE_REMOTE_NTX, "RNTX2016.DLL"},
    {KV_RDE_REMOTE_CDX, "RCDX2016.DLL"}, {KV_RDE_REMOTE_QIX, "RQIX2016.DLL"},
};

constexpr uintptr_t kFirstValidHandle = 32;
constexpr size_t kLocalAliasMax = 63;
constexpr size_t kRemoteAliasMax = 10;

bool aliasLengthValid(const char *alias, uint16_t rdeType) {
    if (!alias) return false;
    const size_t limit = isRemoteType(rdeType) ? kRemoteAliasMax : kLocalAliasMax;
    const size_t length = std::strlen(alias);
    return length >= 1 && length <= limit;
}

// Load the library and hand it the services table; a handle below 32 means
// failure (also when LoadFuncTable is missing).
uintptr_t loadDriver(uint16_t rdeType) {
    uintptr_t handle = kvp_load_library(driverFileName(rdeType));
    if (handle < kFirstValidHandle) return 0;
    auto load = reinterpret_cast<KV_LOADFUNCTABLE_FN>(kvp_get_proc(handle, "LoadFuncTable"));
    if (!load) {
        kvp_free_library(handle);
        return 0;
    }
    load(&engineServices);
    return handle;
}

void abandonArea(KVTASK *task, int number, uintptr_t &handle, uint16_t code) {
    handle = 0;
    KVERRORMSG(code);
    registryReleaseSlot(task, number);
}

void freeLibrary(uintptr_t &handle) {
    kvp_free_library(handle);
    handle = 0;
}

}  // namespace

int driverTypeIndex(uint16_t rdeType) {
    for (int i = 0; i < KV_DRIVER_TYPES; ++i)
        if (kDriverTypes[i].rdeType == rdeType) return i;
    return -1;
}

bool isRemoteType(uint16_t rdeType) {
    return rdeType >= KV_RDE_REMOTE_NTX && rdeType <= KV_RDE_REMOTE_QIX;
}

const char *driverFileName(uint16_t rdeType) {
    const int index = driverTypeIndex(rdeType);
    return index < 0 ? nullptr : kDriverTypes[index].fileName;
}

uintptr_t taskRemoteLibrary(const KVTASK *task) {
    for (uint16_t type : {KV_RDE_REMOTE_NTX, KV_RDE_REMOTE_CDX, KV_RDE_REMOTE_QIX})
        if (uintptr_t handle = task->driver_handles[driverTypeIndex(type)]) return handle;
    return 0;
}

int bindArea(const char *alias, uint16_t rdeType, const char *fileName) {
    if (driverTypeIndex(rdeType) < 0) {
        KVERROR(KVE_RDE_TYPE, nullptr);
        return 0;
    }
    if (alias && !readableText(alias)) return 0;  // 3150
    if (!aliasLengthValid(alias, rdeType)) {
        KVERROR(KVE_ALIAS_LENGTH, alias);
        return 0;
    }
    KVTASK *task = TASKPTR();
    if (!task) return 0;
    if (isRemoteType(rdeType) && !KV_SERVERLOADED(fileName))
        rdeType = static_cast<uint16_t>(rdeType - 10);
    const int number = registryTakeSlot(task, rdeType, alias);
    if (number == 0) return 0;

    uintptr_t &handle = task->driver_handles[driverTypeIndex(rdeType)];
    const bool loadedNow = handle == 0;
    if (loadedNow) handle = loadDriver(rdeType);
    if (handle < kFirstValidHandle) {
        abandonArea(task, number, handle, KVE_RDE_NOT_FOUND);
        return 0;
    }
    // A library that offers no method table (no entry, or a null table)
    // cannot serve the area: a load error, and the next binding loads anew.
    auto getTable = reinterpret_cast<KV_GETFUNCTABLE_FN>(kvp_get_proc(handle, "GetFuncTable"));
    DBFMETHODS *methods = getTable ? getTable() : nullptr;
    if (!methods) {
        if (loadedNow) {
            kvp_free_library(handle);
            abandonArea(task, number, handle, KVE_RDE_LOAD);
        } else {  // other areas of the task still use the library
            KVERRORMSG(KVE_RDE_LOAD);
            registryReleaseSlot(task, number);
        }
        return 0;
    }
    registryArea(task, number)->methods = methods;
    return number;
}

void releaseDriver(KVTASK *task, uint16_t rdeType) {
    const int index = driverTypeIndex(rdeType);
    if (index < 0) return;
    bool anyArea = false;
    if (task->area_table) {
        for (int n = 1; n <= KV_MAX_WORKAREA; ++n) {
            const KVAREASLOT &slot = task->area_table[n];
            if (!slot.area) continue;
            if (slot.rde_type == rdeType) return;
            anyArea = true;
        }
    }
    uintptr_t &handle = task->driver_handles[index];
    if (handle == 0) return;
    if (isRemoteType(rdeType) && !anyArea) {
        auto reset = reinterpret_cast<void (*)(void)>(kvp_get_proc(handle, "RESETCOMMLAYER"));
        if (reset) reset();
    }
    freeLibrary(handle);
}
