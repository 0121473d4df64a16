// TRANSFORM(value, picture): picture formatting of character, numeric,
// logical and date values.
//
// A picture is either a template, or "@" followed by function letters up to
// the first blank, one separator and then the template. Template characters
// "ANX9#" are data positions; "!" is an upper-casing data position for
// character values; "*" and "$" are data positions for numbers that also
// ask for star fill or a dollar sign. The result is composed in the free
// tail of the scratch buffer and moved down to the first argument.
#include "driver/expr/exprint.h"
#include "driver/table/datenum.h"
#include "include/kvplatform.h"

namespace {

// Borrows the picture argument's bytes instead of copying them, so those bytes must stay in place
// and unchanged while a Picture is in use.
struct Picture {
    const uint8_t *functions;
    int32_t functionCount;
    const uint8_t *body;     // template as written
    int32_t bodyLength;
    bool dollarPrefix;       // function "$": a "$" in front of the template
    bool has(char letter) const { return memchr(functions, letter, functionCount) != nullptr; }
    int32_t templateLength() const { return bodyLength + (dollarPrefix ? 1 : 0); }
};

Picture parsePicture(const EXPRVALUE &picture) {
    // Without a leading "@" the whole text is the template and the function list is empty, so
    // has() finds nothing.
    Picture p{picture.data, 0, picture.data, picture.length, false};
    if (picture.length > 0 && picture.data[0] == '@') {
        int32_t end = 1;
        while (end < picture.length && picture.data[end] != ' ') ++end;
        p.functions = picture.data + 1;
        p.functionCount = end - 1;
        // "@R 999" gives one function letter, start 3 and a body of 3 characters. For "@!" start
        // lies behind the end, so the body is empty.
        int32_t start = end + 1;  // behind the letters and one separator
        p.body = picture.data + (start < picture.length ? start : picture.length);
        p.bodyLength = start < picture.length ? picture.length - start : 0;
        p.dollarPrefix = p.has('$');
    }
    return p;
}

// strchr also matches the terminating zero of its string, so a zero byte has to be ruled out
// first.
bool isDataPosition(uint8_t t) { return t != 0 && strchr("ANX9#", t) != nullptr; }

void copyTemplate(const Picture &p, uint8_t *out) {
    int32_t at = 0;
    // fillNumber treats this "$" like one written in the template: it widens the field by one
    // position and asks for a dollar sign.
    if (p.dollarPrefix) out[at++] = '$';
    memcpy(out + at, p.body, p.bodyLength);
}

// The result is in `out`: move it down to the first argument.
void deliver(EXPRRUN *run, EXPRVALUE *args, const uint8_t *out, int32_t length) {
    if (!EXPRRESERVE(run, args, length)) return;
    // The result may lie in the same buffer as the argument, hence memmove.
    memmove(args[0].data, out, length);
    EXPRSETCHAR(args, length);
}

void transformChar(EXPRRUN *run, EXPRVALUE *args, const Picture &p, uint8_t *work) {
    EXPRVALUE &value = args[0];
    // Upper-cases the value before it is merged, so literals of the template keep their case.
    if (p.has('!')) kvp_ansi_upper_buff(reinterpret_cast<char *>(value.data), value.length);
    int32_t length = p.templateLength();
    if (length == 0) {
        EXPRSETCHAR(args, value.length);
        return;
    }
    copyTemplate(p, work);
    bool replaceLiterals = !p.has('R');
    // i walks the template, j the value. Without "R" a literal replaces a value character:
    // "123x45" in "999-99" gives "123-45". With "R" it is inserted, so "12345" gives the same
    // result.
    for (int32_t i = 0, j = 0; i < length && j < value.length; ++i) {
        uint8_t t = work[i];
        if (isDataPosition(t))
            work[i] = value.data[j++];
        else if (t == '!')
            work[i] = kvp_ansi_upper_char(value.data[j++]);
        else if (replaceLiterals)
            ++j;
    }
    deliver(run, args, work, length);
}

void transformLogical(EXPRRUN *run, EXPRVALUE *args, const Picture &p) {
    uint8_t first = args[0].data[0], second = args[0].data[1];
    // A letter counts both as a function and inside the template: "@Y" and "Y" are equivalent.
    auto wants = [&](char letter) {
        return p.has(letter) || memchr(p.body, letter, p.bodyLength) != nullptr;
    };
    if (wants('L')) first = EXPRGETLOGICAL(&args[0]) ? 'T' : 'F';
    if (wants('Y')) first = (first != 0 || second != 0) ? 'Y' : 'N';
    deliver(run, args, &first, 1);
}

// Fill the template from the formatted number text.
int32_t fillNumber(const uint8_t *tmpl, int32_t length, const char *text, uint8_t *out,
                   bool *star, bool *dollar) {
    // The text is as wide as the template, but separators take no character from it, so that many
    // leading characters are skipped. For 1234 in "9,999" the text " 1234" is read from index 1
    // and gives "1,234".
    int32_t k = 0;
    for (int32_t i = 0; i < length; ++i)
        if (tmpl[i] == static_cast<uint8_t>(thousandsSeparator)) ++k;
    for (int32_t i = 0; i < length; ++i) {
        uint8_t t = tmpl[i];
        if (isDataPosition(t) || t == '*' || t == '$') {
            out[i] = k < length ? static_cast<uint8_t>(text[k++]) : ' ';
            *star |= t == '*';
            *dollar |= t == '$';
            continue;
        }
        out[i] = t;
        // A separator with no digit before it must not show: it turns blank behind a blank, and a
        // minus sign moves right into its place, so "-,123" becomes " -123".
        if (t == static_cast<uint8_t>(thousandsSeparator) && i > 0) {
            if (out[i - 1] == ' ') {
                out[i] = ' ';
            } else if (out[i - 1] == '-') {
                out[i - 1] = ' ';
                out[i] = '-';
            }
        }
        // The template's own character stands for the point, so the "." in the text is skipped,
        // whichever decimal separator the template uses.
        if (k < length && text[k] == '.') ++k;
    }
    return length;
}

int32_t firstNonBlank(const uint8_t *out, int32_t length) {
    int32_t i = 0;
    while (i < length && out[i] == ' ') ++i;
    return i;
}

// Works in place and returns the new length. A negative number can grow by four bytes ("DR", ")"
// and the shift for "("), which the 8 spare bytes of the workspace cover.
int32_t applyNumberFunctions(const Picture &p, uint8_t *out, int32_t length, bool negative) {
    if (p.has('C') && !negative) {
        out[length++] = 'C';
        out[length++] = 'R';
    }
    if (p.has('X') && negative) {
        out[length++] = 'D';
        out[length++] = 'R';
    }
    if (p.has('(') && negative) {
        out[length++] = ')';
        // A full field has no blank for "(", so everything moves right by one: "123)" becomes "
        // 123)" and then "(123)".
        if (out[0] != ' ') {
            memmove(out + 1, out, length);
            out[0] = ' ';
            ++length;
        }
        int32_t at = firstNonBlank(out, length);
        if (at > 0) out[at - 1] = '(';
    }
    // Must come last, since the parenthesis step needs the leading blanks that are removed here.
    if (p.has('B')) {
        int32_t skip = firstNonBlank(out, length);
        memmove(out, out + skip, length - skip);
        length -= skip;
    }
    return length;
}

// Splits the workspace into template, number text and result, each `length` bytes; the result
// comes last so that suffixes can run into the spare bytes.
void transformNumber(EXPRRUN *run, EXPRVALUE *args, const Picture &p, double x, uint8_t *work) {
    int32_t length = p.templateLength();
    uint8_t *tmpl = work;
    char *text = reinterpret_cast<char *>(work + length);
    uint8_t *out = work + 2 * length;
    if (length == 0) {
        EXPRSETCHAR(args, 0);
        return;
    }
    // A zero becomes blanks of the template's full width, with no suffixes and no "B" trimming.
    if (p.has('Z') && x == 0) {
        memset(out, ' ', length);
        deliver(run, args, out, length);
        return;
    }
    copyTemplate(p, tmpl);
    const uint8_t *point = static_cast<const uint8_t *>(memchr(tmpl, decimalSeparator, length));
    // Everything behind the separator counts as a decimal: "999.99" gives 6 - 3 - 1 = 2.
    int16_t decimals = point ? static_cast<int16_t>(tmpl + length - point - 1) : 0;
    bool negative = x < 0;
    // "DR" or the parentheses show the sign instead of a minus; `negative` was taken beforehand
    // because x loses it here.
    if (negative && (p.has('X') || p.has('('))) x = -x;
    EXPRNUMBERTEXT(x, static_cast<int16_t>(length), decimals, text);
    bool star = false, dollar = false;
    fillNumber(tmpl, length, text, out, &star, &dollar);
    if (star) {
        for (int32_t i = 0; i < length && out[i] == ' '; ++i) out[i] = '*';
        if (dollar) out[0] = '$';
    } else if (dollar) {
        // The dollar sign floats directly before the number: 42 in "$$$9" gives " $42". If no
        // blank is left in front, it is omitted.
        int32_t at = firstNonBlank(out, length);
        if (at > 0 && at < length) out[at - 1] = '$';
    }
    deliver(run, args, out, applyNumberFunctions(p, out, length, negative));
}

}  // namespace

void exprTransform(EXPRRUN *run, EXPRVALUE *args) {
    // Dates take the standard display form; the picture is not looked at.
    if (args[0].type == EXPR_DAYNUM) {
        char text[8];
        EXPRDAYTOTEXT(EXPRGETDOUBLE(&args[0]), text);
        EXPRDATEDISPLAY(run, args, text);
        return;
    }
    Picture p = parsePicture(args[1]);
    // Workspace in the free tail: template, number text, result (+ suffixes).
    int32_t length = p.templateLength();
    int32_t workspace = 3 * length + 8;
    // The picture's bytes are counted too, because p still points into them while the result is
    // composed.
    int32_t used = args[0].length + args[1].length;
    if (!EXPRRESERVE(run, args, used + workspace)) return;
    uint8_t *work = args[0].data + run->free - workspace;
    if (args[0].type == EXPR_LOGICAL) {
        transformLogical(run, args, p);
    } else if (args[0].type == EXPR_NUMBER) {
        transformNumber(run, args, p, EXPRGETDOUBLE(&args[0]), work);
    } else if (p.has('N')) {
        // With "N" a character value is formatted as a number, read from its first 49 bytes at
        // most.
        int32_t n = args[0].length < 49 ? args[0].length : 49;
        double x = TEXTTONUMBER(reinterpret_cast<const char *>(args[0].data), static_cast<uint16_t>(n));
        transformNumber(run, args, p, x, work);
    } else {
        transformChar(run, args, p, work);
    }
}
