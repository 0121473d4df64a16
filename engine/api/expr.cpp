// The expression calls: evaluate an expression text against the current
// record of the current work area. The driver compiles the text into the
// area's value record (DBFCOMPILE), evaluates the block (DBFEVALBLOCK), and
// the engine frees the block whatever the outcome. Each call reads the
// result only in the form it returns: a result of another kind gives the
// call's empty result rather than its bytes read as text, double or flag.
#include <cstring>

#include "engine/engine.h"

namespace {

// The area whose value record holds the result, or null after a failure
// (reported by the dispatcher or the driver).
_WORKAREA_ *evaluate(const char *expression, KVTASK **task) {
    _WORKAREA_ *area = dispatchArea(task);
    if (area == nullptr || !readableText(expression)) return nullptr;
    if (!area->methods->DBFCOMPILE(area, expression)) return nullptr;
    _VALUE_ compiled{};
    compiled.value.ptr = area->value->value.ptr;
    uint16_t ok = area->methods->DBFEVALBLOCK(area, &compiled);
    KV_MEMDEALLOC(compiled.value.ptr);
    return ok ? area : nullptr;
}

}  // namespace

ENGINE_EXPORT char *KV_EVALSTRING(const char *expression) {
    EngineCall call;
    sharedTextBuffer()[0] = 0;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = evaluate(expression, &task);
    if (area == nullptr || area->value->value.text == nullptr || area->value->type != KV_VT_CHAR)
        return emptyText(task ? task : TASKPTR());
    return returnText(task, area->value->value.text, area->value->width);
}

ENGINE_EXPORT int16_t KV_EVALLOGICAL(const char *expression) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = evaluate(expression, &task);
    if (area == nullptr || area->value->value.ptr == nullptr || area->value->type != KV_VT_LOGICAL)
        return 0;
    int16_t truth;
    std::memcpy(&truth, area->value->value.ptr, sizeof truth);
    return truth != 0 ? -1 : 0;
}

ENGINE_EXPORT double KV_EVALNUMERIC(const char *expression) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = evaluate(expression, &task);
    if (area == nullptr || area->value->value.ptr == nullptr || area->value->type != KV_VT_DOUBLE)
        return 0.0;
    double number;
    std::memcpy(&number, area->value->value.ptr, sizeof number);
    return number;
}

ENGINE_EXPORT int16_t KV_EVALTEST(const char *expression) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = evaluate(expression, &task);
    if (area == nullptr) return 0;
    switch (area->value->type) {
    case KV_VT_CHAR: return 1;
    case KV_VT_DOUBLE: return 2;
    case KV_VT_LOGICAL: return 3;
    default: return 0;
    }
}
