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
    bool memoText = false;   // a memo field named on its own: its text,
                             // wrapped at the memo width, not its mark
    Field field;             // when isField
    std::string expression;  // otherwise
};

// Columns for a list of field names and expressions; every field of the
// table when the list is empty. A memo field named in the list shows its
// text over as many lines as it needs; in the full listing it shows its mark.
std::vector<Column> makeColumns(const std::vector<std::string> &items);

class Listing {
public:
    explicit Listing(std::vector<Column> columns) : columns_(std::move(columns)) {}
    // Prints the header line once, then the current record's lines (more
    // than one when a memo text needs them). False after an error line.
    bool printRecord();
    // Prints the header line unless it is out already (a listing of no
    // records still shows its columns).
    void printHeader();

private:
    bool cellLines(Column &column, std::vector<std::string> &lines);
    std::vector<Column> columns_;
    bool headerDone_ = false;
};

// DISPLAY STRUCTURE of the current table.
void printStructure();

std::string padRight(const std::string &text, int width);
std::string padLeft(const std::string &text, int width);

}  // namespace orq

#endif
