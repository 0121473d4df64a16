// The expression engine: compiles xBase expression text into a compiled
// block of postfix token words and evaluates such blocks against the current
// records of the task's work areas. Index keys and FOR conditions, filters,
// locate, relations, queries and DBFCOMPILE/DBFEVALBLOCK all go through the
// entry points below.
//
// Compiled block (all words 16-bit little-endian; owned by the requester and
// freed with KV_MEMDEALLOC; allocated with 64 spare bytes):
//
//   offset  size  content
//   0       2     6 (the character-literal kind)
//   2       2     L = length of the source text plus 1
//   4       L     the source text with its terminating NUL
//   4+L     2     home area: the task's current area at compile time
//   6+L     ...   postfix tokens
//   end     2     0xFFFF
//
// Tokens: a word 0-7 is an operand kind followed by its data; a word 8-138 is
// a row of the expression function table (functions.h).
//
//   kind  operand                      data after the kind word
//   0     character or memo field      field number, area number
//   1     logical field                field number, area number
//   2     date field (day number)      field number, area number
//   3     date field as CCYYMMDD       field number, area number
//   4     numeric field                field number, area number
//   5     numeric field as its text    field number, area number
//   6     character literal            byte count, the bytes
//   7     numeric literal              8-byte IEEE double
//
// Compiler and evaluator share the task scratch buffer (KV_SCRATCH_SIZE
// bytes), so one compilation or evaluation runs at a time per task. An
// evaluation's result stays at the start of that buffer until the next
// compilation or evaluation of the task.
#ifndef ORQ_DRIVER_EXPR_EXPR_H
#define ORQ_DRIVER_EXPR_EXPR_H

#include <cstdint>

#include "common/kvtask.h"

// Type letters of values.
enum : uint8_t {
    EXPR_CHAR = 'C',       // bytes with a length
    EXPR_NUMBER = 'N',     // 8-byte double
    EXPR_LOGICAL = 'L',    // 16-bit integer, nonzero = true
    EXPR_DAYNUM = 'd',     // 8-byte double day number
    EXPR_DATETEXT = 'D',   // 8 characters CCYYMMDD
    EXPR_NUMTEXT = 'n'     // a numeric field's text, '.' as decimal point
};

// Operand kinds (token words 0-7).
enum : uint16_t {
    EXPR_KIND_CHARFIELD = 0,
    EXPR_KIND_LOGICALFIELD = 1,
    EXPR_KIND_DATEFIELD = 2,
    EXPR_KIND_DATETEXTFIELD = 3,
    EXPR_KIND_NUMFIELD = 4,
    EXPR_KIND_NUMTEXTFIELD = 5,
    EXPR_KIND_CHARLITERAL = 6,
    EXPR_KIND_NUMLITERAL = 7,
    EXPR_END = 0xFFFF
};

enum {
    EXPR_CODE_AREA = 32622,   // bytes of the scratch buffer that hold code
    EXPR_OPSTACK_SIZE = 64,   // operator-stack entries behind the code area
    EXPR_TYPESTACK_SIZE = 18,
    EXPR_VALUESTACK_SIZE = 19,
    EXPR_BLOCK_SPARE = 64
};

// Compile NUL-terminated text; 1 and *block on success, 0 after raising the
// error (nothing allocated).
int16_t EXPRCOMPILE(const char *text, uint8_t **block);
// The type letter of the last compiled or evaluated expression plus 0x1000.
uint16_t EXPRRESULTTYPE();
// The length of the last result.
int16_t EXPRRESULTLEN();
// Decimals of the last numeric field delivered as text (kind 5).
int16_t EXPRRESULTDECIMALS();

// Evaluate; the result's bytes at the start of the task scratch buffer,
// NUL-terminated, or null when the evaluation failed.
uint8_t *EXPREXEC(const uint8_t *block);
// EXPREXEC, then `n` becomes `N` (double) and `d` becomes `D` (CCYYMMDD).
uint8_t *EXPREVAL(const uint8_t *block);
// For index keys: EXPREXEC with the current area's key evaluation set, then
// `n` becomes `N` and `D` becomes `d`.
uint8_t *EXPREVALKEY(const uint8_t *block);

// One value of the evaluator's stack: its bytes lie in the task scratch
// buffer, entries of one evaluation back to back.
struct EXPRVALUE {
    uint16_t type;    // type letter
    int16_t length;   // data bytes; negative marks a failed operation
    uint8_t *data;    // in the task scratch buffer
};

// Apply one row of the function table to argument values that lie back to
// back in the task scratch buffer from args[0].data on, with `freeBytes`
// usable from args[0].data; the result replaces args[0]. For the query
// optimiser, which folds rows over constant operands. False when the row
// failed (its error raised).
bool EXPRAPPLYROW(uint16_t row, EXPRVALUE *args, int32_t freeBytes, uint16_t homeArea);

// Block layout helpers (for modules that walk compiled code).
inline uint16_t EXPRWORD(const uint8_t *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
// Offset of the first token behind the header.
inline uint32_t EXPRCODESTART(const uint8_t *block) { return 4u + EXPRWORD(block + 2) + 2u; }
inline uint16_t EXPRHOMEAREA(const uint8_t *block) { return EXPRWORD(block + 4 + EXPRWORD(block + 2)); }
// Byte size of the token at `at` including its operand data.
inline uint32_t EXPRTOKENSIZE(const uint8_t *at) {
    uint16_t word = EXPRWORD(at);
    if (word <= EXPR_KIND_NUMTEXTFIELD) return 6;
    if (word == EXPR_KIND_CHARLITERAL) return 4u + EXPRWORD(at + 2);
    if (word == EXPR_KIND_NUMLITERAL) return 10;
    return 2;
}

// Hook of the order modules for QKEYVAL. Called only when the home area has
// open orders and records, with the caller's scratch buffer saved around it.
// It finds the order whose tag name equals `tag` ignoring case (false when
// there is none), sets exprLastKeyValOrder to it, makes it the controlling
// order for the call, positions it on the area's current record when its
// current record differs, delivers the current key by the order's key type
// (character keys as bytes, numeric and date keys as doubles, logical keys
// true unless the key byte is "F") and restores the previous controlling
// order. Until the order modules install it, QKEYVAL gives the empty string.
enum { EXPR_MAX_KEY = 256 };  // longest character key QKEYVAL delivers
struct EXPRKEYVALUE {
    uint16_t type;        // EXPR_CHAR, EXPR_NUMBER, EXPR_DAYNUM or EXPR_LOGICAL
    const uint8_t *bytes; // character key bytes
    uint16_t length;      // character key length
    double number;        // numeric and date keys
    int16_t logical;
};
typedef bool (*EXPRKEYVALHOOK)(_WORKAREA_ *home, const char *tag, EXPRKEYVALUE *out);
extern EXPRKEYVALHOOK exprKeyValHook;

// The last order named by QKEYVAL (read by the query optimiser); null when
// none. The order modules set it through this pointer.
extern void *exprLastKeyValOrder;

#endif
