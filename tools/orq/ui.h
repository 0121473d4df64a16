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

namespace orq {

// Installs the handler and the gauge window (KV_SETGAUGEHOOK).
void installUi();

// The line an engine box is shown as: "Error 1500: Field not found : NAM."
// for the engine's "Error: 1500\n..." texts, else "caption: text".
std::string boxLine(const char *caption, const char *text);

// True once after an interrupt (Ctrl-C) at the terminal.
bool takeInterrupt();

// Shows progress of a long operation of the shell itself, as the engine's do.
void reportProgress(int percent);

}  // namespace orq

#endif
