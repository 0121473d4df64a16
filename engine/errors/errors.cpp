// KVERROR, KVERRORMSG and the calls that set and read the error state.
#include "engine/errors/errors.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "engine/engine.h"
#include "engine/host/host.h"
#include "engine/registry/registry.h"

namespace {

struct ErrorRecord {
    uint16_t code;
    char message[KV_ERROR_TEXT_SIZE];
    char parameter[KV_ERROR_TEXT_SIZE];
};

ErrorRecord errorRecord;
// Set by recordTrapped and cleared by whichever of KV_ERRORTEST and KVERRORSTRING asks first, so
// one trapped error is reported to one of them only; the record's contents stay until the next
// trapped error.
bool errorPending = false;

constexpr const char *kCaption = "Data Driver Error";
constexpr const char *kLockCaption = "Data Driver Lock Violation";
constexpr uint16_t kBoxFlags = KVP_MB_TASKMODAL | KVP_MB_ICONSTOP | KVP_MB_OK;
// Added to the code before the host sees it: 3200 is raised as 23200.
constexpr uint16_t kHostErrorBase = 20000;

// What a call made by a task without a record sees: the defaults.
struct ReportSettings {
    int16_t level = 2;
    int16_t trap = 0;
    int16_t stringType = 0;
};

ReportSettings settingsOf(const KVTASK *task) {
    ReportSettings settings;
    if (task) {
        settings.level = task->error_level;
        settings.trap = task->error_trap;
        settings.stringType = task->string_type;
    }
    return settings;
}

// `text` with its first "%s" replaced by `parameter`, cut to `size` - 1.
void substitute(const char *text, const char *parameter, char *out, size_t size) {
    const char *mark = std::strstr(text, "%s");
    if (!mark) {
        std::snprintf(out, size, "%s", text);
        return;
    }
    // The text is passed as an argument and not as the format, so other percent signs in it stay
    // literal. With "File %s missing" and "A.DBF" the prefix is 5 characters, and mark + 2
    // continues at " missing".
    std::snprintf(out, size, "%.*s%s%s", static_cast<int>(mark - text), text, parameter, mark + 2);
}

void buildMessage(uint16_t code, const char *text, char *out, size_t size) {
    std::snprintf(out, size, "%s %d\n%s", "Error:", code, code == 0 ? "?????" : text);
}

void recordTrapped(uint16_t code, const char *parameter, const ReportSettings &settings) {
    // The fill also overwrites the code, so it has to come before the assignments below. Whatever
    // the texts do not cover keeps this fill.
    std::memset(&errorRecord, settings.stringType == 0 ? ' ' : 0, sizeof errorRecord);
    errorRecord.code = code;
    errorPending = true;

    char text[KV_ERROR_TEXT_SIZE + 1];
    errorLoadText(code, text);
    char message[KV_ERROR_TEXT_SIZE + 1];
    // The message keeps only a blank where the parameter belongs, because the parameter is stored
    // in its own field.
    if (parameter)
        substitute(text, " ", message, sizeof message);
    else
        std::memcpy(message, text, sizeof message);
    // Copied without the terminator so that the fill continues directly behind the text; both
    // texts were cut to 80 characters, which is the size of the field.
    std::memcpy(errorRecord.message, message, std::strlen(message));
    if (parameter)
        std::memcpy(errorRecord.parameter, parameter, strnlen(parameter, KV_ERROR_PARAMETER_MAX));
}

// The message field as a terminated text, without the blank fill.
void trappedMessage(char *out) {
    // `out` must hold 81 bytes. strnlen ends the text at a zero fill and the loop below strips a
    // blank fill, so both string types give the same result.
    std::memcpy(out, errorRecord.message, KV_ERROR_TEXT_SIZE);
    size_t length = strnlen(out, KV_ERROR_TEXT_SIZE);
    while (length > 0 && out[length - 1] == ' ') --length;
    out[length] = '\0';
}

void raiseInHost(uint16_t code) {
    char message[KV_ERROR_TEXT_SIZE + 1];
    trappedMessage(message);
    hostRaiseError(kHostErrorBase + code, message);
}

// Bytes from p to the end of its page, p included: with 4096-byte pages, offset 4080 gives 16 and
// offset 0 gives 4096. The result is at least 1, so the loop in textReadable advances on every
// pass.
size_t pageRemainder(const char *p) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page - reinterpret_cast<uintptr_t>(p) % page;
}

void showRaised(uint16_t code, KVTASK *task, const char *parameter, const ReportSettings &settings) {
    char text[KV_ERROR_TEXT_SIZE + 1];
    errorLoadText(code, text);
    char formatted[KV_RETURN_TEXT_SIZE];
    const char *body = text;
    if (parameter) {
        substitute(text, parameter, formatted, sizeof formatted);
        // The completed text is left in the task record even when the level below suppresses the
        // box; return_text must hold KV_RETURN_TEXT_SIZE bytes.
        if (task) std::memcpy(task->return_text, formatted, sizeof formatted);
        body = formatted;
    }
    char message[KV_RETURN_TEXT_SIZE + 32];
    buildMessage(code, body, message, sizeof message);
    if (settings.level == 2) kvp_message_box(0, message, kCaption, kBoxFlags);
}

}  // namespace

bool textReadable(const char *text) {
    for (const char *p = text; p && kvp_is_readable(p, 1);) {
        // Probing one byte vouches for the rest of its page, so the search for the zero must not
        // run past the page end before the next page is probed.
        const size_t span = pageRemainder(p);
        if (std::memchr(p, 0, span)) return true;
        p += span;
    }
    return false;
}

void errorLoadText(uint16_t code, char *out) {
    const char *text = kv_message_text(code);
    std::snprintf(out, KV_ERROR_TEXT_SIZE + 1, "%s", text ? text : "");
}

ENGINE_EXPORT int16_t KVERROR(uint16_t code, const char *parameter) {
    EngineCall call;
    // The lookup must not create a record: TASKPTR reports a full task table through KVERROR, and
    // calling it here would recurse.
    KVTASK *task = registryFindCurrent();
    const ReportSettings settings = settingsOf(task);
    if (parameter && !textReadable(parameter)) parameter = nullptr;
    if (settings.trap) {
        recordTrapped(code, parameter, settings);
        // Under string type 1 the error is only recorded, and the program has to poll for it.
        if (settings.stringType == 0) raiseInHost(code);
        return 0;
    }
    showRaised(code, task, parameter, settings);
    return 0;
}

// Trap mode is ignored here: nothing is recorded or raised, and only the error level decides
// whether a box appears.
ENGINE_EXPORT void KVERRORMSG(uint16_t code) {
    EngineCall call;
    const ReportSettings settings = settingsOf(registryFindCurrent());
    char text[KV_ERROR_TEXT_SIZE + 1];
    errorLoadText(code, text);
    char message[KV_ERROR_TEXT_SIZE + 32];
    buildMessage(code, text, message, sizeof message);
    if (settings.level == 0) return;
    if (code == KVE_LOCK_WAIT) {
        kvp_message_beep(0);
        kvp_message_box(0, message, kLockCaption, kBoxFlags);
        return;
    }
    kvp_message_box(0, message, kCaption, kBoxFlags);
}

ENGINE_EXPORT int16_t KV_ERRORLEVEL(int16_t level) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return 0;
    const int16_t previous = task->error_level;
    // A level above 2 is ignored, so KV_ERRORLEVEL(3) reads the current level without changing it.
    if (level <= 2) task->error_level = level;
    return previous;
}

ENGINE_EXPORT void KV_SETERRORHOOK(int16_t flag) {
    EngineCall call;
    if (KVTASK *task = TASKPTR()) task->error_trap = flag ? 1 : 0;
}

ENGINE_EXPORT int16_t KV_ERRORTEST(void) {
    EngineCall call;
    if (!errorPending) return 0;
    errorPending = false;
    // Codes above 32767 come back negative, and a trapped code 0 looks the same as no error.
    return static_cast<int16_t>(errorRecord.code);
}

ENGINE_EXPORT int16_t KVERRORSTRING(char *buffer) {
    EngineCall call;
    if (!errorPending) return 0;
    errorPending = false;
    // The error counts as fetched even when the buffer is null or too small and nothing is copied.
    if (buffer && kvp_is_writable(buffer, KV_ERROR_TEXT_SIZE + 1)) trappedMessage(buffer);
    return -1;
}
