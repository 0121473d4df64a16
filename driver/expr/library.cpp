// The function library: the implementation of every row of the expression
// function table except TRANSFORM (transform.cpp). Each receives its first
// argument's stack entry, the others behind it, and leaves the result there;
// results that grow reserve their room first (7000 when there is none).
#include <cmath>

#include "driver/expr/exprint.h"
#include "driver/table/datenum.h"
#include "driver/table/record.h"
#include "driver/table/workarea.h"
#include "include/kvplatform.h"

namespace {

// ---- Small helpers. ----

bool isTrue(const EXPRVALUE &v) { return EXPRGETLOGICAL(&v) != 0; }

// Copies `bytes` in as the entry's character result. Without room, EXPRRESERVE has already marked
// the entry failed, so the type and length set there must stay untouched. memmove lets the source
// overlap the destination in the scratch buffer.
void setCharResult(EXPRRUN *run, EXPRVALUE *v, const void *bytes, int32_t length) {
    if (!EXPRRESERVE(run, v, length)) return;
    memmove(v->data, bytes, static_cast<size_t>(length));
    EXPRSETCHAR(v, length);
}

// Overwrites the entry's own data, so every argument must be read before this is called. Callers
// do that inside the argument expression.
void setNumber(EXPRVALUE *v, double x) { EXPRSETDOUBLE(v, EXPR_NUMBER, x); }

// CCYYMMDD text of a date argument (`d` or `D`).
void dateText(const EXPRVALUE &v, char *text) {
    // `text` receives exactly 8 bytes and no terminator. A shorter date text is padded with blanks
    // on the right.
    if (v.type == EXPR_DATETEXT) {
        memset(text, ' ', 8);
        memcpy(text, v.data, v.length < 8 ? v.length : 8);
    } else {
        EXPRDAYTOTEXT(EXPRGETDOUBLE(&v), text);
    }
}

// One non-digit makes the whole result 0. DAY, MONTH and YEAR rely on this for the empty date:
// "07" gives 7, two blanks give 0.
int digits(const char *text, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

// Position (0-based) of the first occurrence of needle in hay, or -1.
int32_t findFirst(const uint8_t *needle, int32_t n, const uint8_t *hay, int32_t h) {
    // The bound keeps each comparison inside `hay`, and a needle longer than `hay` never enters
    // the loop. An empty needle would match at 0, so callers rule it out first.
    for (int32_t i = 0; i + n <= h; ++i)
        if (memcmp(hay + i, needle, n) == 0) return i;
    return -1;
}

// Scans backwards from the last position where the needle still fits. When n > h that start is
// negative and the result is -1.
int32_t findLast(const uint8_t *needle, int32_t n, const uint8_t *hay, int32_t h) {
    for (int32_t i = h - n; i >= 0; --i)
        if (memcmp(hay + i, needle, n) == 0) return i;
    return -1;
}

// `count` decimal digits of a non-negative number, with leading zeros.
void putDigits(char *out, int value, int count) {
    // Negative values print as zeros, and digits beyond `count` are dropped from the left: 12345
    // with count 4 gives "2345". No terminator is written, so templates keep their separators.
    unsigned n = value < 0 ? 0u : static_cast<unsigned>(value);
    for (int i = count - 1; i >= 0; --i, n /= 10) out[i] = static_cast<char>('0' + n % 10);
}

// A value that is empty or starts with a NUL byte cannot take part in a `$` or AT search.
bool usable(const EXPRVALUE &v) { return v.length > 0 && v.data[0] != 0; }

// The comparison core: -1, 0 or 1 by the second argument's type.
int16_t compare(EXPRRUN *run, EXPRVALUE *args) {
    switch (args[1].type) {
    case EXPR_CHAR:
        return EXPRCOMPARECHAR(run, &args[0], &args[1]);
    case EXPR_LOGICAL:
        // Logical values have no order here: 1 only means that they differ.
        return (isTrue(args[0]) == isTrue(args[1])) ? 0 : 1;
    default: {
        double a = EXPRGETDOUBLE(&args[0]), b = EXPRGETDOUBLE(&args[1]);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    }
}

// The home area (null when closed) and, when this driver serves it, its
// driver work area.
DBFAREA *homeOwnArea(EXPRRUN *run, _WORKAREA_ **wa) {
    *wa = EXPRHOME(run);
    // Callers tell three cases apart: a driver area (read its fields directly), only `*wa` set (go
    // through its method table), or both null (closed, use a neutral result).
    return EXPROWNAREA(*wa);
}

// STR and STRZERO: a negative width fails the evaluation.
bool formatStr(EXPRRUN *run, EXPRVALUE *args, bool zeros) {
    // All three arguments are read before anything is written, because the formatted text starts
    // at args[0].data and may run over the data of the other two.
    double x = EXPRGETDOUBLE(&args[0]);
    int16_t width = EXPRINT16(&args[1]);
    int16_t decimals = EXPRINT16(&args[2]);
    if (width < 0) {
        EXPRFAIL(args);
        return false;
    }
    if (!EXPRRESERVE(run, args, width)) return false;
    char *out = reinterpret_cast<char *>(args->data);
    EXPRNUMBERTEXT(x, width, decimals, out);
    // Only the leading run of blanks is replaced, so a text of three blanks and "42" becomes
    // "00042".
    if (zeros)
        for (int i = 0; i < width && out[i] == ' '; ++i) out[i] = '0';
    EXPRSETCHAR(args, width);
    return true;
}

// Shared by the three PAD functions; `where` is 0 to centre, negative to fill on the left,
// positive to fill on the right.
void pad(EXPRRUN *run, EXPRVALUE *args, int where) {
    int16_t width = EXPRINT16(&args[1]);
    // The fill byte is taken now because the padded text may overwrite the third argument's data.
    // Only its first byte counts, and an empty fill means a blank.
    uint8_t fill = args[2].length > 0 ? args[2].data[0] : ' ';
    int32_t length = args[0].length;
    if (width < 0) width = 0;
    // A value that is already long enough is cut to its first `width` bytes, for PADL and PADC as
    // well. The bytes are in place, so only the length changes.
    if (length >= width) {
        EXPRSETCHAR(args, width);
        return;
    }
    if (!EXPRRESERVE(run, args, width)) return;
    // When centring, an odd remainder goes to the right: width 10 and length 5 give 2 fill bytes
    // on the left and 3 on the right.
    int32_t left = where == 0 ? (width - length) / 2 : (where < 0 ? width - length : 0);
    // The text must move before the left fill is written, or the fill would overwrite it. Source
    // and destination can overlap, hence memmove.
    memmove(args->data + left, args->data, length);
    memset(args->data, fill, left);
    memset(args->data + left + length, fill, width - length - left);
    EXPRSETCHAR(args, width);
}

}  // namespace

void EXPRNUMBERTEXT(double x, int16_t width, int16_t decimals, char *out) {
    // The number formatting caps widths at 128; wider results are padded.
    int16_t formatted = width > 128 ? 128 : width;
    // Width 200 gives 72 leading blanks and a number formatted in 128; up to 128 the padding is 0.
    // Negative decimals are passed on as 0.
    int16_t padding = static_cast<int16_t>(width - formatted);
    memset(out, ' ', padding);
    NUMBERTOTEXT(x, formatted, decimals < 0 ? 0 : decimals, out + padding);
}

void EXPRDATEDISPLAY(EXPRRUN *run, EXPRVALUE *entry, const char *text) {
    const char *picture = EXPRPICTURE(run);
    // The bounded length keeps the `blank` array below within its size even if the picture has no
    // terminator.
    int32_t length = static_cast<int32_t>(strnlen(picture, KV_DATE_PICTURE_SIZE));
    if (ISBLANK(text, 8)) {
        char blank[KV_DATE_PICTURE_SIZE];
        // The empty date keeps the picture's separators and blanks its letters: "MM/DD/CCYY" shows
        // as two slashes between blanks, with the same length as a filled date.
        for (int32_t i = 0; i < length; ++i) blank[i] = strchr("CYMD", picture[i]) ? ' ' : picture[i];
        setCharResult(run, entry, blank, length);
        return;
    }
    char date[9];
    // `text` is 8 bytes without a terminator, so a terminated copy is made for the conversion.
    memcpy(date, text, 8);
    date[8] = 0;
    const char *shown = DATETODISPLAY(date, picture);
    setCharResult(run, entry, shown, static_cast<int32_t>(strnlen(shown, 511)));
}

// ---- Literals and logic. ----

// Rows with number, date or logical results find their room reserved by
// the evaluator (fixed sizes); only character results reserve here.
void exprTrue(EXPRRUN *, EXPRVALUE *args) { EXPRSETLOGICAL(args, 1); }
void exprFalse(EXPRRUN *, EXPRVALUE *args) { EXPRSETLOGICAL(args, 0); }
void exprNot(EXPRRUN *, EXPRVALUE *args) { EXPRSETLOGICAL(args, isTrue(args[0]) ? 0 : 1); }
void exprOr(EXPRRUN *, EXPRVALUE *args) {
    // Both operands are already entries on the stack when this runs, so the short circuit only
    // saves reading the second one.
    EXPRSETLOGICAL(args, (isTrue(args[0]) || isTrue(args[1])) ? 1 : 0);
}
void exprAnd(EXPRRUN *, EXPRVALUE *args) {
    EXPRSETLOGICAL(args, (isTrue(args[0]) && isTrue(args[1])) ? 1 : 0);
}

// ---- Comparisons. ----

void exprNotEqual(EXPRRUN *run, EXPRVALUE *args) { EXPRSETLOGICAL(args, compare(run, args)); }
void exprEqual(EXPRRUN *run, EXPRVALUE *args) { EXPRSETLOGICAL(args, compare(run, args) == 0); }
void exprExactEqual(EXPRRUN *run, EXPRVALUE *args) {
    // For character values `==` needs equal lengths before the collation is consulted, so "AB" and
    // "AB " differ here whatever EXPRCOMPARECHAR says about trailing blanks. Other types go
    // straight to compare().
    bool sameLength = args[1].type != EXPR_CHAR || args[0].length == args[1].length;
    EXPRSETLOGICAL(args, sameLength && compare(run, args) == 0);
}
// The ordering operators test the sign of compare(), so character values follow the home area's
// collation, not plain byte order.
void exprGreater(EXPRRUN *run, EXPRVALUE *args) { EXPRSETLOGICAL(args, compare(run, args) > 0); }
void exprGreaterEqual(EXPRRUN *run, EXPRVALUE *args) { EXPRSETLOGICAL(args, compare(run, args) >= 0); }
void exprLess(EXPRRUN *run, EXPRVALUE *args) { EXPRSETLOGICAL(args, compare(run, args) < 0); }
void exprLessEqual(EXPRRUN *run, EXPRVALUE *args) { EXPRSETLOGICAL(args, compare(run, args) <= 0); }

void exprContains(EXPRRUN *, EXPRVALUE *args) {
    // The first argument is the needle and the second the text searched. The match is byte by
    // byte, without collation or case folding.
    bool found = usable(args[0]) && usable(args[1]) &&
                 findFirst(args[0].data, args[0].length, args[1].data, args[1].length) >= 0;
    EXPRSETLOGICAL(args, found);
}

// ---- Arithmetic. ----

void exprPower(EXPRRUN *, EXPRVALUE *args) {
    setNumber(args, std::pow(EXPRGETDOUBLE(&args[0]), EXPRGETDOUBLE(&args[1])));
}
void exprAdd(EXPRRUN *, EXPRVALUE *args) {
    // A day number on either side makes the sum a day number, so both date + 30 and 30 + date give
    // a date.
    bool date = args[0].type == EXPR_DAYNUM || args[1].type == EXPR_DAYNUM;
    EXPRSETDOUBLE(args, date ? EXPR_DAYNUM : EXPR_NUMBER, EXPRGETDOUBLE(&args[0]) + EXPRGETDOUBLE(&args[1]));
}
// No bytes move: each entry's data starts where the previous one ends, so the two texts already
// stand side by side and only the length grows.
void exprConcat(EXPRRUN *, EXPRVALUE *args) { EXPRSETCHAR(args, args[0].length + args[1].length); }
void exprSubtract(EXPRRUN *, EXPRVALUE *args) {
    // Equal types give a plain number, so date - date is a count of days. Mixed types give a day
    // number, as in date - 7.
    uint16_t type = args[0].type == args[1].type ? EXPR_NUMBER : EXPR_DAYNUM;
    EXPRSETDOUBLE(args, type, EXPRGETDOUBLE(&args[0]) - EXPRGETDOUBLE(&args[1]));
}
// Trailing blanks and NULs of the first value move behind the second.
void exprSubtractChar(EXPRRUN *, EXPRVALUE *args) {
    // "AB  " - "CD" keeps 2 bytes and moves 2: "CD" slides to offset 2 and two blanks follow,
    // giving "ABCD  ". The total length equals that of both arguments, so no room has to be
    // reserved. Moved NULs come back as blanks.
    int32_t kept = args[0].length;
    while (kept > 0 && (args[0].data[kept - 1] == ' ' || args[0].data[kept - 1] == 0)) --kept;
    int32_t moved = args[0].length - kept;
    memmove(args[0].data + kept, args[1].data, args[1].length);
    memset(args[0].data + kept + args[1].length, ' ', moved);
    EXPRSETCHAR(args, args[0].length + args[1].length);
}
void exprMultiply(EXPRRUN *, EXPRVALUE *args) {
    setNumber(args, EXPRGETDOUBLE(&args[0]) * EXPRGETDOUBLE(&args[1]));
}
void exprDivide(EXPRRUN *, EXPRVALUE *args) {
    // Division by zero gives 0 and raises no error; exprModulo follows the same rule.
    double b = EXPRGETDOUBLE(&args[1]);
    setNumber(args, b == 0 ? 0 : EXPRGETDOUBLE(&args[0]) / b);
}
void exprModulo(EXPRRUN *, EXPRVALUE *args) {
    double b = EXPRGETDOUBLE(&args[1]);
    // fmod keeps the sign of the dividend: -7 modulo 3 is -1.
    setNumber(args, b == 0 ? 0 : std::fmod(EXPRGETDOUBLE(&args[0]), b));
}

// ---- Dates. ----

// A text of blanks and separators only (no letter, no digit) is the empty
// date.
void exprCtod(EXPRRUN *run, EXPRVALUE *args) {
    char text[64];
    // Stack values carry no terminator, so the text is copied, at most 63 bytes, to get one.
    int32_t length = args[0].length < 63 ? args[0].length : 63;
    memcpy(text, args[0].data, length);
    text[length] = 0;
    bool empty = true;
    // Scans the whole value, not the cut copy, so a letter or digit beyond byte 63 still makes the
    // text non-empty.
    for (int32_t i = 0; i < args[0].length && empty; ++i) empty = !kvp_is_char_alnum(args[0].data[i]);
    // Day number 0 stands for the empty date and remains the result when the text is empty.
    double day = 0;
    if (!empty) {
        char date[9] = {};
        if (args[0].length > 63) text[0] = '?';  // longer than any date picture
        DISPLAYTODATE(text, EXPRPICTURE(run), date);
        // A text that does not fit the picture and a date that does not exist end in the same
        // error. The entry is then marked as reported, which tells it apart from a silent failure.
        if (ISBLANK(date, 8) || DATETOJULIAN(date, &day) != 0) {
            SHOWFAILURE(KVE_EXPR_DATE_PARAM);
            EXPRFAILREPORTED(args);
            return;
        }
    }
    EXPRSETDOUBLE(args, EXPR_DAYNUM, day);
}

void exprStod(EXPRRUN *, EXPRVALUE *args) {
    double day = 0;
    const char *text = reinterpret_cast<const char *>(args[0].data);
    // Blank text gives the empty date. Anything else needs at least 8 bytes, since DATETOJULIAN is
    // handed the unterminated stack data directly.
    if (!ISBLANK(text, static_cast<uint16_t>(args[0].length))) {
        if (args[0].length < 8 || DATETOJULIAN(text, &day) != 0) {
            SHOWFAILURE(KVE_EXPR_DATE_PARAM);
            EXPRFAILREPORTED(args);
            return;
        }
    }
    EXPRSETDOUBLE(args, EXPR_DAYNUM, day);
}

void exprDtos(EXPRRUN *run, EXPRVALUE *args) {
    // The date is built in a local array first because the result is written over the argument it
    // comes from. The empty date gives 8 blanks.
    char text[8];
    dateText(args[0], text);
    setCharResult(run, args, text, 8);
}

void exprDtoc(EXPRRUN *run, EXPRVALUE *args) {
    char text[8];
    dateText(args[0], text);
    // A nonzero second argument selects CCYYMMDD instead of the task's picture. It is read before
    // the result is written, which may cover its data.
    if (EXPRINT16(&args[1]) != 0)
        setCharResult(run, args, text, 8);
    else
        EXPRDATEDISPLAY(run, args, text);
}

void exprDate(EXPRRUN *, EXPRVALUE *args) {
    KVP_TIME now;
    kvp_local_time(&now);
    char text[9];
    // Builds CCYYMMDD from the local clock, so 5 March 2024 becomes "20240305" before it is turned
    // into a day number.
    putDigits(text, now.year, 4);
    putDigits(text + 4, now.month, 2);
    putDigits(text + 6, now.day, 2);
    double day = 0;
    DATETOJULIAN(text, &day);
    EXPRSETDOUBLE(args, EXPR_DAYNUM, day);
}

// Day, month and year are cut from the CCYYMMDD text at offsets 6, 4 and 0, so both date
// representations take the same path and the empty date gives 0.
void exprDay(EXPRRUN *, EXPRVALUE *args) {
    char text[8];
    dateText(args[0], text);
    setNumber(args, digits(text + 6, 2));
}
void exprMonth(EXPRRUN *, EXPRVALUE *args) {
    char text[8];
    dateText(args[0], text);
    setNumber(args, digits(text + 4, 2));
}
void exprYear(EXPRRUN *, EXPRVALUE *args) {
    char text[8];
    dateText(args[0], text);
    setNumber(args, digits(text, 4));
}

void exprTime(EXPRRUN *run, EXPRVALUE *args) {
    KVP_TIME now;
    kvp_local_time(&now);
    // The template supplies the colons and putDigits fills only the pairs between them, as in
    // "09:05:07" on a 24-hour clock.
    char text[9] = "  :  :  ";
    putDigits(text, now.hour, 2);
    putDigits(text + 3, now.minute, 2);
    putDigits(text + 6, now.second, 2);
    setCharResult(run, args, text, 8);
}

// Minutes since midnight as "HH:MM am"; the hours keep a leading blank.
void exprTimeofday(EXPRRUN *run, EXPRVALUE *args) {
    // The second modulo brings negative input into 0 to 1439: -30 becomes 1410, shown as "11:30
    // pm".
    int minutes = ((EXPRINT16(&args[0]) % 1440) + 1440) % 1440;
    int hours = minutes / 60;
    bool pm = hours >= 12;
    // Hours 0 and 12 both show as 12, so 0 minutes is "12:00 am" and 725 is "12:05 pm".
    int shown = hours % 12 == 0 ? 12 : hours % 12;
    char text[9] = "  :   am";
    putDigits(text, shown, 2);
    if (text[0] == '0') text[0] = ' ';
    putDigits(text + 3, minutes % 60, 2);
    // Position 6 holds the "a" of the template's "am".
    if (pm) text[6] = 'p';
    setCharResult(run, args, text, 8);
}

// ---- The home area. ----

void exprDeleted(EXPRRUN *run, EXPRVALUE *args) {
    _WORKAREA_ *wa;
    DBFAREA *a = homeOwnArea(run, &wa);
    bool deleted = false;
    if (a != nullptr) {
        // The flag is read from the record buffer, so the buffer has to be made current first; if
        // that fails, the record counts as not deleted.
        deleted = EXPRLOADRECORD(wa) && RECORDISDELETED(a);
    } else if (wa != nullptr) {
        uint16_t flag = 0;
        deleted = wa->methods->DBFDELETED(wa, &flag) && flag != 0;
    }
    EXPRSETLOGICAL(args, deleted);
}

void exprRecno(EXPRRUN *run, EXPRVALUE *args) {
    _WORKAREA_ *wa;
    DBFAREA *a = homeOwnArea(run, &wa);
    // Stays 0 when the home area is closed or another driver's method fails.
    double recno = 0;
    if (a != nullptr) {
        recno = a->recNo;
    } else if (wa != nullptr) {
        _VALUE_ v{};
        if (wa->methods->DBFRECNO(wa, &v)) recno = v.value.u32;
    }
    setNumber(args, recno);
}

void exprReccount(EXPRRUN *run, EXPRVALUE *args) {
    _WORKAREA_ *wa = EXPRHOME(run);
    int32_t count = 0;
    // Goes through the method table even for this driver's own areas. A failed call resets the
    // count, so a partly set value cannot leak into the result.
    if (wa != nullptr && !wa->methods->DBFRECCOUNT(wa, &count)) count = 0;
    setNumber(args, count);
}

void exprAlias(EXPRRUN *run, EXPRVALUE *args) {
    _WORKAREA_ *wa;
    DBFAREA *a = homeOwnArea(run, &wa);
    char alias[KV_RETURN_TEXT_SIZE] = {};
    if (a != nullptr)
        memcpy(alias, a->alias, sizeof a->alias);
    else if (wa != nullptr)
        wa->methods->DBFALIAS(wa, alias);
    // Ensures a terminator for strlen whichever source filled the buffer. A closed area leaves the
    // text empty.
    alias[sizeof alias - 1] = 0;
    setCharResult(run, args, alias, static_cast<int32_t>(strlen(alias)));
}

void exprOrder(EXPRRUN *run, EXPRVALUE *args) {
    _WORKAREA_ *wa = EXPRHOME(run);
    // 0 when the home area is closed; exprOrdkey treats the same 0 as no current order.
    setNumber(args, wa != nullptr ? wa->currentOrderNumber : 0);
}

void exprOrdkey(EXPRRUN *run, EXPRVALUE *args) {
    _WORKAREA_ *wa = EXPRHOME(run);
    char key[1024] = {};
    // No area, no current order and a failed query all give an empty text, not an error.
    if (wa != nullptr && wa->currentOrderNumber != 0) {
        if (!wa->methods->DBFORDERINFO(wa, KV_ORDER_KEY, key)) key[0] = 0;
        key[sizeof key - 1] = 0;
    }
    setCharResult(run, args, key, static_cast<int32_t>(strlen(key)));
}

void exprSelect(EXPRRUN *run, EXPRVALUE *args) {
    // Reports the area stored in the block header, which need not be the task's current area.
    setNumber(args, run->homeArea);
}

namespace {

enum class Flag { Eof, Bof, Found };

// Backs EOF, BOF and FOUND. Own areas are read from their fields, others through the matching
// driver method; a closed area answers false for all three.
void areaFlag(EXPRRUN *run, EXPRVALUE *args, Flag which) {
    _WORKAREA_ *wa;
    DBFAREA *a = homeOwnArea(run, &wa);
    int16_t flag = 0;
    if (a != nullptr) {
        flag = which == Flag::Eof ? a->eof : which == Flag::Bof ? a->bof : a->found;
    } else if (wa != nullptr) {
        // The three methods must keep the same signature, since one pointer variable holds
        // whichever is chosen.
        auto method = which == Flag::Eof ? wa->methods->DBFEOF
                      : which == Flag::Bof ? wa->methods->DBFBOF
                                           : wa->methods->DBFFOUND;
        if (!method(wa, &flag)) flag = 0;
    }
    EXPRSETLOGICAL(args, flag != 0);
}

}  // namespace

void exprEof(EXPRRUN *run, EXPRVALUE *args) { areaFlag(run, args, Flag::Eof); }
void exprBof(EXPRRUN *run, EXPRVALUE *args) { areaFlag(run, args, Flag::Bof); }
void exprFound(EXPRRUN *run, EXPRVALUE *args) { areaFlag(run, args, Flag::Found); }

// ---- IIF. ----

void exprIif(EXPRRUN *, EXPRVALUE *args) {
    // The condition must be read before the move below, which overwrites its data. Both branches
    // are already evaluated entries.
    const EXPRVALUE &chosen = isTrue(args[0]) ? args[1] : args[2];
    // The chosen value lies behind args[0] in the buffer, so it only moves down and needs no
    // reservation; the ranges may overlap.
    memmove(args[0].data, chosen.data, chosen.length);
    args[0].type = chosen.type;
    args[0].length = chosen.length;
}

// ---- Numbers and text. ----

void exprStr(EXPRRUN *run, EXPRVALUE *args) { formatStr(run, args, false); }
void exprStrzero(EXPRRUN *run, EXPRVALUE *args) { formatStr(run, args, true); }

void exprVal(EXPRRUN *, EXPRVALUE *args) {
    // Only the first 49 bytes are converted; the length is passed because the text has no
    // terminator.
    int32_t length = args[0].length < 49 ? args[0].length : 49;
    setNumber(args, TEXTTONUMBER(reinterpret_cast<const char *>(args[0].data), static_cast<uint16_t>(length)));
}

void exprLen(EXPRRUN *, EXPRVALUE *args) { setNumber(args, args[0].length); }

void exprSubstr(EXPRRUN *, EXPRVALUE *args) {
    // Positions count from 1 in expressions and from 0 here: SUBSTR("ABCDEF", 3, 2) has start 2
    // and count 2 and gives "CD".
    int32_t start = EXPRINT16(&args[1]) - 1;
    int32_t count = EXPRINT16(&args[2]);
    // Fails without a message of its own; DBFEVALBLOCK then reports 6800.
    if (count < 0) {
        EXPRFAIL(args);
        return;
    }
    // A start of 0 or below means the first byte, and the count is not shortened for it.
    if (start < 0) start = 0;
    int32_t length = args[0].length;
    // Starting behind the end gives an empty text, not a failure. Past this test length - start is
    // positive, so the cut below cannot go negative.
    if (start >= length) {
        EXPRSETCHAR(args, 0);
        return;
    }
    if (count > length - start) count = length - start;
    memmove(args[0].data, args[0].data + start, count);
    EXPRSETCHAR(args, count);
}

void exprLeft(EXPRRUN *, EXPRVALUE *args) {
    int32_t n = EXPRINT16(&args[1]);
    // A negative count fails here, while exprRight takes it as 0.
    if (n < 0) {
        EXPRFAIL(args);
        return;
    }
    // The wanted bytes are already at the front, so only the length shrinks.
    EXPRSETCHAR(args, n < args[0].length ? n : args[0].length);
}

void exprRight(EXPRRUN *, EXPRVALUE *args) {
    int32_t n = EXPRINT16(&args[1]);
    int32_t length = args[0].length;
    if (n < 0) n = 0;
    if (n > length) n = length;
    // The tail moves to the front because a result has to start at args[0].data; the ranges
    // overlap when n is more than half the length.
    memmove(args[0].data, args[0].data + length - n, n);
    EXPRSETCHAR(args, n);
}

void exprUpper(EXPRRUN *, EXPRVALUE *args) {
    kvp_ansi_upper_buff(reinterpret_cast<char *>(args[0].data), args[0].length);
    EXPRSETCHAR(args, args[0].length);
}

void exprLower(EXPRRUN *, EXPRVALUE *args) {
    for (int32_t i = 0; i < args[0].length; ++i) args[0].data[i] = kvp_ansi_lower_char(args[0].data[i]);
    EXPRSETCHAR(args, args[0].length);
}

void exprTrim(EXPRRUN *, EXPRVALUE *args) {
    // Only blanks are trimmed; trailing NULs stay, unlike in exprSubtractChar.
    int32_t n = args[0].length;
    while (n > 0 && args[0].data[n - 1] == ' ') --n;
    EXPRSETCHAR(args, n);
}

void exprLtrim(EXPRRUN *, EXPRVALUE *args) {
    int32_t skip = 0, length = args[0].length;
    while (skip < length && args[0].data[skip] == ' ') ++skip;
    memmove(args[0].data, args[0].data + skip, length - skip);
    EXPRSETCHAR(args, length - skip);
}

void exprAlltrim(EXPRRUN *run, EXPRVALUE *args) {
    // Trimming the right side first leaves exprLtrim fewer bytes to move. Both work on the same
    // entry in place.
    exprTrim(run, args);
    exprLtrim(run, args);
}

void exprDescend(EXPRRUN *, EXPRVALUE *args) {
    // Replaces each byte by 256 minus its value, which reverses the order of bytes 1 to 255: 65
    // becomes 191. Byte 0 wraps back to 0, and applying it twice restores the text.
    for (int32_t i = 0; i < args[0].length; ++i)
        args[0].data[i] = static_cast<uint8_t>(256 - args[0].data[i]);
    EXPRSETCHAR(args, args[0].length);
}

void exprSpace(EXPRRUN *run, EXPRVALUE *args) {
    // The count is read before the blanks overwrite the number it comes from.
    int32_t n = EXPRINT16(&args[0]);
    if (n < 0) {
        EXPRFAIL(args);
        return;
    }
    if (!EXPRRESERVE(run, args, n)) return;
    memset(args[0].data, ' ', n);
    EXPRSETCHAR(args, n);
}

void exprChr(EXPRRUN *, EXPRVALUE *args) {
    // Only the low 8 bits count, so 321 gives byte 65. The result fits inside the number's own
    // data, so nothing is reserved.
    args[0].data[0] = static_cast<uint8_t>(EXPRINT16(&args[0]) & 0xFF);
    EXPRSETCHAR(args, 1);
}

void exprEmpty(EXPRRUN *, EXPRVALUE *args) {
    bool empty;
    switch (args[0].type) {
    case EXPR_CHAR:
        empty = ISBLANK(reinterpret_cast<const char *>(args[0].data), static_cast<uint16_t>(args[0].length));
        break;
    case EXPR_LOGICAL:
        empty = !isTrue(args[0]);
        break;
    default: {
        double x = EXPRGETDOUBLE(&args[0]);
        // Covers numbers and day numbers. The empty date is day 0 and so counts as empty; 1.0E+100
        // is treated the same way.
        empty = x == 0 || x == 1.0E+100;
    }
    }
    EXPRSETLOGICAL(args, empty);
}

void exprAt(EXPRRUN *, EXPRVALUE *args) {
    int32_t at = -1;
    if (usable(args[0]) && usable(args[1]))
        at = findFirst(args[0].data, args[0].length, args[1].data, args[1].length);
    // Turns the 0-based offset into a 1-based position, with -1 becoming 0 for not found: "CD" in
    // "ABCDE" gives 3.
    setNumber(args, at + 1);
}

void exprRat(EXPRRUN *, EXPRVALUE *args) {
    int32_t at = -1;
    // Only an empty needle is ruled out here; unlike in exprAt, a leading NUL does not stop the
    // search.
    if (args[0].length > 0) at = findLast(args[0].data, args[0].length, args[1].data, args[1].length);
    setNumber(args, at + 1);
}

void exprPadc(EXPRRUN *run, EXPRVALUE *args) { pad(run, args, 0); }
void exprPadl(EXPRRUN *run, EXPRVALUE *args) { pad(run, args, -1); }
void exprPadr(EXPRRUN *run, EXPRVALUE *args) { pad(run, args, 1); }

void exprL2bin(EXPRRUN *, EXPRVALUE *args) {
    double x = std::trunc(EXPRGETDOUBLE(&args[0]));
    // NaN has to be tested first, because it passes both range checks and converting it to an
    // integer is undefined. Values out of range stop at the 32-bit limits.
    int32_t n = !(x == x) ? 0 : x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : static_cast<int32_t>(x);
    uint32_t u = static_cast<uint32_t>(n);
    // Low byte first whatever the machine's byte order: 258 becomes 2, 1, 0, 0. The 4 bytes fit in
    // the number's own 8.
    for (int i = 0; i < 4; ++i) args[0].data[i] = static_cast<uint8_t>(u >> (8 * i));
    EXPRSETCHAR(args, 4);
}

void exprI2bin(EXPRRUN *, EXPRVALUE *args) {
    // Out-of-range numbers are saturated to 16 bits by EXPRINT16, and the low byte comes first:
    // 258 becomes 2, 1.
    uint16_t u = static_cast<uint16_t>(EXPRINT16(&args[0]));
    args[0].data[0] = static_cast<uint8_t>(u);
    args[0].data[1] = static_cast<uint8_t>(u >> 8);
    EXPRSETCHAR(args, 2);
}

// Letters only; the previous code changes on every letter, vowels included.
void exprSoundex(EXPRRUN *run, EXPRVALUE *args) {
    static const char codes[] = "01230120022455012623010202";  // A..Z
    // Preset zeros fill up short results: "Lee" gives "L000", and a text without letters gives
    // "0000".
    char out[4] = {'0', '0', '0', '0'};
    int written = 0;
    char previous = 0;
    for (int32_t i = 0; i < args[0].length && written < 4; ++i) {
        int ch = args[0].data[i];
        // Non-letters are skipped without touching `previous`, so equal codes on both sides of a
        // hyphen still count as a repeat.
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) continue;
        // Clearing bit 0x20 turns an ASCII lower-case letter into upper case.
        ch &= ~0x20;
        char code = codes[ch - 'A'];
        if (written == 0)
            out[written++] = static_cast<char>(ch);
        else if (code != previous && code != '0')
            out[written++] = code;
        // Set for the first letter too, so the f in "Pfister" (code 1, like P) is dropped and the
        // result is "P236". A letter with code 0 breaks a repeat: "Ashcraft" gives "A226", as the
        // h stands between s and c.
        previous = code;
    }
    setCharResult(run, args, out, 4);
}

// KV_VFGET(value, n, name): the field's full text at a fixed width.
void exprVfget(EXPRRUN *run, EXPRVALUE *args) {
    int32_t width = EXPRINT16(&args[1]);
    if (width < 0) width = 0;
    char name[80];
    // The name is cut to 79 bytes before its blanks are trimmed, leaving room for the terminator.
    int32_t length = args[2].length < 79 ? args[2].length : 79;
    const uint8_t *from = args[2].data;
    while (length > 0 && *from == ' ') ++from, --length;
    while (length > 0 && from[length - 1] == ' ') --length;
    memcpy(name, from, length);
    name[length] = 0;
    _WORKAREA_ *home = EXPRHOME(run);
    if (home == nullptr) {
        EXPRFAIL(args);
        return;
    }
    KVTASK *task = run->task;
    // The lookup works on task-wide state, so these three settings are saved and must be put back
    // on every path; do not add a return before the restores below.
    int16_t savedArea = task->current_area, savedType = task->string_type;
    int16_t savedKey = home->key_evaluation;
    // Makes the block's home area current so that the name is looked up there.
    task->current_area = static_cast<int16_t>(run->homeArea);
    home->key_evaluation = 0;
    engine->KV_SETSTRINGTYPE(1);
    const char *text = engine->KV_GETSTRING(name);
    // An unknown text becomes empty, so the result is `width` blanks and not a failure.
    if (text == nullptr) text = "";
    engine->KV_SETSTRINGTYPE(savedType);
    home->key_evaluation = savedKey;
    task->current_area = savedArea;
    // Reserved only now: the result may cover the name argument, which was copied out above.
    if (!EXPRRESERVE(run, args, width)) return;
    size_t available = strlen(text);
    // Longer text is cut and shorter text is filled with blanks: "AB" at width 5 gets three blanks
    // behind it.
    size_t copied = available < static_cast<size_t>(width) ? available : width;
    memcpy(args[0].data, text, copied);
    memset(args[0].data + copied, ' ', width - copied);
    EXPRSETCHAR(args, width);
}

// QKEYVAL(tag): the current key of the named order, through the order hook.
// Positioning the order may evaluate its key expression in the scratch
// buffer, so the caller's values are saved around the hook.
void exprQkeyval(EXPRRUN *run, EXPRVALUE *args) {
    char tag[64];
    int32_t length = args[0].length < 63 ? args[0].length : 63;
    memcpy(tag, args[0].data, length);
    tag[length] = 0;
    _WORKAREA_ *home = EXPRHOME(run);
    EXPRKEYVALUE key{};
    uint8_t keyBytes[EXPR_MAX_KEY];
    bool found = false;
    int32_t records = 0;
    // The order of the tests matters: the area is checked before it is used, and the hook runs
    // only for an open area with orders and at least one record. Otherwise the result is the empty
    // text.
    if (home != nullptr && home->orderCount > 0 && exprKeyValHook != nullptr &&
        home->methods->DBFRECCOUNT(home, &records) && records > 0) {
        void *saved = MEMALLOC(KV_SCRATCH_SIZE);
        if (saved == nullptr) {
            EXPRFAILREPORTED(args);
            return;
        }
        // The whole buffer is saved, not just this entry, because the values of outer, unfinished
        // operations lie in front of it.
        memcpy(saved, run->buffer, KV_SCRATCH_SIZE);
        found = exprKeyValHook(home, tag, &key);
        // A character key may point into the scratch buffer, so it is copied out before the
        // restore below overwrites it. Keys longer than EXPR_MAX_KEY are cut.
        if (found && key.type == EXPR_CHAR) {
            if (key.bytes == nullptr) key.length = 0;
            if (key.length > sizeof keyBytes) key.length = sizeof keyBytes;
            if (key.length > 0) memcpy(keyBytes, key.bytes, key.length);
        }
        // Restored whether or not the hook found a key, since a failed attempt may have changed
        // the buffer as well.
        memcpy(run->buffer, saved, KV_SCRATCH_SIZE);
        MEMFREE(saved);
    }
    // A missing key gives an empty character value, even for an order whose keys are numbers or
    // dates.
    if (!found) {
        EXPRSETCHAR(args, 0);
        return;
    }
    switch (key.type) {
    case EXPR_NUMBER:
    case EXPR_DAYNUM:
        // Room is reserved explicitly because the argument is a text: a 3-byte tag has less space
        // than the 8 bytes of a number.
        if (EXPRRESERVE(run, args, 8)) EXPRSETDOUBLE(args, key.type, key.number);
        break;
    case EXPR_LOGICAL:
        if (EXPRRESERVE(run, args, 2)) EXPRSETLOGICAL(args, key.logical ? 1 : 0);
        break;
    default:
        setCharResult(run, args, keyBytes, key.length);
    }
}
