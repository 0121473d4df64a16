// The exported calls for memo texts, pictures and binary large objects:
// KV_GETMEMO, KV_GETBITMAP, KV_GETBLOB, KV_GETBLOBLENGTH, KV_PUTBLOB and
// KV_BLOBTOFILE. Each resolves the field name (GETFIELDINDEX), asks the
// target area's driver with the value kind of its call and makes the
// saved area current again, also when the field is not found.
//
// KV_GETMEMO hands back the driver's text block: a text that fits the
// shared text size is copied into the task's text buffer and the block
// freed; a longer one is returned as the block itself, which then belongs
// to the caller (KV_MEMDEALLOC). A host string is always made from a copy.
#include <cstring>

#include "engine/engine.h"

namespace {

// Texts up to this length come back in the task's text buffer.
constexpr size_t MEMO_SHARED_TEXT = 1024;

// One field call: the lookup, the target area and the field number.
struct FIELDCALL {
    KVTASK *task = nullptr;
    KVFIELDLOOKUP lookup = {};
    _WORKAREA_ *area = nullptr;
    uint16_t field = 0;
};

// Resolve `name`; on success the target area is current until fieldEnd.
bool fieldBegin(const char *name, FIELDCALL *call) {
    call->task = TASKPTR();
    if (!call->task || !readableText(name)) return false;
    call->lookup.task = call->task;
    call->lookup.name = name;
    int16_t field = GETFIELDINDEX(&call->lookup);
    if (field <= 0) return false;
    call->area = registryCurrent(call->task);
    if (!call->area || !call->area->methods) {
        call->task->current_area = call->lookup.saved_area;
        return false;
    }
    call->field = static_cast<uint16_t>(field);
    return true;
}

void fieldEnd(FIELDCALL *call) { call->task->current_area = call->lookup.saved_area; }

// DBFGETVALUE of the field with `value`; false when the field is unknown.
bool fieldGet(const char *name, _VALUE_ *value) {
    FIELDCALL call;
    if (!fieldBegin(name, &call)) return false;
    call.area->methods->DBFGETVALUE(call.area, call.field, value);
    fieldEnd(&call);
    return true;
}

int32_t blobLength(const char *name) {
    _VALUE_ value = {};
    value.type = KV_VT_DESCRIBE;
    return fieldGet(name, &value) ? static_cast<int32_t>(value.length) : 0;
}

// The object's bytes into `buffer`, which has room for `capacity` bytes
// (0: as many as the object has).
int32_t blobCopy(const char *name, void *buffer, uint32_t capacity) {
    _VALUE_ value = {};
    value.type = KV_VT_BLOBCOPY;
    value.value.ptr = buffer;
    value.length = capacity;
    return fieldGet(name, &value) ? static_cast<int32_t>(value.length) : 0;
}

// Write `length` bytes to a new file `name` (an existing one is replaced).
bool writeNewFile(const char *name, const void *data, uint32_t length) {
    KVP_OFSTRUCT of = {};
    int fd = kvp_open_file(name, &of, KVP_OF_CREATE | KVP_OF_READWRITE | KVP_OF_SHARE_EXCLUSIVE);
    if (fd < 0) return false;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = kvp_os()->pwrite(fd, bytes + done, length - done, done);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    bool closed = kvp_os()->close(fd) == 0;
    if (done == length && closed) return true;
    kvp_remove_file(of.path[0] ? of.path : name);
    return false;
}

}  // namespace

ENGINE_EXPORT char *KV_GETMEMO(const char *field, int16_t width) {
    EngineCall guard;
    KVTASK *task = TASKPTR();
    _VALUE_ value = {};
    value.type = KV_VT_MEMO;
    value.width = static_cast<uint16_t>(width);
    if (!fieldGet(field, &value) || !value.value.text) return emptyText(task);
    char *text = value.value.text;
    size_t length = std::strlen(text);
    bool hostString = task->string_type == 0 && kvp_host() && kvp_host()->create_string;
    if (!hostString && length > MEMO_SHARED_TEXT) return text;  // the caller's block now
    char *result = returnText(task, text, length);
    KV_MEMDEALLOC(text);
    return result;
}

ENGINE_EXPORT int16_t KV_GETBITMAP(const char *field, uint16_t ownerWindow) {
    EngineCall guard;
    _VALUE_ value = {};
    value.type = KV_VT_PICTURE;
    value.width = ownerWindow;
    return fieldGet(field, &value) && value.value.u32 != 0 ? -1 : 0;
}

ENGINE_EXPORT int32_t KV_GETBLOBLENGTH(const char *field) {
    EngineCall guard;
    return blobLength(field);
}

ENGINE_EXPORT int32_t KV_GETBLOB(const char *field, void *buffer) {
    EngineCall guard;
    int32_t length = blobLength(field);
    if (length <= 0) return 0;
    if (!buffer || !kvp_is_writable(buffer, static_cast<size_t>(length))) {
        KVERROR(KVE_ADDRESS, nullptr);
        return 0;
    }
    return blobCopy(field, buffer, static_cast<uint32_t>(length));
}

ENGINE_EXPORT int32_t KV_PUTBLOB(const char *field, const void *data, int32_t length) {
    EngineCall guard;
    if (length < 0 || (length > 0 && (!data || !kvp_is_readable(data, static_cast<size_t>(length))))) {
        KVERROR(KVE_ADDRESS, nullptr);
        return 0;
    }
    FIELDCALL call;
    if (!fieldBegin(field, &call)) return 0;
    _VALUE_ value = {};
    value.type = KV_VT_BLOBCOPY;
    value.value.ptr = const_cast<void *>(data);
    value.length = static_cast<uint32_t>(length);
    call.area->methods->DBFPUTVALUE(call.area, call.field, &value);
    fieldEnd(&call);
    return static_cast<int32_t>(value.length);
}

ENGINE_EXPORT int16_t KV_BLOBTOFILE(const char *field, const char *fileName) {
    EngineCall guard;
    if (!dispatchArea()) return 0;
    if (!fileName || !readableText(fileName) || !fileName[0]) return 0;
    int32_t length = blobLength(field);
    if (length <= 0) return 0;
    void *data = KV_MEMALLOC(static_cast<uint32_t>(length) + 1);
    if (!data) return 0;
    int32_t got = blobCopy(field, data, static_cast<uint32_t>(length));
    int16_t result = 0;
    if (got == length) {
        if (writeNewFile(fileName, data, static_cast<uint32_t>(length)))
            result = -1;
        else
            KVERROR(KVE_FILE_CREATE, fileName);
    }
    KV_MEMDEALLOC(data);
    return result;
}
