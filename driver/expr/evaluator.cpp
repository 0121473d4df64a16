// The expression evaluator: one pass over the postfix tokens of a compiled
// block with a value stack of EXPR_VALUESTACK_SIZE entries whose bytes lie
// back to back in the task scratch buffer (see exprint.h). Pushing, popping
// and concatenation move no data; nothing is allocated except when a field
// of another area forces a pending relation (the scratch buffer is saved
// around it) or a memo text is fetched.
//
// Fields of areas served by this driver are read straight from the record
// buffer; fields of other drivers' areas go through the engine's field calls
// with that area made current and string type 1, both restored afterwards.
#include <cmath>

#include "driver/expr/exprint.h"
#include "driver/table/datenum.h"
#include "driver/table/record.h"
#include "driver/table/workarea.h"
#include "include/kvplatform.h"

// Used as an identity test: EXPROWNAREA compares an area's method table with the pointer returned
// here to tell this driver's areas from other drivers'.
extern "C" DBFMETHODS *GetFuncTable(void);

EXPRKEYVALHOOK exprKeyValHook = nullptr;
void *exprLastKeyValOrder = nullptr;
bool exprFailedSilently = false;

// ---- Helpers shared with the row implementations. ----

bool EXPRRESERVE(EXPRRUN *run, EXPRVALUE *entry, int32_t needed) {
    // A value's length is held in an int16_t, so a request above INT16_MAX is refused even when
    // the buffer has room for it.
    if (needed >= 0 && needed <= run->free && needed <= INT16_MAX) return true;
    EXPRFAILREPORTED(entry);
    engine->KVERROR(KVE_EXPR_MAX_PARAMS, nullptr);
    return false;
}

// Values lie back to back without padding, so a double may start at any byte: after a 3-byte
// string it begins at offset 3. The bytes are therefore copied with memcpy and never read through
// a double pointer.
double EXPRGETDOUBLE(const EXPRVALUE *v) {
    double x;
    memcpy(&x, v->data, sizeof x);
    return x;
}

// Writes 8 bytes without checking the room, so the caller must have reserved them first;
// pushDouble, pushDate and reserveFixedResult do this.
void EXPRSETDOUBLE(EXPRVALUE *v, uint16_t type, double x) {
    memcpy(v->data, &x, sizeof x);
    v->type = type;
    v->length = sizeof x;
}

int16_t EXPRGETLOGICAL(const EXPRVALUE *v) {
    int16_t x;
    memcpy(&x, v->data, sizeof x);
    return x;
}

void EXPRSETLOGICAL(EXPRVALUE *v, int16_t x) {
    memcpy(v->data, &x, sizeof x);
    v->type = EXPR_LOGICAL;
    v->length = sizeof x;
}

int16_t EXPRINT16(const EXPRVALUE *v) {
    double x = std::trunc(EXPRGETDOUBLE(v));
    // Only NaN differs from itself. It is caught before the range tests, which it would pass,
    // because converting it to an integer is undefined.
    if (!(x == x)) return 0;
    if (x > INT16_MAX) return INT16_MAX;
    if (x < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(x);
}

_WORKAREA_ *EXPRHOME(EXPRRUN *run) {
    // Area numbers start at 1, so 0 means no home area. The table is tested here as well because
    // EXPRAPPLYROW, unlike EXPREXEC, starts a run without checking it.
    if (run->homeArea == 0 || run->homeArea > KV_MAX_WORKAREA || run->task->area_table == nullptr)
        return nullptr;
    return run->task->area_table[run->homeArea].area;
}

DBFAREA *EXPROWNAREA(_WORKAREA_ *wa) {
    if (wa == nullptr || wa->methods != GetFuncTable() || wa->driver_area == nullptr) return nullptr;
    return AREA(wa);
}

bool EXPRLOADRECORD(_WORKAREA_ *wa) {
    // The ownership test has to come first: RECORDENSURE is reached only for an open area of this
    // driver.
    return EXPROWNAREA(wa) != nullptr && RECORDENSURE(wa) != 0;
}

const char *EXPRPICTURE(EXPRRUN *run) { return run->task->date_picture; }

// Writes exactly 8 bytes and adds no terminator for the empty date; a caller that needs a C string
// sets text[8] itself, as EXPREVAL does.
void EXPRDAYTOTEXT(double day, char *text) {
    if (day == 0 || day >= 1e100)
        memset(text, ' ', 8);
    else
        JULIANTODATE(day, text);
}

// Compares the common prefix first and looks at the lengths only when it is equal. The result is
// not symmetric: "AB" against "ABC" gives -1, but "ABC" against "AB" gives 0, so a left value that
// merely continues the right one counts as equal. An empty right value therefore gives 0 against
// any left value.
int16_t EXPRCOMPARECHAR(EXPRRUN *run, const EXPRVALUE *a, const EXPRVALUE *b) {
    uint16_t common = static_cast<uint16_t>(a->length < b->length ? a->length : b->length);
    _WORKAREA_ *home = EXPRHOME(run);
    int16_t oem = 0;
    if (home != nullptr && home->driver_area != nullptr)
        oem = static_cast<KVAREAHEAD *>(home->driver_area)->translate;
    // With an empty operand there are no bytes to compare, so the engine call is skipped and the
    // lengths decide.
    int16_t result = common == 0 ? 0
                                 : engine->LMEMCMP(a->data, b->data, common, oem, 1,
                                                   run->task->system_properties[KV_SP_GERMAN]);
    if (result != 0) return result;
    return a->length < b->length ? -1 : 0;
}

namespace {

// ---- Field fetch. ----

struct FieldScope {
    // The field's area current and string type 1 for the engine's calls.
    KVTASK *task;
    int16_t savedArea;
    int16_t savedType;
    // Both old values are captured in the initialiser list, before the body changes them. The
    // destructor then restores them on every way out of the block, early returns included.
    FieldScope(KVTASK *t, uint16_t area) : task(t), savedArea(t->current_area), savedType(t->string_type) {
        task->current_area = static_cast<int16_t>(area);
        engine->KV_SETSTRINGTYPE(1);
    }
    ~FieldScope() {
        engine->KV_SETSTRINGTYPE(savedType);
        task->current_area = savedArea;
    }
};

bool pushBytes(EXPRRUN *run, EXPRVALUE *out, uint16_t type, const void *bytes, size_t length) {
    // The length is capped at 0x8000 before it is narrowed to 32 bits. That is one more than
    // EXPRRESERVE accepts, so a text of 70000 bytes is asked for as 32768 and refused instead of
    // wrapping to a small number.
    if (!EXPRRESERVE(run, out, static_cast<int32_t>(length < 0x8000 ? length : 0x8000))) return false;
    memcpy(out->data, bytes, length);
    out->type = type;
    out->length = static_cast<int16_t>(length);
    return true;
}

bool pushDouble(EXPRRUN *run, EXPRVALUE *out, double x) {
    if (!EXPRRESERVE(run, out, 8)) return false;
    EXPRSETDOUBLE(out, EXPR_NUMBER, x);
    return true;
}

// Day 0 stands for the empty date, so blank, short or invalid text gives 0, which EXPRDAYTOTEXT
// turns back into 8 blanks.
double dateFromText(const char *text, uint16_t length) {
    double day = 0;
    if (length < 8 || DATETOJULIAN(text, &day) != 0) return 0;
    return day;
}

bool pushLogical(EXPRRUN *run, EXPRVALUE *out, bool truth) {
    if (!EXPRRESERVE(run, out, 2)) return false;
    EXPRSETLOGICAL(out, truth ? 1 : 0);
    return true;
}

bool pushDate(EXPRRUN *run, EXPRVALUE *out, double day) {
    if (!EXPRRESERVE(run, out, 8)) return false;
    EXPRSETDOUBLE(out, EXPR_DAYNUM, day);
    return true;
}

// The engine hands over an allocated text that must be freed here. The outcome is kept in `ok` so
// that the text is released even when it did not fit. A missing or empty memo yields one blank,
// not an empty string.
bool pushMemo(EXPRRUN *run, EXPRVALUE *out, uint16_t area, const char *name) {
    FieldScope scope(run->task, area);
    char *text = engine->KV_GETMEMO(name, 0);
    size_t length = text ? strlen(text) : 0;
    bool ok = length == 0 ? pushBytes(run, out, EXPR_CHAR, " ", 1)
                          : pushBytes(run, out, EXPR_CHAR, text, length);
    if (text) engine->KV_MEMDEALLOC(text);
    return ok;
}

// Text forms (kinds 0, 3 and 5) from the field's stored bytes.
bool pushFieldText(EXPRRUN *run, EXPRVALUE *out, uint16_t kind, const uint8_t *bytes,
                   uint16_t width, uint16_t decimals) {
    uint16_t type = kind == EXPR_KIND_DATETEXTFIELD ? EXPR_DATETEXT
                    : kind == EXPR_KIND_NUMTEXTFIELD ? EXPR_NUMTEXT
                                                     : EXPR_CHAR;
    if (!pushBytes(run, out, type, bytes, width)) return false;
    // The stored character at the decimal position is overwritten with '.', whatever it was. With
    // width 8 and 2 decimals that is index 5, as in "  123.45". The width test keeps the index at
    // 1 or above. run->decimals changes only here, so it keeps the value of the last such field.
    if (kind == EXPR_KIND_NUMTEXTFIELD && decimals > 0 && decimals + 1 < width) {
        out->data[width - decimals - 1] = '.';
        run->decimals = static_cast<int16_t>(decimals);
    }
    return true;
}

bool fetchFast(EXPRRUN *run, EXPRVALUE *out, uint16_t kind, uint16_t area, const DBFAREA *a,
               const KVFIELD &f) {
    const uint8_t *bytes = a->record + f.offset;
    switch (kind) {
    case EXPR_KIND_LOGICALFIELD:
        // strchr also finds the terminating NUL of its search string, so a zero byte would count
        // as true without the second test of bytes[0].
        return pushLogical(run, out, f.width > 0 && strchr("TtYy", bytes[0]) && bytes[0]);
    case EXPR_KIND_DATEFIELD:
        return pushDate(run, out, dateFromText(reinterpret_cast<const char *>(bytes), f.width));
    case EXPR_KIND_NUMFIELD:
        return pushDouble(run, out,
                          TEXTTONUMBER(reinterpret_cast<const char *>(bytes), f.width < 49 ? f.width : 49));
    default:
        if (f.type == 'M') return pushMemo(run, out, area, f.name);
        return pushFieldText(run, out, kind, bytes, f.width, f.decimals);
    }
}

bool fetchSlow(EXPRRUN *run, EXPRVALUE *out, uint16_t kind, uint16_t field, uint16_t area) {
    // One byte longer than the most strncpy copies and zeroed beforehand, so the name is
    // terminated even at full length.
    char name[KV_FIELD_NAME_SIZE + 1] = {};
    char letter = ' ';
    uint16_t width = 0, decimals = 0;
    const char *text = "";
    bool truth = false;
    {
        // The inner block ends this scope before anything is pushed; pushMemo opens a scope of its
        // own for the same area.
        FieldScope scope(run->task, area);
        const char *fieldName = engine->KV_FIELDNAME(field);
        if (fieldName == nullptr || fieldName[0] == 0) {
            EXPRFAIL(out);
            return false;
        }
        strncpy(name, fieldName, KV_FIELD_NAME_SIZE);
        const char *type = engine->KV_FIELDTYPE(name);
        letter = type ? type[0] : ' ';
        if (letter != 'M') {
            width = static_cast<uint16_t>(engine->KV_FIELDWIDTH(name));
            decimals = static_cast<uint16_t>(engine->KV_FIELDDECIMALS(name));
            if (kind == EXPR_KIND_LOGICALFIELD)
                truth = engine->KV_GETLOGICAL(name) != 0;
            else
                text = engine->KV_GETSTRING(name);
            if (text == nullptr) text = "";
        }
    }
    // A memo asked for as a logical does not take this path. No value was fetched for it, so
    // `truth` is still false and that is what gets pushed.
    if (letter == 'M' && kind != EXPR_KIND_LOGICALFIELD) return pushMemo(run, out, area, name);
    size_t available = strlen(text);
    // The text is cut to the declared field width, and a shorter text keeps its own length.
    uint16_t length = static_cast<uint16_t>(available < width ? available : width);
    switch (kind) {
    case EXPR_KIND_LOGICALFIELD: return pushLogical(run, out, truth);
    case EXPR_KIND_DATEFIELD: return pushDate(run, out, dateFromText(text, length));
    case EXPR_KIND_NUMFIELD: return pushDouble(run, out, TEXTTONUMBER(text, length < 49 ? length : 49));
    default:
        return pushFieldText(run, out, kind, reinterpret_cast<const uint8_t *>(text), length, decimals);
    }
}

// Force a pending relation of another area, keeping the caller's values.
// False (the allocation failure reported) when the buffer cannot be saved:
// reading the child unpositioned would give another record's field.
bool forceRelation(EXPRRUN *run, _WORKAREA_ *wa, EXPRVALUE *out) {
    void *saved = MEMALLOC(KV_SCRATCH_SIZE);
    if (saved == nullptr) {
        EXPRFAILREPORTED(out);
        return false;
    }
    // Positioning the child may evaluate a relation expression, which uses this same scratch
    // buffer. The whole buffer is copied out and back to the same address, so the data pointers
    // already on the value stack stay valid.
    memcpy(saved, run->buffer, KV_SCRATCH_SIZE);
    wa->methods->DBFFORCEREL(wa);
    memcpy(run->buffer, saved, KV_SCRATCH_SIZE);
    MEMFREE(saved);
    return true;
}

bool fetchField(EXPRRUN *run, EXPRVALUE *out, uint16_t kind, uint16_t field, uint16_t area) {
    KVTASK *task = run->task;
    _WORKAREA_ *wa = (area >= 1 && area <= KV_MAX_WORKAREA) ? task->area_table[area].area : nullptr;
    if (wa == nullptr) {
        engine->KVERROR(KVE_WORKAREA, nullptr);
        EXPRFAILREPORTED(out);
        return false;
    }
    // The relation has to be settled before EXPRLOADRECORD, or the record buffer would hold the
    // child's old record. A pending relation of the current area itself is not forced here.
    if (area != task->current_area && wa->pending_sync != 0 && !forceRelation(run, wa, out))
        return false;
    DBFAREA *a = EXPROWNAREA(wa);
    // The direct read needs a valid field number, a loaded record and a type other than 'V'. If
    // one of these is missing, the field is fetched through the engine calls instead.
    if (a != nullptr && field >= 1 && field <= a->fieldCount && EXPRLOADRECORD(wa) &&
        a->fields[field - 1].type != 'V')
        return fetchFast(run, out, kind, area, a, a->fields[field - 1]);
    return fetchSlow(run, out, kind, field, area);
}

// ---- Main loop. ----

bool finish(EXPRRUN *run) {
    // EXPREXEC calls this only with depth 1, so the top entry is entry 0 and its data starts the
    // buffer.
    EXPRVALUE &top = run->stack[run->depth - 1];
    exprResultType = top.type;
    exprResultLength = top.length;
    exprResultDecimals = run->decimals;
    // With a single value left, its length and the free bytes must add up to the whole buffer.
    // Another sum means that some step miscounted; it is reported, but the result is still
    // delivered.
    if (top.length + run->free != KV_SCRATCH_SIZE) engine->KVERRORMSG(KVE_EXPR_LENGTH);
    // Room for the terminating NUL, which exprResultLength does not count.
    if (!EXPRRESERVE(run, &top, 1)) return false;
    top.data[top.length] = 0;
    return true;
}

// Numbers, dates and logicals have a fixed size, which may exceed what the
// arguments occupied (LEN('') writes 8 bytes over none): the room is
// reserved here for every such row, before its implementation writes.
// Character results reserve for themselves.
bool reserveFixedResult(EXPRRUN *run, const EXPRFUNC &row, EXPRVALUE *args) {
    switch (row.resultType) {
    case EXPR_NUMBER:
    case EXPR_DAYNUM: return EXPRRESERVE(run, args, 8);
    case EXPR_LOGICAL: return EXPRRESERVE(run, args, 2);
    default: return true;
    }
}

bool callRow(EXPRRUN *run, uint16_t word) {
    // The table is indexed by the token word itself, without subtracting the first row number.
    const EXPRFUNC &row = EXPRFUNCTIONS[word];
    if (run->depth < row.argumentCount || row.implementation == nullptr) {
        EXPRFAIL(&run->stack[run->depth]);
        return false;
    }
    // From here on stack[depth] is the first argument and also the place of the result, so a
    // failed row leaves its mark in the entry that EXPREXEC inspects.
    run->depth -= row.argumentCount;
    EXPRVALUE *args = &run->stack[run->depth];
    // A row without arguments has no entry to take over, so an empty one is set up behind the
    // current top.
    if (row.argumentCount == 0) {
        args->data = run->buffer + (KV_SCRATCH_SIZE - run->free);
        args->length = 0;
        args->type = row.resultType;
    }
    // The arguments' bytes are given back before the result is reserved, so the result may
    // overwrite them. For LEN('ABC') on an empty stack, free rises from KV_SCRATCH_SIZE - 3 to
    // KV_SCRATCH_SIZE and ends at KV_SCRATCH_SIZE - 8.
    for (int i = 0; i < row.argumentCount; ++i) run->free += args[i].length;
    if (!reserveFixedResult(run, row, args)) return false;
    row.implementation(run, args);
    // A negative length is a failure mark, not a size. It must be caught before the subtraction
    // below, which would otherwise enlarge `free`.
    if (args->length < 0) return false;
    run->free -= args->length;
    ++run->depth;
    return true;
}

bool step(EXPRRUN *run, const uint8_t *at) {
    uint16_t word = EXPRWORD(at);
    EXPRVALUE *out = &run->stack[run->depth];
    if (word >= EXPR_ROW_FIRST_UNARY) {
        if (word < EXPR_ROWS) return callRow(run, word);
        EXPRFAIL(out);
        return false;
    }
    // The bytes in use are KV_SCRATCH_SIZE - free, so the new value starts right behind the
    // previous one.
    out->data = run->buffer + (KV_SCRATCH_SIZE - run->free);
    out->length = 0;
    bool ok;
    if (word == EXPR_KIND_CHARLITERAL) {
        ok = pushBytes(run, out, EXPR_CHAR, at + 4, EXPRWORD(at + 2));
    } else if (word == EXPR_KIND_NUMLITERAL) {
        double x;
        // The literal follows a 2-byte word in the block and may be unaligned, hence the copy.
        memcpy(&x, at + 2, sizeof x);
        ok = pushDouble(run, out, x);
    } else {
        ok = fetchField(run, out, word, EXPRWORD(at + 2), EXPRWORD(at + 4));
    }
    if (!ok) return false;
    run->free -= out->length;
    ++run->depth;
    return true;
}

}  // namespace

bool EXPRAPPLYROW(uint16_t row, EXPRVALUE *args, int32_t freeBytes, uint16_t homeArea) {
    KVTASK *task = engine->TASKPTR();
    if (row < EXPR_ROW_FIRST_UNARY || row >= EXPR_ROWS || task == nullptr ||
        task->scratch_buffer == nullptr || freeBytes < 0)
        return false;
    EXPRRUN run;
    run.task = task;
    run.buffer = reinterpret_cast<uint8_t *>(task->scratch_buffer);
    // Counted from args[0].data, so the arguments' own bytes are already included, as they are
    // when callRow invokes a row.
    run.free = freeBytes;
    run.homeArea = homeArea;
    run.decimals = -1;
    run.depth = 0;
    if (!reserveFixedResult(&run, EXPRFUNCTIONS[row], args)) return false;
    EXPRFUNCTIONS[row].implementation(&run, args);
    return args->length >= 0;
}

int16_t EXPRRESULTLEN() { return exprResultLength; }
int16_t EXPRRESULTDECIMALS() { return exprResultDecimals; }

uint8_t *EXPREXEC(const uint8_t *block) {
    exprFailedSilently = false;
    KVTASK *task = engine->TASKPTR();
    // fetchField indexes area_table without testing it and relies on this check.
    if (block == nullptr || task == nullptr || task->scratch_buffer == nullptr ||
        task->area_table == nullptr)
        return nullptr;
    EXPRRUN run;
    run.task = task;
    run.buffer = reinterpret_cast<uint8_t *>(task->scratch_buffer);
    run.free = KV_SCRATCH_SIZE;
    run.homeArea = EXPRHOMEAREA(block);
    run.decimals = -1;
    run.depth = 0;
    for (const uint8_t *at = block + EXPRCODESTART(block);; at += EXPRTOKENSIZE(at)) {
        // Each step may write stack[depth], so depth must stay below the array size. The test runs
        // before every token: once 19 values are stacked, evaluation stops even if the next token
        // would combine two of them.
        if (run.depth >= EXPR_VALUESTACK_SIZE) {
            engine->KVERROR(KVE_EXPR_MAX_PARAMS, nullptr);
            return nullptr;
        }
        if (EXPRWORD(at) == EXPR_END) {
            // A well-formed block leaves exactly one value; an empty one or one with leftover
            // operands fails without a message.
            if (run.depth != 1) {
                exprFailedSilently = true;
                return nullptr;
            }
            return finish(&run) ? run.buffer : nullptr;
        }
        if (!step(&run, at)) {
            // A failing step does not advance depth, so this entry holds the failure code: -2
            // needs a report from the caller, -1 has already had one.
            exprFailedSilently = run.stack[run.depth].length == EXPR_FAILED_SILENTLY;
            return nullptr;
        }
    }
}

namespace {

// A numeric field's text as a double, in place.
void numTextToNumber(uint8_t *result) {
    // The number is complete in `x` before its bytes replace the text it was read from.
    double x = TEXTTONUMBER(reinterpret_cast<char *>(result),
                            static_cast<uint16_t>(exprResultLength < 49 ? exprResultLength : 49));
    memcpy(result, &x, sizeof x);
    exprResultType = EXPR_NUMBER;
    exprResultLength = sizeof x;
}

}  // namespace

uint8_t *EXPREVAL(const uint8_t *block) {
    uint8_t *result = EXPREXEC(block);
    if (result == nullptr) return nullptr;
    if (exprResultType == EXPR_NUMTEXT) {
        numTextToNumber(result);
    } else if (exprResultType == EXPR_DAYNUM) {
        double day;
        // Copied out first because the 8 date characters are written over the same 8 bytes.
        memcpy(&day, result, sizeof day);
        EXPRDAYTOTEXT(day, reinterpret_cast<char *>(result));
        result[8] = 0;
        exprResultType = EXPR_DATETEXT;
        exprResultLength = 8;
    }
    return result;
}

uint8_t *EXPREVALKEY(const uint8_t *block) {
    KVTASK *task = engine->TASKPTR();
    _WORKAREA_ *current = (task && task->area_table && task->current_area > 0)
                              ? task->area_table[task->current_area].area
                              : nullptr;
    // The old value is put back rather than cleared, and before the result is tested, so a failed
    // evaluation does not leave the area in key mode.
    int16_t saved = current ? current->key_evaluation : 0;
    if (current) current->key_evaluation = 1;
    uint8_t *result = EXPREXEC(block);
    if (current) current->key_evaluation = saved;
    if (result == nullptr) return nullptr;
    if (exprResultType == EXPR_NUMTEXT) {
        numTextToNumber(result);
    } else if (exprResultType == EXPR_DATETEXT) {
        const char *text = reinterpret_cast<char *>(result);
        // A blank or invalid date gives day 0 as its key.
        double day = dateFromText(text, static_cast<uint16_t>(exprResultLength));
        memcpy(result, &day, sizeof day);
        exprResultType = EXPR_DAYNUM;
        exprResultLength = sizeof day;
    }
    return result;
}
