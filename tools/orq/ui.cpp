/*
 * Stands between the engine and the terminal: message boxes arrive at messageBox, progress
 * messages at gaugeProc. A lock box becomes a prompt, a box that matches the active ErrorCapture
 * is held, and any other goes to errorLine as the single line boxLine makes of it. The active
 * capture, the gauge state and the interrupt flag are shared at file level. installUi connects all
 * this and must run after state().interactive is set, since it installs the interrupt handler only
 * for a person at a terminal.
 */
#include "ui.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "areas.h"
#include "kvplatform.h"
#include "lexer.h"
#include "orq3016.h"
#include "state.h"

namespace orq {

namespace {

const char LOCK_CAPTION[] = "Data Driver Lock Violation";
const int BAR_WIDTH = 40;

KVP_HWND gaugeWindow = 0;
int lastPercent = -1;

// Asks the person whether to retry a lock; true for ENTER.
bool askRetry() {
    if (!state().interactive) return false;
    std::fprintf(stderr, "[ENTER retries, Ctrl-D gives up] ");
    std::fflush(stderr);
    char line[256];
    // An interrupt left from earlier is cleared first, so that only one given at this prompt
    // counts as giving up.
    takeInterrupt();
    bool retry = std::fgets(line, sizeof line, stdin) != nullptr && !takeInterrupt();
    if (!retry) {
        // Ctrl-D leaves the end-of-file flag set on stdin; clearing it lets later reads go on.
        std::clearerr(stdin);
        std::fputc('\n', stderr);
    }
    return retry;
}

ErrorCapture *capture = nullptr;

}  // namespace

int messageBox(void *, KVP_HWND, const char *text, const char *caption, uint16_t) {
    std::string line = boxLine(caption, text);
    if (caption && std::strcmp(caption, LOCK_CAPTION) == 0) {
        // Without a person the wait is given up at once, and the failure
        // that follows is the one line that says so.
        if (!state().interactive) return KVP_IDCANCEL;
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", line.c_str());
        return askRetry() ? KVP_IDOK : KVP_IDCANCEL;
    }
    int code = boxCode(text);
    if (capture && (capture->onlyCode_ == 0 || capture->onlyCode_ == code)) {
        if (capture->code_ == 0) {
            capture->code_ = code;
            capture->line_ = line;
        }
        // A capture for one code counts its errors here, so that code comparing errorsShown sees
        // the failure before the line is written. A capture for all codes is a probe and leaves
        // the state untouched.
        if (capture->onlyCode_ != 0) {
            ++state().errorsShown;
            state().failed = true;
        }
        return KVP_IDOK;
    }
    errorLine(line);
    return KVP_IDOK;
}

namespace {

void beep(void *, uint16_t) {
    if (state().interactive) std::fputc('\a', stderr);
}

void drawBar(int percent) {
    if (!isatty(STDERR_FILENO)) return;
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
    int value = static_cast<int16_t>(static_cast<uint16_t>(wparam));
    if (value > 0) return 0;
    int percent = -value > 100 ? 100 : -value;
    if (percent == lastPercent) return 0;
    // A lower percentage means that a new operation has begun while the old bar was unfinished:
    // after 60, a 5 first draws 100, which ends the old line, and then starts a new bar.
    if (percent < lastPercent && lastPercent < 100) drawBar(lastPercent = 100);
    lastPercent = percent;
    drawBar(percent);
    if (percent >= 100) lastPercent = -1;
    return 0;
}

volatile std::sig_atomic_t interrupted = 0;

// Does nothing but set a flag, as little else is allowed in a signal handler; takeInterrupt reads
// and clears it.
void onInterrupt(int) { interrupted = 1; }

// Errors about a file that carry no name of their own.
bool namesNoFile(int code) {
    switch (code) {
    case 700: case 750: case 800: case 900: case 1700: case 2000: case 2100: case 2103: case 2500:
        return true;
    default:
        return false;
    }
}

bool sameName(const std::string &a, const std::string &b) { return upper(a) == upper(b); }

// "File open error : SUB/NOPE.DBF." about the table of `context` becomes
// "File open error : sub/nope (no such file).": the name as written, and
// why the file could not be opened.
std::string nameTheFile(int code, const std::string &message, const std::string &context) {
    const std::string separator = " : ";
    std::size_t at = message.rfind(separator);
    if (at == std::string::npos) return message;
    std::string named = message.substr(at + separator.size());
    if (!named.empty() && named.back() == '.') named.pop_back();
    std::string shown = named;
    // The engine's spelling gives way only when the name is that of the context's table or memo
    // file; another file keeps the name the engine gave.
    if (!context.empty()) {
        if (sameName(named, tableFileName(context))) shown = context;
        else if (sameName(named, memoFileName(context))) shown = memoFileName(context);
    }
    std::string reason;
    FileState file = fileState(named);
    if (file == FileState::Held) reason = " (in use by another program)";
    else if (file == FileState::Missing && code == 1800) reason = " (no such file)";
    return message.substr(0, at) + separator + shown + reason + ".";
}

}  // namespace

int boxCode(const char *text) {
    const std::string prefix = "Error: ";
    if (!text || std::strncmp(text, prefix.c_str(), prefix.size()) != 0) return 0;
    return std::atoi(text + prefix.size());
}

// Captures nest like a stack: each saves the one before it and its destructor puts that back, so
// they must end in reverse order, as locals do.
ErrorCapture::ErrorCapture(int onlyCode) : onlyCode_(onlyCode), saved_(capture) { capture = this; }

ErrorCapture::~ErrorCapture() { capture = saved_; }

std::string boxLine(const char *caption, const char *text) {
    std::string t = text ? text : "";
    // The engine's form: "Error: <code>\n<message>".
    const std::string prefix = "Error: ";
    if (t.compare(0, prefix.size(), prefix) == 0) {
        std::size_t end = prefix.size();
        while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
        // For "Error: 1500" and a line break, end is 11. Without at least one digit and the break
        // right after it, the text is shown behind its caption instead.
        if (end > prefix.size() && end < t.size() && t[end] == '\n') {
            std::string message = t.substr(end + 1);
            for (char &c : message)
                if (c == '\n') c = ' ';
            int code = std::atoi(t.c_str() + prefix.size());
            std::string context = contextFile();
            if (code == 1600 || code == 1800) message = nameTheFile(code, message, context);
            else if (namesNoFile(code) && !context.empty()) message += " : " + context + ".";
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
    // A percentage of 25 is sent as the 16-bit value 65511, which gaugeProc reads back as -25 and
    // negates.
    if (gaugeWindow) kvp_send_message(gaugeWindow, KVP_WM_KEYDOWN, static_cast<uint16_t>(-percent), 0);
}

void installUi() {
    static KVP_UI_HANDLER handler = {messageBox, beep, nullptr};
    kvp_set_ui_handler(&handler);
    if (state().interactive) {
        // At a terminal an interrupt ends a lock prompt (fgets sees EINTR) or
        // a record walk, not the shell.
        struct sigaction action {};
        // The flags stay 0, without SA_RESTART, so a waiting read is broken off rather than
        // resumed.
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }
    gaugeWindow = kvp_create_window(gaugeProc, nullptr);
    if (gaugeWindow) KV_SETGAUGEHOOK(gaugeWindow);
}

}  // namespace orq
