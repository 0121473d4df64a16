// Error reporting: the two report paths (KVERROR raises, KVERRORMSG shows),
// the engine-wide error record of the last trapped error, its pending flag,
// and the message layout.
//
// Error record (one for the whole engine, shared by all tasks):
//   code       2 bytes   code of the last trapped error
//   message   80 bytes   its text, "%s" replaced by one blank when a
//                        parameter came with it; not terminated when full
//   parameter 80 bytes   the parameter text, at most 79 characters
// Before each trapped error the record is filled with blanks (string type 0,
// so a host reads fixed-length strings) or zero bytes (string type 1).
//
// Shown messages read "Error: <code>\n<text>", "?????" standing for the text
// of code 0. KVERROR shows only at error level 2 with trap mode off;
// KVERRORMSG shows at every level but 0 (negative levels act like 1).
#ifndef ORQ_ENGINE_ERRORS_ERRORS_H
#define ORQ_ENGINE_ERRORS_ERRORS_H

#include <cstddef>
#include <cstdint>

enum { KV_ERROR_TEXT_SIZE = 80, KV_ERROR_PARAMETER_MAX = 79 };

// The text of a code, at most 80 characters, into `out` (81 bytes);
// empty for an unknown code.
void errorLoadText(uint16_t code, char *out);

// True when every byte of the text up to its terminating zero can be read
// (a real probe, page by page); reports nothing.
bool textReadable(const char *text);

#endif
