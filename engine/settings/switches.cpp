// The xBase switches, memo block size, lock and progress settings, and the
// two per-area flags (turbo read, translation) written into the driver work
// area. All of them act on the calling task's record only.
#include <algorithm>

#include "engine/engine.h"
#include "engine/settings/settings.h"
#include "engine/settings/settingsint.h"

namespace {

enum {
    MEMO_UNITS_MAX = 64,         // 64 units of 16 bytes: 1,024-byte blocks
    MEMO_UNIT = 16,
    HANDLES_MIN = 20,
    HANDLES_MAX = 255,           // the most a task could be granted
    LOCK_MODE_ON = 6,
    LOCK_MODE_OFF = 7,
    REMOTE_HANDLE_FIRST = 3,     // driver_handles[3..5]: RDE types 11, 12, 13
};

// 1 stays 1; otherwise size / 16 units (at least 1, at most 64) rounded up
// to a power of two, times 16.
uint16_t roundedMemoBlockSize(uint16_t size) {
    if (size == 1) return 1;
    unsigned units = std::clamp<unsigned>(size / MEMO_UNIT, 1, MEMO_UNITS_MAX);
    unsigned power = 1;
    while (power < units) power <<= 1;
    return static_cast<uint16_t>(power * MEMO_UNIT);
}

bool isRemoteType(uint16_t rdeType) {
    return rdeType == KV_RDE_REMOTE_NTX || rdeType == KV_RDE_REMOTE_CDX ||
           rdeType == KV_RDE_REMOTE_QIX;
}

// Tell the remote library of a remote area about its translation flag: the
// first loaded of the task's remote libraries, when it exports the entry.
void tellRemoteTranslate(KVTASK *task, _WORKAREA_ *area) {
    for (int i = REMOTE_HANDLE_FIRST; i < KV_DRIVER_TYPES; ++i) {
        uintptr_t library = task->driver_handles[i];
        if (library == 0) continue;
        using SetTranslate = void (*)(_WORKAREA_ *);
        auto entry = reinterpret_cast<SetTranslate>(kvp_get_proc(library, "SETTRANSLATE"));
        if (entry != nullptr) entry(area);
        return;
    }
}

// Refresh every open area for a changed deleted filter: DBFGOHOT drops the
// cached key positions and counts and the record's query bit; the area's
// `hot` and `headerDirty` flags are put back so that neither the record nor
// the table header is written because of it.
void refreshAreasForDeleted(KVTASK *task) {
    if (task->area_table == nullptr) return;
    int16_t saved = task->current_area;
    for (int number = 1; number <= KV_MAX_WORKAREA; ++number) {
        _WORKAREA_ *area = registryArea(task, number);
        if (area == nullptr || area->driver_area == nullptr || area->methods == nullptr ||
            area->methods->DBFGOHOT == nullptr)
            continue;
        task->current_area = static_cast<int16_t>(number);
        KVQIXHEAD *qix = settingsQixArea(task, number);
        const int16_t hot = qix != nullptr ? qix->hot : 0;
        const int16_t headerDirty = qix != nullptr ? qix->headerDirty : 0;
        area->methods->DBFGOHOT(area);
        if (qix != nullptr) {
            qix->hot = hot;
            qix->headerDirty = headerDirty;
        }
    }
    task->current_area = saved;
}

}  // namespace

ENGINE_EXPORT void KV_SETSOFTSEEK(int16_t flag) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task != nullptr) task->soft_seek = flag != 0 ? 1 : 0;
}

ENGINE_EXPORT void KV_SETEXACT(int16_t flag) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task != nullptr) task->exact = flag != 0 ? 1 : 0;
}

ENGINE_EXPORT void KV_SETDELETED(int16_t flag) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return;
    int16_t wanted = flag != 0 ? 1 : 0;
    if (wanted == task->deleted_filter) return;
    refreshAreasForDeleted(task);
    task->deleted_filter = wanted;
}

ENGINE_EXPORT void KV_SETMEMOBLOCKSIZE(uint16_t size) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return;
    if (size == 0) {
        KVERROR(KVE_MEMO_BLOCK_SIZE, nullptr);
        return;
    }
    task->memo_block_size = roundedMemoBlockSize(size);
}

ENGINE_EXPORT int16_t KV_SETLOCKTIMEOUT(int16_t seconds) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return 0;
    task->lock_timeout = std::max<int16_t>(seconds, 1);
    return task->lock_timeout;
}

ENGINE_EXPORT int16_t KV_SETLOCKMODE(int16_t mode) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return 0;
    task->lock_mode[1] = 1;
    if (mode == LOCK_MODE_ON || mode == LOCK_MODE_OFF) {
        task->lock_mode[0] = mode == LOCK_MODE_ON ? 1 : 0;
        return 0;
    }
    return static_cast<int16_t>(mode - LOCK_MODE_OFF);
}

ENGINE_EXPORT uint16_t KV_SETGAUGEHOOK(uint16_t window) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return 0;
    task->gauge_window = (window != 0 && kvp_is_window(window)) ? window : 0;
    return task->gauge_window;
}

// File descriptors are not a scarce per-task resource here: every request up
// to the most a task could ever be granted is met.
ENGINE_EXPORT int16_t KV_SETHANDLES(int16_t count) {
    EngineCall call;
    if (TASKPTR() == nullptr) return 0;
    return std::clamp<int16_t>(count, HANDLES_MIN, HANDLES_MAX);
}

ENGINE_EXPORT void KV_SETTURBOREAD(int16_t flag) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (area == nullptr) return;
    auto *head = static_cast<KVAREAHEAD *>(area->driver_area);
    if (head != nullptr) head->turboRead = flag;
}

ENGINE_EXPORT void KV_SETTRANSLATE(int16_t flag) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (area == nullptr) return;
    auto *head = static_cast<KVAREAHEAD *>(area->driver_area);
    if (head != nullptr) head->translate = flag;
    if (isRemoteType(settingsAreaType(task, area->number))) tellRemoteTranslate(task, area);
}
