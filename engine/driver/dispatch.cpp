// The common prologue and epilogue of the calls that act on the current work
// area, and the relation routing entries that let one driver move a child
// served by another.
#include "common/kvdataaware.h"
#include "engine/engine.h"

namespace {

// The relation record must be readable before a driver is handed it.
bool readableRelation(const _DBRELINFO_ *relation) {
    if (kvp_is_readable(relation, sizeof *relation)) return true;
    KVERROR(KVE_ADDRESS, nullptr);
    return false;
}

}  // namespace

_WORKAREA_ *dispatchArea(KVTASK **taskOut) {
    KVTASK *task = registryTask();
    if (taskOut) *taskOut = task;
    if (!task) return nullptr;
    _WORKAREA_ *area = registryCurrent(task);
    if (!area || !area->methods) {
        KVERROR(KVE_WORKAREA, nullptr);
        return nullptr;
    }
    return area;
}

void afterMove(_WORKAREA_ *area) {
    if (!area) return;
    if (area->children) area->methods->DBFSYNCCHILDREN(area);
    if (area->data_aware) KV_DTADATAMESSAGE(KV_DTA_POSITIONED);
}

#define RELATION_ROUTE(name, method)                                           \
    ENGINE_EXPORT uint16_t name(_DBRELINFO_ *relation) {                       \
        EngineCall call;                                                       \
        _WORKAREA_ *area = dispatchArea();                                     \
        if (!area || !readableRelation(relation)) return 0;                    \
        return area->methods->method(area, relation);                          \
    }

RELATION_ROUTE(RDECHILDSTART, DBFCHILDSTART)
RELATION_ROUTE(RDECHILDEND, DBFCHILDEND)
RELATION_ROUTE(RDECHILDSYNC, DBFCHILDSYNC)
RELATION_ROUTE(RDERELEVAL, DBFRELEVAL)
