// The expression compiler: a single left-to-right operator-precedence pass
// that writes postfix tokens into the code area of the task scratch buffer,
// followed by the type checker that binds every operator and function to the
// overload matching its argument types. Only the finished block is allocated.
//
// Scratch buffer during a compilation:
//   [0, EXPR_CODE_AREA)          the block being assembled
//   [EXPR_CODE_AREA, +128)       operator stack: 64 words, rows and markers
// Every append and push is checked first; an overflow reports 7000 and the
// compilation stops without writing past either area.
#include <strings.h>
#include <cctype>

#include "driver/expr/exprint.h"
#include "driver/table/datenum.h"
#include "driver/table/workarea.h"

// Turns expression text into an allocated block of typed postfix tokens. EXPRCOMPILE resets the
// shared state c, writes the block header and calls parseExpression, which alternates scanOperand
// and scanOperator and recurs for groups and function arguments. Operands go straight into the
// code, while binary operators wait on the stack until one of equal or lower precedence, or the
// end of their group, releases them. typeCheck then walks the finished tokens and patches them in
// place, so it needs the closing EXPR_END. A failing step returns false up the whole chain, and
// c.failed limits the compilation to its first error report.
extern "C" DBFMETHODS *GetFuncTable(void);

// EXPRCOMPILE stores the letter only after the block has been allocated, so a failed compilation
// leaves the earlier letter standing.
uint16_t exprResultType = 0;
int16_t exprResultLength = 0;
int16_t exprResultDecimals = -1;

namespace {

// Negative, so it cannot be mistaken for a function table row on the stack the two share.
constexpr int16_t GROUP_MARKER = -3;
constexpr int MAX_NAME = 19;       // candidate text of a name lookup
constexpr int MAX_FIELD_NAME = 10;
constexpr int MAX_ALIAS = 63;

// Driver-wide compiler state (compilations are not re-entrant).
struct Compiler {
    KVTASK *task;
    const char *cursor;
    uint8_t *code;        // code area (scratch buffer)
    uint32_t length;      // bytes of code written
    // Entries are row numbers of waiting binary operators or GROUP_MARKER. NOT and functions never
    // wait here; their rows are written as soon as their operands are complete.
    int16_t *ops;         // operator stack behind the code area
    int depth;            // operator-stack entries
    // Bounds the recursion of chained NOTs, which push nothing and so are not stopped by the
    // operator stack's limit.
    int notDepth;         // NOT operands being scanned
    bool failed;
    // Defaults of STR and STRZERO from the last field of an NTX area.
    int16_t lastWidth;
    int16_t lastDecimals;
    // False until a field of an NTX area is compiled, and again after a function call starts or a
    // field of another kind of area is compiled.
    bool lastValid;
};

Compiler c;

// NUL is excluded, which is what makes skipBlanks stop at the end of the text.
bool isBlank(char ch) { return ch >= 1 && ch <= 32; }
void skipBlanks() {
    while (isBlank(*c.cursor)) ++c.cursor;
}
bool isIdentChar(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
}
bool isNameChar(char ch) {
    return isIdentChar(ch) || ch == '.' || ch == ':' || ch == '\\';
}
// The word must be given in upper case, since only the text is folded. A text that ends early
// fails on its NUL, so nothing behind the terminator is read.
bool startsWithNoCase(const char *at, const char *word) {
    for (; *word; ++at, ++word)
        if (std::toupper(static_cast<unsigned char>(*at)) != *word) return false;
    return true;
}

// ---- Errors. ----

bool raise(uint16_t code, const char *parameter = nullptr) {
    // Later errors of the same compilation are dropped, so the first cause is the one reported.
    // The false result lets callers write return raise(...).
    if (!c.failed) engine->KVERROR(code, parameter);
    c.failed = true;
    return false;
}
bool overflow() {
    if (!c.failed) SHOWFAILURE(KVE_EXPR_MAX_PARAMS);
    c.failed = true;
    return false;
}

// ---- Code area and operator stack. ----

bool append(const void *bytes, uint32_t count) {
    if (c.failed) return false;
    // The whole item must fit or none of it is written. A token appended in several parts can
    // still be left incomplete, but c.failed then blocks further appends and the block is never
    // handed out.
    if (c.length + count > EXPR_CODE_AREA) return overflow();
    memcpy(c.code + c.length, bytes, count);
    c.length += count;
    return true;
}
bool appendWord(uint16_t word) {
    // Low byte first whatever the host order, matching EXPRWORD.
    uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    return append(bytes, 2);
}
bool appendNumber(double value) {
    return appendWord(EXPR_KIND_NUMLITERAL) && append(&value, sizeof value);
}
bool appendCharLiteral(const char *bytes, uint32_t count) {
    // Checked before the count is narrowed to 16 bits, where a longer string would wrap to a small
    // count.
    if (count > EXPR_CODE_AREA) return overflow();
    return appendWord(EXPR_KIND_CHARLITERAL) && appendWord(static_cast<uint16_t>(count)) &&
           append(bytes, count);
}
bool push(int16_t entry) {
    if (c.depth >= EXPR_OPSTACK_SIZE) return overflow();
    c.ops[c.depth++] = entry;
    return true;
}
// Pop and append every operator down to the nearest group marker.
bool unwindToMarker() {
    // The marker itself stays, because a function's argument list unwinds to the same marker once
    // for each argument; popMarker removes it. Outside any group there is no marker and the stack
    // empties completely.
    while (c.depth > 0 && c.ops[c.depth - 1] != GROUP_MARKER)
        if (!appendWord(static_cast<uint16_t>(c.ops[--c.depth]))) return false;
    return true;
}
bool popMarker() {
    if (c.depth > 0 && c.ops[c.depth - 1] == GROUP_MARKER) --c.depth;
    return true;
}

// ---- Name lookup. ----

// Operators, literals and NOT: the candidate runs to the first space or NUL.
int lookupPrefix(int first, int last) {
    char candidate[MAX_NAME + 1];
    int n = 0;
    while (n < MAX_NAME && c.cursor[n] != 0 && c.cursor[n] != ' ') {
        candidate[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(c.cursor[n])));
        ++n;
    }
    // The first matching row wins, and a row matches when its name begins the candidate. A name
    // that is the start of another therefore has to come after the longer one in the table.
    for (int r = first; r <= last && EXPRFUNCTIONS[r].code != -1; ++r) {
        const EXPRFUNC &row = EXPRFUNCTIONS[r];
        // The length test comes first: with an empty candidate it skips the row before
        // candidate[0], which is then unset, is read.
        if (row.nameLength == 0 || row.nameLength > n || row.name[0] != candidate[0]) continue;
        if (memcmp(row.name, candidate, row.nameLength) == 0) return r;
    }
    return -1;
}

// Functions: names may be shortened to any prefix of four or more letters.
int lookupFunction(const char *name, int length) {
    char candidate[MAX_NAME + 1];
    int n = length < MAX_NAME ? length : MAX_NAME;
    for (int i = 0; i < n; ++i)
        candidate[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    for (int r = EXPR_ROW_FIRST_FUNCTION; EXPRFUNCTIONS[r].code != -1; ++r) {
        const EXPRFUNC &row = EXPRFUNCTIONS[r];
        if (row.name[0] != candidate[0] || n > row.nameLength) continue;
        if (memcmp(row.name, candidate, n) != 0) continue;
        // Shorter names must match in full. The first row in table order wins for an ambiguous
        // abbreviation, and for overloads this yields the row where bindOverload begins its
        // search.
        if (n >= 4 || n == row.nameLength) return r;
    }
    return -1;
}

// ---- Operator scan. ----

enum class Scan { Row, End, Error };

Scan scanOperator(int *row) {
    const char *start = c.cursor;
    skipBlanks();
    char ch = *c.cursor;
    // The terminator is left unread, so the group or argument list that called can check which one
    // it is.
    if (ch == 0 || ch == ')' || ch == ',') return Scan::End;
    int r = lookupPrefix(EXPR_ROW_FIRST_OPERATOR, EXPR_ROW_LAST_OPERATOR);
    if (r < 0) {
        raise(KVE_EXPR_OPERATOR, start);
        return Scan::Error;
    }
    c.cursor += EXPRFUNCTIONS[r].nameLength;
    *row = r;
    return Scan::Row;
}

bool parseExpression();
bool scanOperand();

// ---- Operands. ----

bool scanGroup() {
    ++c.cursor;
    // The marker shields operators waiting outside the parentheses: the inner parseExpression
    // releases only what was pushed above it.
    if (!push(GROUP_MARKER) || !parseExpression()) return false;
    skipBlanks();
    if (*c.cursor != ')') return raise(KVE_EXPR_PARENS, c.cursor);
    ++c.cursor;
    return popMarker();
}

// A logical literal or NOT; -1 when the text is neither.
int scanUnary(bool *ok) {
    int r = lookupPrefix(EXPR_ROW_FIRST_UNARY, EXPR_ROW_LAST_UNARY);
    if (r < 0) return -1;
    c.cursor += EXPRFUNCTIONS[r].nameLength;
    // Literals take no operand and fall through to be written at once. For NOT the operand is
    // compiled first and the row follows it, so NOT binds tighter than any binary operator: !A=B
    // becomes A, NOT, B, =, that is (!A)=B.
    if (r >= EXPR_ROW_NOT_FIRST) {
        // NOT applies to the one operand that follows.
        if (++c.notDepth > EXPR_OPSTACK_SIZE) {
            *ok = overflow();
            return r;
        }
        bool scanned = scanOperand();
        --c.notDepth;
        if (!scanned) {
            *ok = false;
            return r;
        }
    }
    *ok = appendWord(static_cast<uint16_t>(r));
    return r;
}

bool scanNumber() {
    const char *start = c.cursor;
    ++c.cursor;
    while (std::isdigit(static_cast<unsigned char>(*c.cursor)) || *c.cursor == '.') ++c.cursor;
    // Measured before the step back below. For 5.AND.X the loop stops at the A, "5." is converted
    // to 5, and the cursor then returns to the dot so that scanOperator finds .AND. whole.
    size_t length = static_cast<size_t>(c.cursor - start);
    double value = TEXTTONUMBER(start, static_cast<uint16_t>(length < 49 ? length : 49));
    // In 5.AND.X the dot taken into "5." belongs to the operator.
    const char *back = c.cursor - 1;
    if (startsWithNoCase(back, ".AND.") || startsWithNoCase(back, ".NOT.") ||
        startsWithNoCase(back, ".OR."))
        --c.cursor;
    return appendNumber(value);
}

bool scanString() {
    const char *open = c.cursor;
    // The string ends at the next quote of the same kind. There is no escape, but the other kind
    // of quote may appear inside, and an empty string becomes a literal of zero bytes.
    const char *close = strchr(open + 1, *open);
    if (close == nullptr) return raise(KVE_EXPR_STRING, open);
    c.cursor = close + 1;
    return appendCharLiteral(open + 1, static_cast<uint32_t>(close - open - 1));
}

// The task's current area when this driver serves it (its field table can
// be read directly), else null.
DBFAREA *ownCurrentArea() {
    if (!c.task->area_table) return nullptr;
    _WORKAREA_ *wa = c.task->area_table[c.task->current_area].area;
    // Comparing the method table identifies the driver; only then may driver_area be read as this
    // driver's own structure.
    return wa != nullptr && wa->methods == GetFuncTable() && wa->driver_area != nullptr ? AREA(wa) : nullptr;
}

// Resolve a field of the task's current area; 0 when not found. A table of
// this driver is read directly; another driver's through the engine's calls.
int findField(const char *name, int length) {
    if (const DBFAREA *a = ownCurrentArea()) {
        for (int i = 0; i < a->fieldCount; ++i)
            if (static_cast<int>(strlen(a->fields[i].name)) == length &&
                strncasecmp(a->fields[i].name, name, length) == 0)
                return i + 1;
        return 0;
    }
    // The string type belongs to the task, so it is put back after the lookup whether or not the
    // field was found.
    int16_t savedType = c.task->string_type;
    engine->KV_SETSTRINGTYPE(1);
    int found = 0;
    int count = engine->KV_FIELDCOUNT();
    for (int i = 1; i <= count && found == 0; ++i) {
        const char *fieldName = engine->KV_FIELDNAME(static_cast<uint16_t>(i));
        if (fieldName != nullptr && static_cast<int>(strlen(fieldName)) == length &&
            strncasecmp(fieldName, name, length) == 0)
            found = i;
    }
    engine->KV_SETSTRINGTYPE(savedType);
    return found;
}

// Operand kind of a field from its type letter; -1 when it has none.
int fieldKind(char letter) {
    switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'N': case 'F': return EXPR_KIND_NUMFIELD;
    case 'D': return EXPR_KIND_DATEFIELD;
    case 'L': return EXPR_KIND_LOGICALFIELD;
    case 'C': case 'M': case 'V': return EXPR_KIND_CHARFIELD;
    default: return -1;
    }
}

char fieldLetter(int field, const char *name) {
    if (const DBFAREA *a = ownCurrentArea())
        if (field <= a->fieldCount) return a->fields[field - 1].type;
    int16_t savedType = c.task->string_type;
    engine->KV_SETSTRINGTYPE(1);
    const char *letter = engine->KV_FIELDTYPE(name);
    // A missing type becomes a blank, which fieldKind rejects with -1.
    char result = letter != nullptr ? letter[0] : ' ';
    engine->KV_SETSTRINGTYPE(savedType);
    return result;
}

void rememberNtxField(const char *name) {
    int area = c.task->current_area;
    if (c.task->area_table[area].rde_type != KV_RDE_NTX) {
        c.lastValid = false;
        return;
    }
    int16_t savedType = c.task->string_type;
    engine->KV_SETSTRINGTYPE(1);
    c.lastWidth = engine->KV_FIELDWIDTH(name);
    c.lastDecimals = engine->KV_FIELDDECIMALS(name);
    engine->KV_SETSTRINGTYPE(savedType);
    c.lastValid = true;
}

// The field part of a field reference, in the task's current area.
bool compileField(const char *operandStart, const char *name, int length) {
    // The length is checked before the copy into the fixed buffer. The error parameter is the
    // start of the whole operand, so an alias in front of the name is reported too.
    if (length == 0 || length > MAX_FIELD_NAME) return raise(KVE_EXPR_PARAM, operandStart);
    char fieldName[MAX_FIELD_NAME + 1];
    memcpy(fieldName, name, length);
    fieldName[length] = 0;
    int field = findField(fieldName, length);
    if (field == 0) return raise(KVE_EXPR_PARAM, operandStart);
    int kind = fieldKind(fieldLetter(field, fieldName));
    if (kind < 0) return raise(KVE_EXPR_PARAM, operandStart);
    // The area number is fixed in the token here, so current_area must still be the alias's area
    // when this runs.
    if (!appendWord(static_cast<uint16_t>(kind)) || !appendWord(static_cast<uint16_t>(field)) ||
        !appendWord(static_cast<uint16_t>(c.task->current_area)))
        return false;
    rememberNtxField(fieldName);
    return true;
}

bool isAliasSeparator(const char *at) {
    if (at[0] == '-' && at[1] == '>') return true;
    // In PAID.AND.X the dot opens an operator, so PAID is a plain field; in CUST.NAME it separates
    // alias and field.
    return at[0] == '.' && !startsWithNoCase(at, ".AND.") && !startsWithNoCase(at, ".OR.") &&
           !startsWithNoCase(at, ".NOT.");
}

// A field reference, optionally qualified by an alias ("A->B", "A.B") or
// by FIELD, which keeps the current area.
bool scanFieldReference(const char *operandStart, const char *ident, int length) {
    if (!isAliasSeparator(c.cursor)) return compileField(operandStart, ident, length);
    int16_t savedArea = c.task->current_area;
    if (length > MAX_ALIAS) return raise(KVE_EXPR_ALIAS);
    char alias[MAX_ALIAS + 1];
    memcpy(alias, ident, length);
    alias[length] = 0;
    int area = engine->KV_WORKAREA(alias);
    // The alias is looked up first, so FIELD acts as a keyword only when no work area answers to
    // that name.
    if (area == 0 && strcasecmp(alias, "FIELD") != 0) return raise(KVE_EXPR_ALIAS);
    // The task's real current area is switched, because the field lookups work on it. Nothing may
    // return between here and the restore below, or the caller would be left in another area.
    if (area != 0) c.task->current_area = static_cast<int16_t>(area);
    c.cursor += (*c.cursor == '.') ? 1 : 2;
    const char *name = c.cursor;
    while (isIdentChar(*c.cursor)) ++c.cursor;
    bool ok = compileField(operandStart, name, static_cast<int>(c.cursor - name));
    c.task->current_area = savedArea;
    return ok;
}

// Missing trailing arguments that some functions supply themselves.
bool supplyDefaults(int row, int *count, const char *firstArgument) {
    // Each argument has already been unwound to the marker, so its code is complete and a literal
    // appended now simply becomes the next argument.
    int16_t code = EXPRFUNCTIONS[row].code;
    if (code == EXPR_CODE_STR || code == EXPR_CODE_STRZERO) {
        if (*count == 1) {
            // With a last field of width 8 and 2 decimals in an NTX area, STR(F) compiles as
            // STR(F,8,2). Without such a field it becomes STR(F,10,0).
            int width = (c.lastValid && c.lastWidth > 0) ? c.lastWidth : 10;
            if (!appendNumber(width)) return false;
            ++*count;
        }
        if (*count == 2) {
            int decimals = (c.lastValid && c.lastDecimals > 0) ? c.lastDecimals : 0;
            if (!appendNumber(decimals)) return false;
            ++*count;
        }
    } else if (code == EXPR_CODE_SUBSTR && *count == 2) {
        if (!appendNumber(32767)) return false;
        ++*count;
    } else if (code == EXPR_CODE_VFGET && *count == 2) {
        // The third argument is the source text of the first, not its value, cut at the first
        // comma found even if that comma lies inside a nested call.
        const char *comma = strchr(firstArgument, ',');
        uint32_t n = comma ? static_cast<uint32_t>(comma - firstArgument) : 0;
        if (!appendCharLiteral(firstArgument, n)) return false;
        ++*count;
    } else if (code == EXPR_CODE_DTOC && *count == 1) {
        if (!appendNumber(0)) return false;
        ++*count;
    }
    return true;
}

bool scanFunction(const char *nameStart) {
    // Cleared before the arguments are read, so a field outside this call cannot set its defaults.
    // Nested calls clear it as well, so a call that follows a field within the same argument
    // discards that field's width.
    c.lastValid = false;
    c.lastWidth = c.lastDecimals = 0;
    const char *end = nameStart;
    while (isNameChar(*end)) ++end;
    int row = lookupFunction(nameStart, static_cast<int>(end - nameStart));
    if (row < 0) return raise(KVE_EXPR_FUNCTION, nameStart);
    c.cursor = end;
    skipBlanks();
    if (*c.cursor != '(') return raise(KVE_EXPR_FUNCTION, nameStart);
    ++c.cursor;
    const char *firstArgument = c.cursor;
    // One marker serves the whole argument list and keeps operators waiting outside the call from
    // being written among its arguments.
    if (!push(GROUP_MARKER)) return false;
    int count = 0;
    for (;;) {
        skipBlanks();
        if (*c.cursor == 0) return raise(KVE_EXPR_PARENS, nameStart);
        if (*c.cursor == ')') break;
        if (!parseExpression()) return false;
        ++count;
        skipBlanks();
        if (*c.cursor == ',') {
            ++c.cursor;
            continue;
        }
        if (*c.cursor == ')') break;
        return raise(KVE_EXPR_DELIMITERS, nameStart);
    }
    ++c.cursor;
    popMarker();
    // Defaults are tried only when the count differs from the first row of the name; the test is
    // repeated afterwards because they may not fill the gap.
    if (count != EXPRFUNCTIONS[row].argumentCount && !supplyDefaults(row, &count, firstArgument))
        return false;
    if (count != EXPRFUNCTIONS[row].argumentCount) return raise(KVE_EXPR_PARAM_COUNT, nameStart);
    return appendWord(static_cast<uint16_t>(row));
}

bool scanIdentifier(const char *operandStart) {
    const char *ident = c.cursor;
    while (isIdentChar(*c.cursor)) ++c.cursor;
    int length = static_cast<int>(c.cursor - ident);
    const char *after = c.cursor;
    while (isBlank(*after)) ++after;
    // Blanks are allowed between a function name and its parenthesis. They are skipped on a copy
    // of the cursor, since a field reference needs its alias separator directly behind the name.
    if (*after == '(') return scanFunction(ident);
    return scanFieldReference(operandStart, ident, length);
}

bool scanOperand() {
    const char *start = c.cursor;
    skipBlanks();
    char ch = *c.cursor;
    if (ch == '(') return scanGroup();
    if (ch == '.' || ch == '!' || startsWithNoCase(c.cursor, "NOT ")) {
        bool ok = true;
        // A dot that starts neither a literal nor NOT falls through, so .5 is still read as a
        // number.
        if (scanUnary(&ok) >= 0) return ok;
    }
    if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '+' || ch == '.')
        return scanNumber();
    if (ch == '\'' || ch == '"') return scanString();
    if (isIdentChar(ch)) return scanIdentifier(start);
    return raise(KVE_EXPR_PARAM, start);
}

bool parseExpression() {
    // Each round takes one operand and the operator behind it. For A-B-C the second minus releases
    // the first before being pushed, giving A, B, -, C, -, which is (A-B)-C.
    for (;;) {
        if (!scanOperand()) return false;
        int row = 0;
        Scan scan = scanOperator(&row);
        if (scan == Scan::Error) return false;
        if (scan == Scan::End) return unwindToMarker();
        // Left-associative: equal precedence pops first.
        while (c.depth > 0 && c.ops[c.depth - 1] != GROUP_MARKER &&
               EXPRFUNCTIONS[c.ops[c.depth - 1]].precedence >= EXPRFUNCTIONS[row].precedence)
            if (!appendWord(static_cast<uint16_t>(c.ops[--c.depth]))) return false;
        if (!push(static_cast<int16_t>(row))) return false;
    }
}

// ---- Type checker. ----

struct TypeEntry {
    // For a computed value this is the position of its operator or function token.
    uint32_t position;  // of the entry's token in the code
    uint16_t type;
};

// Whether an argument fits a declared type; *rewrite gets the operand kind
// the argument's token must become (or -1).
bool fits(const TypeEntry &arg, uint16_t declared, int *rewrite) {
    *rewrite = -1;
    if (arg.type == declared) return true;
    // For a computed value this word is a table row, which equals neither field kind, so only a
    // direct field reference can be converted. Both kinds of each pair occupy six bytes, so later
    // tokens stay where they are.
    uint16_t kind = EXPRWORD(c.code + arg.position);
    if (declared == EXPR_NUMBER && kind == EXPR_KIND_NUMTEXTFIELD) {
        *rewrite = EXPR_KIND_NUMFIELD;
        return true;
    }
    if (declared == EXPR_DAYNUM && kind == EXPR_KIND_DATETEXTFIELD) {
        *rewrite = EXPR_KIND_DATEFIELD;
        return true;
    }
    return false;
}

// First row of the group starting at `row` whose signature fits the popped
// arguments; -1 when none does. Rewrites the fitted operand kinds.
int bindOverload(int row, const TypeEntry *args) {
    int16_t code = EXPRFUNCTIONS[row].code;
    // Overloads must be adjacent in the table: the search runs forward from the given row and ends
    // at the first different code.
    for (int r = row; EXPRFUNCTIONS[r].code == code; ++r) {
        const EXPRFUNC &candidate = EXPRFUNCTIONS[r];
        if (candidate.argumentCount != EXPRFUNCTIONS[row].argumentCount) continue;
        // Room for three arguments, so no table row may declare more.
        int rewrites[3] = {-1, -1, -1};
        bool all = true;
        for (int i = 0; i < candidate.argumentCount && all; ++i)
            all = fits(args[i], candidate.argumentTypes[i], &rewrites[i]);
        if (!all) continue;
        // Written only after every argument has fitted, so a candidate that fails halfway leaves
        // the code untouched for the next one.
        for (int i = 0; i < candidate.argumentCount; ++i) {
            if (rewrites[i] < 0) continue;
            c.code[args[i].position] = static_cast<uint8_t>(rewrites[i]);
            c.code[args[i].position + 1] = 0;
        }
        return r;
    }
    return -1;
}

bool typeCheck(uint32_t start, uint16_t *resultType) {
    TypeEntry stack[EXPR_TYPESTACK_SIZE];
    int depth = 0;
    uint32_t at = start;
    for (;;) {
        uint16_t word = EXPRWORD(c.code + at);
        // Tested before the table is indexed, as the end mark is not a row number.
        if (word == EXPR_END) break;
        if (word < EXPR_ROW_FIRST_UNARY) {
            if (depth >= EXPR_TYPESTACK_SIZE) return raise(KVE_EXPR_MAX_PARAMS);
            stack[depth++] = {at, EXPRFUNCTIONS[word].resultType};
            at += EXPRTOKENSIZE(c.code + at);
            continue;
        }
        const EXPRFUNC &row = EXPRFUNCTIONS[word];
        if (depth < row.argumentCount) return raise(KVE_EXPR_TYPE);
        // The popped entries remain in place above the new depth, first argument first, and are
        // passed on from there before the result overwrites them.
        depth -= row.argumentCount;
        int bound = bindOverload(word, stack + depth);
        if (bound < 0) return raise(KVE_EXPR_PARAM_TYPES);
        // The parser wrote the row found by name; the row that fits the types replaces it in the
        // same two bytes.
        c.code[at] = static_cast<uint8_t>(bound);
        c.code[at + 1] = static_cast<uint8_t>(bound >> 8);
        // A row without arguments pops nothing, so its result can meet a full stack.
        if (depth >= EXPR_TYPESTACK_SIZE) return raise(KVE_EXPR_MAX_PARAMS);
        stack[depth++] = {at, EXPRFUNCTIONS[bound].resultType};
        at += 2;
    }
    if (depth != 1) return raise(KVE_EXPR_TYPE);
    *resultType = stack[0].type;
    return true;
}

}  // namespace

// For a numeric result, 'N' is 0x4E and the caller gets 0x104E.
uint16_t EXPRRESULTTYPE() { return static_cast<uint16_t>(exprResultType + 0x1000); }

// ---- Compilation driver. ----

int16_t EXPRCOMPILE(const char *text, uint8_t **block) {
    *block = nullptr;
    if (text == nullptr) return static_cast<int16_t>(RAISE(KVE_EXPR_PARAM, ""));
    KVTASK *task = engine->TASKPTR();
    if (task == nullptr || task->scratch_buffer == nullptr || task->area_table == nullptr)
        return static_cast<int16_t>(RAISE(KVE_WORKAREA));
    // Clears the failed flag and both depths left by the previous compilation, which may have
    // stopped midway.
    c = Compiler{};
    c.task = task;
    c.cursor = text;
    // The code overwrites the start of the scratch buffer while the text is still being read, so
    // the text must not lie in that buffer, and an earlier evaluation result there is lost.
    c.code = reinterpret_cast<uint8_t *>(task->scratch_buffer);
    c.ops = reinterpret_cast<int16_t *>(task->scratch_buffer + EXPR_CODE_AREA);
    size_t textLength = strlen(text);
    // Ensures that the length plus NUL fits the header's 16-bit word.
    if (textLength + 1 > EXPR_CODE_AREA) {
        overflow();
        return 0;
    }
    if (!appendWord(EXPR_KIND_CHARLITERAL) || !appendWord(static_cast<uint16_t>(textLength + 1)) ||
        !append(text, static_cast<uint32_t>(textLength + 1)) ||
        !appendWord(static_cast<uint16_t>(task->current_area)))
        return 0;
    // For A+1 with A a field, the header takes 4+4+2=10 bytes, so the tokens begin at offset 10.
    uint32_t codeStart = c.length;
    if (!parseExpression()) return 0;
    for (int i = 0; i < c.depth; ++i)
        if (c.ops[i] == GROUP_MARKER) return static_cast<int16_t>(raise(KVE_EXPR_INCOMPLETE, text));
    if (!appendWord(EXPR_END)) return 0;
    uint16_t resultType = 0;
    if (!typeCheck(codeStart, &resultType)) return 0;
    // In the A+1 example the field adds 6 bytes, the literal 10, the operator 2 and the end mark
    // 2, giving a length of 30 and an allocation of 94.
    uint8_t *out = static_cast<uint8_t *>(MEMALLOC(c.length + EXPR_BLOCK_SPARE));
    if (out == nullptr) return 0;
    memcpy(out, c.code, c.length);
    exprResultType = resultType;
    *block = out;
    return 1;
}
