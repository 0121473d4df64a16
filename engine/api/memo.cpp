// The exported calls for memo texts, pictures and binary large objects:
// KV_GETMEMO, KV_GETBITMAP, KV_GETBLOB, KV_GETBLOBLENGTH, KV_PUTBLOB and
// KV_BLOBTOFILE. Each asks the driver of the named field's area with the
// value kind of its call (fieldGetValue / fieldPutValue), which leaves the
// current area as it was.
//
// KV_GETMEMO receives the memo text in a block the driver allocated: a text
// that fits the shared text buffer is copied there and the block freed; a
// longer one is returned as the block itself, which then belongs to the
// caller (KV_MEMDEALLOC). A host string is always made from the text and
// the block freed.
#include <cstring>

#include "engine/engine.h"
#include "engine/host/host.h"

namespace {

// The length of the memo, picture or object of an M field, as the driver
// describes it. Like every memo kind of the driver's value calls, a field
// that is not M (described as none of the memo kinds) raises 3600.
int32_t blobLength(const char *name) {
    _VALUE_ value = {};
    value.type = KV_VT_DESCRIBE;
    if (!fieldGetValue(TASKPTR(), name, value)) return 0;
    if (value.type != KV_VT_MEMO && value.type != KV_VT_PICTURE && value.type != KV_VT_BLOB) {
        KVERROR(KVE_MEMO_REQUIRED, nullptr);
        return 0;
    }
    return static_cast<int32_t>(value.length);
}

// The object's bytes into `buffer`, which has room for `capacity` bytes
// (0: as many as the object has).
int32_t blobCopy(const char *name, void *buffer, uint32_t capacity) {
    _VALUE_ value = {};
    value.type = KV_VT_BLOBCOPY;
    value.value.ptr = buffer;
    value.length = capacity;
    return fieldGetValue(TASKPTR(), name, value) ? static_cast<int32_t>(value.length) : 0;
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
    if (!task) return emptyText(task);
    task->return_text[0] = '\0';
    _VALUE_ value = {};
    value.type = KV_VT_MEMO;
    value.width = width < 0 ? 0 : static_cast<uint16_t>(width);  // below 10: not wrapped
    if (!fieldGetValue(task, field, value) || !value.value.text) return emptyText(task);
    char *text = value.value.text;
    size_t length = std::strlen(text);
    char *result = text;  // a long text: the caller's block now
    if (task->string_type == 0 && hostHasStrings()) {
        result = returnText(task, text, length);
    } else if (length < KV_SHARED_TEXT_SIZE) {
        result = sharedTextBuffer();
        std::memcpy(result, text, length + 1);
    }
    if (result != text) KV_MEMDEALLOC(text);
    return result;
}

ENGINE_EXPORT int16_t KV_GETBITMAP(const char *field, uint16_t ownerWindow) {
    EngineCall guard;
    _VALUE_ value = {};
    value.type = KV_VT_PICTURE;
    value.width = ownerWindow;
    return fieldGetValue(TASKPTR(), field, value) && value.value.u32 != 0 ? -1 : 0;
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
    _VALUE_ value = {};
    value.type = KV_VT_BLOBCOPY;
    value.value.ptr = const_cast<void *>(data);
    value.length = static_cast<uint32_t>(length);
    return fieldPutValue(TASKPTR(), field, value) ? static_cast<int32_t>(value.length) : 0;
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
