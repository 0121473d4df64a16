/* Message boxes and beeps, the clipboard and the host services.
 *
 * Boxes and beeps go to the installed handler (a copy is kept, so the
 * caller's record need not live on; entries left null use the default). The
 * default handler writes one line "caption: text" to standard error, with
 * each line break of the text (CR, LF or CR LF) shown as one blank, and
 * makes no sound for a beep. Nobody can answer it, so it picks the answer
 * that never waits: Cancel when the box has a Cancel button (a lock-wait
 * prompt then gives up instead of retrying forever), else OK. While a handler runs, the engine lock
 * is released, as a modal box would let other tasks run; it is taken back
 * to the same depth before the call returns.
 *
 * The clipboard keeps one store per format for the whole process. The host
 * table is copied when registered; null means no host. */
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/internal.h"

namespace {

int defaultMessageBox(void *, KVP_HWND, const char *text, const char *caption, uint16_t flags) {
    std::string line = caption ? caption : "";
    line += ": ";
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '\r' && p[1] == '\n') ++p;
        line += (*p == '\r' || *p == '\n') ? ' ' : *p;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    uint16_t buttons = flags & 0x000F;
    bool hasCancel = buttons == KVP_MB_OKCANCEL || buttons == KVP_MB_RETRYCANCEL;
    return hasCancel ? KVP_IDCANCEL : KVP_IDOK;
}

void defaultBeep(void *, uint16_t) {}

const KVP_UI_HANDLER kDefaultUi = {defaultMessageBox, defaultBeep, nullptr};

std::mutex gUiMutex;
const bool gUiMutexGuarded = kvplatform::guardAcrossFork(gUiMutex);
KVP_UI_HANDLER gUi = kDefaultUi;

KVP_UI_HANDLER currentUi() {
    std::lock_guard<std::mutex> guard(gUiMutex);
    return gUi;
}

std::mutex gClipboardMutex;
const bool gClipboardMutexGuarded = kvplatform::guardAcrossFork(gClipboardMutex);
std::map<uint16_t, std::vector<uint8_t>> gClipboard;

std::mutex gHostMutex;
const bool gHostMutexGuarded = kvplatform::guardAcrossFork(gHostMutex);
KVP_HOST gHost;
bool gHostRegistered = false;

}  // namespace

extern "C" {

KVP_API void kvp_set_ui_handler(const KVP_UI_HANDLER *handler) {
    std::lock_guard<std::mutex> guard(gUiMutex);
    gUi = handler ? *handler : kDefaultUi;
    if (!gUi.message_box) gUi.message_box = defaultMessageBox;
    if (!gUi.beep) gUi.beep = defaultBeep;
}

KVP_API int kvp_message_box(KVP_HWND owner, const char *text, const char *caption, uint16_t flags) {
    KVP_UI_HANDLER ui = currentUi();
    int depth = kvp_engine_release();
    int answer = ui.message_box(ui.context, owner, text ? text : "", caption ? caption : "", flags);
    kvp_engine_reacquire(depth);
    return answer;
}

KVP_API void kvp_message_beep(uint16_t kind) {
    KVP_UI_HANDLER ui = currentUi();
    ui.beep(ui.context, kind);
}

KVP_API int kvp_clipboard_set(uint16_t format, const void *data, size_t length) {
    if (!data && length) return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    std::lock_guard<std::mutex> guard(gClipboardMutex);
    gClipboard[format].assign(bytes, bytes + length);
    return 1;
}

KVP_API size_t kvp_clipboard_get(uint16_t format, void *out, size_t size) {
    std::lock_guard<std::mutex> guard(gClipboardMutex);
    auto found = gClipboard.find(format);
    if (found == gClipboard.end()) return 0;
    const std::vector<uint8_t> &data = found->second;
    if (out && size) std::memcpy(out, data.data(), data.size() < size ? data.size() : size);
    return data.size();
}

KVP_API void kvp_clipboard_clear(void) {
    std::lock_guard<std::mutex> guard(gClipboardMutex);
    gClipboard.clear();
}

KVP_API void kvp_register_host(const KVP_HOST *host) {
    std::lock_guard<std::mutex> guard(gHostMutex);
    gHostRegistered = host != nullptr;
    if (host) gHost = *host;
}

KVP_API const KVP_HOST *kvp_host(void) {
    std::lock_guard<std::mutex> guard(gHostMutex);
    return gHostRegistered ? &gHost : nullptr;
}

}  // extern "C"
