// The expression function table: one row per operand kind, literal,
// operator overload and function overload. It drives both the compiler
// (names, precedences, signatures, overload groups) and the evaluator (the
// implementation of each row). Token words in compiled code are row numbers,
// so the order of the rows is frozen; the query optimiser walks compiled code
// through it as well.
//
// Invariants: rows 0-7 are the operand kinds (code and result type only);
// rows 8-14 the logical literals and NOT; rows 15-65 the binary operators;
// rows 66-138 the functions; row 139 is the end row (code -1). All overloads
// of one operator or function share a code and stand in adjacent rows.
#ifndef ORQ_DRIVER_EXPR_FUNCTIONS_H
#define ORQ_DRIVER_EXPR_FUNCTIONS_H

#include <cstdint>

struct EXPRVALUE;
struct EXPRRUN;

// An implementation receives the stack entry of its first argument (the
// others follow it) and overwrites it with the result.
typedef void (*EXPRIMPL)(EXPRRUN *run, EXPRVALUE *args);

enum : uint16_t {
    EXPR_CLASS_FUNCTION = 0,
    EXPR_CLASS_ARITHMETIC = 1,
    EXPR_CLASS_COMPARISON = 2,
    EXPR_CLASS_LOGICAL = 3,
    EXPR_CLASS_CONSTANT = 4,
    EXPR_CLASS_STATIC = 5   // value does not depend on the current record
};

enum : uint16_t {
    EXPR_ROW_TRUE = 8,
    EXPR_ROW_FIRST_UNARY = 8,     // literals and NOT: rows 8-14
    EXPR_ROW_LAST_UNARY = 14,
    EXPR_ROW_NOT_FIRST = 12,      // ".NOT.", "!", "NOT"
    EXPR_ROW_FIRST_OPERATOR = 15, // binary operators: rows 15-65
    EXPR_ROW_LAST_OPERATOR = 65,
    EXPR_ROW_FIRST_FUNCTION = 66,
    EXPR_ROWS = 139,              // row 139 is the end row
    EXPR_NAME_SIZE = 12
};

struct EXPRFUNC {
    int16_t code;               // group code; -1 ends the table
    uint16_t nameLength;        // 0 for operand kinds
    char name[EXPR_NAME_SIZE];  // upper case, NUL-padded
    EXPRIMPL implementation;    // none for operand kinds
    uint16_t precedence;        // binary operators only; higher binds tighter
    uint16_t resultType;        // type letter
    uint16_t argumentCount;     // 0 to 3
    uint16_t argumentTypes[3];  // type letters, 0 where unused
    uint16_t rowClass;          // EXPR_CLASS_*
};

extern const EXPRFUNC EXPRFUNCTIONS[EXPR_ROWS + 1];

// Group codes the compiler treats specially (default arguments).
enum : int16_t {
    EXPR_CODE_DTOC = 185,
    EXPR_CODE_STR = 250,
    EXPR_CODE_SUBSTR = 260,
    EXPR_CODE_STRZERO = 370,
    EXPR_CODE_VFGET = 451
};

#endif
