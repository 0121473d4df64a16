/* Windows and messages.
 *
 * A window is a 16-bit handle in one process-wide table, with the message
 * procedure and a pointer the application gave when it created it. Handles
 * start at 1, are never 0 and are not reused until the counter has gone
 * round all 65,535 values. Sending calls the procedure at once, on the
 * sending thread, outside the table's lock (a procedure may send or create
 * in turn). Posting appends to the posting thread's own queue; peeking
 * looks only at the calling thread's queue and silently drops messages of
 * windows destroyed since they were posted. Thread messages (window 0) are
 * allowed. */
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/internal.h"

namespace {

struct Window {
    KVP_WNDPROC proc;
    void *user;
};

std::mutex gWindowMutex;
const bool gWindowMutexGuarded = kvplatform::guardAcrossFork(gWindowMutex);
std::unordered_map<KVP_HWND, Window> gWindows;
KVP_HWND gLastHandle = 0;

thread_local std::deque<KVP_MSG> tQueue;

bool lookUp(KVP_HWND window, Window &out) {
    std::lock_guard<std::mutex> guard(gWindowMutex);
    auto found = gWindows.find(window);
    if (found == gWindows.end()) return false;
    out = found->second;
    return true;
}

}  // namespace

extern "C" {

KVP_API KVP_HWND kvp_create_window(KVP_WNDPROC proc, void *user) {
    std::lock_guard<std::mutex> guard(gWindowMutex);
    if (gWindows.size() >= 0xFFFF) return 0;
    do {
        gLastHandle = static_cast<KVP_HWND>(gLastHandle + 1);
    } while (gLastHandle == 0 || gWindows.count(gLastHandle));
    gWindows[gLastHandle] = Window{proc, user};
    return gLastHandle;
}

KVP_API int kvp_destroy_window(KVP_HWND window) {
    std::lock_guard<std::mutex> guard(gWindowMutex);
    return gWindows.erase(window) ? 1 : 0;
}

KVP_API int kvp_is_window(KVP_HWND window) {
    Window found;
    return window && lookUp(window, found) ? 1 : 0;
}

KVP_API void *kvp_window_user(KVP_HWND window) {
    Window found;
    return lookUp(window, found) ? found.user : nullptr;
}

KVP_API intptr_t kvp_send_message(KVP_HWND window, uint16_t message, uintptr_t wparam, intptr_t lparam) {
    Window found;
    if (!lookUp(window, found) || !found.proc) return 0;
    return found.proc(window, message, wparam, lparam);
}

KVP_API int kvp_post_message(KVP_HWND window, uint16_t message, uintptr_t wparam, intptr_t lparam) {
    if (window && !kvp_is_window(window)) return 0;
    tQueue.push_back(KVP_MSG{window, message, wparam, lparam});
    return 1;
}

KVP_API int kvp_peek_message(KVP_MSG *out, KVP_HWND window, int flags) {
    for (auto it = tQueue.begin(); it != tQueue.end();) {
        if (it->window && !kvp_is_window(it->window)) {
            it = tQueue.erase(it);
            continue;
        }
        if (window && it->window != window) {
            ++it;
            continue;
        }
        if (out) *out = *it;
        if (flags & KVP_PM_REMOVE) tQueue.erase(it);
        return 1;
    }
    return 0;
}

}  // extern "C"
