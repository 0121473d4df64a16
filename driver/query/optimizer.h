// The query optimiser: answers a logical condition from the work area's
// open orders as a query bitmap (layout in visible.h, sizes in bitmap.h),
// walking the compiled condition token by token.
//
// Every comparison between an order's key (its whole key expression, the
// leading character fields of a concatenated key, or its FOR condition) and
// a value that does not depend on the record is answered by one scan of
// that order's keys (KEYRANGEBITMAP); .AND., .OR. and .NOT. combine the
// answers. Each intermediate answer has a quality:
//
//   exact     the bitmap is precisely the records for which it holds;
//   superset  every record for which it holds has its bit (and maybe more);
//   unknown   no bitmap: nothing could be answered.
//
// and the combinations keep them sound: a AND b is exact when both are, a
// superset when either has a bitmap (an unknown side only narrows the
// truth), unknown otherwise; a OR b needs both bitmaps (exact when both
// are); NOT a is exact only over an exact a (the complement of a superset
// is a subset, so it becomes unknown). A logical operand that is not a
// comparison (a bare logical field, DELETED(), EMPTY(NAME), FOUND()) takes
// part as the comparison "operand = .T.", and constant parts are folded
// (a constant logical becomes the full or the empty bitmap). The compiled
// code itself is never rewritten.
//
// The query ends fully optimised (exact: the bitmap alone decides),
// partially optimised (superset: `queryPartial` set, RECORDVISIBLE
// evaluates `queryExpr` for every record whose bit is set) or not
// optimisable (unknown: DBFSETQUERY turns the text into a filter).
//
// Orders that can answer: an order whose tokens equal the operand's (key
// expression; for an order with a FOR condition its FOR condition), or
// whose key expression begins with the operand joined on by "+" only, the
// operand being character fields joined by "+". Unique, roll-your-own and
// caller-keyed orders hold fewer keys than records and take part only under
// loose matching (task setting 1306), which also matches an order by its
// first field and key type and is, by its nature, not exact. The second
// matching pass (1302) lets orders with a FOR condition answer by their key
// expression; since they lack the records outside their condition, such an
// answer is the scanned bits plus every record outside the order, a
// superset.
//
// The methods DBFSETQUERY, DBFTESTQUERY, DBFQUERYCOUNT, DBFSETQUERYBIT and
// DBFGETQUERYBIT are declared in driver/methods.h.
#ifndef ORQ_DRIVER_QUERY_OPTIMIZER_H
#define ORQ_DRIVER_QUERY_OPTIMIZER_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/workarea.h"

// Walks `code` (a compiled logical expression of the area). Build mode
// (`test` false) leaves the bitmap in `queryResult`. Returns 1 when a bitmap
// results (or would, in test mode), 0 when nothing could be answered; sets
// `queryPartial`.
int16_t QUERYOPTIMIZE(_WORKAREA_ *wa, const uint8_t *code, bool test);

#endif
