// The command table of the dot prompt: each command's name, syntax, help text
// and handler. A command name is one or more keywords ("DISPLAY STRUCTURE");
// each is matched case-insensitively and may be cut to its first four
// letters. When several commands begin with the same keyword the one matching
// the most keywords wins, so "DISPLAY STRUCTURE" is found before "DISPLAY".
// New commands are new rows; the dispatcher never changes. A command that
// lives in a file of its own (tools/orq/cmd_<name>.cpp) joins the table with
// one line there, at namespace scope:
//
//   const CommandRow PACK_ROW{{"PACK", "PACK", "Removes deleted records.", cmdPack}};
//
// and a SET option with an OptionRow the same way. Rows added so follow the
// built-in ones, in name order.
#ifndef ORQ_SHELL_COMMANDS_H
#define ORQ_SHELL_COMMANDS_H

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "lexer.h"

namespace orq {

// A handler reads its arguments from the cursor and returns false after it
// has written an error line.
using Handler = bool (*)(Cursor &args);

struct Command {
    const char *name;    // keywords, blank-separated, or a symbol ("?")
    const char *syntax;
    const char *help;
    Handler handler;
};

// The built-in rows, then the added ones. Complete once main() runs.
const std::vector<Command> &commandTable();

struct CommandRow {
    explicit CommandRow(const Command &command);
};

// Finds the command that the cursor's text begins with, consuming its
// keywords; null when none matches (the cursor is left unchanged).
const Command *findCommand(Cursor &line);

// The commands whose first keyword the word names ("APPEND": APPEND BLANK,
// APPEND MEMO, ...), in table order.
std::vector<const Command *> commandsStartingWith(std::string_view word);

// The built-in rows followed by the added ones in name order.
template <class Row>
std::vector<Row> withAddedRows(const std::vector<Row> &builtIn, std::vector<Row> added) {
    std::sort(added.begin(), added.end(),
              [](const Row &a, const Row &b) { return std::strcmp(a.name, b.name) < 0; });
    std::vector<Row> all = builtIn;
    all.insert(all.end(), added.begin(), added.end());
    return all;
}

// True at the end of a command's arguments; otherwise reports the text left.
bool noMoreArguments(Cursor &args);

// Runs one statement; false when it failed.
bool runStatement(std::string_view text);

// Shared by the table of SET options: a row of a sub-table.
struct Option {
    const char *name;
    const char *syntax;
    const char *help;
    Handler handler;
};
const std::vector<Option> &setOptions();

struct OptionRow {
    explicit OptionRow(const Option &option);
};

}  // namespace orq

#endif
