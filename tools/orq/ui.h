// The shell's user interface for the engine: the message-box handler that
// turns the engine's boxes into one error line each and asks the person at a
// lock wait, and the gauge window that draws long operations' progress on
// standard error.
//
// Lock waits: ENTER answers OK (retry); end of input or an interrupt answers
// Cancel; without a person (batch modes) the answer is always Cancel.
#ifndef ORQ_SHELL_UI_H
#define ORQ_SHELL_UI_H

#include <string>

#include "kvplatform.h"

namespace orq {

// The message-box handler (installed by installUi).
int messageBox(void *, KVP_HWND, const char *text, const char *caption, uint16_t);

// Installs the handler and the gauge window (KV_SETGAUGEHOOK).
void installUi();

// The line an engine box is shown as: "Error 1500: Field not found : NAM."
// for the engine's "Error: 1500\n..." texts, else "caption: text". Errors
// about a file name it as the person wrote it (the current table's path, or
// that of a FileContext), and a file that cannot be opened says whether it is
// missing or held by another program.
std::string boxLine(const char *caption, const char *text);
// The code of an engine box text, 0 for another text.
int boxCode(const char *text);

// While it lives, engine errors are held back instead of written: all of
// them (a probe, counted as no error), or only those of one code (counted as
// errors, for the caller to write once it can say more). The first one held
// is kept.
class ErrorCapture {
public:
    explicit ErrorCapture(int onlyCode = 0);
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;
    int code() const { return code_; }
    const std::string &line() const { return line_; }

private:
    friend int messageBox(void *, KVP_HWND, const char *, const char *, uint16_t);
    int onlyCode_;
    int code_ = 0;
    std::string line_;
    ErrorCapture *saved_;
};

// True once after an interrupt (Ctrl-C) at the terminal.
bool takeInterrupt();

// Shows progress of a long operation of the shell itself, as the engine's do.
void reportProgress(int percent);

}  // namespace orq

#endif
