// Scopes: a range of keys of the controlling order that navigation keeps
// inside (DBFSETSCOPE, DBFCLEARSCOPE; declared in driver/methods.h), with a
// scope condition compiled from the key expression that the visibility test
// uses to hide records outside it.
//
// Scope item (one for the top value, optionally one for the bottom value;
// tag record fields topScope and bottomScope):
//
//   field      contents
//   keyBytes   the value as key bytes (KEYFROMVALUE, text form), key length
//              + 1 bytes; OEM for a character key of a translated table
//   text       the value as the caller gave it (cut to the key length
//              unless the key is numeric)
//   keyType    the order's key type
//   length     number of key bytes
//
// With only a top value the scope is every key that begins with it. For a
// descending order with both values the items are swapped, so that the top
// item always holds the value met first in navigation order.
//
// Scope condition: the key expression compared with the values (for
// UPPER(NAME) from A to C: UPPER(NAME)>='A' .and. UPPER(NAME)<='C'); none
// when the key expression uses no field or the text does not compile to a
// logical value; navigation then limits the scope alone.
#ifndef ORQ_DRIVER_INDEX_SCOPE_H
#define ORQ_DRIVER_INDEX_SCOPE_H

#include <cstdint>

#include "driver/index/tag.h"

struct SCOPEITEM {
    uint8_t *keyBytes;
    char *text;
    uint16_t keyType;
    uint16_t length;
};

inline const SCOPEITEM *SCOPETOP(const TAGREC *t) { return static_cast<const SCOPEITEM *>(t->topScope); }
inline const SCOPEITEM *SCOPEBOTTOM(const TAGREC *t) { return static_cast<const SCOPEITEM *>(t->bottomScope); }
inline bool SCOPED(const TAGREC *t) { return t->topScope != nullptr; }

// Where `key` lies against the scope in navigation order: -1 before it, 0
// inside, 1 after it.
int SCOPEPLACE(const TAGREC *tag, const uint8_t *key);
// Releases the tag's scope items and condition.
void SCOPEFREE(TAGREC *tag);

#endif
