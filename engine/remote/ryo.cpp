// The engine side of roll-your-own filters and keys: argument checks, the
// filter record of DBFORDERINFO codes 91 to 98, the results derived from it,
// and the move to the top after a call that changed the active query.
//
// The filters themselves (bitmaps, handles, saved files) are the driver's.
// Every field of the filter record that a call does not use is 0.
#include <cstring>

#include "engine/engine.h"

namespace {

enum : int16_t {
    kRyoCreate = KV_ORDER_RYO_CREATE,
    kRyoActivate = KV_ORDER_RYO_ACTIVATE,
    kRyoDestroy = KV_ORDER_RYO_DESTROY,
    kRyoCopy = KV_ORDER_RYO_COPY,
    kRyoSetBit = KV_ORDER_RYO_SETBIT,
    kRyoSave = KV_ORDER_RYO_SAVE,
    kRyoRestore = KV_ORDER_RYO_RESTORE,
    kRyoGetBit = KV_ORDER_RYO_GETBIT
};

constexpr int16_t kFirstOperation = 1;
constexpr int16_t kLastOperation = 7;

// One DBFORDERINFO call on the current area; false without an area (3200).
bool ryoCall(int16_t code, DBRYOFILTERINFO &info, uint16_t *result) {
    _WORKAREA_ *area = dispatchArea();
    if (!area) return false;
    *result = area->methods->DBFORDERINFO(area, code, &info);
    return true;
}

// The call's method result as a logical: -1 when done.
int16_t ryoDone(int16_t code, DBRYOFILTERINFO &info) {
    uint16_t result = 0;
    return ryoCall(code, info, &result) && result ? -1 : 0;
}

// A file name for codes 96 and 97 in a zero-filled buffer of KV_PATH_SIZE
// bytes. File names need no ANSI to OEM conversion here; a name that does
// not fit is refused with the call's file error, never cut. False when
// there is nothing to pass (no error for a null or empty name).
bool fileNameArgument(const char *name, char *buffer, uint16_t tooLongCode) {
    if (!name) return false;
    if (!readableText(name)) return false;
    const size_t length = std::strlen(name);
    if (length == 0) return false;
    if (length >= KV_PATH_SIZE) {
        KVERROR(tooLongCode, name);
        return false;
    }
    std::memcpy(buffer, name, length);
    return true;
}

// Key calls: the order named by `tag` (null: the controlling order).
bool tagArgument(const char *tag) { return !tag || readableText(tag); }

int16_t keyUpdate(_WORKAREA_ *area, const char *tag, int16_t add) {
    return area->methods->DBFORDERKEYUPDATE(area, tag, add) ? -1 : 0;
}

}  // namespace

ENGINE_EXPORT int16_t KV_RYOFILTERCREATE(void) {
    EngineCall call;
    DBRYOFILTERINFO info{};
    uint16_t result = 0;
    return ryoCall(kRyoCreate, info, &result) ? info.handle : 0;
}

ENGINE_EXPORT int16_t KV_RYOFILTERCOPY(void) {
    EngineCall call;
    DBRYOFILTERINFO info{};
    uint16_t result = 0;
    return ryoCall(kRyoCopy, info, &result) ? info.handle : 0;
}

ENGINE_EXPORT int16_t KV_RYOFILTERDESTROY(int16_t handle) {
    EngineCall call;
    DBRYOFILTERINFO info{};
    info.handle = handle;
    const int16_t done = ryoDone(kRyoDestroy, info);
    if (done && handle == 0) KV_GOTOP();
    return done;
}

ENGINE_EXPORT int16_t KV_RYOFILTERACTIVATE(int16_t handle, int16_t operation) {
    EngineCall call;
    if (!dispatchArea()) return 0;
    if (operation < kFirstOperation || operation > kLastOperation) {
        KVERROR(KVE_RYO_OPERATION, nullptr);
        return 0;
    }
    DBRYOFILTERINFO info{};
    info.handle = handle;
    info.operation = operation;
    const int16_t done = ryoDone(kRyoActivate, info);
    if (done) KV_GOTOP();
    return done;
}

ENGINE_EXPORT int16_t KV_RYOFILTERSETBIT(int16_t handle, uint32_t record, int16_t flag) {
    EngineCall call;
    DBRYOFILTERINFO info{};
    info.handle = handle;
    info.operation = flag;
    info.recordNumber = int32_t(record);
    return ryoDone(kRyoSetBit, info);
}

ENGINE_EXPORT int16_t KV_RYOFILTERGETBIT(int16_t handle, uint32_t record) {
    EngineCall call;
    DBRYOFILTERINFO info{};
    info.handle = handle;
    info.recordNumber = int32_t(record);
    uint16_t result = 0;
    return ryoCall(kRyoGetBit, info, &result) && info.operation == 1 ? -1 : 0;
}

ENGINE_EXPORT int16_t KV_RYOFILTERSAVE(int16_t handle, const char *fileName) {
    EngineCall call;
    if (!dispatchArea()) return 0;
    char name[KV_PATH_SIZE] = {};
    if (!fileNameArgument(fileName, name, KVE_FILE_CREATE)) return 0;
    DBRYOFILTERINFO info{};
    info.handle = handle;
    info.fileName = name;
    return ryoDone(kRyoSave, info);
}

ENGINE_EXPORT int16_t KV_RYOFILTERRESTORE(const char *fileName) {
    EngineCall call;
    if (!dispatchArea()) return 0;
    char name[KV_PATH_SIZE] = {};
    if (!fileNameArgument(fileName, name, KVE_FILE_OPEN)) return 0;
    DBRYOFILTERINFO info{};
    info.fileName = name;
    const int16_t done = ryoDone(kRyoRestore, info);
    if (done) KV_GOTOP();
    return done;
}

ENGINE_EXPORT int16_t KV_RYOKEYADD(const char *tag, const char *key) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    if (!key) {
        KVERROR(KVE_RYO_KEY, nullptr);
        return 0;
    }
    if (!readableText(key) || !tagArgument(tag)) return 0;
    auto *head = static_cast<KVAREAHEAD *>(area->driver_area);
    head->callerKey = key;
    const int16_t added = keyUpdate(area, tag, 1);
    // The caller's text is not ours to keep, whatever the driver did.
    head->callerKey = nullptr;
    return added;
}

ENGINE_EXPORT int16_t KV_RYOKEYDROP(const char *tag) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area || !tagArgument(tag)) return 0;
    return keyUpdate(area, tag, 0);
}
