/*
 * Answers the engine's user interface calls with terminal text. installUi registers messageBox and
 * beep and creates the window whose procedure, gaugeProc, draws the progress bar. It reads
 * state().interactive to decide about the SIGINT handler, so that flag has to be set first. The
 * handler only sets a flag, which takeInterrupt reads and clears for lock prompts and record
 * walks.
 */
#include "ui.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "kvplatform.h"
#include "orq3016.h"
#include "state.h"

namespace orq {

namespace {

const char LOCK_CAPTION[] = "Data Driver Lock Violation";
const int BAR_WIDTH = 40;

KVP_HWND gaugeWindow = 0;
// The percentage last handled, so that repeated messages draw nothing; -1 when no bar is under
// way.
int lastPercent = -1;

// Asks the person whether to retry a lock; true for ENTER.
bool askRetry() {
    if (!state().interactive) return false;
    std::fprintf(stderr, "[ENTER retries, Ctrl-D gives up] ");
    std::fflush(stderr);
    char line[256];
    // Clears an earlier Ctrl-C, so that only one pressed at this prompt counts as giving up.
    takeInterrupt();
    bool retry = std::fgets(line, sizeof line, stdin) != nullptr && !takeInterrupt();
    if (!retry) {
        // Otherwise the end-of-file mark from Ctrl-D could stay on stdin and end the next read at
        // once.
        std::clearerr(stdin);
        std::fputc('\n', stderr);
    }
    return retry;
}

int messageBox(void *, KVP_HWND, const char *text, const char *caption, uint16_t) {
    std::string line = boxLine(caption, text);
    if (caption && std::strcmp(caption, LOCK_CAPTION) == 0) {
        // A lock wait is not yet a failure, so the line bypasses errorLine: errorsShown and failed
        // stay as they are, and a retry that succeeds does not end a record walk.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", line.c_str());
        return askRetry() ? KVP_IDOK : KVP_IDCANCEL;
    }
    errorLine(line);
    return KVP_IDOK;
}

void beep(void *, uint16_t) {
    if (state().interactive) std::fputc('\a', stderr);
}

void drawBar(int percent) {
    if (!isatty(STDERR_FILENO)) return;
    // percent has to lie within 0 to 100, or one of the two lengths would be negative. 45 gives 45
    // * 40 / 100 = 18 marks and 22 dots.
    int filled = percent * BAR_WIDTH / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar += std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
    if (percent >= 100) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Progress protocol: a key-down message whose parameter, as a 16-bit value,
// is minus the percentage done.
intptr_t gaugeProc(KVP_HWND, uint16_t message, uintptr_t wparam, intptr_t) {
    if (message != KVP_WM_KEYDOWN) return 0;
    // The casts bring back the sign: 45 percent arrives as 65491, which is -45 as a signed 16-bit
    // value.
    int value = static_cast<int16_t>(static_cast<uint16_t>(wparam));
    if (value > 0) return 0;
    int percent = -value > 100 ? 100 : -value;
    if (percent == lastPercent) return 0;
    // A fall, say from 60 to 5, means another operation has begun. The old bar is first drawn
    // full, which also ends its line.
    if (percent < lastPercent && lastPercent < 100) drawBar(lastPercent = 100);
    lastPercent = percent;
    drawBar(percent);
    if (percent >= 100) lastPercent = -1;
    return 0;
}

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

}  // namespace

std::string boxLine(const char *caption, const char *text) {
    std::string t = text ? text : "";
    // The engine's form: "Error: <code>\n<message>".
    const std::string prefix = "Error: ";
    if (t.compare(0, prefix.size(), prefix) == 0) {
        std::size_t end = prefix.size();
        while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
        // At least one digit and a newline right after the digits are required; "Error: 12 items"
        // fails here and gets the caption form.
        if (end > prefix.size() && end < t.size() && t[end] == '\n') {
            std::string message = t.substr(end + 1);
            for (char &c : message)
                if (c == '\n') c = ' ';
            return "Error " + t.substr(prefix.size(), end - prefix.size()) + ": " + message;
        }
    }
    for (char &c : t)
        if (c == '\n') c = ' ';
    return std::string(caption ? caption : "Message") + ": " + t;
}

bool takeInterrupt() {
    bool was = interrupted != 0;
    interrupted = 0;
    return was;
}

void reportProgress(int percent) {
    if (gaugeWindow) kvp_send_message(gaugeWindow, KVP_WM_KEYDOWN, static_cast<uint16_t>(-percent), 0);
}

void installUi() {
    // Static, because it is registered by address and has to outlive this call.
    static KVP_UI_HANDLER handler = {messageBox, beep, nullptr};
    kvp_set_ui_handler(&handler);
    if (state().interactive) {
        // At a terminal an interrupt ends a lock prompt (fgets sees EINTR) or
        // a record walk, not the shell.
        struct sigaction action {};
        // sa_flags stays zero; with SA_RESTART a waiting read would be resumed and the lock prompt
        // would not end.
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }
    gaugeWindow = kvp_create_window(gaugeProc, nullptr);
    if (gaugeWindow) KV_SETGAUGEHOOK(gaugeWindow);
}

}  // namespace orq
