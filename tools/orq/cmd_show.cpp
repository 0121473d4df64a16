// Showing values and records: ?, LIST, DISPLAY, COUNT.
#include <vector>

#include "format.h"
#include "handlers.h"
#include "scope.h"
#include "state.h"
#include "table.h"
#include "values.h"

namespace orq {

namespace {

const std::initializer_list<std::string_view> SCOPE_WORDS = {"ALL", "NEXT", "REST", "RECORD", "FOR"};

bool atScopeWord(Cursor &args) {
    for (std::string_view w : SCOPE_WORDS)
        if (args.peekKeyword(w)) return true;
    return false;
}

// "[item, item ...]" up to the scope clauses.
bool readItems(Cursor &args, std::vector<std::string> &items) {
    if (args.atEnd() || atScopeWord(args)) return true;
    do {
        std::string item = args.expression(SCOPE_WORDS, true);
        if (item.empty()) {
            shellError("Field or expression expected.");
            return false;
        }
        items.push_back(item);
    } while (args.symbol(','));
    return true;
}

bool showRecords(Cursor &args, Scope::Range fallback) {
    if (!requireTable()) return false;
    std::vector<std::string> items;
    Scope scope;
    if (!readItems(args, items) || !parseScope(args, scope, fallback)) return false;
    if (!args.atEnd()) {
        shellError("Unexpected text : " + args.rest() + ".");
        return false;
    }
    Listing listing(makeColumns(items));
    return walkScope(scope, [&] { return listing.printRecord(); });
}

}  // namespace

bool cmdPrint(Cursor &args) {
    std::string line;
    bool first = true;
    while (!args.atEnd()) {
        std::string text = args.expression({}, true);
        std::optional<Value> v = evaluate(text);
        if (!v) return false;
        if (!first) line += ' ';
        line += showValue(*v);
        first = false;
        if (!args.symbol(',')) break;
    }
    if (!args.atEnd()) {
        shellError("Unexpected text : " + args.rest() + ".");
        return false;
    }
    printLine(line);
    return true;
}

bool cmdList(Cursor &args) { return showRecords(args, Scope::Range::All); }

bool cmdDisplay(Cursor &args) { return showRecords(args, Scope::Range::Current); }

bool cmdCount(Cursor &args) {
    if (!requireTable()) return false;
    Scope scope;
    if (!parseScope(args, scope, Scope::Range::All)) return false;
    if (!args.atEnd()) {
        shellError("Unexpected text : " + args.rest() + ".");
        return false;
    }
    long count = 0;
    if (scope.range == Scope::Range::All && countByQuery(scope.condition, count)) {
        printLine(std::to_string(count) + (count == 1 ? " record" : " records"));
        return true;
    }
    if (!walkScope(scope, [&] {
            ++count;
            return true;
        }))
        return false;
    printLine(std::to_string(count) + (count == 1 ? " record" : " records"));
    return true;
}

}  // namespace orq
