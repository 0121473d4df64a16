// SUM and AVERAGE: totals of numeric fields or expressions over a scope.
#include <algorithm>
#include <vector>

#include "commands.h"
#include "format.h"
#include "orq3016.h"
#include "scope.h"
#include "state.h"
#include "table.h"
#include "values.h"

namespace orq {

namespace {

// One total of SUM or AVERAGE: a numeric field, read directly, or an
// expression evaluated per record.
struct Total {
    std::string header;
    const Field *field = nullptr;
    std::string expression;
    int decimals = -1;
    double sum = 0;
};

bool readTotals(Cursor &args, std::vector<Total> &totals, const char *command) {
    std::vector<std::string> items;
    if (!readListItems(args, items)) return false;
    const std::vector<Field> &fields = tableFields();
    if (items.empty()) {
        for (const Field &f : fields)
            if (f.type == 'N' || f.type == 'F') totals.push_back({f.name, &f, {}, f.decimals, 0});
        if (totals.empty()) {
            shellError(std::string("The table has no numeric field to ") + command + ".");
            return false;
        }
        return true;
    }
    for (const std::string &item : items) {
        const Field *f = findField(fields, item);
        if (f && f->type != 'N' && f->type != 'F') {
            shellError(std::string(command) + " needs numbers : " + f->name + ".");
            return false;
        }
        if (f) totals.push_back({f->name, f, {}, f->decimals, 0});
        else totals.push_back({item, nullptr, item, -1, 0});
    }
    return true;
}

bool addRecord(std::vector<Total> &totals, const char *command) {
    for (Total &t : totals) {
        if (t.field) {
            t.sum += KV_GETDOUBLE(t.field->name.c_str());
            continue;
        }
        std::optional<Value> v = evaluate(t.expression);
        if (!v) return false;
        if (v->kind != Kind::Numeric) {
            shellError(std::string(command) + " needs numbers : " + t.expression + ".");
            return false;
        }
        t.sum += v->number;
    }
    return true;
}

// SUM and AVERAGE: the count line, then the totals under their names.
bool showTotals(Cursor &args, bool average) {
    if (!requireTable()) return false;
    const char *command = average ? "AVERAGE" : "SUM";
    std::vector<Total> totals;
    Scope scope;
    if (!readTotals(args, totals, command) || !parseScope(args, scope, Scope::Range::All)) return false;
    if (!noMoreArguments(args)) return false;
    long count = 0;
    if (!walkScope(scope, [&] {
            ++count;
            return addRecord(totals, command);
        }))
        return false;
    printLine(recordCount(count) + (average ? " averaged" : " summed"));
    if (average && count == 0) return true;
    std::string names, values;
    for (const Total &t : totals) {
        double shown = average ? t.sum / static_cast<double>(count) : t.sum;
        int decimals = average && t.decimals >= 0 ? std::max(t.decimals, 2) : t.decimals;
        std::string value = formatNumber(shown, decimals);
        int width = static_cast<int>(std::max(value.size(), t.header.size()));
        if (t.field) width = std::max(width, t.field->width);
        names += (names.empty() ? "" : " ") + padLeft(t.header, width);
        values += (values.empty() ? "" : " ") + padLeft(value, width);
    }
    printLine(names);
    printLine(values);
    return true;
}

bool cmdSum(Cursor &args) { return showTotals(args, false); }

bool cmdAverage(Cursor &args) { return showTotals(args, true); }

const CommandRow SUM_ROW{{"SUM", "SUM [fields] [ALL | NEXT n | REST | RECORD n] [FOR condition]",
                          "Adds up numeric fields or expressions (all numeric fields unless named) over "
                          "the records.",
                          cmdSum}};
const CommandRow AVERAGE_ROW{{"AVERAGE", "AVERAGE [fields] [ALL | NEXT n | REST | RECORD n] [FOR condition]",
                              "Averages numeric fields or expressions (all numeric fields unless named) over "
                              "the records.",
                              cmdAverage}};

}  // namespace

}  // namespace orq
