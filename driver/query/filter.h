// Filters and locate: the work area's filter (`filterText`, `filterExpr`)
// and locate condition (`locateText`, `locateExpr`), each a compiled logical
// expression kept with a copy of its source text, and the filter alias list
// that the Filter Builder shows. The methods (DBFSETFILTER, DBFCLEARFILTER,
// DBFFILTERTEXT, DBFSETLOCATE, DBFCLEARLOCATE, DBFFILTERALIAS) are declared
// in driver/methods.h.
//
// A new filter or locate condition replaces the old one only after it
// compiled as a logical expression: a failed set leaves the previous one in
// force.
#ifndef ORQ_DRIVER_QUERY_FILTER_H
#define ORQ_DRIVER_QUERY_FILTER_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/workarea.h"

// Compile `text` as a logical condition: the block, or null after 6800 (it
// does not compile, with `text` as the message parameter when `named`) or
// 7800 (not logical).
uint8_t *CONDITIONCOMPILE(const char *text, bool named = false);
// Evaluate a compiled condition on the current records: true when the first
// 16 bits of the result are non-zero; a failed evaluation is false.
bool CONDITIONHOLDS(const uint8_t *code);

// One entry of the `filter_aliases` list of a _WORKAREA_; the engine frees
// the list (through `link`) when the table closes.
struct FILTERALIASENTRY {
    FILTERALIASENTRY *link;
    char alias[16];
    char fieldName[11];
    char typeLetter;
    uint8_t zero;
    int16_t width;
    int16_t decimals;
    int16_t fieldIndex;   // counted from 0
};

#endif
