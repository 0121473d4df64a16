// Output a person reads: record listings as aligned columns under a header
// (record number, deletion mark, one column per field or expression) and the
// structure listing of a table.
#ifndef ORQ_SHELL_FORMAT_H
#define ORQ_SHELL_FORMAT_H

#include <string>
#include <vector>

#include "table.h"

namespace orq {

// One column of a listing: a field of the current table, or an expression
// evaluated per record.
struct Column {
    std::string header;
    int width = 0;
    bool rightAligned = false;
    bool isField = false;
    Field field;             // when isField
    std::string expression;  // otherwise
};

// Columns for a list of field names and expressions; every field of the
// table when the list is empty.
std::vector<Column> makeColumns(const std::vector<std::string> &items);

class Listing {
public:
    explicit Listing(std::vector<Column> columns) : columns_(std::move(columns)) {}
    // Prints the header line once, then the current record's line. False
    // after an error line.
    bool printRecord();

private:
    bool cellText(Column &column, std::string &text);
    std::vector<Column> columns_;
    bool headerDone_ = false;
};

// DISPLAY STRUCTURE of the current table.
void printStructure();

std::string padRight(const std::string &text, int width);
std::string padLeft(const std::string &text, int width);

}  // namespace orq

#endif
