#include "format.h"

#include <algorithm>
#include <cstdio>

#include "lexer.h"
#include "orq3016.h"
#include "state.h"
#include "values.h"

namespace orq {

namespace {

const int RECNO_WIDTH = 7;  // "Record#"

const char *typeName(char type) {
    switch (type) {
    case 'C': return "Character";
    case 'N': return "Numeric";
    case 'F': return "Float";
    case 'D': return "Date";
    case 'L': return "Logical";
    case 'M': return "Memo";
    case 'P': return "Picture";
    case 'B': return "Binary";
    default: return "Other";
    }
}

std::string number(long value, int width) { return padLeft(std::to_string(value), width); }

}  // namespace

std::string padRight(const std::string &text, int width) {
    if (static_cast<int>(text.size()) >= width) return text;
    return text + std::string(static_cast<std::size_t>(width) - text.size(), ' ');
}

std::string padLeft(const std::string &text, int width) {
    if (static_cast<int>(text.size()) >= width) return text;
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

std::vector<Column> makeColumns(const std::vector<std::string> &items) {
    std::vector<Column> columns;
    const std::vector<Field> &fields = tableFields();
    auto fieldColumn = [&](const Field &f) {
        Column c;
        c.isField = true;
        c.field = f;
        c.header = f.name;
        c.width = std::max<int>(fieldDisplayWidth(f), static_cast<int>(f.name.size()));
        c.rightAligned = f.type == 'N' || f.type == 'F';
        return c;
    };
    if (items.empty()) {
        for (const Field &f : fields) columns.push_back(fieldColumn(f));
        return columns;
    }
    for (const std::string &item : items) {
        if (const Field *f = findField(fields, item)) {
            Column c = fieldColumn(*f);
            if (f->type == 'M') {
                c.memoText = true;
                c.width = std::max<int>(state().memoWidth, static_cast<int>(f->name.size()));
            }
            columns.push_back(c);
            continue;
        }
        Column c;
        c.header = item;
        c.expression = item;
        c.width = static_cast<int>(item.size());
        columns.push_back(c);
    }
    return columns;
}

bool Listing::cellLines(Column &column, std::vector<std::string> &lines) {
    if (column.memoText) {
        lines = memoLines(column.field, state().memoWidth);
        return true;
    }
    if (column.isField) {
        lines = {fieldDisplay(column.field)};
        return true;
    }
    std::optional<Value> v = evaluate(column.expression);
    if (!v) return false;
    lines = splitLines(showValue(*v));
    if (!headerDone_) {
        // An expression column takes its form from its first value.
        for (const std::string &line : lines)
            column.width = std::max<int>(column.width, static_cast<int>(line.size()));
        column.rightAligned = v->kind == Kind::Numeric;
    }
    return true;
}

namespace {

// One printed line: the columns' texts (blank where a column has no line
// left) after the record prefix, trailing blanks dropped.
std::string joinCells(const std::string &prefix, const std::vector<Column> &columns,
                      const std::vector<std::vector<std::string>> &cells, std::size_t row) {
    std::string line = prefix;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column &c = columns[i];
        const std::string &text = row < cells[i].size() ? cells[i][row] : std::string();
        line += c.rightAligned ? padLeft(text, c.width) : padRight(text, c.width);
        if (i + 1 < columns.size()) line += ' ';
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

}  // namespace

bool Listing::printRecord() {
    std::vector<std::vector<std::string>> cells;
    std::size_t rows = 1;
    for (Column &c : columns_) {
        std::vector<std::string> lines;
        if (!cellLines(c, lines)) return false;
        rows = std::max(rows, lines.size());
        cells.push_back(std::move(lines));
    }
    printHeader();
    std::string prefix = number(static_cast<long>(KV_RECNO()), RECNO_WIDTH) + ' ';
    prefix += KV_DELETED() ? '*' : ' ';
    const std::string continuation(prefix.size(), ' ');
    for (std::size_t row = 0; row < rows; ++row)
        printLine(joinCells(row == 0 ? prefix : continuation, columns_, cells, row));
    return true;
}

void Listing::printHeader() {
    if (headerDone_) return;
    std::vector<std::vector<std::string>> headers;
    for (const Column &c : columns_) headers.push_back({c.header});
    printLine(joinCells("Record#  ", columns_, headers, 0));
    headerDone_ = true;
}

void printStructure() {
    const std::vector<Field> &fields = tableFields();
    printLine("Structure for table : " + engineText(KV_BASENAME()));
    printLine("Alias               : " + engineText(KV_ALIAS(0)));
    printLine("Number of records   : " + std::to_string(KV_RECCOUNT()));
    printLine("Date of last update : " + engineText(KV_BASEDATE()));
    printLine("Field  Field Name  Type       Width    Dec");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field &f = fields[i];
        std::string line = number(static_cast<long>(i + 1), 5) + "  " + padRight(f.name, 10) + "  " +
                           padRight(typeName(f.type), 9) + number(f.width, 7);
        if (f.type == 'N' || f.type == 'F') line += number(f.decimals, 7);
        printLine(line);
    }
    printLine("** Total **" + number(KV_RECSIZE(), 24));
}

}  // namespace orq
