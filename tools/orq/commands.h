// The command table of the dot prompt: each command's name, syntax, help text
// and handler. A command name is one or more keywords ("DISPLAY STRUCTURE");
// each is matched case-insensitively and may be cut to its first four
// letters. When several commands begin with the same keyword the one matching
// the most keywords wins, so "DISPLAY STRUCTURE" is found before "DISPLAY".
// New commands are new rows; the dispatcher never changes.
#ifndef ORQ_SHELL_COMMANDS_H
#define ORQ_SHELL_COMMANDS_H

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

const std::vector<Command> &commandTable();

// Finds the command that the cursor's text begins with, consuming its
// keywords; null when none matches (the cursor is left unchanged).
const Command *findCommand(Cursor &line);

// The commands whose first keyword the word names ("APPEND": APPEND BLANK,
// APPEND MEMO, ...), in table order.
std::vector<const Command *> commandsStartingWith(std::string_view word);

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

}  // namespace orq

#endif
