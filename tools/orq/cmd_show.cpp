// Showing values and records: ?, LIST, DISPLAY, COUNT.
#include <algorithm>
#include <vector>

#include "orq3016.h"
#include "commands.h"
#include "format.h"
#include "handlers.h"
#include "scope.h"
#include "state.h"
#include "table.h"
#include "values.h"

namespace orq {

namespace {

bool showRecords(Cursor &args, Scope::Range fallback) {
    if (!requireTable()) return false;
    std::vector<std::string> items;
    Scope scope;
    if (!readListItems(args, items) || !parseScope(args, scope, fallback)) return false;
    if (!noMoreArguments(args)) return false;
    Listing listing(makeColumns(items));
    if (!walkScope(scope, [&] { return listing.printRecord(); }, true)) return false;
    listing.printHeader();
    return true;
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
    if (!noMoreArguments(args)) return false;
    printLine(line);
    return true;
}

bool cmdList(Cursor &args) { return showRecords(args, Scope::Range::All); }

bool cmdDisplay(Cursor &args) { return showRecords(args, Scope::Range::Current); }

bool cmdCount(Cursor &args) {
    if (!requireTable()) return false;
    Scope scope;
    if (!parseScope(args, scope, Scope::Range::All)) return false;
    if (!noMoreArguments(args)) return false;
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
