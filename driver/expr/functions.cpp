// The expression function table (see functions.h). One row per line:
// code, name, implementation, precedence, result <- arguments, class.
#include "driver/expr/functions.h"

#include "driver/expr/exprint.h"

namespace {

// Builds one table row from its source form. All of it can be evaluated at compile time, so the
// table is constant data that is ready before any dynamic initialiser runs. Name length and
// argument count are derived from the two strings and so can't disagree with them: the signature
// "LCC" gives argumentCount 3 and the letters L, C, C, while "" gives count 0 and three zero
// letters.
constexpr EXPRFUNC row(int16_t code, const char *name, EXPRIMPL impl, uint16_t precedence,
                       char result, const char *arguments, uint16_t rowClass) {
    // The empty braces zero every member. This supplies the NUL padding behind a short name and
    // the 0 in unused argument slots, neither of which the loops below write.
    EXPRFUNC r{};
    r.code = code;
    uint16_t n = 0;
    // Copies up to the terminating NUL without storing it. The member holds 12 characters, so a
    // name may have at most 11 if one padding NUL is to remain; the longest in the table,
    // TRANSFORM, has 9. A longer name needs a larger EXPR_NAME_SIZE first.
    while (name[n] != 0) {
        r.name[n] = name[n];
        ++n;
    }
    // Here n counts the characters before the NUL: 5 for ".NOT.", 1 for "!" and 0 for an operand
    // kind.
    r.nameLength = n;
    // Null for rows 0-7 and the end row, so a caller must not call through this member for those
    // rows.
    r.implementation = impl;
    // Zero for functions, literals and operand kinds. The operators use 3 to 9: OR 3, AND 4, NOT
    // 5, comparisons and $ 6, plus and minus 7, the multiplying ones 8, powers 9. In A + B * C > D
    // the product therefore binds first, then the sum, then the comparison.
    r.precedence = precedence;
    // The cast widens the letter without a sign, whatever the platform's char is. The four QKEYVAL
    // rows differ in this letter alone, since their argument is C each time; exprQkeyval sets the
    // real type from the key it finds.
    r.resultType = static_cast<uint8_t>(result);
    uint16_t count = 0;
    // At most three letters fit, the size of argumentTypes. Letter i describes the stack entry
    // args[i] that the implementation receives, so "CNC" on PADL means text, width, fill text.
    // Changing the order of letters means changing the indexes in the implementation too.
    while (arguments[count] != 0) {
        r.argumentTypes[count] = static_cast<uint8_t>(arguments[count]);
        ++count;
    }
    r.argumentCount = count;
    r.rowClass = rowClass;
    return r;
}

// An operand kind has a code and a type letter but no name, precedence or signature. Its class 0
// equals EXPR_CLASS_FUNCTION, so the class alone does not tell an operand from a function; the row
// number does.
constexpr EXPRFUNC operand(int16_t code, char type) { return row(code, "", nullptr, 0, type, "", 0); }

// Short forms that keep each table row on one line. ST means independent of the record, not
// constant: TIME carries it although its value changes between evaluations. RECNO, DELETED and EOF
// depend on the position in the table and so carry FN.
constexpr uint16_t FN = EXPR_CLASS_FUNCTION, AR = EXPR_CLASS_ARITHMETIC,
                   CM = EXPR_CLASS_COMPARISON, LG = EXPR_CLASS_LOGICAL,
                   CO = EXPR_CLASS_CONSTANT, ST = EXPR_CLASS_STATIC;

}  // namespace

// Overloads of one name often share an implementation, which looks at the entry types again:
// exprSubtract serves "NN", "dd" and "dN", so two dates give a number of days but a date less a
// number gives a date. Letter d is a day number and D a date as text; DTOS, DAY, MONTH and YEAR
// have a row for each. The IIF rows require both branches to have one type. A row inserted in the
// middle renumbers all rows behind it, and any new row needs EXPR_ROWS raised, or the initialiser
// no longer fits the array.
const EXPRFUNC EXPRFUNCTIONS[EXPR_ROWS + 1] = {
    operand(0, 'C'),  // 0 character field (also memo text)
    operand(1, 'L'),  // 1 logical field
    operand(2, 'd'),  // 2 date field
    operand(3, 'D'),  // 3 date field as stored text
    operand(4, 'N'),  // 4 numeric field
    operand(5, 'n'),  // 5 numeric field as stored text
    operand(6, 'C'),  // 6 character literal
    operand(7, 'N'),  // 7 numeric literal
    row(8, ".TRUE.", exprTrue, 0, 'L', "", CO),          // 8
    row(8, ".T.", exprTrue, 0, 'L', "", CO),             // 9
    row(10, ".FALSE.", exprFalse, 0, 'L', "", CO),       // 10
    row(10, ".F.", exprFalse, 0, 'L', "", CO),           // 11
    row(12, ".NOT.", exprNot, 5, 'L', "L", LG),          // 12
    row(12, "!", exprNot, 5, 'L', "L", LG),              // 13
    row(12, "NOT", exprNot, 5, 'L', "L", LG),            // 14
    row(17, "^", exprPower, 9, 'N', "NN", AR),           // 15
    row(17, "**", exprPower, 9, 'N', "NN", AR),          // 16
    row(19, "#", exprNotEqual, 6, 'L', "CC", CM),        // 17
    row(19, "#", exprNotEqual, 6, 'L', "NN", CM),        // 18
    row(19, "#", exprNotEqual, 6, 'L', "dd", CM),        // 19
    row(19, "#", exprNotEqual, 6, 'L', "LL", CM),        // 20
    row(19, "<>", exprNotEqual, 6, 'L', "CC", CM),       // 21
    row(19, "<>", exprNotEqual, 6, 'L', "NN", CM),       // 22
    row(19, "<>", exprNotEqual, 6, 'L', "dd", CM),       // 23
    row(19, "<>", exprNotEqual, 6, 'L', "LL", CM),       // 24
    row(19, "!=", exprNotEqual, 6, 'L', "CC", CM),       // 25
    row(19, "!=", exprNotEqual, 6, 'L', "NN", CM),       // 26
    row(19, "!=", exprNotEqual, 6, 'L', "dd", CM),       // 27
    row(19, "!=", exprNotEqual, 6, 'L', "LL", CM),       // 28
    row(21, ">=", exprGreaterEqual, 6, 'L', "CC", CM),   // 29
    row(21, ">=", exprGreaterEqual, 6, 'L', "NN", CM),   // 30
    row(21, ">=", exprGreaterEqual, 6, 'L', "dd", CM),   // 31
    row(23, "<=", exprLessEqual, 6, 'L', "CC", CM),      // 32
    row(23, "<=", exprLessEqual, 6, 'L', "NN", CM),      // 33
    row(23, "<=", exprLessEqual, 6, 'L', "dd", CM),      // 34
    row(25, "+", exprAdd, 7, 'N', "NN", AR),             // 35
    row(25, "+", exprAdd, 7, 'd', "Nd", AR),             // 36
    row(25, "+", exprAdd, 7, 'd', "dN", AR),             // 37
    row(25, "+", exprAdd, 7, 'd', "dd", AR),             // 38
    row(25, "+", exprConcat, 7, 'C', "CC", AR),          // 39
    row(30, "-", exprSubtract, 7, 'N', "NN", AR),        // 40
    row(30, "-", exprSubtract, 7, 'N', "dd", AR),        // 41
    row(30, "-", exprSubtract, 7, 'd', "dN", AR),        // 42
    row(30, "-", exprSubtractChar, 7, 'C', "CC", AR),    // 43
    row(40, "*", exprMultiply, 8, 'N', "NN", AR),        // 44
    row(50, "/", exprDivide, 8, 'N', "NN", AR),          // 45
    row(60, "%", exprModulo, 8, 'N', "NN", AR),          // 46
    row(70, "$", exprContains, 6, 'L', "CC", CM),        // 47
    row(80, "==", exprExactEqual, 6, 'L', "CC", CM),     // 48
    row(80, "==", exprExactEqual, 6, 'L', "NN", CM),     // 49
    row(80, "==", exprExactEqual, 6, 'L', "LL", CM),     // 50
    row(80, "==", exprExactEqual, 6, 'L', "dd", CM),     // 51
    row(82, "=", exprEqual, 6, 'L', "CC", CM),           // 52
    row(82, "=", exprEqual, 6, 'L', "NN", CM),           // 53
    row(82, "=", exprEqual, 6, 'L', "dd", CM),           // 54
    row(82, "=", exprEqual, 6, 'L', "LL", CM),           // 55
    row(100, ">", exprGreater, 6, 'L', "CC", CM),        // 56
    row(100, ">", exprGreater, 6, 'L', "NN", CM),        // 57
    row(100, ">", exprGreater, 6, 'L', "dd", CM),        // 58
    row(110, "<", exprLess, 6, 'L', "CC", CM),           // 59
    row(110, "<", exprLess, 6, 'L', "NN", CM),           // 60
    row(110, "<", exprLess, 6, 'L', "dd", CM),           // 61
    row(150, "OR", exprOr, 3, 'L', "LL", LG),            // 62
    row(160, "AND", exprAnd, 4, 'L', "LL", LG),          // 63
    row(150, ".OR.", exprOr, 3, 'L', "LL", LG),          // 64
    row(160, ".AND.", exprAnd, 4, 'L', "LL", LG),        // 65
    row(175, "CTOD", exprCtod, 0, 'd', "C", FN),         // 66
    row(180, "DTOS", exprDtos, 0, 'C', "D", FN),         // 67
    row(180, "DTOS", exprDtos, 0, 'C', "d", FN),         // 68
    row(185, "DTOC", exprDtoc, 0, 'C', "DN", FN),        // 69
    row(185, "DTOC", exprDtoc, 0, 'C', "dN", FN),        // 70
    row(190, "DATE", exprDate, 0, 'd', "", ST),          // 71
    row(194, "DAY", exprDay, 0, 'N', "d", FN),           // 72
    row(194, "DAY", exprDay, 0, 'N', "D", FN),           // 73
    row(196, "MONTH", exprMonth, 0, 'N', "d", FN),       // 74
    row(196, "MONTH", exprMonth, 0, 'N', "D", FN),       // 75
    row(198, "YEAR", exprYear, 0, 'N', "d", FN),         // 76
    row(198, "YEAR", exprYear, 0, 'N', "D", FN),         // 77
    row(200, "DELETED", exprDeleted, 0, 'L', "", FN),    // 78
    row(220, "IIF", exprIif, 0, 'C', "LCC", FN),         // 79
    row(220, "IIF", exprIif, 0, 'N', "LNN", FN),         // 80
    row(220, "IIF", exprIif, 0, 'L', "LLL", FN),         // 81
    row(220, "IIF", exprIif, 0, 'd', "Ldd", FN),         // 82
    row(222, "IF", exprIif, 0, 'C', "LCC", FN),          // 83
    row(222, "IF", exprIif, 0, 'N', "LNN", FN),          // 84
    row(222, "IF", exprIif, 0, 'L', "LLL", FN),          // 85
    row(222, "IF", exprIif, 0, 'd', "Ldd", FN),          // 86
    row(240, "RECNO", exprRecno, 0, 'N', "", FN),        // 87
    row(250, "STR", exprStr, 0, 'C', "NNN", FN),         // 88
    row(260, "SUBSTR", exprSubstr, 0, 'C', "CNN", FN),   // 89
    row(270, "TIME", exprTime, 0, 'C', "", ST),          // 90
    row(280, "UPPER", exprUpper, 0, 'C', "C", FN),       // 91
    row(290, "VAL", exprVal, 0, 'N', "C", FN),           // 92
    row(310, "RIGHT", exprRight, 0, 'C', "CN", FN),      // 93
    row(320, "LEFT", exprLeft, 0, 'C', "CN", FN),        // 94
    row(330, "TRIM", exprTrim, 0, 'C', "C", FN),         // 95
    row(330, "RTRIM", exprTrim, 0, 'C', "C", FN),        // 96
    row(340, "DESCEND", exprDescend, 0, 'C', "C", FN),   // 97
    row(350, "SPACE", exprSpace, 0, 'C', "N", FN),       // 98
    row(360, "LEN", exprLen, 0, 'N', "C", FN),           // 99
    row(370, "STRZERO", exprStrzero, 0, 'C', "NNN", FN), // 100
    row(380, "ALLTRIM", exprAlltrim, 0, 'C', "C", FN),   // 101
    row(390, "EMPTY", exprEmpty, 0, 'L', "C", FN),       // 102
    row(390, "EMPTY", exprEmpty, 0, 'L', "N", FN),       // 103
    row(390, "EMPTY", exprEmpty, 0, 'L', "L", FN),       // 104
    row(390, "EMPTY", exprEmpty, 0, 'L', "d", FN),       // 105
    row(400, "TIMEODAY", exprTimeofday, 0, 'C', "N", FN), // 106
    row(401, "AT", exprAt, 0, 'N', "CC", FN),            // 107
    row(401, "RAT", exprRat, 0, 'N', "CC", FN),          // 108
    row(410, "LTRIM", exprLtrim, 0, 'C', "C", FN),       // 109
    row(402, "TRANSFORM", exprTransform, 0, 'C', "CC", FN), // 110
    row(402, "TRANSFORM", exprTransform, 0, 'C', "NC", FN), // 111
    row(402, "TRANSFORM", exprTransform, 0, 'C', "LC", FN), // 112
    row(402, "TRANSFORM", exprTransform, 0, 'C', "dC", FN), // 113
    row(403, "RECCOUNT", exprReccount, 0, 'N', "", ST),  // 114
    row(404, "LASTREC", exprReccount, 0, 'N', "", ST),   // 115
    row(405, "ALIAS", exprAlias, 0, 'C', "", ST),        // 116
    row(406, "ORDER", exprOrder, 0, 'N', "", FN),        // 117
    row(407, "ORDKEY", exprOrdkey, 0, 'C', "", FN),      // 118
    row(408, "INDEXKEY", exprOrdkey, 0, 'C', "", FN),    // 119
    row(409, "SELECT", exprSelect, 0, 'N', "", FN),      // 120
    row(410, "EOF", exprEof, 0, 'L', "", FN),            // 121
    row(411, "BOF", exprBof, 0, 'L', "", FN),            // 122
    row(412, "FOUND", exprFound, 0, 'L', "", FN),        // 123
    row(415, "STOD", exprStod, 0, 'd', "C", FN),         // 124
    row(416, "SOUNDEX", exprSoundex, 0, 'C', "C", FN),   // 125
    row(418, "LOWER", exprLower, 0, 'C', "C", FN),       // 126
    row(430, "PADC", exprPadc, 0, 'C', "CNC", FN),       // 127
    row(431, "PADL", exprPadl, 0, 'C', "CNC", FN),       // 128
    row(432, "PADR", exprPadr, 0, 'C', "CNC", FN),       // 129
    row(450, "CHR", exprChr, 0, 'C', "N", FN),           // 130
    row(451, "KV_VFGET", exprVfget, 0, 'C', "CNC", FN),  // 131
    row(455, "L2BIN", exprL2bin, 0, 'C', "N", FN),       // 132
    row(456, "I2BIN", exprI2bin, 0, 'C', "N", FN),       // 133
    row(478, "KVCHAR", exprSpace, 0, 'C', "N", FN),      // 134
    row(480, "QKEYVAL", exprQkeyval, 0, 'C', "C", FN),   // 135
    row(480, "QKEYVAL", exprQkeyval, 0, 'N', "C", FN),   // 136
    row(480, "QKEYVAL", exprQkeyval, 0, 'L', "C", FN),   // 137
    row(480, "QKEYVAL", exprQkeyval, 0, 'd', "C", FN),   // 138
    row(-1, "", nullptr, 0, 0, "", 0),                   // end row
};
