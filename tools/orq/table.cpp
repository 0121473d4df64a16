/*
 * Reads and writes the fields of the current record through KV_ calls and turns them into typed
 * Values or display text. tableFields supplies the Field descriptions from a cache; fieldValue,
 * fieldDisplay and memoLines then ask the engine for the content of the current record. Writing
 * goes through assignField, which first has fieldAccepts check the value and report a refusal. The
 * cache is keyed by work area number alone, so forgetFields must be called whenever the table in
 * an area may have changed.
 */
#include "table.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lexer.h"
#include "orq3016.h"
#include "state.h"

namespace orq {

namespace {

// Returns false after reporting, so that a caller can refuse a value with a single return or on
// the right side of ||.
bool typeMismatch(const Field &field) {
    shellError("Data type mismatch : " + field.name + ".");
    return false;
}

std::string objectNote(const Field &field, MemoContent content) {
    if (content == MemoContent::Picture) return "[picture]";
    return "[object, " + std::to_string(KV_GETBLOBLENGTH(field.name.c_str())) + " bytes]";
}

// Removes the picture or object a memo field holds (an empty object is no
// object), so that text can take its place.
void removeObject(const Field &field) { KV_PUTBLOB(field.name.c_str(), nullptr, 0); }

struct FieldCache {
    int area = 0;  // 0: nothing cached
    std::vector<Field> fields;
};

FieldCache &fieldCache() {
    static FieldCache cache;
    return cache;
}

std::vector<Field> readFields() {
    std::vector<Field> out;
    int count = KV_FIELDCOUNT();
    for (int i = 1; i <= count; ++i) {
        Field f;
        f.name = trim(engineText(KV_FIELDNAME(static_cast<uint16_t>(i))));
        std::string type = engineText(KV_FIELDTYPE(f.name.c_str()));
        // A type the engine does not give becomes a blank, which fieldAccepts refuses as a field
        // that cannot be replaced.
        f.type = type.empty() ? ' ' : type[0];
        // Picture and object are states of a memo in one record; folding them to M keeps the
        // cached list valid while the record pointer moves.
        if (f.type == 'P' || f.type == 'B') f.type = 'M';
        f.width = KV_FIELDWIDTH(f.name.c_str());
        f.decimals = KV_FIELDDECIMALS(f.name.c_str());
        out.push_back(f);
    }
    return out;
}

}  // namespace

std::string engineText(const char *text) { return text ? std::string(text) : std::string(); }

MemoContent memoContent(const Field &field) {
    const char *name = field.name.c_str();
    // Emptiness is tested before the type, so an empty memo is Empty whatever type the engine
    // names.
    if (KV_EMPTY(name)) return MemoContent::Empty;
    std::string type = engineText(KV_FIELDTYPE(name));
    if (type == "P") return MemoContent::Picture;
    if (type == "B") return MemoContent::Object;
    return MemoContent::Text;
}

std::string memoText(const Field &field, int width) {
    char *text = KV_GETMEMO(field.name.c_str(), static_cast<int16_t>(width));
    std::string out = engineText(text);
    // A long memo comes back in a block of its own; any other pointer is an
    // engine buffer, which KV_MEMDEALLOC recognises and leaves alone.
    if (text) KV_MEMDEALLOC(text);
    return out;
}

std::vector<std::string> splitLines(const std::string &text) {
    // Starting with one line means the result is never empty. A text of "a", CR LF, "b", LF gives
    // three lines: a, b and an empty last one.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

std::vector<std::string> memoLines(const Field &field, int width) {
    MemoContent content = memoContent(field);
    switch (content) {
    case MemoContent::Empty: return {""};
    case MemoContent::Text: break;
    default: return {objectNote(field, content)};
    }
    std::vector<std::string> lines = splitLines(memoText(field, width));
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

bool tableInUse() { return KV_WORKAREA(nullptr) != 0; }

bool requireTable() {
    if (tableInUse()) return true;
    shellError("No table in use.");
    return false;
}

void forgetFields() { fieldCache().area = 0; }

// Returns a reference into the cache. A later call that reads the fields afresh, or finds no
// table, changes the vector, so neither the reference nor Field pointers into it may be kept
// across statements.
const std::vector<Field> &tableFields() {
    FieldCache &cache = fieldCache();
    int area = KV_WORKAREA(nullptr);
    if (area == 0) {
        cache.area = 0;
        cache.fields.clear();
    } else if (cache.area != area) {
        cache.fields = readFields();
        cache.area = area;
    }
    return cache.fields;
}

const Field *findField(const std::vector<Field> &fields, std::string_view name) {
    std::string wanted = upper(trim(name));
    for (const Field &f : fields)
        if (upper(f.name) == wanted) return &f;
    return nullptr;
}

// Numbers and dates carry two forms: the value to compute with and, in shown, the engine's own
// text for printing. An empty memo keeps an empty text; a picture or object sets the object flag
// and leaves only a note in shown.
Value fieldValue(const Field &field) {
    const char *name = field.name.c_str();
    Value v;
    switch (field.type) {
    case 'N':
        v.kind = Kind::Numeric;
        v.number = KV_GETDOUBLE(name);
        v.decimals = field.decimals;
        v.shown = engineText(KV_GETSTRING(name));
        break;
    case 'D':
        v.kind = Kind::Date;
        v.text = engineText(KV_GETSTRING(name));
        v.shown = engineText(KV_GETDATESTRING(name));
        break;
    case 'L':
        v.kind = Kind::Logical;
        v.logical = KV_GETLOGICAL(name) != 0;
        break;
    case 'M': {
        v.kind = Kind::Memo;
        MemoContent content = memoContent(field);
        if (content == MemoContent::Picture || content == MemoContent::Object) {
            v.object = true;
            v.shown = objectNote(field, content);
        } else if (content == MemoContent::Text) {
            v.text = memoText(field, 0);
        }
        break;
    }
    default:
        v.kind = Kind::Character;
        v.text = engineText(KV_GETSTRING(name));
        break;
    }
    return v;
}

std::string fieldDisplay(const Field &field) {
    const char *name = field.name.c_str();
    switch (field.type) {
    case 'D': return engineText(KV_GETDATESTRING(name));
    case 'L': return KV_GETLOGICAL(name) ? ".T." : ".F.";
    case 'M': return KV_EMPTY(name) ? "memo" : "Memo";
    default: return engineText(KV_GETSTRING(name));
    }
}

int fieldDisplayWidth(const Field &field) {
    switch (field.type) {
    // The length of a date depends on the picture in force, so it is measured on the current
    // record's date text.
    case 'D': return static_cast<int>(engineText(KV_GETDATESTRING(field.name.c_str())).size());
    case 'L': return 3;
    case 'M': return 4;
    default: return field.width;
    }
}

namespace {

std::string fieldForm(const Field &field) {
    std::string form = field.name + " " + field.type + "(" + std::to_string(field.width);
    if (field.decimals) form += "," + std::to_string(field.decimals);
    return form + ")";
}

// Formats the number with the field's decimals and compares lengths, so sign, point and rounding
// count. For width 8 with 2 decimals, 12345.67 takes 8 characters and fits, while 99999.999 rounds
// to 100000.00, takes 9 and is refused. snprintf returns the full length even when the text is cut
// to the buffer.
bool numberFits(const Field &field, double number) {
    char text[64];
    int length = std::snprintf(text, sizeof text, "%.*f", field.decimals, number);
    if (length > 0 && length <= field.width) return true;
    shellError("Value does not fit " + fieldForm(field) + " : " + formatNumber(number, -1) + ".");
    return false;
}

// The numbers of a date text ("1/2/24": 1, 2, 24); nothing when it holds
// anything but digits and separators.
std::optional<std::vector<long>> dateNumbers(const std::string &text) {
    std::vector<long> numbers;
    std::string digits;
    // The added blank ends the last number, which would otherwise stay behind in digits.
    for (char c : text + " ") {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
            continue;
        }
        if (c != ' ' && c != '/' && c != '.' && c != '-') return std::nullopt;
        // At most nine digits are read, which a 32-bit long can hold, so stol cannot throw for
        // range.
        if (!digits.empty()) numbers.push_back(std::stol(digits.substr(0, 9)));
        digits.clear();
    }
    return numbers;
}

// A date text in the date picture: the engine must read it without error,
// and read all of it, each number as written (a four-digit year is shown
// with two when the century is off).
bool dateTextValid(const Field &field, const std::string &text) {
    if (trim(text).empty()) return true;
    std::optional<std::string> literal = quoted(text);
    std::optional<std::vector<long>> written = dateNumbers(text);
    // The probe runs first, so that an engine error about the text is held back and only the one
    // line below is written.
    if (literal && written && probeError("DTOS(CTOD(" + *literal + "))") == 0) {
        std::string shown = engineText(KV_EVALSTRING(("DTOC(CTOD(" + *literal + "))").c_str()));
        std::optional<std::vector<long>> read = dateNumbers(shown);
        bool same = read && read->size() == written->size();
        // "1/2/2024" shown as "01/02/24" passes: 1 and 2 match, and 2024 % 100 is 24. The loop
        // stops at the first number that differs.
        for (std::size_t i = 0; same && i < written->size(); ++i)
            same = (*written)[i] == (*read)[i] || (*written)[i] % 100 == (*read)[i];
        if (same) return true;
    }
    shellError("Not a date for " + field.name + " : " + text + ".");
    return false;
}

}  // namespace

bool fieldAccepts(const Field &field, const Value &value) {
    switch (field.type) {
    case 'N':
    case 'F':
        if (value.kind != Kind::Numeric) return typeMismatch(field);
        return numberFits(field, value.number);
    case 'L':
        return value.kind == Kind::Logical || typeMismatch(field);
    case 'D':
        if (value.kind == Kind::Date) return true;
        if (value.kind != Kind::Character) return typeMismatch(field);
        // Eight digits are judged here as CCYYMMDD, and eight blanks as the empty date; every
        // other text goes to dateTextValid, which asks the engine.
        if (isDateText(value.text)) {
            if (trim(value.text).empty() || isValidDateDigits(value.text)) return true;
            shellError("Not a date for " + field.name + " : " + value.text + ".");
            return false;
        }
        return dateTextValid(field, value.text);
    case 'M':
        // A picture or object value has only its note in shown, no text that could be stored.
        if ((value.kind != Kind::Character && value.kind != Kind::Memo) || value.object)
            return typeMismatch(field);
        // A text too long for a memo is the engine's error, unless it would
        // first have to remove the picture or object the field holds.
        if (value.text.size() <= MEMO_TEXT_MAX) return true;
        if (memoContent(field) == MemoContent::Text || memoContent(field) == MemoContent::Empty)
            return true;
        shellError("Text too long for a memo (65518 characters at most) : " + field.name + ".");
        return false;
    case 'C':
        if ((value.kind != Kind::Character && value.kind != Kind::Memo) || value.object)
            return typeMismatch(field);
        return true;
    default:
        shellError("Field type cannot be replaced : " + field.name + ".");
        return false;
    }
}

bool assignField(const Field &field, const Value &value) {
    // The check comes first because the switch below reads the member that fits the field's type
    // and, dates apart, does not look at value.kind again.
    if (!fieldAccepts(field, value)) return false;
    const char *name = field.name.c_str();
    switch (field.type) {
    case 'N':
    case 'F': {
        double number = value.number;
        // KV_REPLACE gets an address, so the variable's C type must match the code passed with it:
        // a double here, an int16_t for a logical.
        KV_REPLACE(name, KV_VT_DOUBLE, &number);
        return true;
    }
    case 'L': {
        int16_t flag = value.logical ? 1 : 0;
        KV_REPLACE(name, KV_VT_LOGICAL, &flag);
        return true;
    }
    case 'D': {
        if (value.kind == Kind::Date) {
            KV_REPLACE(name, KV_VT_CHAR, value.text.c_str());
            return true;
        }
        // Engine date results are CCYYMMDD; other texts are read in the
        // date picture.
        int16_t type = isDateText(value.text) ? KV_VT_CHAR : KV_VT_DATETEXT;
        KV_REPLACE(name, type, value.text.c_str());
        return true;
    }
    case 'M': {
        MemoContent content = memoContent(field);
        if (content == MemoContent::Picture || content == MemoContent::Object) {
            // The object goes only for a text that can take its place.
            unsigned before = state().errorsShown;
            removeObject(field);
            // A failed removal is noticed by the raised error count; the text is then not written.
            if (state().errorsShown != before) return false;
        }
        KV_REPLACE(name, KV_VT_MEMO, value.text.c_str());
        return true;
    }
    default:
        KV_REPLACE(name, KV_VT_CHAR, value.text.c_str());
        return true;
    }
}

}  // namespace orq
