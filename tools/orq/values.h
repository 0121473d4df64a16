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
// Checks that a FOR condition can be evaluated on the current record, before
// a loop runs it record by record.
bool checkCondition(std::string_view text);
// A condition that checkCondition accepted, on the current record: one engine
// call for an expression.
std::optional<bool> conditionHolds(std::string_view text);

// True for CCYYMMDD digits or eight blanks (the empty date).
bool isDateText(const std::string &text);

// The value as `?` prints it.
std::string showValue(const Value &value);
std::string formatNumber(double number, int decimals);

}  // namespace orq

#endif
