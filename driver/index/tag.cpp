// QIX tags: loading a tag, its key shape, its header page (tag.h).
#include "driver/index/tag.h"

#include <cctype>
#include <cstring>

#include "driver/expr/expr.h"
#include "driver/index/scope.h"
#include "driver/table/record.h"
#include "driver/table/workarea.h"

namespace {

// The record buffer state an evaluation on a blank record disturbs.
struct SAVEDRECORD {
    // Copy of the record buffer, recordLength bytes long; blankRecord allocates it and
    // restoreRecord frees it.
    uint8_t *image;
    int32_t recNo;
    int16_t recordLoaded;
};

// Each true result must be paired with one restoreRecord call. On false the copy could not be
// allocated and the area is unchanged.
bool blankRecord(DBFAREA *area, SAVEDRECORD *saved) {
    saved->image = static_cast<uint8_t *>(MEMALLOC(area->recordLength + 1u));
    if (!saved->image) return false;
    std::memcpy(saved->image, area->record, area->recordLength);
    saved->recNo = area->recNo;
    saved->recordLoaded = area->recordLoaded;
    RECORDBLANK(area);
    area->recordLoaded = 1;
    return true;
}

void restoreRecord(DBFAREA *area, SAVEDRECORD *saved) {
    std::memcpy(area->record, saved->image, area->recordLength);
    area->recNo = saved->recNo;
    area->recordLoaded = saved->recordLoaded;
    MEMFREE(saved->image);
}

// Any letter not listed counts as character, so the mapping cannot fail.
uint16_t keyTypeOf(uint8_t letter) {
    switch (letter) {
    case EXPR_LOGICAL: return KEY_LOGICAL;
    case EXPR_NUMBER:
    case EXPR_NUMTEXT: return KEY_NUMERIC;
    case EXPR_DAYNUM:
    case EXPR_DATETEXT: return KEY_DATE;
    default: return KEY_CHARACTER;
    }
}

}  // namespace

bool TAGKEYSHAPE(_WORKAREA_ *wa, const uint8_t *keyExpr, uint16_t *keyType, uint16_t *keyLength) {
    DBFAREA *area = AREA(wa);
    SAVEDRECORD saved;
    if (!blankRecord(area, &saved)) return false;
    const uint8_t *result = EXPREVALKEY(keyExpr);
    // The result type is the letter plus 0x1000; taking that off leaves the one-byte letter
    // keyTypeOf expects.
    const uint8_t letter = static_cast<uint8_t>(EXPRRESULTTYPE() - 0x1000);
    const int16_t length = EXPRRESULTLEN();
    // Restored before the result is tested, so a failed evaluation also gives back the record
    // buffer and frees the copy.
    restoreRecord(area, &saved);
    if (!result) return false;
    *keyType = keyTypeOf(letter);
    // Logical keys take 1 byte, numeric and date keys 8. A character key takes the result's
    // length, held between 0 and KEY_MAX_LENGTH, so 0 is possible.
    if (*keyType == KEY_LOGICAL)
        *keyLength = 1;
    else if (*keyType != KEY_CHARACTER)
        *keyLength = 8;
    else
        *keyLength = static_cast<uint16_t>(length < 0 ? 0 : (length > int(KEY_MAX_LENGTH) ? int(KEY_MAX_LENGTH) : length));
    return true;
}

bool TAGALLOCKEYS(TAGREC *tag) {
    // Needs the header copy filled in first: both the key length and the fill character come from
    // it.
    const uint32_t size = TAGKEYLENGTH(tag) + KEY_BUFFER_SPARE;
    tag->key1 = static_cast<uint8_t *>(MEMALLOC(size));
    tag->key2 = static_cast<uint8_t *>(MEMALLOC(size));
    tag->key3 = static_cast<uint8_t *>(MEMALLOC(size));
    tag->fill = KEYFILL(TAGKEYTYPE(tag));
    // Buffers obtained before a failure stay in the record, where TAGFREE finds them.
    return tag->key1 && tag->key2 && tag->key3;
}

void TAGUNPOSITION(TAGREC *tag) {
    tag->stackDepth = -1;
    tag->currentRecord = 0;
    tag->positionCounter = 0;
}

// On -1 the parts already set up stay in the record; nothing is freed here.
int16_t TAGLOAD(TAGREC *tag, INDEXFILE *file, uint32_t headerOffset, const char *name) {
    tag->indexFile = file;
    tag->headerOffset = headerOffset;
    tag->stackDepth = -1;
    uint8_t page[PAGE_SIZE];
    // Only the signature's own bits are tested: 0x6B passes for 0x69, 0x68 does not.
    if (!PAGEREADRAW(file, headerOffset, page) || (page[0] & INDEX_SIGNATURE) != INDEX_SIGNATURE) return -1;
    std::memcpy(tag->header, page, INDEX_HEADER_COPY);
    // The directory name may fill its 12 bytes without a NUL, so the scan is bounded.
    size_t n = strnlen(name, 12);
    while (n > 0 && name[n - 1] == ' ') --n;
    if (n > 12) n = 12;
    for (size_t i = 0; i < n; ++i) tag->name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    tag->name[n] = 0;
    // Copies one byte less than the field; the zeroed record supplies the terminator even when the
    // text on the page has none.
    std::memcpy(tag->keyText, page + TAG_KEY_TEXT, TAG_TEXT_SIZE - 1);
    std::memcpy(tag->forText, page + TAG_FOR_TEXT, TAG_TEXT_SIZE - 1);
    if (!EXPRCOMPILE(tag->keyText, &tag->keyExpr)) {
        RAISE(KVE_EXPR_EVAL, tag->name);
        return -1;
    }
    uint16_t keyType = 0, keyLength = 0;
    if (!TAGKEYSHAPE(file->workArea, tag->keyExpr, &keyType, &keyLength)) return -1;
    // Must precede TAGALLOCKEYS, which picks the fill character by this type. The length stays as
    // stored.
    PUTU16(tag->header + 6, keyType);
    const uint16_t stored = TAGKEYLENGTH(tag);
    // A stored length the key type cannot have would make every page read
    // wrong: such a tag is unusable.
    if (stored == 0 || stored > KEY_MAX_LENGTH || (keyType == KEY_LOGICAL && stored != 1) ||
        (KEYISNUMBER(keyType) && stored != 8))
        return -1;
    // An empty FOR text leaves forExpr null, meaning no condition.
    if (tag->forText[0] && !EXPRCOMPILE(tag->forText, &tag->forExpr)) {
        RAISE(KVE_EXPR_EVAL, tag->name);
        return -1;
    }
    return TAGALLOCKEYS(tag) ? 0 : -1;
}

int16_t TAGHEADERWRITE(TAGREC *tag) {
    // Starting from zeros terminates both texts and clears the rest of the page.
    uint8_t page[PAGE_SIZE] = {};
    std::memcpy(page, tag->header, INDEX_HEADER_COPY);
    std::memcpy(page + TAG_KEY_TEXT, tag->keyText, strnlen(tag->keyText, TAG_TEXT_SIZE - 1));
    std::memcpy(page + TAG_FOR_TEXT, tag->forText, strnlen(tag->forText, TAG_TEXT_SIZE - 1));
    if (!PAGEWRITERAW(tag->indexFile, tag->headerOffset, page)) return static_cast<int16_t>(RAISE(KVE_WRITE));
    return 1;
}

void TAGFREE(TAGREC *tag) {
    if (!tag) return;
    // The record goes last because the other pointers live in it. After a partial load some of
    // them are still null.
    PAGEDISCARD(tag);
    SCOPEFREE(tag);
    MEMFREE(tag->keyExpr);
    MEMFREE(tag->forExpr);
    MEMFREE(tag->key1);
    MEMFREE(tag->key2);
    MEMFREE(tag->key3);
    MEMFREE(tag->topKey);
    MEMFREE(tag->bottomKey);
    MEMFREE(tag->queryList);
    MEMFREE(tag);
}
