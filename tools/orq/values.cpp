/*
 * Turns the text of an expression into a typed Value, and a Value into text. evaluate first tries
 * localValue, which reads literals and bare field names without the engine's evaluator; the rest
 * goes to engineValue, where KV_EVALTEST tells the type and a matching call fetches the result.
 * Condition prepares a FOR text once and then answers for one record at a time by the simplest way
 * that fits. Engine failures are noticed by comparing state().errorsShown before and after a call,
 * so that counter must rise with each error.
 */
#include "values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lexer.h"
#include "orq3016.h"
#include "scratch.h"
#include "state.h"
#include "table.h"
#include "ui.h"

namespace orq {

namespace {

// KV_EVALTEST result kinds.
enum { EVAL_FAILED = 0, EVAL_TEXT = 1, EVAL_NUMERIC = 2, EVAL_LOGICAL = 3 };
const int UNSUPPORTED_FUNCTION = 6400;

std::optional<Value> quotedLiteral(const std::string &t) {
    if (t.size() < 2) return std::nullopt;
    char open = t.front(), close = t.back();
    bool quoted = (open == '\'' && close == '\'') || (open == '"' && close == '"') ||
                  (open == '[' && close == ']');
    if (!quoted) return std::nullopt;
    std::string inner = t.substr(1, t.size() - 2);
    if (inner.find(close) != std::string::npos) return std::nullopt;  // 'a' + 'b'
    Value v;
    v.kind = Kind::Character;
    v.text = inner;
    return v;
}

// Takes a sign, digits and at most one point; other forms, such as an exponent, are left to the
// engine. "-12.50" gives -12.5 with 2 decimals, so that it prints as written.
std::optional<Value> numberLiteral(const std::string &t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t digits = 0, decimals = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++digits;
            if (point) ++decimals;
        } else if (t[i] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    Value v;
    v.kind = Kind::Numeric;
    v.number = std::strtod(t.c_str(), nullptr);
    v.decimals = static_cast<int>(decimals);
    return v;
}

std::optional<Value> logicalLiteral(const std::string &t) {
    std::string u = upper(t);
    Value v;
    v.kind = Kind::Logical;
    if (u == ".T." || u == ".Y.") v.logical = true;
    else if (u == ".F." || u == ".N.") v.logical = false;
    else return std::nullopt;
    return v;
}

bool validDate(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

// {^CCYY-MM-DD} (or '/' or '.' between the parts); {} is the empty date.
// A brace text of any other form is left to the engine.
std::optional<Value> dateLiteral(const std::string &t, bool &invalid) {
    // Two failures are told apart: an empty result with invalid false means the text is no literal
    // of this form, with invalid true that it is one but holds a wrong date.
    invalid = false;
    if (t.size() < 2 || t.front() != '{' || t.back() != '}') return std::nullopt;
    std::string inner = trim(t.substr(1, t.size() - 2));
    Value v;
    v.kind = Kind::Date;
    if (inner.empty()) {
        v.text = std::string(8, ' ');
        return v;
    }
    if (inner[0] != '^') return std::nullopt;
    int year = 0, month = 0, day = 0;
    char s1 = 0, s2 = 0;
    int used = 0;
    // %n does not count among the 5 conversions. For "^2024-02-29" it gives 10, and 10 plus 1 for
    // the skipped ^ equals the length 11, so anything left over after the day is refused.
    if (std::sscanf(inner.c_str() + 1, "%4d%c%2d%c%2d%n", &year, &s1, &month, &s2, &day, &used) != 5 ||
        static_cast<std::size_t>(used) + 1 != inner.size() || s1 != s2 ||
        (s1 != '-' && s1 != '/' && s1 != '.') || !validDate(year, month, day)) {
        invalid = true;
        return std::nullopt;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
    v.text = buffer;
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    v.shown = buffer;
    return v;
}

bool isName(const std::string &t) {
    for (char c : t)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return !t.empty();
}

// True when the shell reads the text itself rather than the engine.
bool isLocal(const std::string &t) {
    bool invalid = false;
    // invalid is read after dateLiteral has set it, since || works from left to right; a wrong
    // date literal thus still counts as the shell's own.
    return quotedLiteral(t) || numberLiteral(t) || logicalLiteral(t) || dateLiteral(t, invalid) ||
           invalid || isName(t);
}

std::optional<Value> localValue(const std::string &t, bool &invalid) {
    invalid = false;
    // Literals come before names because isName would also accept plain digits such as 123. A name
    // that is no field gives an empty result with invalid false, and evaluate then passes it to
    // the engine.
    if (auto v = quotedLiteral(t)) return v;
    if (auto v = numberLiteral(t)) return v;
    if (auto v = logicalLiteral(t)) return v;
    if (auto v = dateLiteral(t, invalid)) return v;
    if (invalid || !isName(t)) return std::nullopt;
    if (tableInUse()) {
        const std::vector<Field> &fields = tableFields();
        if (const Field *f = findField(fields, t)) return fieldValue(*f);
    }
    return std::nullopt;
}

std::optional<Value> engineResult(const std::string &t);

// The engine gives dates and texts alike as text (dates as CCYYMMDD); a text
// of that form is a date when the engine accepts it as DTOC's argument. The
// probe runs at error level 0, so a refusal shows nothing.
void recogniseDate(const std::string &t, Value &v) {
    if (!isDateText(v.text)) return;
    std::string probe = "DTOC((" + t + "))";
    // The old level is put back at the end; a return in between would leave later engine errors
    // hidden.
    int16_t level = KV_ERRORLEVEL(0);
    if (KV_EVALTEST(probe.c_str()) == EVAL_TEXT) {
        v.kind = Kind::Date;
        v.shown = engineText(KV_EVALSTRING(probe.c_str()));
    }
    KV_ERRORLEVEL(level);
}

// The function of an expression that the engine does not know: the first
// name called in it that alone gives the unsupported-function error.
std::string unsupportedFunction(const std::string &t) {
    std::size_t i = 0;
    char quote = 0;
    while (i < t.size()) {
        char c = t[i];
        if (quote) {
            if (c == quote) quote = 0;
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        else if (c == '[') quote = ']';
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || t[end] == '_')) ++end;
        std::size_t next = t.find_first_not_of(" \t", end);
        bool called = next != std::string::npos && t[next] == '(' && (i == 0 || t[i - 1] != '.');
        std::string name = t.substr(i, end - i);
        // The name is probed without arguments. Any other outcome, even another error, means the
        // engine knows the function, and the search goes on.
        if (called && probeError(name + "()") == UNSUPPORTED_FUNCTION) return upper(name);
        i = end;
    }
    return {};
}

std::optional<Value> engineValue(const std::string &t) {
    ScratchArea area;
    if (!area.ready()) {
        requireTable();
        return std::nullopt;
    }
    // The capture holds back the unsupported-function error but counts it, so engineResult returns
    // nothing and adds no error line of its own. The line is written here once, with the
    // function's name if one is found; errorLine does not pass through the capture.
    ErrorCapture watch(UNSUPPORTED_FUNCTION);
    std::optional<Value> v = engineResult(t);
    if (!watch.line().empty()) {
        std::string name = unsupportedFunction(t);
        std::string line = watch.line();
        if (!name.empty()) line += " : " + name + ".";
        errorLine(line);
    }
    return v;
}

std::optional<Value> engineResult(const std::string &t) {
    unsigned before = state().errorsShown;
    int16_t kind = KV_EVALTEST(t.c_str());
    Value v;
    switch (kind) {
    case EVAL_TEXT:
        v.kind = Kind::Character;
        v.text = engineText(KV_EVALSTRING(t.c_str()));
        recogniseDate(t, v);
        break;
    case EVAL_NUMERIC:
        v.kind = Kind::Numeric;
        v.number = KV_EVALNUMERIC(t.c_str());
        break;
    case EVAL_LOGICAL:
        v.kind = Kind::Logical;
        v.logical = KV_EVALLOGICAL(t.c_str()) != 0;
        break;
    default:
        if (state().errorsShown == before) shellError("Expression cannot be evaluated : " + t + ".");
        return std::nullopt;
    }
    // The fetch evaluates the text anew and may fail although the test passed, so its result
    // counts only if no error was added.
    if (state().errorsShown != before) return std::nullopt;
    return v;
}

}  // namespace

bool isDateText(const std::string &text) {
    if (text.size() != 8) return false;
    // Blank or all digits, not a mixture. Whether the digits form a real date is not checked here:
    // "20240230" passes, and isValidDateDigits refuses it.
    bool blank = text.find_first_not_of(' ') == std::string::npos;
    bool digits = text.find_first_not_of("0123456789") == std::string::npos;
    return blank || digits;
}

std::optional<Value> evaluate(std::string_view text) {
    std::string t = trim(text);
    if (t.empty()) {
        shellError("Value expected.");
        return std::nullopt;
    }
    bool invalid = false;
    if (auto v = localValue(t, invalid)) return v;
    if (invalid) {
        shellError("Invalid date : " + t + ".");
        return std::nullopt;
    }
    return engineValue(t);
}

std::optional<bool> evaluateCondition(std::string_view text) {
    std::optional<Value> v = evaluate(text);
    if (!v) return std::nullopt;
    if (v->kind != Kind::Logical) {
        shellError("Condition is not logical : " + trim(text) + ".");
        return std::nullopt;
    }
    return v->logical;
}

// how_ is set only after all checks have passed, so holds may be called only after a true result.
// A literal such as .T. becomes a constant, a logical field is read directly, and the rest,
// including names that are no field, is evaluated by the engine for each record.
bool Condition::prepare(std::string_view text) {
    text_ = trim(text);
    if (text_.empty()) {
        shellError("Condition expected after FOR.");
        return false;
    }
    if (!requireTable()) return false;
    // Evaluating once on the current record reports a wrong type or a failing expression before a
    // record walk begins.
    std::optional<bool> first = evaluateCondition(text_);
    if (!first) return false;
    // The first value was logical, so a field named alone is a logical one.
    const Field *field = isName(text_) ? findField(tableFields(), text_) : nullptr;
    if (field) {
        how_ = How::LogicalField;
        text_ = field->name;
    } else if (isLocal(text_) && !isName(text_)) {
        how_ = How::Constant;
        constant_ = *first;
    } else {
        how_ = How::Engine;
    }
    return true;
}

std::optional<bool> Condition::holds() const {
    switch (how_) {
    case How::Constant: return constant_;
    case How::LogicalField: return KV_GETLOGICAL(text_.c_str()) != 0;
    case How::Engine: break;
    }
    // A 0 from KV_EVALLOGICAL cannot tell false from failure, so the error count decides; a
    // failure gives an empty result.
    unsigned before = state().errorsShown;
    bool holds = KV_EVALLOGICAL(text_.c_str()) != 0;
    if (state().errorsShown != before) return std::nullopt;
    return holds;
}

int probeError(const std::string &expression) {
    // Holds back every engine box and counts none as an error. A failure without a code gives -1,
    // so 0 means that the expression was evaluated.
    ErrorCapture probe;
    int16_t kind = KV_EVALTEST(expression.c_str());
    return probe.code() != 0 ? probe.code() : kind == EVAL_FAILED ? -1 : 0;
}

std::optional<std::string> quoted(const std::string &text) {
    // Picks a mark the text does not contain: it's goes into double quotes. A text with ', " and ]
    // together cannot be written as a literal.
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    if (text.find(']') == std::string::npos) return "[" + text + "]";
    return std::nullopt;
}

bool isValidDateDigits(const std::string &text) {
    if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return validDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)), std::stoi(text.substr(6, 2)));
}

std::string formatNumber(double number, int decimals) {
    char buffer[64];
    if (decimals >= 0) {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals > 15 ? 15 : decimals, number);
        return buffer;
    }
    // Negative decimals ask for the shortest form: 3 gives "3", and 2.5 becomes "2.50000000" and
    // is cut back to "2.5".
    if (std::fabs(number) < 1e15 && number == std::floor(number)) {
        std::snprintf(buffer, sizeof buffer, "%.0f", number);
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.8f", number);
    std::string s = buffer;
    if (s.find('.') != std::string::npos && s.find('e') == std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

std::string showValue(const Value &value) {
    switch (value.kind) {
    case Kind::Numeric:
        // Numeric fields bring the engine's text in shown; literals and computed results have none
        // and are formatted here.
        return value.shown.empty() ? formatNumber(value.number, value.decimals) : value.shown;
    case Kind::Logical: return value.logical ? ".T." : ".F.";
    case Kind::Date: return value.shown.empty() ? value.text : value.shown;
    case Kind::Character: return value.text;
    case Kind::Memo: {
        if (value.object) return value.shown;
        // A memo's own line breaks (CR LF) print as the terminal's.
        std::vector<std::string> lines = splitLines(value.text);
        while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
        // splitLines returns at least one line, so lines[0] exists even for an empty memo.
        std::string out = lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) out += "\n" + lines[i];
        return out;
    }
    }
    return value.text;
}

}  // namespace orq
