// Field values (see value.h for the storage of each field type).
#include "driver/table/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/methods.h"
#include "driver/table/datenum.h"
#include "driver/table/record.h"

VALUEMEMOHOOKS valueMemoHooks = {nullptr, nullptr, nullptr, nullptr};

namespace {

// ---- Field bytes. ----

uint8_t *fieldBytes(DBFAREA *a, const KVFIELD &f) { return a->record + f.offset; }

// Copy `length` bytes of text into the field, cut at its width and padded
// with spaces.
void putPadded(DBFAREA *a, const KVFIELD &f, const char *text, size_t length) {
    uint8_t *bytes = fieldBytes(a, f);
    size_t n = length < f.width ? length : f.width;
    memcpy(bytes, text, n);
    memset(bytes + n, ' ', f.width - n);
}

// Copy the field's bytes (at most VALUE_TEXT_MAX) zero-terminated.
void getText(DBFAREA *a, const KVFIELD &f, char *out) {
    size_t n = f.width < size_t(VALUE_TEXT_MAX) ? f.width : size_t(VALUE_TEXT_MAX);
    memcpy(out, fieldBytes(a, f), n);
    out[n] = 0;
}

const char *datePicture(_WORKAREA_ *wa) { return wa->owner ? wa->owner->date_picture : "MM/DD/YY"; }

// The picture with its date letters blanked: how an empty date displays.
void blankPicture(const char *picture, char *out) {
    size_t i = 0;
    for (; picture[i] && i < KV_DATE_PICTURE_SIZE - 1; ++i) {
        char c = picture[i];
        out[i] = (c == 'C' || c == 'Y' || c == 'M' || c == 'D') ? ' ' : c;
    }
    out[i] = 0;
}

void getDateText(_WORKAREA_ *wa, const char *date, char *out) {
    char blank[KV_DATE_PICTURE_SIZE];
    if (ISBLANK(date, 8)) {
        blankPicture(datePicture(wa), blank);
        strcpy(out, blank);
        return;
    }
    const char *display = DATETODISPLAY(date, datePicture(wa));
    strncpy(out, display, VALUE_TEXT_MAX);
    out[VALUE_TEXT_MAX] = 0;
}

int32_t dayNumberOf(const char *date) {
    double day = 0;
    DATETOJULIAN(date, &day);
    return day >= 1e9 ? 0 : int32_t(day);
}

bool isTrue(uint8_t c) { return c == 'T' || c == 't' || c == 'Y' || c == 'y'; }

uint16_t memoUnsupported(const char *method) { return RAISE(KVE_UNSUPPORTED, method); }

bool isMemoKind(uint16_t kind) {
    return kind == KV_VT_MEMO || kind == KV_VT_PICTURE || kind == KV_VT_BLOB ||
           kind == KV_VT_BLOBCOPY;
}

// ---- Variant fields. ----

uint16_t readLE16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
int32_t readLE32(const uint8_t *p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                   (uint32_t(p[3]) << 24));
}
void writeLE16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void writeLE32(uint8_t *p, int32_t v) {
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
}

struct VARIANT {
    uint8_t *bytes;
    uint16_t width;
    uint8_t *blockBytes() const { return bytes + width - VARIANT_TRAILER; }
    uint8_t *tagBytes() const { return bytes + width - 2; }
    uint16_t dataWidth() const { return uint16_t(width - VARIANT_TRAILER); }
    bool wide() const { return width >= VARIANT_TRAILER; }
};

// The variant's tag; a blank field becomes an empty character value.
uint16_t variantTag(VARIANT v) {
    if (v.width == 3) return VARIANT_TAG_DATE;
    if (v.width == 4) {
        if (ISBLANK(reinterpret_cast<char *>(v.bytes), 4)) memset(v.bytes, 0, 4);
        return VARIANT_TAG_INTEGER;
    }
    if (!v.wide()) return v.width;  // too narrow for a tag: raw text
    if (ISBLANK(reinterpret_cast<char *>(v.blockBytes()), VARIANT_TRAILER))
        writeLE16(v.tagBytes(), v.dataWidth());
    return readLE16(v.tagBytes());
}

// The tag as stored, without normalising a blank field in the buffer.
bool storedTag(VARIANT v, uint16_t *tag) {
    if (!v.wide() || ISBLANK(reinterpret_cast<char *>(v.blockBytes()), VARIANT_TRAILER))
        return false;
    *tag = readLE16(v.tagBytes());
    return true;
}

// CCYYMMDD of a 3-byte binary date. Bytes that hold no valid date (zeros,
// the spaces of a blank record) give the empty date, 8 spaces.
void packedToText(const uint8_t *packed, char *text) {
    int16_t year, month, day;
    UNPACKDATE(packed, &year, &month, &day);
    if (year > 9999 || DAYOFYEAR(year, month, day) < 0) {
        memset(text, ' ', 8);
        return;
    }
    char digits[40];
    snprintf(digits, sizeof digits, "%04d%02d%02d", int(year), int(month), int(day));
    memcpy(text, digits, 8);
}

// A day number as a 3-byte binary date; false for the empty date.
bool dayToPacked(double dayNumber, uint8_t *packed) {
    char text[9] = {0};
    JULIANTODATE(dayNumber, text);
    if (ISBLANK(text, 8)) return false;
    int16_t year = int16_t((text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 +
                           (text[3] - '0'));
    int16_t month = int16_t((text[4] - '0') * 10 + (text[5] - '0'));
    int16_t day = int16_t((text[6] - '0') * 10 + (text[7] - '0'));
    PACKDATE(year, month, day, packed);
    return true;
}

// The 10-byte number record of a double: significant digits + 1, decimals,
// the double. Of the 15 significant digits, trailing zeros among the digits
// behind the point are dropped, but the first digit behind it stays.
void numberRecord(double x, uint8_t *out) {
    char digits[32];
    snprintf(digits, sizeof digits, "%.14e", std::isfinite(x) ? fabs(x) : 0.0);
    int exponent = atoi(strchr(digits, 'e') + 1);
    char mantissa[15];  // d.dddddddddddddd without the point
    mantissa[0] = digits[0];
    memcpy(mantissa + 1, digits + 2, 14);
    int integerDigits = exponent >= 0 ? exponent + 1 : 1;
    // Fraction digit i (0 = first behind the point) is mantissa[first + i];
    // negative indices are the leading zeros of a number below 1.
    int first = exponent + 1;
    int decimals = 1;
    for (int i = 0; first + i < 15; ++i) {
        int index = first + i;
        if (index >= 0 && mantissa[index] != '0') decimals = i + 1;
    }
    if (decimals > 254) decimals = 254;
    int count = integerDigits + decimals;
    out[0] = uint8_t(count + 1 > 255 ? 255 : count + 1);
    out[1] = uint8_t(decimals);
    memcpy(out + 2, &x, sizeof x);
}

double numberFromRecord(const uint8_t *record) {
    double x;
    memcpy(&x, record + 2, sizeof x);
    return x;
}

// The number record of a variant: inline or from its memo block.
bool variantNumber(_WORKAREA_ *wa, VARIANT v, double *out) {
    if (v.width >= VARIANT_NUMBER_INLINE) {
        *out = numberFromRecord(v.bytes);
        return true;
    }
    if (!valueMemoHooks.overflowRead) return false;
    char block[VARIANT_NUMBER_SIZE + 1];
    if (valueMemoHooks.overflowRead(wa, v.blockBytes(), block, sizeof block, false) != sizeof block)
        return false;
    *out = numberFromRecord(reinterpret_cast<uint8_t *>(block + 1));
    return true;
}

uint16_t variantDescribe(_WORKAREA_ *wa, VARIANT v, uint16_t tag, _VALUE_ *value) {
    value->length = 0;
    value->decimals = 0;
    switch (tag) {
    case VARIANT_TAG_DATE: value->type = KV_VT_DATE; value->width = 8; break;
    case VARIANT_TAG_INTEGER: value->type = KV_VT_NUMERIC; value->width = 10; break;
    case VARIANT_TAG_LOGICAL: value->type = KV_VT_LOGICAL; value->width = 1; break;
    case VARIANT_TAG_NUMBER:
        value->type = KV_VT_NUMERIC;
        value->width = 10;
        value->decimals = 2;
        break;
    default:
        value->type = KV_VT_CHAR;
        value->width = wa->key_evaluation && v.wide() ? v.dataWidth() : tag;
        break;
    }
    return 1;
}

// The character value of a variant into `out` (zero-terminated).
void variantText(_WORKAREA_ *wa, VARIANT v, uint16_t tag, char *out) {
    uint32_t length = tag;
    if (!v.wide()) length = v.width;
    else if (wa->key_evaluation) length = v.dataWidth();
    if (length > VARIANT_TEXT_MAX) length = VARIANT_TEXT_MAX;
    uint32_t inPlace = v.wide() ? uint32_t(v.width - 2) : v.width;
    if (length <= inPlace) {
        memcpy(out, v.bytes, length);
        out[length] = 0;
        return;
    }
    uint32_t inline_ = v.dataWidth();
    memcpy(out, v.bytes, inline_);
    uint32_t rest = 0;
    if (valueMemoHooks.overflowRead)
        rest = valueMemoHooks.overflowRead(wa, v.blockBytes(), out + inline_, length - inline_, true);
    out[inline_ + rest] = 0;
}

void variantGetText(_WORKAREA_ *wa, VARIANT v, uint16_t tag, _VALUE_ *value) {
    char *out = value->value.text;
    if (tag == VARIANT_TAG_INTEGER) {
        INTTOTEXT(readLE32(v.bytes), out, 10);
        out[10] = 0;
    } else if (tag == VARIANT_TAG_DATE) {
        packedToText(v.bytes, out);
        out[8] = 0;
    } else if (tag <= VARIANT_TAG_MAX_TEXT) {
        variantText(wa, v, tag, out);
    }
}

void variantGet(_WORKAREA_ *wa, const KVFIELD &f, _VALUE_ *value) {
    VARIANT v{fieldBytes(AREA(wa), f), f.width};
    uint16_t tag = variantTag(v);
    switch (value->type) {
    case KV_VT_INT16:
        if (v.width >= 2) value->value.i16 = int16_t(readLE16(v.bytes));
        break;
    case KV_VT_INT32:
        if (v.width >= 4) value->value.i32 = readLE32(v.bytes);
        break;
    case KV_VT_DOUBLE:
        if (tag == VARIANT_TAG_INTEGER) value->value.d = readLE32(v.bytes);
        else if (tag == VARIANT_TAG_NUMBER) variantNumber(wa, v, &value->value.d);
        break;
    case KV_VT_DATE:
        if (tag == VARIANT_TAG_DATE) {
            char text[9];
            packedToText(v.bytes, text);
            value->value.i32 = ISBLANK(text, 8) ? 0 : dayNumberOf(text);
        }
        break;
    case KV_VT_LOGICAL:
        value->value.i16 = v.bytes[0];
        break;
    case KV_VT_CHAR:
        if (value->value.text) variantGetText(wa, v, tag, value);
        break;
    case KV_VT_DATETEXT:
        if (tag == VARIANT_TAG_DATE && value->value.text) {
            char text[9];
            packedToText(v.bytes, text);
            getDateText(wa, text, value->value.text);
        }
        break;
    default:
        break;
    }
}

// ---- Variant puts. ----

void setTag(VARIANT v, uint16_t tag) {
    if (v.wide()) writeLE16(v.tagBytes(), tag);
}

uint16_t variantPutText(_WORKAREA_ *wa, VARIANT v, const char *text) {
    if (!v.wide()) return 1;
    size_t length = text ? strnlen(text, VARIANT_TAG_MAX_TEXT) : 0;
    uint16_t inPlace = uint16_t(v.width - 2);
    if (length <= inPlace) {
        memset(v.bytes, ' ', inPlace);
        memcpy(v.bytes, text, length);
        setTag(v, uint16_t(length < v.dataWidth() ? v.dataWidth() : length));
        return 1;
    }
    // The overflow first, then the inline bytes: a failed write leaves the
    // old value whole.
    if (!valueMemoHooks.overflowWrite) return RAISE(KVE_MEMO_WRITE);
    if (!valueMemoHooks.overflowWrite(wa, v.blockBytes(), text + v.dataWidth(),
                                      uint32_t(length - v.dataWidth()), true))
        return 0;
    memcpy(v.bytes, text, v.dataWidth());
    setTag(v, uint16_t(length));
    return 1;
}

// Whether the new value keeps part of itself in a memo run (an overflowing
// text, a number record in a narrow field), which then reuses the run of
// the old value.
bool variantOverflows(VARIANT v, const _VALUE_ *value) {
    if (!v.wide()) return false;
    if (value->type == KV_VT_DOUBLE) return v.width < VARIANT_NUMBER_INLINE;
    if (value->type != KV_VT_CHAR && value->type != KV_VT_MEMO) return false;
    const char *text = value->value.text;
    return text && strnlen(text, VARIANT_TAG_MAX_TEXT) > size_t(v.width - 2);
}

// Give back the memo run of the replaced value, whose bytes are `old`, once
// a value without overflow was stored. The memo engine finds the run from
// the field's own bytes, so the old ones stand there for the call. 1, or 0
// after 3900 with the old value back in the field.
uint16_t variantReleaseOverflow(_WORKAREA_ *wa, VARIANT v, const std::vector<uint8_t> &old) {
    if (!valueMemoHooks.overflowWrite) return 1;
    std::vector<uint8_t> stored(v.bytes, v.bytes + v.width);
    memcpy(v.bytes, old.data(), v.width);
    if (!valueMemoHooks.overflowWrite(wa, v.blockBytes(), nullptr, 0, false)) return 0;
    memcpy(v.bytes, stored.data(), v.width);
    return 1;
}

uint16_t variantPutNumber(_WORKAREA_ *wa, VARIANT v, double x) {
    if (v.width == 4) {
        writeLE32(v.bytes, std::isfinite(x) && fabs(x) < 2147483648.0 ? int32_t(x) : 0);
        return 1;
    }
    if (!v.wide()) return 1;
    uint8_t record[VARIANT_NUMBER_SIZE];
    numberRecord(x, record);
    if (v.width >= VARIANT_NUMBER_INLINE) {
        memcpy(v.bytes, record, sizeof record);
    } else {
        char block[VARIANT_NUMBER_SIZE + 1];
        block[0] = 3;
        memcpy(block + 1, record, sizeof record);
        if (!valueMemoHooks.overflowWrite)
            return RAISE(KVE_MEMO_WRITE);
        if (!valueMemoHooks.overflowWrite(wa, v.blockBytes(), block, sizeof block, false))
            return 0;
    }
    setTag(v, VARIANT_TAG_NUMBER);
    return 1;
}

// A date: the 3-byte binary date. The empty date clears a 3-byte field and
// makes a wider one an empty character value.
// A day number outside the calendar (2900 was shown) leaves the field as
// it was; 0 when nothing was stored.
uint16_t variantPutDate(VARIANT v, double dayNumber) {
    if (v.width != 3 && !v.wide()) return 1;
    uint8_t packed[3];
    if (dayToPacked(dayNumber, packed)) {
        memcpy(v.bytes, packed, sizeof packed);
        setTag(v, VARIANT_TAG_DATE);
    } else if (dayNumber != 0 && dayNumber < 1e99) {
        return 0;
    } else if (v.width == 3) {
        memset(v.bytes, 0, 3);
    } else {
        memset(v.bytes, ' ', v.width - 2);
        setTag(v, v.dataWidth());
    }
    return 1;
}

void variantPut(_WORKAREA_ *wa, const KVFIELD &f, _VALUE_ *value) {
    DBFAREA *a = AREA(wa);
    VARIANT v{fieldBytes(a, f), f.width};
    // A run the new value does not reuse is given back after the store.
    std::vector<uint8_t> replaced;
    if (!variantOverflows(v, value) && VARIANTUSESBLOCK(&f, a->record))
        replaced.assign(v.bytes, v.bytes + v.width);
    uint16_t stored = 1;
    switch (value->type) {
    case KV_VT_INT16:
    case KV_VT_INT32: {
        int32_t n = value->type == KV_VT_INT16 ? value->value.i16 : value->value.i32;
        if (v.width == 4 || v.wide()) {
            writeLE32(v.bytes, n);
            setTag(v, VARIANT_TAG_INTEGER);
        }
        break;
    }
    case KV_VT_DOUBLE:
        stored = variantPutNumber(wa, v, value->value.d);
        break;
    case KV_VT_DATE:
        stored = variantPutDate(v, value->value.i32);
        break;
    case KV_VT_LOGICAL:
        if (v.width == 4) writeLE32(v.bytes, value->value.i16 ? 1 : 0);
        else if (v.wide()) {
            v.bytes[0] = value->value.i16 ? 1 : 0;
            setTag(v, VARIANT_TAG_LOGICAL);
        }
        break;
    case KV_VT_CHAR:
    case KV_VT_MEMO:
        stored = variantPutText(wa, v, value->value.text);
        break;
    case KV_VT_DATETEXT: {
        char date[9] = {0};
        DISPLAYTODATE(value->value.text ? value->value.text : "", datePicture(wa), date);
        double day = 0;
        DATETOJULIAN(date, &day);
        stored = variantPutDate(v, day);
        break;
    }
    default:
        setTag(v, 0);
        break;
    }
    if (stored && !replaced.empty()) stored = variantReleaseOverflow(wa, v, replaced);
    if (stored) DBFGOHOT(wa);
}

// ---- Plain fields. ----

uint16_t describe(_WORKAREA_ *wa, const KVFIELD &f, _VALUE_ *value) {
    value->length = 0;
    switch (f.type) {
    case 'C': value->type = KV_VT_CHAR; break;
    case 'D': value->type = KV_VT_DATE; break;
    case 'N':
    case 'F': value->type = KV_VT_NUMERIC; break;
    case 'L': value->type = KV_VT_LOGICAL; break;
    case 'M':
        value->width = f.width;
        if (valueMemoHooks.memoGet) return valueMemoHooks.memoGet(wa, &f, value);
        value->type = KV_VT_MEMO;
        break;
    default: break;
    }
    return 1;
}

uint16_t getPlain(_WORKAREA_ *wa, const KVFIELD &f, _VALUE_ *value) {
    DBFAREA *a = AREA(wa);
    const char *bytes = reinterpret_cast<const char *>(fieldBytes(a, f));
    if (isMemoKind(value->type)) {
        if (f.type != 'M') return RAISE(KVE_MEMO_REQUIRED);
        if (!valueMemoHooks.memoGet) return memoUnsupported("DBFGETVALUE");
        return valueMemoHooks.memoGet(wa, &f, value);
    }
    value->width = f.width;
    switch (value->type) {
    case KV_VT_DESCRIBE:
        return describe(wa, f, value);
    case KV_VT_INT16:
        value->value.i16 = TEXTTOINT(bytes, f.width);
        break;
    case KV_VT_INT32:
        value->value.i32 = TEXTTOLONG(bytes, f.width);
        break;
    case KV_VT_DOUBLE:
        if (f.type == 'M') {
            value->value.d = 0;
            if (valueMemoHooks.memoGet) return valueMemoHooks.memoGet(wa, &f, value);
        } else {
            value->value.d = TEXTTONUMBER(bytes, f.width < 49 ? f.width : 49);
        }
        break;
    case KV_VT_DATE:
        if (f.type == 'D' && f.width >= 8 && !ISBLANK(bytes, 8)) value->value.i32 = dayNumberOf(bytes);
        break;
    case KV_VT_LOGICAL:
        if (f.type == 'L' && isTrue(uint8_t(bytes[0]))) value->value.i16 = 1;
        break;
    case KV_VT_CHAR:
        if (value->value.text) getText(a, f, value->value.text);
        break;
    case KV_VT_DATETEXT:
        if (f.type == 'D' && f.width >= 8 && value->value.text) getDateText(wa, bytes, value->value.text);
        break;
    default:
        break;
    }
    return 1;
}

uint16_t putPlain(_WORKAREA_ *wa, const KVFIELD &f, _VALUE_ *value) {
    DBFAREA *a = AREA(wa);
    uint8_t *bytes = fieldBytes(a, f);
    if (isMemoKind(value->type)) {
        if (f.type != 'M') {
            value->length = 0;  // nothing was stored
            return RAISE(KVE_MEMO_REQUIRED);
        }
        if (!valueMemoHooks.memoPut) return memoUnsupported("DBFPUTVALUE");
        return valueMemoHooks.memoPut(wa, &f, value);
    }
    // A number, date or text in the bytes of a memo reference would cut the
    // record off from its memo and leave a reference to arbitrary blocks.
    if (f.type == 'M') return RAISE(KVE_REPLACE_TYPE);
    value->width = f.width;
    value->decimals = f.decimals;
    char *text = reinterpret_cast<char *>(bytes);
    switch (value->type) {
    case KV_VT_INT16:
        NUMBERTOTEXT(value->value.i16, int16_t(f.width), int16_t(f.decimals), text);
        break;
    case KV_VT_INT32:
        NUMBERTOTEXT(value->value.i32, int16_t(f.width), int16_t(f.decimals), text);
        break;
    case KV_VT_DOUBLE:
        NUMBERTOTEXT(value->value.d, int16_t(f.width), int16_t(f.decimals), text);
        break;
    case KV_VT_DATE: {
        char date[8];
        if (value->value.i32 == 0) {
            memset(date, ' ', 8);
        } else {
            JULIANTODATE(value->value.i32, date);
            // Outside the calendar (2900 was shown): the field keeps its date.
            if (ISBLANK(date, 8)) return 0;
        }
        putPadded(a, f, date, 8);
        break;
    }
    case KV_VT_LOGICAL:
        bytes[0] = value->value.i16 ? 'T' : 'F';
        break;
    case KV_VT_CHAR: {
        const char *source = value->value.text ? value->value.text : "";
        putPadded(a, f, source, strnlen(source, f.width));
        break;
    }
    case KV_VT_DATETEXT: {
        char date[8];
        DISPLAYTODATE(value->value.text ? value->value.text : "", datePicture(wa), date);
        putPadded(a, f, date, 8);
        break;
    }
    default:
        break;
    }
    return DBFGOHOT(wa);
}

const KVFIELD *fieldOf(DBFAREA *a, uint16_t field) {
    if (field < 1 || field > a->fieldCount) return nullptr;
    return &a->fields[field - 1];
}

}  // namespace

bool VARIANTUSESBLOCK(const KVFIELD *field, const uint8_t *record) {
    if (field->type != 'V') return false;
    VARIANT v{const_cast<uint8_t *>(record) + field->offset, field->width};
    uint16_t tag = 0;
    if (!storedTag(v, &tag)) return false;
    if (tag == VARIANT_TAG_NUMBER) return v.width < VARIANT_NUMBER_INLINE;
    return tag <= VARIANT_TAG_MAX_TEXT && tag > v.width - 2;
}

uint16_t DBFGETVALUE(WA *wa, uint16_t field, _VALUE_ *value) {
    DBFAREA *a = AREA(wa);
    RECORDSYNC(wa);
    if (a->recNo < 1) return RAISE(KVE_RECNO);
    if (!RECORDENSURE(wa)) return 0;
    if (field == 0) {
        if (value->value.ptr) memcpy(value->value.ptr, a->record, a->recordLength);
        return 1;
    }
    const KVFIELD *f = fieldOf(a, field);
    if (!f) return 0;
    value->decimals = f->decimals;
    value->offset = uint16_t(f->offset + 1);
    if (f->type == 'V') {
        if (value->type == KV_VT_DESCRIBE) {
            VARIANT v{fieldBytes(a, *f), f->width};
            return variantDescribe(wa, v, variantTag(v), value);
        }
        variantGet(wa, *f, value);
        return 0;
    }
    return getPlain(wa, *f, value);
}

uint16_t DBFPUTVALUE(WA *wa, uint16_t field, _VALUE_ *value) {
    DBFAREA *a = AREA(wa);
    RECORDSYNC(wa);
    if (a->readOnly) return RAISE(KVE_READ_ONLY);
    if (a->recNo < 1) return RAISE(KVE_RECNO);
    if (!RECORDENSURE(wa)) return 0;
    const KVFIELD *f = fieldOf(a, field);
    if (!f) return 0;
    if (f->type == 'V') {
        variantPut(wa, *f, value);
        return 0;
    }
    return putPlain(wa, *f, value);
}
