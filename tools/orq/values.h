// Values of the dot prompt: the results of `?`, REPLACE ... WITH and FOR.
//
// A value text is first tried as a literal ('text', "text", [text], numbers,
// .T./.F., dates {^CCYY-MM-DD}) or a field of the current table, which the
// shell reads itself; anything else is an xBase expression evaluated by the
// engine (KV_EVALTEST and the KV_EVAL calls), so the shell grows with the
// engine's function library without change here.
#ifndef ORQ_SHELL_VALUES_H
#define ORQ_SHELL_VALUES_H

#include <optional>
#include <string>
#include <string_view>

namespace orq {

enum class Kind { Character, Numeric, Date, Logical, Memo };

struct Value {
    Kind kind = Kind::Character;
    std::string text;     // Character and Memo: the text; Date: CCYYMMDD
                          // (eight blanks when empty), or "" with `shown`
    std::string shown;    // Date: the text in the date picture; Numeric from
                          // a field: the field's text; empty when unknown
    double number = 0;    // Numeric
    int decimals = -1;    // Numeric: decimals to show; -1 as many as needed
    bool logical = false; // Logical
    bool object = false;  // Memo: the field holds a picture or object,
                          // `shown` names it and `text` is empty
};

// Evaluates a value text; reports the failure and gives nothing when it fails.
std::optional<Value> evaluate(std::string_view text);
// Evaluates a FOR condition; reports a failure or a non-logical result.
std::optional<bool> evaluateCondition(std::string_view text);

// A FOR condition, read once per command and then tested record by record:
// a literal is decided once, a logical field is read directly, and anything
// else is one engine evaluation of the same text per record.
class Condition {
public:
    // Checks the condition on the current record; false after an error line.
    bool prepare(std::string_view text);
    // The condition on the current record; nothing after an error line.
    std::optional<bool> holds() const;

private:
    enum class How { Constant, LogicalField, Engine };
    How how_ = How::Constant;
    bool constant_ = true;
    std::string text_;  // the field name or the expression
};

// The code of the error the engine reports when it evaluates `expression`
// on the current record, with nothing shown; 0 when there is none.
int probeError(const std::string &expression);
// `text` as an xBase string literal, or nothing when it holds every kind of
// quote.
std::optional<std::string> quoted(const std::string &text);
// True for a valid calendar date in CCYYMMDD digits.
bool isValidDateDigits(const std::string &text);

// True for CCYYMMDD digits or eight blanks (the empty date).
bool isDateText(const std::string &text);

// The value as `?` prints it.
std::string showValue(const Value &value);
std::string formatNumber(double number, int decimals);

}  // namespace orq

#endif
