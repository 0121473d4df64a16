// The data-aware protocol: registering windows for a field, the notices sent
// as the record moves, the request for pending edits and the removal of a
// registration. The node layout and the notice numbers are in
// common/kvdataaware.h.
//
// Every notice goes through one filter (sendFiltered) that applies the state
// words of the area it concerns. A window procedure runs inside the engine
// call and may call the engine again; a delivery to all windows therefore
// re-checks, after each send, that the area is still open (else it stops)
// and goes on from a node that is still registered, so a procedure that
// closes the table or removes a registration never leaves the engine
// walking freed nodes.
#include "common/kvdataaware.h"
#include "engine/engine.h"
#include "engine/host/host.h"

namespace {

KVDTANODE *headOf(const _WORKAREA_ *area) { return static_cast<KVDTANODE *>(area->data_aware); }

bool isPositionNotice(uint16_t message) {
    return message == KV_DTA_POSITIONED || message == KV_DTA_AT_BOF || message == KV_DTA_AT_EOF;
}

// Send unless the state words of `area` (null: no area) suppress it.
void sendFiltered(const _WORKAREA_ *area, uint16_t window, uint16_t message, uint16_t wParam,
                  intptr_t lParam = 0) {
    if (area) {
        if (area->data_aware_state[KV_DTA_ALL_OFF]) return;
        if (area->data_aware_state[KV_DTA_POSITION_OFF] && isPositionNotice(message)) return;
    }
    kvp_send_message(window, message, wParam, lParam);
}

bool listed(const _WORKAREA_ *area, const KVDTANODE *wanted) {
    for (const KVDTANODE *node = headOf(area); node; node = node->next)
        if (node == wanted) return true;
    return false;
}

// Whether `area` is still the open area it was when a delivery began.
bool stillOpen(KVTASK *task, int number, const _WORKAREA_ *area) {
    return registryArea(task, number) == area;
}

// `message` to every registered window of the area in list order; 1131
// carries the node's address.
void deliverToAll(KVTASK *task, _WORKAREA_ *area, uint16_t message) {
    const int number = area->number;
    for (KVDTANODE *node = headOf(area); node;) {
        KVDTANODE *following = node->next;
        const intptr_t lParam = message == KV_DTA_REQUEST ? reinterpret_cast<intptr_t>(node) : 0;
        sendFiltered(area, node->window, message, 0, lParam);
        if (!stillOpen(task, number, area)) return;
        if (listed(area, node)) node = node->next;
        else if (following && listed(area, following)) node = following;
        else return;
    }
}

// The notice that tells a window where the current area stands.
uint16_t positionNotice() {
    if (KV_RECCOUNT() <= 0) return KV_DTA_EMPTY;
    if (KV_EOF()) return KV_DTA_AT_EOF;
    if (KV_BOF()) return KV_DTA_AT_BOF;
    return KV_DTA_POSITIONED;
}

KVDTANODE *nodeOfWindow(const _WORKAREA_ *area, uint16_t window) {
    for (KVDTANODE *node = headOf(area); node; node = node->next)
        if (node->window == window) return node;
    return nullptr;
}

void append(_WORKAREA_ *area, KVDTANODE *added) {
    KVDTANODE *last = headOf(area);
    while (last && last->next) last = last->next;
    added->previous = last;
    if (last) last->next = added;
    else area->data_aware = added;
}

void unlink(_WORKAREA_ *area, KVDTANODE *node) {
    if (node->previous) node->previous->next = node->next;
    else area->data_aware = node->next;
    if (node->next) node->next->previous = node->previous;
}

void clearState(_WORKAREA_ *area) {
    for (int16_t &word : area->data_aware_state) word = 0;
}

// Register on the area now current (the one holding the field) and tell the
// window its state.
void registerOn(_WORKAREA_ *area, uint16_t window, int16_t control) {
    KVFIELD *field = static_cast<KVFIELD *>(area->current_field);
    KVDTANODE *node = nodeOfWindow(area, window);
    if (node) {
        node->control = control;
        node->field = field;
    } else {
        node = static_cast<KVDTANODE *>(KV_MEMALLOC(sizeof(KVDTANODE)));
        if (!node) {
            sendFiltered(area, window, KV_DTA_FAILED, KV_DTA_FAILED_NO_MEMORY);
            return;
        }
        node->window = window;
        node->control = control;
        node->field = field;
        append(area, node);
    }
    if (KV_RECCOUNT() > 0) {
        if (KV_EOF()) sendFiltered(area, window, KV_DTA_AT_EOF, 0);
        if (KV_BOF()) sendFiltered(area, window, KV_DTA_AT_BOF, 0);
    } else {
        sendFiltered(area, window, KV_DTA_EMPTY, 0);
    }
    sendFiltered(area, window, KV_DTA_POSITIONED, 0);
}

}  // namespace

void dataAwareClose(_WORKAREA_ *area) {
    if (!area->data_aware) return;
    KV_DTADATAMESSAGE(KV_DTA_CLOSING);
    for (KVDTANODE *node = headOf(area); node;) {
        KVDTANODE *next = node->next;
        hostDestroyString(node->pending);
        KV_MEMDEALLOC(node);
        node = next;
    }
    area->data_aware = nullptr;
}

ENGINE_EXPORT void KV_DTASENDMESSAGE(uint16_t window, uint16_t message, uint16_t wParam) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    sendFiltered(task ? registryCurrent(task) : nullptr, window, message, wParam);
}

ENGINE_EXPORT void KV_DTAREGISTER(uint16_t window, const char *fieldName, int16_t control) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return;
    _WORKAREA_ *current = registryCurrent(task);
    if (!current) {
        sendFiltered(nullptr, window, KV_DTA_FAILED, KV_DTA_FAILED_NO_AREA);
        return;
    }
    const int16_t entryArea = task->current_area;
    current->current_field = nullptr;
    KVFIELDLOOKUP lookup{};
    lookup.task = task;
    lookup.name = fieldName;
    if (!readableText(fieldName) || !GETFIELDINDEX(&lookup)) {
        sendFiltered(current, window, KV_DTA_FAILED, KV_DTA_FAILED_NO_FIELD);
        return;
    }
    if (_WORKAREA_ *holder = registryCurrent(task)) registerOn(holder, window, control);
    if (registryArea(task, entryArea)) task->current_area = entryArea;
}

ENGINE_EXPORT void KV_DTADATAMESSAGE(uint16_t message) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    _WORKAREA_ *area = task ? registryCurrent(task) : nullptr;
    if (!area || area->data_aware_state[KV_DTA_ALL_OFF] || !area->data_aware) return;
    const uint16_t notice = message == KV_DTA_POSITIONED ? positionNotice() : uint16_t(KV_DTA_CLOSING);
    deliverToAll(task, area, notice);
}

ENGINE_EXPORT int16_t KV_DTAREQUEST(void) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    _WORKAREA_ *area = task ? registryCurrent(task) : nullptr;
    if (!area || area->data_aware_state[KV_DTA_ALL_OFF] || !area->data_aware) return 0;
    const int number = area->number;
    deliverToAll(task, area, KV_DTA_REQUEST);
    if (!stillOpen(task, number, area)) return 0;
    for (const KVDTANODE *node = headOf(area); node; node = node->next)
        if (node->pending) return 1;
    return 0;
}

ENGINE_EXPORT void KV_DTAKILL(uint16_t window) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return;
    const int number = area->number;
    area->methods->DBFFLUSH(area);
    if (!stillOpen(task, number, area)) return;
    if (KVDTANODE *node = nodeOfWindow(area, window)) {
        unlink(area, node);
        // A pending edit the flush did not store goes with its node.
        hostDestroyString(node->pending);
        KV_MEMDEALLOC(node);
    }
    if (!area->data_aware) clearState(area);
}
