// KV_CHECK: the consistency check of the current work area's files, an
// addition of this engine. It reaches the driver through the added method
// slot DBFCHECK, and only when the area's driver library says its method
// table holds that slot (GetFuncTableSize); any other driver answers that
// the call is not supported (6230).
#include "common/kvcheck.h"
#include "engine/driver/binding.h"
#include "engine/engine.h"

namespace {

// The number of method slots of the library serving `area`'s RDE type.
uint16_t methodSlots(KVTASK *task, const _WORKAREA_ *area) {
    const int number = task->current_area;
    if (!task->area_table || number < 1 || number > KV_MAX_WORKAREA) return KV_FROZEN_METHOD_SLOTS;
    const KVAREASLOT &slot = task->area_table[number];
    const int index = driverTypeIndex(slot.rde_type);
    if (slot.area != area || index < 0 || !task->driver_handles[index]) return KV_FROZEN_METHOD_SLOTS;
    auto size = reinterpret_cast<KV_GETFUNCTABLESIZE_FN>(
        kvp_get_proc(task->driver_handles[index], "GetFuncTableSize"));
    return size ? size() : static_cast<uint16_t>(KV_FROZEN_METHOD_SLOTS);
}

}  // namespace

ENGINE_EXPORT int32_t KV_CHECK(DBCHECKINFO *info) {
    EngineCall call;
    if (!kvp_is_writable(info, sizeof *info)) {
        KVERROR(KVE_ADDRESS, nullptr);
        return -1;
    }
    info->checked = 0;
    info->errors = info->warnings = 0;
    const uint16_t parts = info->parts;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return -1;
    // A part this engine does not know is as unsupported as a driver
    // without the slot.
    if ((parts & ~KV_CHECK_ALL) || methodSlots(task, area) <= KV_FROZEN_METHOD_SLOTS ||
        !area->methods->DBFCHECK) {
        KVERROR(KVE_UNSUPPORTED, "KV_CHECK");
        return -1;
    }
    if (!area->methods->DBFCHECK(area, info)) return -1;
    return info->errors;
}
