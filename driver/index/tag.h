// QIX tags: the tag directory, the tag header page and the in-memory tag
// record of one open order.
//
// Tag directory entry (16 bytes; entry i at byte 14 + 16 * i of the file
// header page):
//
//   offset  size  contents
//   0       12    tag name, upper case, at most 10 characters, NUL-padded
//                 (only 11 bytes are written; byte 11 stays 0)
//   12      4     offset of the tag header page
//
// Tag header page (one per tag; the first tag of a new file at 1,024):
//
//   offset  size  contents
//   0       1     signature 0x69
//   1       1     tag flags: 0x04 roll-your-own, 0x02 caller-keyed
//   2       4     root page offset
//   6       2     key type: 0x0400, 0x0080, 0x0008, 0x0020 (0x0002 read
//                 as a further numeric type)
//   8       2     key length, 1..250
//   10      2     unique: 1 = only the first record of a key value is kept
//   12      2     descending: 1 = navigated from the highest key
//   14      256   key expression text, upper case, NUL-terminated
//   270     256   FOR condition text, NUL-terminated; empty = none
//   526     498   0
//
// Bytes 0..13 live in the tag record as its header copy and are written
// together whenever the tag header page is written. Expressions are stored
// as text and compiled each time a tag is loaded; the key type is taken
// from the expression's result, whatever the file says.
//
// A tag record is not positioned while stackDepth is -1. Its position stack
// holds, per level from the root, the page, the entry number (1-based key
// number in a leaf; in a branch the entry whose child was entered, 0 =
// child 0) and the key count of that page.
#ifndef ORQ_DRIVER_INDEX_TAG_H
#define ORQ_DRIVER_INDEX_TAG_H

#include <cstdint>

#include "driver/index/key.h"
#include "driver/index/page.h"

enum {
    TAG_NAME_LENGTH = 10,
    TAG_TEXT_SIZE = 256,
    TAG_KEY_TEXT = 14,
    TAG_FOR_TEXT = 270,
    TAG_STACK_SIZE = 40,
    TAG_ROLL_YOUR_OWN = 0x04,
    TAG_CALLER_KEYED = 0x02
};

struct TAGPOSITION {
    uint32_t page;
    uint16_t entry;
    uint16_t count;
};

struct TAGREC {
    INDEXFILE *indexFile;
    uint8_t header[INDEX_HEADER_COPY];  // tag header bytes 0..13
    char name[13];
    uint32_t headerOffset;
    uint16_t leafPosition;              // byte offset of the current leaf entry
    uint32_t currentRecord;             // 0 = none
    void *bottomScope;
    void *topScope;
    double positionRange[2];
    uint32_t topRecord;
    uint32_t bottomRecord;
    uint8_t *topKey;
    uint8_t *bottomKey;
    uint8_t fill;
    uint8_t *keyExpr;                   // compiled key expression
    uint8_t *forExpr;                   // compiled FOR condition, null = none
    uint8_t *key1;                      // current key; key length + 16 bytes each
    uint8_t *key2;                      // work key
    uint8_t *key3;                      // search key, key being built
    uint8_t *scopeExpr;
    int16_t stackDepth;                 // -1 = not positioned
    TAGPOSITION stack[TAG_STACK_SIZE];
    uint32_t positionCounter;           // 0 = not known
    int16_t orderNumber;                // slot in the work area's order list
    PAGEBUF *pageList;                  // oldest cached page
    PAGEBUF *pageLast;                  // newest cached page
    int16_t pageCount;
    char keyText[TAG_TEXT_SIZE];
    char forText[TAG_TEXT_SIZE];
    void *queryList;
    int16_t queryListHead;
    KEYORDER keyOrder;                  // the collation captured for KEYCOMPARE
    int16_t keyOrderReady;
    int16_t cacheDeleted;               // the deleted setting the top/bottom caches were made under
    uint16_t pinMark;                   // a page is pinned while its mark equals this (never 0)
    PAGEBUF *pageHit;                   // the page found last, looked at first
};

inline uint8_t TAGFLAGS(const TAGREC *t) { return t->header[1]; }
inline uint32_t TAGROOT(const TAGREC *t) { return GETU32(t->header + 2); }
inline uint16_t TAGKEYTYPE(const TAGREC *t) { return GETU16(t->header + 6); }
inline uint16_t TAGKEYLENGTH(const TAGREC *t) { return GETU16(t->header + 8); }
inline bool TAGUNIQUE(const TAGREC *t) { return GETU16(t->header + 10) != 0; }
inline bool TAGDESCENDING(const TAGREC *t) { return GETU16(t->header + 12) != 0; }
inline void TAGSETROOT(TAGREC *t, uint32_t root) { PUTU32(t->header + 2, root); }
// Entries a branch page of the tag holds.
inline uint16_t TAGBRANCHCAPACITY(const TAGREC *t) {
    return static_cast<uint16_t>(BRANCH_SPACE / (TAGKEYLENGTH(t) + BRANCH_ENTRY_OVERHEAD));
}

// Loads the tag whose header page is at `headerOffset` (directory name
// `name`, 12 bytes) into a zeroed record. 0, or -1 when it cannot be used
// (6800 raised for an expression that does not compile; a bad page is
// refused silently).
int16_t TAGLOAD(TAGREC *tag, INDEXFILE *file, uint32_t headerOffset, const char *name);
// Key type and length from the key expression's result on a blank record
// (the record buffer is restored). False when evaluation fails.
bool TAGKEYSHAPE(_WORKAREA_ *wa, const uint8_t *keyExpr, uint16_t *keyType, uint16_t *keyLength);
// The three key buffers and the fill character for the header copy's key.
bool TAGALLOCKEYS(TAGREC *tag);
// Writes the tag header page (header copy and both texts); 1 / 0 after 2500.
int16_t TAGHEADERWRITE(TAGREC *tag);
// Frees the tag's cached pages (unwritten), compiled expressions, buffers
// and the record itself.
void TAGFREE(TAGREC *tag);
// Forgets the tag's position (stack, current record, position counter).
void TAGUNPOSITION(TAGREC *tag);

#endif
