// Filters, queries, locate and relations of the current work area: thin
// layers that build the parameter record, call the driver and keep relation
// children and data-aware windows in step afterwards.
#include <cstring>

#include "common/kvdataaware.h"
#include "engine/engine.h"

namespace {

// Null is tested first, so the byte is read only through a non-null pointer. Callers treat both
// cases as a request to clear.
bool empty(const char *text) { return text == nullptr || text[0] == 0; }

// Unlike the children, which hang on the area, the message carries no area, so it is sent only
// when this area is flagged data_aware.
void notifyPosition(_WORKAREA_ *area) {
    if (area->data_aware) KV_DTADATAMESSAGE(KV_DTA_POSITIONED);
}

// `count` travels both ways: it carries the mode into the driver (0 from KV_QUERYRECCOUNT, 1 from
// KV_COUNT) and the count back out. A negative answer is reported as 0.
int32_t queryCount(int32_t mode) {
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    int32_t count = mode;
    area->methods->DBFQUERYCOUNT(area, &count);
    return count < 0 ? 0 : count;
}

}  // namespace

ENGINE_EXPORT void KV_SETFILTER(const char *expression) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    if (empty(expression)) {
        area->methods->DBFCLEARFILTER(area);
        return;
    }
    if (!readableText(expression)) return;
    // Both value records and `info` live in this stack frame, so the pointers handed to the driver
    // are good only until the call returns.
    _VALUE_ text{};
    text.type = KV_VT_CHAR;
    text.value.text = const_cast<char *>(expression);
    _VALUE_ compiled{};
    DBFILTERINFO info{&compiled, &text};
    area->methods->DBFSETFILTER(area, &info);
}

ENGINE_EXPORT char *KV_DBFILTER(void) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    char *buffer = sharedTextBuffer();
    // Emptied before the driver runs, so text left by an earlier call cannot come back as this
    // area's filter.
    buffer[0] = 0;
    if (!area) return emptyText(task ? task : TASKPTR());
    area->methods->DBFFILTERTEXT(area, buffer);
    return returnText(task, buffer);
}

ENGINE_EXPORT int32_t KV_QUERY(const char *expression) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return 0;
    // Clearing also moves to the top, yet returns 0, so a 0 from this call does not by itself mean
    // that no record is current.
    if (empty(expression)) {
        area->methods->DBFCLEARQUERY(area);
        area->methods->DBFCLEARFILTER(area);
        KV_GOTOP();
        return 0;
    }
    if (!readableText(expression)) return 0;
    // The driver replaces the standing query (and filter) only once the new
    // condition compiled, so a bad condition leaves both in force.
    if (!area->methods->DBFSETQUERY(area, expression)) return 0;
    // The answer is the record number the move lands on: 12 when it stops on record 12, 0 when it
    // ends at end of file.
    KV_GOTOP();
    if (KV_EOF()) return 0;
    return int32_t(KV_RECNO());
}

ENGINE_EXPORT int16_t KV_QUERYTEST(const char *expression) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    _WORKAREA_ *area = task ? registryCurrent(task) : nullptr;
    if (!area || !area->methods) {
        KVERRORMSG(KVE_WORKAREA);
        return 0;
    }
    // Null passes, since it means clear. One readable byte is enough for the empty() test that
    // follows.
    if (expression != nullptr && !kvp_is_readable(expression, 1)) {
        KVERRORMSG(KVE_ADDRESS);
        return 0;
    }
    if (empty(expression)) {
        area->methods->DBFCLEARQUERY(area);
        area->methods->DBFCLEARFILTER(area);
        return 0;
    }
    // The driver's answer is returned as it is, not turned into -1 or 0, and this call does not go
    // to the top as KV_QUERY does.
    return int16_t(area->methods->DBFTESTQUERY(area, expression));
}

ENGINE_EXPORT int32_t KV_QUERYRECCOUNT(void) {
    EngineCall call;
    return queryCount(0);
}

ENGINE_EXPORT int32_t KV_COUNT(void) {
    EngineCall call;
    return queryCount(1);
}

ENGINE_EXPORT void KV_SETQUERYBIT(int32_t record, int16_t on) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    _VALUE_ value{};
    value.type = KV_VT_INT32;
    value.value.i32 = record;
    area->methods->DBFSETQUERYBIT(area, on ? 1 : 0, &value);
}

ENGINE_EXPORT int16_t KV_GETQUERYBIT(int32_t record) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    return area->methods->DBFGETQUERYBIT(area, record) ? -1 : 0;
}

ENGINE_EXPORT int32_t KV_LOCATE(const char *expression, int16_t reverse, int16_t resume) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    if (empty(expression)) {
        area->methods->DBFCLEARLOCATE(area);
        return 0;
    }
    if (!readableText(expression)) return 0;
    _VALUE_ compiled{}, text{}, result{}, flags{};
    text.type = KV_VT_CHAR;
    text.value.text = const_cast<char *>(expression);
    // `result` starts at zero, and a value still zero after the call is taken as nothing found.
    result.type = KV_VT_INT32;
    flags.type = KV_VT_INT16;
    // One direction bit is joined with one start bit: reverse 0 and resume 1 give
    // KV_LOCATE_FORWARD | KV_LOCATE_CONTINUE.
    flags.value.i16 = int16_t((reverse ? KV_LOCATE_BACKWARD : KV_LOCATE_FORWARD) |
                              (resume ? KV_LOCATE_CONTINUE : KV_LOCATE_NEW));
    DBSCOPEINFO info{&compiled, &text, nullptr, nullptr, nullptr, &result, &flags};
    area->methods->DBFSETLOCATE(area, &info);
    // Children are synced before the data-aware message goes out, so windows that redraw on it
    // find the related records already in step.
    if (result.value.i32 != 0) {
        if (area->children) area->methods->DBFSYNCCHILDREN(area);
        notifyPosition(area);
    }
    return result.value.i32;
}

ENGINE_EXPORT void KV_SETRELATION(int16_t child, const char *key) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return;
    if (child == 0) {
        area->methods->DBFCLEARREL(area);
        return;
    }
    // The child number is looked up in the same task as the parent. An area without a method table
    // is refused like a missing one.
    _WORKAREA_ *childArea = registryArea(task, child);
    if (!childArea || !childArea->methods) {
        KVERROR(KVE_CHILD_AREA, nullptr);
        return;
    }
    if (!readableText(key)) return;
    _VALUE_ compiled{}, text{};
    text.type = KV_VT_CHAR;
    text.value.text = const_cast<char *>(key);
    _DBRELINFO_ info{&compiled, &text, area, childArea, nullptr};
    area->methods->DBFSETREL(area, &info);
}

ENGINE_EXPORT int16_t KV_FILTERALIAS(char *alias, const char *field) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task || !readableText(alias) || !readableText(field)) return 0;
    KVFIELDLOOKUP lookup{};
    lookup.task = task;
    lookup.name = field;
    // On success this leaves the field's own area current, which for "cust.name" may not be the
    // caller's. On failure it has already put the old area back, so the early return needs no
    // restore.
    const int16_t number = GETFIELDINDEX(&lookup);
    if (!number) return 0;
    _WORKAREA_ *area = registryCurrent(task);
    int16_t result = 0;
    if (area && area->methods) {
        // The cut is made in the caller's own buffer: a 20-character alias comes back with 15.
        if (strlen(alias) > 15) alias[15] = 0;
        _FILTERALIAS_ info{};
        strncpy(info.alias, alias, sizeof info.alias - 1);
        // field_part holds the upper-cased name without its alias, so "cust.name" is passed as
        // "NAME". Copying one byte less than the size into a zeroed record keeps the terminator.
        strncpy(info.fieldName, lookup.field_part[0] ? lookup.field_part : field, sizeof info.fieldName - 1);
        info.fieldNumber = uint16_t(number);
        result = area->methods->DBFFILTERALIAS(area, &info) ? -1 : 0;
    }
    // Must run on every path after a successful lookup, or the caller would be left in the field's
    // area.
    task->current_area = lookup.saved_area;
    return result;
}
