// Text results of the exported calls and the readability test of text
// arguments.
//
// A text result is a host string when the task's string type is 0 and a host
// is registered; otherwise it is a pointer into an engine buffer of the task:
// the 256-byte return-text area for short texts, the task's growable buffer
// for longer ones. Either stays valid until the task's next text result.
#include <cstring>

#include "engine/engine.h"
#include "engine/errors/errors.h"
#include "engine/host/host.h"
#include "engine/registry/registry.h"

namespace {

char noTaskText[1] = "";

char *engineBuffer(KVTASK *task, const char *text, size_t length) {
    char *buffer = length < KV_RETURN_TEXT_SIZE ? task->return_text
                                                : registryTextBuffer(task, length + 1);
    if (!buffer) {
        KVERRORMSG(KVE_ALLOC);
        task->return_text[0] = '\0';
        return task->return_text;
    }
    if (buffer != text) std::memmove(buffer, text, length);
    buffer[length] = '\0';
    return buffer;
}

}  // namespace

char *returnText(KVTASK *task, const char *text, size_t length) {
    if (!task) return noTaskText;
    if (!text) length = 0;
    if (task->string_type == 0 && hostHasStrings()) {
        const uint16_t hostLength = length > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(length);
        return reinterpret_cast<char *>(hostCreateString(text ? text : "", hostLength));
    }
    return engineBuffer(task, text ? text : "", length);
}

char *returnText(KVTASK *task, const char *text) {
    return returnText(task, text, text ? std::strlen(text) : 0);
}

char *emptyText(KVTASK *task) { return returnText(task, "", 0); }

bool readableText(const char *text) {
    if (textReadable(text)) return true;
    KVERROR(KVE_ADDRESS, nullptr);
    return false;
}
