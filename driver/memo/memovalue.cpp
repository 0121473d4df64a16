// Field values that live in the memo file: the memo, picture and object
// kinds of M fields, and the overflow of V fields.
#include <cstring>

#include "driver/memo/memo.h"
#include "driver/memo/memoint.h"
#include "driver/methods.h"
#include "driver/table/record.h"
#include "driver/table/value.h"
#include "driver/table/workarea.h"

namespace {

// Moves values between M and V fields of the record and their runs of blocks in the memo file.
// MEMOGETVALUE and MEMOPUTVALUE choose a helper by the value's type, overflowRead and
// overflowWrite serve V fields, and hookInstaller places all four in valueMemoHooks during static
// initialisation. The record itself holds a reference or block number, which the put helpers pass
// to the store calls by address. MEMONAMEDONDISK and MEMONAMEDEND work from record images instead,
// using namedSpan to find which runs are still named.
uint8_t *fieldBytes(WA *wa, const KVFIELD *field) { return AREA(wa)->record + field->offset; }

bool allSpaces(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != ' ') return false;
    return true;
}

// ---- M fields, get. ----

void describe(WA *wa, const KVFIELD *field, const uint8_t *reference, _VALUE_ *value) {
    value->width = field->width;
    // Stays 0 for a picture: only the object and text cases below fill in a length.
    value->length = 0;
    switch (MEMOCLASSIFY(wa, reference)) {
    case MEMOCLASS_PICTURE:
        value->type = KV_VT_PICTURE;
        break;
    case MEMOCLASS_OBJECT:
        value->type = KV_VT_BLOB;
        value->length = MEMOLENGTH(wa, reference);
        break;
    case MEMOCLASS_TEXT:
        value->type = KV_VT_MEMO;
        value->length = MEMOLENGTH(wa, reference);
        break;
    }
}

uint16_t getBitmap(WA *wa, const uint8_t *reference, _VALUE_ *value) {
    if (MEMOCLASSIFY(wa, reference) != MEMOCLASS_PICTURE) return RAISE(KVE_BITMAP_REQUIRED);
    // A failed clipboard transfer raises nothing here: the method still returns 1, and value.i32
    // keeps what the caller put there.
    if (PICTURETOCLIPBOARD(wa, reference, value->width)) value->value.i32 = 1;
    return 1;
}

// Objects and pictures give their data behind the header; text memos the
// bytes as stored.
uint16_t getBytes(WA *wa, const uint8_t *reference, _VALUE_ *value) {
    // The length is the buffer's capacity on the way in and the number of bytes copied on the way
    // out. Capacity 0 means no limit, so the buffer must then hold the whole data. With capacity
    // 100 and 250 bytes stored, 100 are copied and reported; with a null pointer nothing is copied
    // and the length stays 0.
    uint32_t capacity = value->length;
    value->length = 0;
    bool raw = MEMOCLASSIFY(wa, reference) == MEMOCLASS_TEXT;
    uint32_t length = 0;
    void *data = OBJECTREAD(wa, reference, raw, &length);
    if (!data) return 1;
    if (capacity && length > capacity) length = capacity;
    if (value->value.ptr) {
        std::memcpy(value->value.ptr, data, length);
        value->length = length;
    }
    MEMFREE(data);
    return 1;
}

// ---- M fields, put. ----

uint16_t putText(WA *wa, const KVFIELD *field, _VALUE_ *value) {
    uint8_t *reference = fieldBytes(wa, field);
    if (MEMOCLASSIFY(wa, reference) != MEMOCLASS_TEXT) return RAISE(KVE_MEMO_REQUIRED);
    const char *text = value->value.text ? value->value.text : "";
    // Scanning one byte past the limit is enough to tell a text that just fits from one that is
    // too long, without walking a longer string to its end.
    size_t length = strnlen(text, MEMO_MAX_TEXT + 1);
    if (length > MEMO_MAX_TEXT) return RAISE(KVE_MEMO_TOO_LONG);
    DBFAREA *area = AREA(wa);
    if (!area->shared && area->appendPending) DBFFLUSH(wa);
    return MEMOWRITE(wa, reference, field->width, text, static_cast<uint32_t>(length));
}

// The whole content of a file, in a KV_MEMALLOC block.
uint8_t *readWholeFile(const char *name, uint32_t *size) {
    FILEOBJ *file = FILEOPEN(name, FILE_READONLY, nullptr);
    if (!file) return nullptr;
    int32_t length = FILESIZE(file);
    uint8_t *data = nullptr;
    // An empty file is an error, so putFile cannot store a picture or object without data. The
    // size test of the next branch adds in 64 bits, so a length near the int32_t maximum cannot
    // overflow.
    if (length <= 0) {
        RAISE(KVE_SEEK_ZERO);
    } else if (static_cast<int64_t>(length) + MEMO_OBJECT_HEADER_SIZE >= LOCK_MEMO_OFFSET ||
               !(data = static_cast<uint8_t *>(MEMALLOC(static_cast<uint32_t>(length))))) {
        RAISE(KVE_ALLOC_PLATFORM);
    } else {
        FILESEEK(file, 0, 0);
        if (FILEREADHUGE(file, data, length) != length) {
            MEMFREE(data);
            data = nullptr;
            RAISE(KVE_READ, name);
        }
    }
    // Both the failing and the successful branches come through here, so the file is closed in
    // either case; a null result goes with size 0.
    FILECLOSE(file);
    *size = data ? static_cast<uint32_t>(length) : 0;
    return data;
}

uint16_t putFile(WA *wa, const KVFIELD *field, _VALUE_ *value) {
    const char *name = value->value.text;
    if (!name || !name[0]) return RAISE(KVE_FILE_OPEN, "");
    uint32_t size = 0;
    uint8_t *data = readWholeFile(name, &size);
    if (!data) return 0;
    uint8_t header[MEMO_OBJECT_HEADER_SIZE];
    OBJECTHEADER(header, value->type == KV_VT_PICTURE, size);
    uint16_t result =
        OBJECTWRITE(wa, fieldBytes(wa, field), field->width, header, data, size + MEMO_OBJECT_HEADER_SIZE);
    MEMFREE(data);
    return result;
}

uint16_t putBytes(WA *wa, const KVFIELD *field, _VALUE_ *value) {
    KVTASK *task = engine->TASKPTR();
    // Without a task the header is written, as if the property were set. With the property at 0
    // the caller's bytes are stored alone.
    bool withHeader = !task || task->system_properties[KV_SP_OBJECT_HEADERS] != 0;
    uint32_t length = value->value.ptr ? value->length : 0;
    // Adding the header to such a length would wrap the 32-bit total to a small number; it is
    // taken as 0 instead, and the total covers just the header.
    if (withHeader && length > 0xFFFFFFFFu - MEMO_OBJECT_HEADER_SIZE) length = 0;
    uint8_t header[MEMO_OBJECT_HEADER_SIZE];
    OBJECTHEADER(header, false, length);
    uint32_t total = length + (withHeader ? MEMO_OBJECT_HEADER_SIZE : 0);
    uint16_t result = OBJECTWRITE(wa, fieldBytes(wa, field), field->width, withHeader ? header : nullptr,
                                  value->value.ptr, total);
    if (!result) value->length = 0;
    return result;
}

// ---- V-field overflow (the hooks of the field-value module). ----

// The V field whose block-number bytes lie at `blockBytes` in the record.
const KVFIELD *fieldOfBlockBytes(WA *wa, const uint8_t *blockBytes) {
    DBFAREA *area = AREA(wa);
    for (int i = 0; i < area->fieldCount; ++i) {
        const KVFIELD &f = area->fields[i];
        // The overflow hook receives only an address, so the field is found by comparing
        // positions. The last 6 bytes of a V field are the block number (4) and the tag (2): a
        // field of width 10 at offset 20 matches record + 24. An address outside the record buffer
        // matches no field.
        if (f.type == 'V' && f.width >= 6 && area->record + f.offset + f.width - 6 == blockBytes) return &f;
    }
    return nullptr;
}

// The run a field of a record image names: an M field's reference or a V
// field's overflow; block 0 when none.
MEMOSPAN namedSpan(const KVFIELD &field, const uint8_t *image) {
    const uint8_t *bytes = image + field.offset;
    if (field.type == 'M' && field.width >= MEMO_REFERENCE_SIZE) {
        MEMOREF ref = MEMOREFDECODE(bytes);
        return {ref.block, ref.length};
    }
    if (field.type == 'V' && field.width >= 6) return MEMOVARSPAN(&field, bytes + field.width - 6);
    return {0, 0};
}

}  // namespace

bool MEMONAMEDONDISK(WA *wa, uint32_t block) {
    DBFAREA *area = AREA(wa);
    // Block 0 stands for no run; without this test it would match the {0, 0} that namedSpan gives
    // for a field that names none.
    if (block == 0 || area->recNo < 1 || !area->dbfFile) return false;
    // A direct table file holds the record as last read or written.
    if (static_cast<const FILEOBJ *>(area->dbfFile)->cacheMode == CACHE_DIRECT) {
        for (int i = 0; i < area->fieldCount; ++i)
            if (namedSpan(area->fields[i], area->savedRecord).block == block) return true;
        return false;
    }
    auto *image = static_cast<uint8_t *>(MEMALLOC(area->recordLength));
    if (!image) return true;  // unknown: keep the run
    bool named = false;
    if (RECORDPEEK(wa, area->recNo, image, true))
        for (int i = 0; i < area->fieldCount && !named; ++i) named = namedSpan(area->fields[i], image).block == block;
    MEMFREE(image);
    return named;
}

uint32_t MEMONAMEDEND(WA *wa) {
    DBFAREA *area = AREA(wa);
    uint32_t end = MEMOFIRSTBLOCK(MEMOBLOCKSIZE(wa));
    uint64_t limit = static_cast<uint64_t>(LOCK_MEMO_OFFSET) / MEMOBLOCKSIZE(wa);
    int32_t count = 0;
    DBFRECCOUNT(wa, &count);
    auto *image = static_cast<uint8_t *>(MEMALLOC(area->recordLength));
    if (!image) return end;
    for (int32_t n = 1; n <= count && RECORDPEEK(wa, n, image); ++n) {
        for (int i = 0; i < area->fieldCount; ++i) {
            MEMOSPAN span = namedSpan(area->fields[i], image);
            if (span.block == 0) continue;
            uint32_t blocks = MEMOBLOCKS(wa, span.length);
            // The sum is 64-bit so that a damaged block number near the 32-bit maximum cannot wrap
            // round and pass the limit test. A run counts as at least one block. Block 40 with 3
            // blocks ends at 43, which replaces a smaller end.
            uint64_t runEnd = static_cast<uint64_t>(span.block) + (blocks ? blocks : 1);
            if (runEnd <= limit && runEnd > end) end = static_cast<uint32_t>(runEnd);
        }
    }
    MEMFREE(image);
    return end;
}

namespace {

uint32_t overflowRead(WA *wa, const uint8_t *blockBytes, char *out, uint32_t length, bool asText) {
    MEMOSPAN span = {getU32(blockBytes), length};
    // Both forms mean that the value has no overflow. Unless caught here, four spaces would be
    // read as block 0x20202020.
    if (allSpaces(blockBytes, 4) || span.block == 0) return 0;
    if (asText) return MEMOSPANTEXT(wa, span, out, length);
    return MEMOREAD(wa, AREA(wa)->recNo, span.block, out, length);
}

// A new overflow reuses the run of the field's current value; length 0
// gives that run back (nothing to do when the value holds none).
uint16_t overflowWrite(WA *wa, uint8_t *blockBytes, const char *data, uint32_t length, bool asText) {
    // The old run is worked out from the tag behind the block number, so the tag must still be the
    // old value's at this call. Only the 4 block bytes are rewritten here; the tag is left to the
    // caller.
    MEMOSPAN span = MEMOVARSPAN(fieldOfBlockBytes(wa, blockBytes), blockBytes);
    if (length == 0 && span.block == 0) return 1;
    if (!MEMOSTORE(wa, &span, data, length, asText)) return 0;
    // Reached only after a successful store, so a failed one leaves the old block number in the
    // record.
    putU32(blockBytes, span.block);
    if (asText && length) MEMOMARKCIPHER(wa);
    return 1;
}

}  // namespace

// A field narrower than a reference (a hostile or foreign descriptor) holds
// no memo: it is read as a blank reference and never written as one.
const uint8_t BLANK_REFERENCE[MEMO_REFERENCE_SIZE] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

uint16_t MEMOGETVALUE(WA *wa, const KVFIELD *field, _VALUE_ *value) {
    const bool holdsReference = field->width >= MEMO_REFERENCE_SIZE;
    const uint8_t *reference = holdsReference ? fieldBytes(wa, field) : BLANK_REFERENCE;
    bool memoField = field->type == 'M';
    switch (value->type) {
    case KV_VT_DESCRIBE:
        describe(wa, field, reference, value);
        return 1;
    case KV_VT_DOUBLE:
        value->value.d = MEMOREFDECODE(reference).block;
        return 1;
    case KV_VT_MEMO:
        if (!memoField) return RAISE(KVE_MEMO_REQUIRED);
        // Asking for text from a picture or object is no error here, unlike in putText: value.text
        // is left as it was passed in.
        if (MEMOCLASSIFY(wa, reference) == MEMOCLASS_TEXT)
            value->value.text = MEMOTEXT(wa, reference, field->width, value->width);
        return 1;
    case KV_VT_PICTURE:
        if (!memoField) return RAISE(KVE_MEMO_REQUIRED);
        return getBitmap(wa, reference, value);
    case KV_VT_BLOBCOPY:
        if (!memoField) return RAISE(KVE_MEMO_REQUIRED);
        return getBytes(wa, reference, value);
    default:
        return 1;
    }
}

uint16_t MEMOPUTVALUE(WA *wa, const KVFIELD *field, _VALUE_ *value) {
    // The helpers below write through the field's address without testing its width again, so a
    // narrow field has to be turned away here.
    if (field->type != 'M' || field->width < MEMO_REFERENCE_SIZE) return RAISE(KVE_MEMO_REQUIRED);
    switch (value->type) {
    case KV_VT_MEMO:
        return putText(wa, field, value);
    case KV_VT_PICTURE:
    // For these two types the value carries a file name; data already in memory comes as
    // KV_VT_BLOBCOPY.
    case KV_VT_BLOB:
        return putFile(wa, field, value);
    case KV_VT_BLOBCOPY:
        return putBytes(wa, field, value);
    default:
        return 1;
    }
}

namespace {

// Installed before any table is opened.
struct HOOKINSTALLER {
    HOOKINSTALLER() { valueMemoHooks = {MEMOGETVALUE, MEMOPUTVALUE, overflowRead, overflowWrite}; }
} hookInstaller;

}  // namespace

MEMOSPAN MEMOVARSPAN(const KVFIELD *field, const uint8_t *blockBytes) {
    if (!field || allSpaces(blockBytes, 6)) return {0, 0};
    // Needs a width of at least 6, or the subtraction wraps; fieldOfBlockBytes and namedSpan check
    // this before they supply a field.
    uint32_t dataWidth = field->width - 6u;
    uint16_t tag = getU16(blockBytes + 4);
    uint32_t block = getU32(blockBytes);
    // For text the tag is the whole length, of which dataWidth bytes stay in the record. With
    // width 20, dataWidth is 14: tag 100 gives a run of 86 bytes, while a tag up to 18 means the
    // text fits in front of the tag and has no run.
    if (tag <= MEMO_VAR_MAX_TEXT && tag > dataWidth + 4) return {block, tag - dataWidth};
    // A number has a run of fixed length, and only in a field narrower than 13 bytes.
    if (tag == MEMO_VAR_NUMBER && field->width < 13) return {block, MEMO_VAR_NUMBER_RUN};
    return {0, 0};
}
