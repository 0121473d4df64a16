// The current work area's table as the shell sees it: its fields, their
// values as typed Values, and their text as a person reads it. Everything is
// asked of the engine through the public calls; nothing here knows the file
// format.
#ifndef ORQ_SHELL_TABLE_H
#define ORQ_SHELL_TABLE_H

#include <string>
#include <string_view>
#include <vector>

#include "values.h"

namespace orq {

struct Field {
    std::string name;
    // C N F D L M as the table defines it. The engine names a memo field's
    // type after what the current record holds there (M, P or B); the shell
    // keeps M for all three and asks memoContent per record.
    char type = 'C';
    int width = 0;
    int decimals = 0;
};

// Engine calls return null on failure; this turns any result into text.
std::string engineText(const char *text);

// True when the current work area holds an open table.
bool tableInUse();
// As tableInUse, reporting "No table in use." when there is none.
bool requireTable();

// The fields of the current table, asked of the engine once per work area
// and statement (a record walk reads them for every record).
const std::vector<Field> &tableFields();
// Forgets the fields read so far; called before each statement, since a
// statement may open, close or select tables.
void forgetFields();
// The field of that name (any case), or null; reports nothing.
const Field *findField(const std::vector<Field> &fields, std::string_view name);

// The field of the current record as a typed value.
Value fieldValue(const Field &field);
// The field of the current record as LIST shows it (dates in the picture,
// logicals as .T./.F., memos as "Memo"/"memo").
std::string fieldDisplay(const Field &field);
// Width of the field's column in listings.
int fieldDisplayWidth(const Field &field);

// The longest text a memo field stores.
const std::size_t MEMO_TEXT_MAX = 65518;

// What a memo field holds in the current record.
enum class MemoContent { Empty, Text, Picture, Object };
MemoContent memoContent(const Field &field);
// The memo text of the current record, wrapped by the engine into lines of
// at most `width` characters (below 10: as stored).
std::string memoText(const Field &field, int width);
// A text cut into lines at CR LF, CR or LF.
std::vector<std::string> splitLines(const std::string &text);
// A memo field's content as lines a person reads: its text wrapped at
// `width`, or a note naming the picture or object it holds.
std::vector<std::string> memoLines(const Field &field, int width);

// Whether a value can go into a field unchanged: of the field's type, a
// number that fits the width, a date that is a real date, a text that fits a
// memo. Reports the refusal in one line; writes nothing.
bool fieldAccepts(const Field &field, const Value &value);
// Writes a value into a field of the current record, refusing (and writing
// nothing) when fieldAccepts does. False after an error line.
bool assignField(const Field &field, const Value &value);

}  // namespace orq

#endif
