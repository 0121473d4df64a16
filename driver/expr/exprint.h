// Private to driver/expr: the value stack of an evaluation, the helpers that
// row implementations share, and the prototypes of every implementation named
// in the function table.
//
// Value stack invariants: entry 0's data starts at the beginning of the task
// scratch buffer and every entry's data starts where the previous entry's
// ends; `free` is the byte count behind the top entry's data. While a row
// implementation runs, its arguments' lengths have been given back, so it may
// write up to `free` bytes at the first argument's data.
#ifndef ORQ_DRIVER_EXPR_EXPRINT_H
#define ORQ_DRIVER_EXPR_EXPRINT_H

#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "driver/expr/expr.h"
#include "driver/expr/functions.h"

struct EXPRRUN {
    KVTASK *task;
    uint8_t *buffer;      // the task scratch buffer
    int32_t free;         // bytes behind the top entry's data
    uint16_t homeArea;    // from the block header
    int16_t decimals;     // of the last kind-5 field, -1 when none
    int depth;
    EXPRVALUE stack[EXPR_VALUESTACK_SIZE];
};

// ---- Shared state of the compiler and the evaluator. ----
extern uint16_t exprResultType;
extern int16_t exprResultLength;
extern int16_t exprResultDecimals;
// True when the last evaluation failed without raising an error of its own
// (a negative length or count, a field that vanished); DBFEVALBLOCK reports
// those with 6800 so that no failure of an evaluate call goes unreported.
extern bool exprFailedSilently;

// ---- Helpers for row implementations (evaluator.cpp). ----
// A failed entry's length: -1 after its error was raised, -2 when the
// operation failed without a message.
enum : int16_t { EXPR_FAILED_REPORTED = -1, EXPR_FAILED_SILENTLY = -2 };
// True when `needed` bytes fit at args[0].data; otherwise marks the entry
// failed and raises 7000.
bool EXPRRESERVE(EXPRRUN *run, EXPRVALUE *entry, int32_t needed);
// Mark the entry failed without a message.
inline void EXPRFAIL(EXPRVALUE *entry) { entry->length = EXPR_FAILED_SILENTLY; }
// Mark the entry failed after its error has been raised or shown.
inline void EXPRFAILREPORTED(EXPRVALUE *entry) { entry->length = EXPR_FAILED_REPORTED; }
double EXPRGETDOUBLE(const EXPRVALUE *v);
void EXPRSETDOUBLE(EXPRVALUE *v, uint16_t type, double x);
int16_t EXPRGETLOGICAL(const EXPRVALUE *v);
void EXPRSETLOGICAL(EXPRVALUE *v, int16_t x);
// Truncation toward zero to 16 bits (saturating outside the range).
int16_t EXPRINT16(const EXPRVALUE *v);
// Set a character result of `length` bytes already at v->data.
inline void EXPRSETCHAR(EXPRVALUE *v, int32_t length) {
    v->type = EXPR_CHAR;
    v->length = static_cast<int16_t>(length);
}
// The home area's _WORKAREA_, or null when it is closed.
_WORKAREA_ *EXPRHOME(EXPRRUN *run);
// The driver work area behind a _WORKAREA_ served by this driver, or null.
struct DBFAREA;
DBFAREA *EXPROWNAREA(_WORKAREA_ *wa);
// Make the record buffer of an area of this driver current.
bool EXPRLOADRECORD(_WORKAREA_ *wa);
// The task's date picture.
const char *EXPRPICTURE(EXPRRUN *run);
// Day number -> CCYYMMDD (8 bytes); 8 blanks for the empty date.
void EXPRDAYTOTEXT(double day, char *text);
// Fixed-width text of a number; widths above 128 are blank-padded on the left.
void EXPRNUMBERTEXT(double x, int16_t width, int16_t decimals, char *out);
// The date (CCYYMMDD, blank for the empty date) in the task's date picture
// as the entry's character result.
void EXPRDATEDISPLAY(EXPRRUN *run, EXPRVALUE *entry, const char *text);
// Compare two character values under the home area's collation.
int16_t EXPRCOMPARECHAR(EXPRRUN *run, const EXPRVALUE *a, const EXPRVALUE *b);

// ---- Row implementations (library.cpp, transform.cpp). ----
#define EXPR_IMPLEMENTATIONS(X)                                               \
    X(exprTrue) X(exprFalse) X(exprNot) X(exprPower) X(exprNotEqual)         \
    X(exprGreaterEqual) X(exprLessEqual) X(exprAdd) X(exprConcat)             \
    X(exprSubtract) X(exprSubtractChar) X(exprMultiply) X(exprDivide)         \
    X(exprModulo) X(exprContains) X(exprExactEqual) X(exprEqual)              \
    X(exprGreater) X(exprLess) X(exprOr) X(exprAnd) X(exprCtod) X(exprDtos)   \
    X(exprDtoc) X(exprDate) X(exprDay) X(exprMonth) X(exprYear)               \
    X(exprDeleted) X(exprIif) X(exprRecno) X(exprStr) X(exprSubstr)           \
    X(exprTime) X(exprUpper) X(exprVal) X(exprRight) X(exprLeft) X(exprTrim)  \
    X(exprDescend) X(exprSpace) X(exprLen) X(exprStrzero) X(exprAlltrim)      \
    X(exprEmpty) X(exprTimeofday) X(exprAt) X(exprRat) X(exprLtrim)           \
    X(exprTransform) X(exprReccount) X(exprAlias) X(exprOrder) X(exprOrdkey)  \
    X(exprSelect) X(exprEof) X(exprBof) X(exprFound) X(exprStod)              \
    X(exprSoundex) X(exprLower) X(exprPadc) X(exprPadl) X(exprPadr)           \
    X(exprChr) X(exprVfget) X(exprL2bin) X(exprI2bin) X(exprQkeyval)

#define EXPR_DECLARE(name) void name(EXPRRUN *run, EXPRVALUE *args);
EXPR_IMPLEMENTATIONS(EXPR_DECLARE)
#undef EXPR_DECLARE

#endif
