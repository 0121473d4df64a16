// Memo data: writing texts, pictures and objects into block runs (reusing,
// extending or moving them), and reading them back as text, objects or a
// clipboard bitmap. Every read is clamped to the bytes the file holds.
#include <cstring>

#include "driver/memo/memo.h"
#include "driver/memo/memoint.h"
#include "driver/methods.h"
#include "driver/table/record.h"
#include "driver/table/workarea.h"

const char MEMO_PICTURE_MARK[8] = {'@', 'K', 'V', 'O', 'P', 'I', 'C', '@'};
const char MEMO_OBJECT_MARK[8] = {'@', 'R', '_', 'B', 'L', 'O', 'B', '@'};

namespace {

bool allSpaces(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != ' ') return false;
    return true;
}

int32_t recordCount(WA *wa) {
    int32_t count = 0;
    DBFRECCOUNT(wa, &count);
    return count;
}

// The bytes that a stored run is made of: an optional header, then data.
struct PAYLOAD {
    const uint8_t *head;
    uint32_t headLength;
    const uint8_t *data;
    uint32_t dataLength;
    uint32_t total() const { return headLength + dataLength; }
};

// Write bytes [from, to) of the payload at `start` + from.
bool writeRange(WA *wa, int64_t start, const PAYLOAD &p, uint32_t from, uint32_t to) {
    if (from < p.headLength) {
        uint32_t end = to < p.headLength ? to : p.headLength;
        if (!MEMOWRITEAT(wa, start + from, p.head + from, end - from)) return false;
        from = end;
    }
    if (from >= to) return true;
    return MEMOWRITEAT(wa, start + from, p.data + (from - p.headLength), to - from);
}

// Bytes that grow the file first, then those over existing bytes: a full
// disk then fails before any old byte was overwritten.
bool writePayload(WA *wa, uint32_t block, const PAYLOAD &p) {
    int64_t start = MEMOOFFSET(wa, block);
    int64_t size = MEMOFILESIZE(wa);
    if (size < 0) return false;
    int64_t inside = size - start;
    uint32_t split = inside <= 0 ? 0 : inside >= p.total() ? p.total() : static_cast<uint32_t>(inside);
    return writeRange(wa, start, p, split, p.total()) && writeRange(wa, start, p, 0, split);
}

// The old run of a span, or none when it does not lie whole inside the
// data area. A run that reaches past the next free block comes from a
// damaged reference (its length or block); freeing or extending it could
// hand out blocks other memos hold, so it counts as no memo and its blocks
// are leaked.
void oldRun(WA *wa, const MEMOSPAN &span, uint32_t *block, uint32_t *blocks) {
    *block = 0;
    *blocks = 0;
    uint8_t *header = MEMOHEADER(wa);
    if (!header || span.block == 0) return;
    uint32_t next = getU32(header + MEMO_NEXT_FREE);
    if (span.block < MEMOFIRSTBLOCK(MEMOBLOCKSIZE(wa)) || span.block >= next) return;
    uint32_t count = MEMOBLOCKS(wa, span.length);
    if (count == 0 || count > next - span.block) return;
    *block = span.block;
    *blocks = count;
}

struct BLOCKRUN {
    uint32_t block;
    uint32_t count;
};

// How a change may use the run its field names now.
enum class RUNUSE {
    FORMAT,     // no record on disk names it: the format's allocation rules
    COMMITTED,  // the record on disk names it: never written over
    OVERWRITE,  // a whole-table conversion: rewritten over itself when it fits
};

// Where `needed` blocks go. A COMMITTED run is never written over: the data
// goes to a new place (the first free run that fits, else the end of the
// file), so that a crash in the middle of the change leaves the record's memo
// whole. A FORMAT run is reused as the format's allocation has it: a free run
// before the old data, the old run itself (tail freed), the old run extended
// into the free run behind it, else a new place. An OVERWRITE run that is
// large enough keeps the data (tail freed): a conversion of every record must
// leave no copy of the old bytes behind and no reference changed. A run the
// data moves away from is not freed but handed back in *givenUp (freed once
// the record naming it is written).
int16_t placeRun(WA *wa, uint32_t oldBlock, uint32_t oldBlocks, uint32_t needed, uint32_t *block,
                 BLOCKRUN *givenUp, RUNUSE use) {
    if (oldBlock && use == RUNUSE::OVERWRITE && oldBlocks >= needed) {
        BLOCKFREE(wa, oldBlock + needed, oldBlocks - needed);
        *block = oldBlock;
        return 1;
    }
    if (oldBlock && use == RUNUSE::COMMITTED) {
        *givenUp = BLOCKRUN{oldBlock, oldBlocks};
        return BLOCKALLOC(wa, needed, block, true);
    }
    if (oldBlock && oldBlocks >= needed) {
        uint32_t earlier = oldBlock;
        int16_t found = BLOCKALLOC(wa, needed, &earlier, false);
        if (found < 0) return -1;
        if (found == 1) {
            *givenUp = BLOCKRUN{oldBlock, oldBlocks};
            *block = earlier;
        } else {
            BLOCKFREE(wa, oldBlock + needed, oldBlocks - needed);
            *block = oldBlock;
        }
        return 1;
    }
    if (oldBlock) {
        int16_t extended = BLOCKEXTEND(wa, oldBlock + oldBlocks, needed - oldBlocks, true);
        if (extended < 0) return -1;
        if (extended == 1) {
            *block = oldBlock;
            return 1;
        }
        *givenUp = BLOCKRUN{oldBlock, oldBlocks};
    }
    return BLOCKALLOC(wa, needed, block, true);
}

// Text as stored: translated to OEM and enciphered, in a new block (or the
// caller's bytes when neither applies).
const uint8_t *storedText(WA *wa, const char *text, uint32_t length, uint8_t **owned) {
    *owned = nullptr;
    bool translate = AREA(wa)->translate != 0;
    bool encipher = wa->password_flag && recordHooks.recordEncipher;
    if (encipher && length > 0xFFFF) return nullptr;
    if (!translate && !encipher) return reinterpret_cast<const uint8_t *>(text);
    *owned = static_cast<uint8_t *>(MEMALLOC(length));
    if (!*owned) return nullptr;
    if (translate)
        kvp_ansi_to_oem(text, reinterpret_cast<char *>(*owned), length);
    else
        std::memcpy(*owned, text, length);
    if (encipher) recordHooks.recordEncipher(wa, *owned, static_cast<uint16_t>(length));
    return *owned;
}

// The change of one span under the memo lock: fresh header, blocks, data,
// header written. On any failure the header copy is put back and 3900
// raised. A run the span leaves (moved or deleted) is queued, not freed
// (MEMOGIVEUP).
uint16_t storeSpan(WA *wa, MEMOSPAN *span, const PAYLOAD &payload) {
    if (!MEMOOPEN(wa)) return RAISE(KVE_MEMO_WRITE);
    if (MEMOLOCK(wa) != 0) return RAISE(KVE_MEMO_WRITE);
    if (MEMOSHARED(wa) && MEMOHEADERREAD(wa, 0) != 0) {
        MEMOUNLOCK(wa);
        return RAISE(KVE_MEMO_WRITE);
    }
    uint8_t saved[MEMO_HEADER_SIZE];
    MEMOCHANGEBEGIN(wa, saved);
    uint32_t oldBlock, oldBlocks, block = 0;
    oldRun(wa, *span, &oldBlock, &oldBlocks);
    bool ok = true;
    BLOCKRUN givenUp = {0, 0};
    if (payload.total() == 0) {
        givenUp = BLOCKRUN{oldBlock, oldBlocks};
    } else {
        RUNUSE use = AREA(wa)->memoOverwrite           ? RUNUSE::OVERWRITE
                     : MEMONAMEDONDISK(wa, oldBlock) ? RUNUSE::COMMITTED
                                                     : RUNUSE::FORMAT;
        ok = placeRun(wa, oldBlock, oldBlocks, MEMOBLOCKS(wa, payload.total()), &block, &givenUp, use) == 1 &&
             writePayload(wa, block, payload);
    }
    // The header goes out before the file is cut behind it; a header that
    // cannot be written takes the change back (3900 raised by the write).
    bool headerWritten = ok && MEMOHEADERWRITE(wa, 0) == 0;
    if (headerWritten) {
        MEMOCHANGEDONE(wa);
        MEMOGIVEUP(wa, givenUp.block, givenUp.count);
    } else
        MEMOCHANGEFAIL(wa, saved);
    MEMOUNLOCK(wa);
    if (!ok) return RAISE(KVE_MEMO_WRITE);
    if (!headerWritten) return 0;
    span->block = payload.total() ? block : 0;
    span->length = payload.total();
    return 1;
}

}  // namespace

void MEMOMARKCIPHER(WA *wa) {
    DBFAREA *area = AREA(wa);
    if (!area->record) return;
    bool deleted = area->record[0] == '*' || area->record[0] == 'D';
    if (wa->password_flag)
        area->record[0] = deleted ? 'D' : 'E';
    else
        area->record[0] = deleted ? '*' : ' ';
}

namespace {

// The reference of a field in the record; a blank one becomes zeros.
MEMOREF takeReference(uint8_t *reference) {
    if (allSpaces(reference, MEMO_REFERENCE_SIZE)) std::memset(reference, 0, MEMO_REFERENCE_SIZE);
    return MEMOREFDECODE(reference);
}

// Delete the memo of a reference: its blocks are given back and the field
// blanked, for a record that exists in the file.
uint16_t deleteReference(WA *wa, uint8_t *reference, uint16_t width, const MEMOREF &ref) {
    if (AREA(wa)->recNo > recordCount(wa) || ref.block == 0) return 1;
    MEMOSPAN span = {ref.block, ref.length};
    PAYLOAD none = {nullptr, 0, nullptr, 0};
    if (!storeSpan(wa, &span, none)) return 0;
    std::memset(reference, ' ', width);
    DBFGOHOT(wa);
    return 1;
}

// Where the data of a reference lies: its offset and the bytes the file
// holds from there (0 when the block lies beyond the file).
uint32_t storedBytes(WA *wa, const MEMOREF &ref, int64_t *offset) {
    *offset = 0;
    if (ref.block == 0 || !MEMOOPEN(wa)) return 0;
    int64_t size = MEMOFILESIZE(wa);
    *offset = MEMOOFFSET(wa, ref.block);
    if (*offset < MEMO_HEADER_SIZE || *offset >= size) return 0;
    int64_t held = size - *offset;
    return held > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(held);
}

}  // namespace

// ---- References and object headers. ----

MEMOREF MEMOREFDECODE(const uint8_t *reference) {
    MEMOREF ref;
    ref.kind = allSpaces(reference + MEMO_REF_KIND, 2) ? 0 : getU16(reference + MEMO_REF_KIND);
    ref.length = allSpaces(reference + MEMO_REF_LENGTH, 4) ? 0 : getU32(reference + MEMO_REF_LENGTH);
    ref.block = allSpaces(reference + MEMO_REF_BLOCK, 4) ? 0 : getU32(reference + MEMO_REF_BLOCK);
    if (ref.kind == 0) ref.block = 0;
    return ref;
}

void MEMOREFENCODE(uint8_t *reference, const MEMOREF &ref) {
    putU16(reference + MEMO_REF_KIND, ref.kind);
    putU32(reference + MEMO_REF_LENGTH, ref.length);
    putU32(reference + MEMO_REF_BLOCK, ref.block);
}

void OBJECTHEADER(uint8_t *out, bool picture, uint32_t dataLength) {
    std::memcpy(out, picture ? MEMO_PICTURE_MARK : MEMO_OBJECT_MARK, 8);
    out[8] = 0;
    out[9] = 0x1A;
    out[10] = 0x0B;
    out[11] = 0x0C;
    putU32(out + MEMO_OBJECT_LENGTH, dataLength);
}

bool OBJECTHEADERVALID(const uint8_t *header, uint32_t *length) {
    bool marked = std::memcmp(header, MEMO_OBJECT_MARK, 8) == 0 || std::memcmp(header, MEMO_PICTURE_MARK, 8) == 0;
    if (!marked || header[10] != 0x0B || header[11] != 0x0C) return false;
    if (length) *length = getU32(header + MEMO_OBJECT_LENGTH);
    return true;
}

MEMOCLASS MEMOCLASSIFY(WA *wa, const uint8_t *reference) {
    MEMOREF ref = MEMOREFDECODE(reference);
    if (ref.kind == MEMO_KIND_PICTURE) return MEMOCLASS_PICTURE;
    if (ref.kind != MEMO_KIND_OBJECT) return MEMOCLASS_TEXT;
    int64_t offset;
    if (storedBytes(wa, ref, &offset) == 0) return MEMOCLASS_OBJECT;
    uint8_t first = 0;
    if (MEMOREADAT(wa, offset, &first, 1) != 1 || first == '@') return MEMOCLASS_OBJECT;
    return MEMOCLASS_TEXT;
}

// ---- Writing. ----

uint16_t MEMOSTORE(WA *wa, MEMOSPAN *span, const char *data, uint32_t length, bool asText) {
    uint8_t *owned = nullptr;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
    if (asText && length) {
        bytes = storedText(wa, data, length, &owned);
        if (!bytes) return RAISE(KVE_MEMO_WRITE);
    }
    PAYLOAD payload = {nullptr, 0, bytes, length};
    uint16_t result = storeSpan(wa, span, payload);
    MEMFREE(owned);
    return result;
}

uint16_t MEMOWRITE(WA *wa, uint8_t *reference, uint16_t width, const char *text, uint32_t length) {
    MEMOREF ref = takeReference(reference);
    if (length == 0) return deleteReference(wa, reference, width, ref);
    MEMOSPAN span = {ref.block, ref.length};
    if (!MEMOSTORE(wa, &span, text, length, true)) return 0;
    MEMOREFENCODE(reference, MEMOREF{MEMO_KIND_TEXT, span.length, span.block});
    MEMOMARKCIPHER(wa);
    DBFGOHOT(wa);
    return 1;
}

uint16_t OBJECTWRITE(WA *wa, uint8_t *reference, uint16_t width, const uint8_t *header, const void *data,
                     uint32_t total) {
    MEMOREF ref = takeReference(reference);
    uint32_t headLength = header ? MEMO_OBJECT_HEADER_SIZE : 0;
    if (total <= headLength) return deleteReference(wa, reference, width, ref);
    bool picture = header && std::memcmp(header, MEMO_PICTURE_MARK, 8) == 0;
    MEMOSPAN span = {ref.block, ref.length};
    PAYLOAD payload = {header, headLength, static_cast<const uint8_t *>(data), total - headLength};
    if (!storeSpan(wa, &span, payload)) return 0;
    MEMOREFENCODE(reference, MEMOREF{static_cast<uint16_t>(picture ? MEMO_KIND_PICTURE : MEMO_KIND_OBJECT),
                                     span.length, span.block});
    DBFGOHOT(wa);
    return 1;
}

// ---- Reading. ----

uint32_t MEMOREAD(WA *wa, int32_t recNo, uint32_t block, void *buffer, uint32_t length) {
    if (length == 0) return 0;
    if (recNo > recordCount(wa)) {
        static_cast<uint8_t *>(buffer)[0] = 0;
        return 0;
    }
    int64_t offset;
    uint32_t held = storedBytes(wa, MEMOREF{MEMO_KIND_TEXT, length, block}, &offset);
    if (held == 0) return 0;
    int64_t got = MEMOREADAT(wa, offset, buffer, length < held ? length : held);
    if (got < 0) {
        RAISE(KVE_READ_MEMO);
        return 0;
    }
    return static_cast<uint32_t>(got);
}

namespace {

// Up to `length` bytes of a span, deciphered when the record is enciphered
// and a password is set (still in OEM).
uint32_t readDeciphered(WA *wa, const MEMOSPAN &span, char *out, uint32_t length) {
    if (span.length < length) length = span.length;
    uint32_t got = MEMOREAD(wa, AREA(wa)->recNo, span.block, out, length);
    const uint8_t *record = AREA(wa)->record;
    bool enciphered = record && (record[0] == 'E' || record[0] == 'D');
    uint8_t *bytes = reinterpret_cast<uint8_t *>(out);
    if (got && got <= 0xFFFF && wa->password_flag && enciphered && recordHooks.recordDecipher)
        recordHooks.recordDecipher(wa, bytes, static_cast<uint16_t>(got));
    return got;
}

void translateFromOem(WA *wa, char *text, uint32_t length) {
    if (length && AREA(wa)->translate) kvp_oem_to_ansi(text, text, length);
}

}  // namespace

uint32_t MEMOSPANTEXT(WA *wa, const MEMOSPAN &span, char *out, uint32_t length) {
    uint32_t got = readDeciphered(wa, span, out, length);
    translateFromOem(wa, out, got);
    return got;
}

namespace {

// A soft line break (0x8D 0x0A) becomes one space; the new length.
uint32_t softReturnsToSpaces(char *text, uint32_t length) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (static_cast<uint8_t>(text[i]) == 0x8D && i + 1 < length && text[i + 1] == '\n') {
            text[out++] = ' ';
            ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text[out] = '\0';
    return out;
}

// One wrapped line from `start`: where it is cut, where the next begins and
// whether it ended with a line break of its own (then no break is added).
// A CR ends a line, and so does a line feed that does not follow a CR (text
// written on Linux); the LF of a CR LF pair begins the next line.
struct LINECUT {
    uint32_t cut;
    uint32_t next;
    bool endedWithBreak;
};

LINECUT nextLine(const char *text, uint32_t length, uint32_t start, uint16_t lineWidth) {
    uint32_t count = 0;
    for (uint32_t i = start; i < length; ++i) {
        bool loneLineFeed = text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
        if (text[i] == '\r' || loneLineFeed) return {i + 1, i + 1, true};
        if (++count <= lineWidth) continue;
        uint32_t cut = i;
        if (text[i] != ' ' && text[i] != '\n') {
            for (uint32_t j = i - 1; j > start; --j)
                if (text[j] == ' ') {
                    cut = j;
                    break;
                }
        }
        return {cut, text[cut] == ' ' ? cut + 1 : cut, false};
    }
    return {length, length, false};
}

}  // namespace

char *MEMOWRAP(const char *text, uint32_t length, uint16_t lineWidth, uint32_t *wrappedLength) {
    uint64_t size = 0;
    for (uint32_t at = 0; at < length;) {
        LINECUT line = nextLine(text, length, at, lineWidth);
        size += line.cut - at + (line.endedWithBreak ? 0 : 2);
        at = line.next;
    }
    char *out = size < 0xFFFFFFFFull ? static_cast<char *>(MEMALLOC(static_cast<uint32_t>(size) + 1)) : nullptr;
    if (!out) {
        SHOWFAILURE(KVE_MEMO_ALLOC);
        return nullptr;
    }
    uint32_t used = 0;
    for (uint32_t at = 0; at < length;) {
        LINECUT line = nextLine(text, length, at, lineWidth);
        std::memcpy(out + used, text + at, line.cut - at);
        used += line.cut - at;
        if (!line.endedWithBreak) {
            out[used++] = '\r';
            out[used++] = '\n';
        }
        at = line.next;
    }
    out[used] = '\0';
    if (wrappedLength) *wrappedLength = used;
    return out;
}

char *MEMOTEXT(WA *wa, const uint8_t *reference, uint16_t width, uint16_t lineWidth) {
    (void)width;
    MEMOREF ref = MEMOREFDECODE(reference);
    if (ref.kind == 0 || ref.block == 0) return nullptr;
    int64_t offset;
    uint32_t held = storedBytes(wa, ref, &offset);
    if (held == 0) return nullptr;
    uint32_t length = ref.length < held ? ref.length : held;
    char *text = static_cast<char *>(MEMALLOC(length + 1));
    if (!text) return nullptr;
    uint32_t got = readDeciphered(wa, MEMOSPAN{ref.block, length}, text, length);
    if (got == 0) {
        MEMFREE(text);
        return nullptr;
    }
    text[got] = '\0';
    // Soft returns are OEM bytes: found before the text leaves OEM.
    got = softReturnsToSpaces(text, got);
    translateFromOem(wa, text, got);
    if (lineWidth < 10) return text;
    char *wrapped = MEMOWRAP(text, got, lineWidth, nullptr);
    MEMFREE(text);
    return wrapped;
}

namespace {

// Where the data of a reference lies and how long it is, clamped to what
// the file holds. A picture or object with a valid object header has its
// data behind the header (unless `raw`); a text memo, and an object
// without a valid header (stored bare), is its stored bytes. False when
// nothing is stored.
bool dataOf(WA *wa, const MEMOREF &ref, bool raw, int64_t *offset, uint32_t *length) {
    *length = 0;
    if (ref.kind == 0 || ref.block == 0) return false;
    uint32_t held = storedBytes(wa, ref, offset);
    if (held == 0) return false;
    *length = ref.length < held ? ref.length : held;
    bool marked = ref.kind == MEMO_KIND_PICTURE || ref.kind == MEMO_KIND_OBJECT;
    if (raw || !marked || held < MEMO_OBJECT_HEADER_SIZE) return true;
    uint8_t head[MEMO_OBJECT_HEADER_SIZE];
    uint32_t dataLength;
    if (MEMOREADAT(wa, *offset, head, sizeof head) != sizeof head || !OBJECTHEADERVALID(head, &dataLength))
        return true;
    *offset += MEMO_OBJECT_HEADER_SIZE;
    held -= MEMO_OBJECT_HEADER_SIZE;
    *length = dataLength < held ? dataLength : held;
    return true;
}

}  // namespace

uint32_t MEMOLENGTH(WA *wa, const uint8_t *reference) {
    int64_t offset;
    uint32_t length;
    dataOf(wa, MEMOREFDECODE(reference), false, &offset, &length);
    return length;
}

void *OBJECTREAD(WA *wa, const uint8_t *reference, bool raw, uint32_t *length) {
    *length = 0;
    int64_t offset;
    uint32_t wanted;
    if (!dataOf(wa, MEMOREFDECODE(reference), raw, &offset, &wanted)) return nullptr;
    void *data = MEMALLOC(wanted ? wanted : 1);
    if (!data) {
        RAISE(KVE_ALLOC_PLATFORM);
        return nullptr;
    }
    int64_t got = MEMOREADAT(wa, offset, data, wanted);
    if (got < 0) {
        MEMFREE(data);
        RAISE(KVE_READ_MEMO);
        return nullptr;
    }
    *length = static_cast<uint32_t>(got);
    return data;
}

uint16_t PICTURETOCLIPBOARD(WA *wa, const uint8_t *reference, uint16_t window) {
    (void)window;  // the clipboard is process-wide; no owner is kept
    MEMOREF ref = MEMOREFDECODE(reference);
    if (ref.kind == 0 || ref.block == 0) return 0;
    int64_t offset;
    uint32_t held = storedBytes(wa, ref, &offset);
    uint8_t head[MEMO_OBJECT_HEADER_SIZE + MEMO_BITMAP_FILE_HEADER];
    uint32_t dataLength;
    if (held < sizeof head || MEMOREADAT(wa, offset, head, sizeof head) != sizeof head ||
        !OBJECTHEADERVALID(head, &dataLength) || dataLength < MEMO_BITMAP_FILE_HEADER)
        return 0;
    uint32_t bits = dataLength - MEMO_BITMAP_FILE_HEADER;
    uint32_t room = held - static_cast<uint32_t>(sizeof head);
    if (bits > room) bits = room;
    void *dib = MEMALLOC(bits ? bits : 1);
    if (!dib) return RAISE(KVE_ALLOC_PLATFORM);
    int64_t got = MEMOREADAT(wa, offset + sizeof head, dib, bits);
    uint16_t result = 0;
    if (got < 0)
        RAISE(KVE_READ_MEMO);
    else
        result = kvp_clipboard_set(KVP_CF_DIB, dib, static_cast<size_t>(got)) ? 1 : 0;
    MEMFREE(dib);
    return result;
}
