// Record scopes of LIST, DISPLAY, COUNT and the other record commands:
// [ALL | NEXT n | REST | RECORD n] [FOR condition], and the walk over the
// records they name in the current order.
//
// A walk stops at end of file, after the records the scope names, or at the
// first error line written while it runs (so a failing condition is reported
// once, not once per record).
#ifndef ORQ_SHELL_SCOPE_H
#define ORQ_SHELL_SCOPE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lexer.h"

namespace orq {

struct Scope {
    enum class Range { Current, All, Next, Rest, Record };
    Range range = Range::Current;
    long count = 0;          // NEXT n, RECORD n
    std::string condition;   // FOR, empty when none
    bool named = false;      // a range clause was given
};

// Reads scope clauses wherever they stand among the rest of the arguments;
// `stops` are the command's own clause keywords, so that a FOR text ends
// before them. `fallback` is the range when none is named: Current for
// DISPLAY, All for LIST. A FOR without a range means All. May be called
// again for clauses further on (REPLACE ALL f WITH v FOR c). False after an
// error line.
bool parseScope(Cursor &args, Scope &scope, Scope::Range fallback);

// "[item, item ...]": the fields and expressions before the scope clauses
// (LIST NAME, AMOUNT * 2 FOR ...). False after an error line.
bool readListItems(Cursor &args, std::vector<std::string> &items);

// Calls `visit` on each record of the scope whose condition holds; `visit`
// returns false to stop. False when the walk ended by an error.
bool walkScope(const Scope &scope, const std::function<bool()> &visit);

}  // namespace orq

#endif
