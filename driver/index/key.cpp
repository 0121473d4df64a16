// Index keys: conversion, comparison and leaf-entry compression (key.h).
#include "driver/index/key.h"

#include <algorithm>
#include <cstring>

#include "driver/expr/expr.h"
#include "driver/index/tag.h"
#include "driver/table/datenum.h"
#include "driver/table/workarea.h"
#include "include/kvplatform.h"

// Doubles of one sign already sort by their bit patterns, so only the sign needs work. 1.0 is 3F
// F0 00.. and becomes BF F0 00..; -1.0 is BF F0 00.. and becomes 40 0F FF..; -2.0 becomes 3F FF
// FF.., below -1.0, because inverting also reverses the order of the negative magnitudes.
void NUMTOKEY(double value, uint8_t *key) {
    // With its sign bit set, -0.0 would take the inverting branch and give 7F FF.., a second key
    // for a value equal to 0.0.
    if (value == 0.0) value = 0.0;  // -0.0 keys as 0.0
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    if (bits >> 63)
        bits = ~bits;
    else
        bits |= uint64_t(1) << 63;
    // Shifting rather than copying puts the most significant byte first whatever the byte order of
    // the machine, as memcmp needs.
    for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

// Undoes NUMTOKEY: a first byte of 0x80 or more marks a value that only had its top bit set, a
// smaller one a value that was inverted.
double KEYTONUM(const uint8_t *key) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | key[i];
    if (key[0] >= 0x80)
        bits &= ~(uint64_t(1) << 63);
    else
        bits = ~bits;
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

// `out` needs room for up to w + 2 + n bytes. At the longest key that is 3 + 2 + 250 = 255, just
// what the one-byte entry length can hold.
uint16_t KEYPACK(uint8_t *out, const uint8_t *previous, const uint8_t *key, uint16_t n, uint32_t recNo,
                 uint8_t w, uint8_t fill) {
    uint16_t d = 0;
    if (previous)
        while (d < n && previous[d] == key[d]) ++d;
    for (uint8_t i = 0; i < w; ++i) out[i] = static_cast<uint8_t>(recNo >> (8 * i));
    // A repeated key costs only the record number and the length byte; KEYUNPACK then leaves its
    // buffer as it is.
    if (d == n) {
        out[w] = static_cast<uint8_t>(w + 1);
        return static_cast<uint16_t>(w + 1);
    }
    // Trimming stops at d + 1, so a key that differs from its predecessor stores at least one
    // byte, even if that is the fill character. The numeric key of 1.0 with no predecessor ends
    // after BF F0: with w = 2 the entry is 6 bytes long instead of 12.
    uint16_t end = n;  // one past the last stored byte
    while (end - 1 > d && key[end - 1] == fill) --end;
    uint8_t *data = out + w + 2;
    // Size of the raw form. Coded data must stay at least one byte shorter, since KEYUNPACK takes
    // data of exactly n - d bytes as raw; each branch below checks this before it writes.
    const uint16_t limit = static_cast<uint16_t>(n - d);
    uint16_t produced = 0;
    bool raw = false;
    for (uint16_t i = d; i < end && !raw;) {
        const uint16_t remaining = static_cast<uint16_t>(end - i);
        const uint8_t b = key[i];
        uint16_t piece;
        // A run length is at least 3, so it can't be mistaken for the 0x01 that marks a single
        // 0xFF.
        if (remaining >= 4 && key[i + 1] == b && key[i + 2] == b) {
            uint16_t run = 3;
            while (i + run < end && key[i + run] == b && run < 255) ++run;
            if (produced + 3 > limit - 1) {
                raw = true;
                break;
            }
            data[produced] = 0xFF;
            data[produced + 1] = static_cast<uint8_t>(run);
            data[produced + 2] = b;
            produced = static_cast<uint16_t>(produced + 3);
            piece = run;
        } else if (b == 0xFF) {
            if (produced + 2 > limit - 1) {
                raw = true;
                break;
            }
            data[produced] = 0xFF;
            data[produced + 1] = 0x01;
            produced = static_cast<uint16_t>(produced + 2);
            piece = 1;
        } else {
            if (produced + 1 > limit - 1) {
                raw = true;
                break;
            }
            data[produced++] = b;
            piece = 1;
        }
        i = static_cast<uint16_t>(i + piece);
    }
    if (raw) {
        // Copies from the key again, including the trimmed fill bytes: the raw form is recognised
        // only at its full n - d bytes. A one-byte key such as "T" always ends here, as its limit
        // of 1 leaves no room for coded data.
        std::memcpy(data, key + d, limit);
        produced = limit;
    }
    const uint16_t length = static_cast<uint16_t>(w + 2 + produced);
    out[w] = static_cast<uint8_t>(length);
    out[w + 1] = static_cast<uint8_t>(d);
    return length;
}

// Entries must be unpacked in page order from the first one, with `buffer` carried over between
// calls, because the d shared bytes exist only there. The caller seeds it with the separator for
// the first entry.
uint16_t KEYUNPACK(uint8_t *buffer, const uint8_t *entry, uint16_t n, uint8_t w, uint8_t fill,
                   uint32_t *recNo) {
    uint32_t r = entry[0] | uint32_t(entry[1]) << 8;
    if (w >= 3) r |= uint32_t(entry[2]) << 16;
    if (recNo) *recNo = r;
    const uint16_t length = entry[w];
    if (length <= w + 1) return length;
    const uint16_t d = std::min<uint16_t>(entry[w + 1], n);
    const uint16_t dataLength = static_cast<uint16_t>(length - w - 2);
    const uint8_t *data = entry + w + 2;
    // Tested before any decoding, because raw bytes may contain 0xFF that is not an escape.
    if (d + dataLength == n) {
        std::memcpy(buffer + d, data, dataLength);
        return length;
    }
    uint16_t at = d;
    for (uint16_t i = 0; i < dataLength && at < n;) {
        if (data[i] == 0xFF && i + 1 < dataLength) {
            if (data[i + 1] == 0x01) {
                buffer[at++] = 0xFF;
                i = static_cast<uint16_t>(i + 2);
                continue;
            }
            if (i + 2 < dataLength) {
                // The run is cut at the key length, so a long count can't write past n bytes.
                const uint16_t run = std::min<uint16_t>(data[i + 1], static_cast<uint16_t>(n - at));
                std::memset(buffer + at, data[i + 2], run);
                at = static_cast<uint16_t>(at + run);
                i = static_cast<uint16_t>(i + 3);
                continue;
            }
        }
        buffer[at++] = data[i++];
    }
    // Restores the trailing fill characters KEYPACK trimmed; without this, bytes of the preceding
    // key would remain.
    if (at < n) std::memset(buffer + at, fill, n - at);
    return length;
}

namespace {

int16_t germanSetting() {
    const KVTASK *task = engine->TASKPTR();
    return task ? task->system_properties[KV_SP_GERMAN] : 0;
}

// The translate flag of the task's current work area.
int16_t currentTranslate() {
    const KVTASK *task = engine->TASKPTR();
    if (!task || !task->area_table || task->current_area <= 0) return 0;
    const _WORKAREA_ *wa = task->area_table[task->current_area].area;
    const auto *head = wa ? static_cast<const KVAREAHEAD *>(wa->driver_area) : nullptr;
    return head ? head->translate : 0;
}

}  // namespace

// Character keys compare under the collation captured once per tag (and
// again whenever the translate flag or the German setting changes), so that
// a key comparison makes no call into the engine.
int KEYCOMPARE(const TAGREC *tag, const uint8_t *a, const uint8_t *b, uint16_t length) {
    if (TAGKEYTYPE(tag) != KEY_CHARACTER) return std::memcmp(a, b, length);
    // The captured collation is a cache inside the tag, so it is refreshed even through a const
    // pointer.
    auto *t = const_cast<TAGREC *>(tag);
    const _WORKAREA_ *wa = t->indexFile ? t->indexFile->workArea : nullptr;
    const auto *head = wa ? static_cast<const KVAREAHEAD *>(wa->driver_area) : nullptr;
    // The tag's own work area decides; the task's current area is asked only when the tag has none
    // with driver data.
    const int16_t oem = head ? head->translate : currentTranslate();
    const int16_t german = wa && wa->owner ? wa->owner->system_properties[KV_SP_GERMAN] : germanSetting();
    if (!t->keyOrderReady || t->keyOrder.oem != oem || t->keyOrder.german != german) {
        KEYORDERINIT(&t->keyOrder, KEY_CHARACTER, oem, german);
        t->keyOrderReady = 1;
    }
    return KEYORDERCOMPARE(&t->keyOrder, a, b, length);
}

// `rank` is filled only on the way to mode 1 or an identity order; the early returns leave it
// unset, and KEYORDERCOMPARE reads it in mode 1 alone.
void KEYORDERINIT(KEYORDER *order, uint16_t keyType, int16_t translate, int16_t german) {
    order->mode = 0;
    order->oem = translate;
    order->german = german;
    if (keyType != KEY_CHARACTER) return;
    if (order->german) {
        order->mode = 2;
        return;
    }
    // Without the German expansion the collation is a total order of single
    // bytes applied at the first differing byte, so ranking the 256 bytes
    // once reproduces every comparison.
    uint8_t bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    // Insertion sort through the engine's comparison, up to 32,640 calls, which is why the result
    // is kept. Only a strictly smaller byte moves ahead, so each byte ends with a rank of its own.
    for (int i = 1; i < 256; ++i) {
        const uint8_t x = bytes[i];
        int j = i;
        for (; j > 0 && engine->LMEMCMP(&x, &bytes[j - 1], 1, order->oem, 1, 0) < 0; --j) bytes[j] = bytes[j - 1];
        bytes[j] = x;
    }
    bool identity = true;
    for (int i = 0; i < 256; ++i) {
        // `bytes` maps position to byte; `rank` is the inverse, byte to position.
        order->rank[bytes[i]] = static_cast<uint8_t>(i);
        if (bytes[i] != i) identity = false;
    }
    order->mode = identity ? 0 : 1;
}

int KEYORDERCOMPARE(const KEYORDER *order, const uint8_t *a, const uint8_t *b, uint16_t length) {
    if (order->mode == 0) return std::memcmp(a, b, length);
    if (order->mode == 2) return engine->LMEMCMP(a, b, length, order->oem, 1, order->german);
    for (uint16_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return order->rank[a[i]] < order->rank[b[i]] ? -1 : 1;
    return 0;
}

namespace {

double textNumber(const void *value, uint16_t length) {
    const char *text = static_cast<const char *>(value);
    return TEXTTONUMBER(text, std::min<uint16_t>(length, 49));
}

// Tries the first eight characters as a stored date, then the text under the task's date picture.
// If both fail the day is 0, which still yields a valid key.
double textDay(const void *value, uint16_t length) {
    char date[9] = "        ";
    std::memcpy(date, value, std::min<uint16_t>(length, 8));
    double day = 0;
    if (DATETOJULIAN(date, &day) == 0) return day;
    const KVTASK *task = engine->TASKPTR();
    char text[64] = {};
    std::memcpy(text, value, std::min<uint16_t>(length, 63));
    DISPLAYTODATE(text, task ? task->date_picture : "MM/DD/YY", date);
    return DATETOJULIAN(date, &day) == 0 ? day : 0;
}

}  // namespace

// `binary` means `value` holds a native int16 or double instead of text. Character results are not
// padded to the tag's key length, so callers must use the returned count.
uint16_t KEYFROMVALUE(uint8_t *out, const void *value, uint16_t length, const TAGREC *tag, int16_t binary) {
    const uint16_t type = TAGKEYTYPE(tag);
    const auto *bytes = static_cast<const uint8_t *>(value);
    switch (type) {
    case KEY_CHARACTER: {
        uint16_t n = length;
        if (!binary) n = static_cast<uint16_t>(strnlen(static_cast<const char *>(value), length));
        std::memcpy(out, value, n);
        return n;
    }
    case KEY_LOGICAL: {
        bool truth;
        if (binary) {
            int16_t v;
            std::memcpy(&v, value, 2);
            truth = v != 0;
        } else {
            // strchr also finds the terminating zero of its string, so a zero byte would count as
            // true without the last test.
            truth = length > 0 && std::strchr("YyTt", bytes[0]) != nullptr && bytes[0] != 0;
        }
        out[0] = truth ? 'T' : 'F';
        return 1;
    }
    case KEY_NUMERIC:
    case KEY_DATE: {
        double v;
        if (binary)
            std::memcpy(&v, value, 8);
        else
            v = type == KEY_DATE ? textDay(value, length) : textNumber(value, length);
        NUMTOKEY(v, out);
        return 8;
    }
    case KEY_NUMERIC2: {
        double v;
        if (binary) {
            int16_t i;
            std::memcpy(&i, value, 2);
            v = i;
        } else {
            v = textNumber(value, std::min<uint16_t>(length, 2));
        }
        NUMTOKEY(v, out);
        return 8;
    }
    default: return 0;
    }
}

// A result type that fits no numeric case leaves the value at 0 and still returns true; only a
// null result is refused.
bool KEYFROMRESULT(uint8_t *out, const uint8_t *result, uint8_t type, int16_t resultLength, uint16_t keyType,
                   uint16_t keyLength, int16_t translate) {
    if (!result) return false;
    switch (keyType) {
    case KEY_LOGICAL: {
        int16_t v = 0;
        if (type == EXPR_LOGICAL) std::memcpy(&v, result, 2);
        else v = result[0] == 'T';
        out[0] = v ? 'T' : 'F';
        return true;
    }
    case KEY_NUMERIC:
    case KEY_DATE:
    case KEY_NUMERIC2: {
        double v = 0;
        if (type == EXPR_NUMBER || type == EXPR_DAYNUM) std::memcpy(&v, result, 8);
        else if (type == EXPR_DATETEXT) v = textDay(result, 8);
        else if (type == EXPR_NUMTEXT) v = textNumber(result, static_cast<uint16_t>(std::max<int16_t>(resultLength, 0)));
        NUMTOKEY(v, out);
        return true;
    }
    default: {
        // A negative length counts as empty and a long one is cut: 4 characters for a key of 10
        // give 4 copied and 6 spaces.
        const uint16_t n = static_cast<uint16_t>(std::clamp<int>(resultLength, 0, keyLength));
        std::memcpy(out, result, n);
        std::memset(out + n, ' ', keyLength - n);
        if (translate) kvp_ansi_to_oem(reinterpret_cast<char *>(out), reinterpret_cast<char *>(out), n);
        return true;
    }
    }
}

// The pointer returned leads into the tag's own buffers, and the next build overwrites key3. keyOf
// in maintain.cpp therefore copies the key out at once, as a commit needs the new and the old key
// side by side.
uint8_t *KEYBUILD(_WORKAREA_ *wa, TAGREC *tag) {
    if (TAGFLAGS(tag) & TAG_CALLER_KEYED) {
        // The key of a caller-keyed order is known only while the order stands
        // on the record.
        const DBFAREA *area = AREA(wa);
        return tag->currentRecord == static_cast<uint32_t>(area->recNo) ? tag->key1 : nullptr;
    }
    const uint8_t *result = EXPREVALKEY(tag->keyExpr);
    if (!result) return nullptr;
    const uint8_t type = static_cast<uint8_t>(EXPRRESULTTYPE() - 0x1000);
    if (!KEYFROMRESULT(tag->key3, result, type, EXPRRESULTLEN(), TAGKEYTYPE(tag), TAGKEYLENGTH(tag),
                       AREA(wa)->translate))
        return nullptr;
    return tag->key3;
}
