// Opening, creating and closing tables: the work-area bookkeeping around the
// driver's DBFOPEN, DBFNEW .. DBFCREATE and DBFCLOSE, and the four facts the
// engine asks of an open table.
//
// A failed open or create leaves the task as it was: no slot, no extra
// library reference, no task buffers when it was the only area, the same
// current area. The driver may already have freed the _WORKAREA_ and cleared
// its slot (error-trap mode, DBFRELEASE); the release here then only drops
// the library and the task buffers.
//
// Creation is a three-call sequence with one pending work-area number for
// the whole library (not per task): KV_CREATENEW sets it, KV_CREATEEXEC
// consumes it, a failed KV_CREATEFIELD clears it.
#include <cstring>

#include "engine/engine.h"
#include "engine/host/host.h"

namespace {

enum { kOpenShared = 0, kOpenReadOnly = 1, kOpenExclusive = 2 };
constexpr size_t kTextSize = 512;

int pendingCreation = 0;

uint16_t slotType(const KVTASK *task, int number) {
    return task->area_table ? task->area_table[number].rde_type : 0;
}

// Undo a binding whose open or create failed.
void releaseFailedArea(KVTASK *task, int number, uint16_t rdeType, int16_t savedCurrent) {
    registryReleaseSlot(task, number);
    releaseDriver(task, rdeType);
    task->current_area = registryArea(task, savedCurrent) ? savedCurrent : 0;
}

// After a driver method that may have freed the area itself (DBFRELEASE):
// drop the library and task buffers when it did.
void releaseIfFreed(KVTASK *task, int number, uint16_t rdeType) {
    if (registryArea(task, number)) return;
    registryReleaseSlot(task, number);
    releaseDriver(task, rdeType);
}

bool nonEmptyText(const char *text) {
    if (!readableText(text)) return false;
    if (*text) return true;
    KVERROR(KVE_ADDRESS, nullptr);
    return false;
}

uint16_t fieldTypeCode(char letter) {
    switch (letter) {
    case 'C': return KV_VT_CHAR;
    case 'D': return KV_VT_DATE;
    case 'F':
    case 'N': return KV_VT_NUMERIC;
    case 'L': return KV_VT_LOGICAL;
    case 'M': return KV_VT_MEMO;
    default: return 0;
    }
}

// Upper-case a caller's text in place when it may be written, and always in
// `copy` (KV_PATH_SIZE bytes), which the driver then reads.
void upperInPlace(char *text, char *copy) {
    std::strncpy(copy, text, KV_PATH_SIZE - 1);
    copy[KV_PATH_SIZE - 1] = '\0';
    kvp_ansi_upper(copy);
    const size_t length = std::strlen(text);
    if (length < KV_PATH_SIZE && kvp_is_writable(text, length + 1)) std::memcpy(text, copy, length);
}

// Free a singly linked list of engine blocks whose link is `Node::*link`.
template <typename Node, typename Link>
void freeList(Node *node, Link Node::*link) {
    while (node) {
        Node *next = static_cast<Node *>(node->*link);
        KV_MEMDEALLOC(node);
        node = next;
    }
}

void freeFilterAliases(_WORKAREA_ *area) {
    freeList(area->filter_aliases, &_FILTERALIAS_::link);
    area->filter_aliases = nullptr;
}

void closeCurrent(KVTASK *task) {
    _WORKAREA_ *area = registryCurrent(task);
    if (!area) return;
    const int number = task->current_area;
    area->methods->DBFCLOSE(area);
    dataAwareClose(area);
    freeFilterAliases(area);
    const uint16_t rdeType = slotType(task, number);
    task->current_area = 0;
    registryReleaseSlot(task, number);
    releaseDriver(task, rdeType);
    registrySelectHighest(task);
}

// The current area for an information call; KVERRORMSG(3200) when none.
_WORKAREA_ *infoArea(KVTASK *task) {
    _WORKAREA_ *area = task ? registryCurrent(task) : nullptr;
    if (!area || !area->methods) KVERRORMSG(KVE_WORKAREA);
    return area && area->methods ? area : nullptr;
}

char *infoText(int16_t code) {
    KVTASK *task = TASKPTR();
    if (!task) return nullptr;
    _WORKAREA_ *area = infoArea(task);
    if (!area) return emptyText(task);
    char buffer[kTextSize] = {};
    _VALUE_ value{};
    value.type = KV_VT_CHAR;
    value.value.text = buffer;
    area->methods->DBFINFO(area, code, &value);
    buffer[kTextSize - 1] = '\0';
    return returnText(task, buffer);
}

// A freshly bound work area with the open record for DBFOPEN or DBFNEW, and
// what a failed open or create needs to release it again.
struct BoundArea {
    int number = 0;
    _WORKAREA_ *area = nullptr;
    uint16_t boundType = 0;
    int16_t savedCurrent = 0;
    DBOPENINFO info{};
};

bool bindTableArea(KVTASK *task, const char *fileName, const char *alias, uint16_t rdeType,
                   BoundArea &bound) {
    bound.savedCurrent = task->current_area;
    bound.number = bindArea(alias, rdeType, fileName);
    if (bound.number == 0) return false;
    bound.area = registryArea(task, bound.number);
    bound.boundType = slotType(task, bound.number);
    bound.info.area = static_cast<uint16_t>(bound.number);
    bound.info.fileName = fileName;
    bound.info.alias = alias;
    return true;
}

void releaseBound(KVTASK *task, const BoundArea &bound) {
    releaseFailedArea(task, bound.number, bound.boundType, bound.savedCurrent);
}

}  // namespace

ENGINE_EXPORT int16_t KV_USE(const char *fileName, const char *alias, int16_t mode, uint16_t rdeType) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return 0;
    if (mode < kOpenShared || mode > kOpenExclusive) {
        KVERROR(KVE_OPEN_MODE, nullptr);
        return 0;
    }
    if (!readableText(fileName)) return 0;
    BoundArea bound;
    if (!bindTableArea(task, fileName, alias, rdeType, bound)) return 0;
    bound.info.shared = mode == kOpenExclusive ? 0 : 1;
    bound.info.readOnly = mode == kOpenReadOnly ? 1 : 0;
    bound.area->methods->DBFOPEN(bound.area, &bound.info);
    if (bound.info.area == 0) {
        releaseBound(task, bound);
        return 0;
    }
    KV_SETTRANSLATE(0);
    if (_WORKAREA_ *current = registryCurrent(task)) {
        current->methods->DBFGOTOP(current);
        afterMove(current);
    }
    return static_cast<int16_t>(bound.number);
}

ENGINE_EXPORT int16_t KV_CREATENEW(const char *fileName, const char *alias, uint16_t rdeType, int16_t fields) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return 0;
    if (fields <= 0) {
        KVERROR(KVE_FIELD_EXTENT_UNDEFINED, nullptr);
        return 0;
    }
    if (!nonEmptyText(alias) || !nonEmptyText(fileName)) return 0;
    BoundArea bound;
    if (!bindTableArea(task, fileName, alias, rdeType, bound)) return 0;
    bound.area->methods->DBFNEW(bound.area, &bound.info);
    if (bound.info.area != 0) {
        _WORKAREA_ *current = registryCurrent(task);
        if (current && current->methods->DBFSETFIELDEXTENT(current, fields)) {
            pendingCreation = bound.number;
            return static_cast<int16_t>(bound.number);
        }
    }
    releaseBound(task, bound);
    KVERROR(KVE_DB_CREATE, fileName);
    return 0;
}

ENGINE_EXPORT void KV_CREATEFIELD(char *name, char *type, int16_t width, int16_t decimals) {
    EngineCall call;
    if (!nonEmptyText(name) || !nonEmptyText(type)) return;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return;
    char upperName[KV_PATH_SIZE], upperType[KV_PATH_SIZE];
    upperInPlace(name, upperName);
    upperInPlace(type, upperType);
    DBFIELDINFO info{};
    info.name = upperName;
    info.type = fieldTypeCode(upperType[0]);
    info.letter = info.type == 0 ? static_cast<uint8_t>(upperType[0]) : 0;
    info.width = static_cast<uint16_t>(width);
    info.decimals = static_cast<uint16_t>(decimals);
    if (area->methods->DBFADDFIELD(area, &info) != 1) return;
    const int number = task->current_area;
    const uint16_t rdeType = slotType(task, number);
    area->methods->DBFRELEASE(area);
    pendingCreation = 0;
    releaseIfFreed(task, number, rdeType);
}

ENGINE_EXPORT int16_t KV_CREATEEXEC(void) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return 0;
    const int number = pendingCreation;
    pendingCreation = 0;
    _WORKAREA_ *area = number ? registryArea(task, number) : nullptr;
    if (!area || !area->methods) {
        KVERROR(KVE_WORKAREA, nullptr);
        return 0;
    }
    task->current_area = static_cast<int16_t>(number);
    const uint16_t rdeType = slotType(task, number);
    if (area->methods->DBFCREATE(area)) return -1;
    releaseIfFreed(task, number, rdeType);
    return 0;
}

ENGINE_EXPORT void KV_CLOSE(void) {
    EngineCall call;
    if (KVTASK *task = TASKPTR()) closeCurrent(task);
}

ENGINE_EXPORT void KV_CLOSEALL(void) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return;
    for (int n = 1; n <= KV_MAX_WORKAREA && task->area_table; ++n) {
        if (!registryArea(task, n)) continue;
        task->current_area = static_cast<int16_t>(n);
        closeCurrent(task);
    }
    task->current_area = 0;
}

ENGINE_EXPORT char *KV_BASENAME(void) {
    EngineCall call;
    return infoText(KV_INFO_BASENAME);
}

ENGINE_EXPORT char *KV_BASEDATE(void) {
    EngineCall call;
    return infoText(KV_INFO_DATE);
}

ENGINE_EXPORT int32_t KV_RECSIZE(void) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    _WORKAREA_ *area = infoArea(task);
    if (!area) return 0;
    _VALUE_ value{};
    value.type = KV_VT_INT32;
    area->methods->DBFINFO(area, KV_INFO_RECSIZE, &value);
    return value.value.i32;
}

ENGINE_EXPORT int16_t KV_ISENCRYPTED(int16_t selector) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    _WORKAREA_ *area = infoArea(task);
    if (!area) return 0;
    _VALUE_ value{};
    value.value.i16 = selector;
    area->methods->DBFINFO(area, KV_INFO_ENCRYPTED, &value);
    return value.value.logical ? -1 : 0;
}
