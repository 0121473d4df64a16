// Copying between work areas and text files (see trans.h).
#include "driver/table/trans.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/kvcipher.h"
#include "driver/expr/expr.h"
#include "driver/memo/memo.h"
#include "driver/methods.h"
#include "driver/table/datenum.h"
#include "driver/table/dbf.h"
#include "driver/table/progress.h"
#include "driver/table/record.h"
#include "driver/table/value.h"
#include "include/kvplatform.h"

namespace {

// Longest number text that is converted; longer text is cut here. Buffers are one byte larger for
// the closing zero.
constexpr uint32_t kNumberTextMax = 49;

// The task's current work area switched for the life of the object.
struct AREASWITCH {
    // Null when the area has no owner; the switch then does nothing.
    KVTASK *task;
    int16_t saved;
    explicit AREASWITCH(_WORKAREA_ *to) : task(to->owner), saved(task ? task->current_area : 0) {
        if (task) task->current_area = int16_t(to->number);
    }
    ~AREASWITCH() {
        // Runs on every way out of the scope, so an early return inside it also puts the caller's
        // area back.
        if (task) task->current_area = saved;
    }
    // A copy would restore the saved area a second time, at the end of its own life.
    AREASWITCH(const AREASWITCH &) = delete;
    AREASWITCH &operator=(const AREASWITCH &) = delete;
};

bool textField(char type) { return type != 'M' && type != 'V'; }
// Narrower than textField: a type that passes only the other test appears in SDF lines but not in
// delimited ones.
bool delimitedField(char type) { return type == 'C' || type == 'N' || type == 'F' || type == 'D' || type == 'L'; }

// ---- Text files through the platform. ----

bool writeAll(int fd, const uint8_t *bytes, size_t count, int64_t &offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = kvp_os()->pwrite(fd, bytes + done, count - done, offset + int64_t(done));
        // The platform calls return the negated errno, so an interrupted write shows up as -EINTR
        // and is tried again from the same place.
        if (n == -EINTR) continue;
        // Zero counts as a failure too, otherwise a write that makes no progress would loop
        // forever.
        if (n <= 0) return false;
        done += size_t(n);
    }
    // Moves on only after the whole block is written; a failed call leaves the caller's offset as
    // it was.
    offset += int64_t(count);
    return true;
}

// Repeats interrupted reads only. The result may be shorter than `count`, zero at the end of the
// file or a negative error, and the caller must handle all three.
int64_t readSome(int fd, uint8_t *bytes, size_t count, int64_t offset) {
    for (;;) {
        ssize_t n = kvp_os()->pread(fd, bytes, count, offset);
        if (n != -EINTR) return n;
    }
}

// ---- The condition of a table-to-table copy. ----

struct CONDITION {
    // Owned compiled expression; null means no condition, and then every record qualifies.
    uint8_t *block = nullptr;
    ~CONDITION() { MEMFREE(block); }
    bool holds() const {
        if (!block) return true;
        const uint8_t *result = EXPREXEC(block);
        // The first two result bytes are the logical value, true when either is non-zero. An
        // evaluation without a result counts as false.
        return result && (result[0] | result[1]) != 0;
    }
};

// A missing value, a null text and an empty text all come back as null, which DBFTRANS takes as no
// condition.
const char *conditionText(const DBTRANSINFO *info) {
    const _VALUE_ *v = info->scope.condition;
    return v && v->value.text && v->value.text[0] ? v->value.text : nullptr;
}

// ---- Export. ----

// The line of the current record; its length.
uint32_t exportLine(const DBFAREA *a, uint16_t mode, uint8_t *out) {
    uint8_t *p = out;
    for (int16_t i = 0; i < a->fieldCount; ++i) {
        const KVFIELD &f = a->fields[i];
        const uint8_t *bytes = a->record + f.offset;
        if (mode == KV_TEXT_SDF) {
            // Skipped fields leave no gap in the line: the next text field follows directly, and
            // importFixed relies on the same layout.
            if (!textField(f.type)) continue;
            memcpy(p, bytes, f.width);
            p += f.width;
            continue;
        }
        if (!delimitedField(f.type)) continue;
        uint32_t from = 0, to = f.width;
        switch (f.type) {
        case 'C':
            while (to > 0 && bytes[to - 1] == ' ') --to;
            *p++ = '"';
            // Quotes inside the text are copied unchanged; importDelimited takes a quote for the
            // closing one only when a comma follows it or the line ends.
            memcpy(p, bytes, to);
            p += to;
            *p++ = '"';
            break;
        case 'N':
        case 'F':
            while (from < to && bytes[from] == ' ') ++from;
            // Leading blanks are dropped, so "   12.50" becomes 12.50. A blank number gives an
            // empty value, which storeValue leaves blank on import.
            memcpy(p, bytes + from, to - from);
            p += to - from;
            break;
        case 'D':
            memcpy(p, bytes, f.width);
            p += f.width;
            break;
        case 'L':
            *p++ = bytes[0] == ' ' ? 'F' : bytes[0];
            break;
        }
        *p++ = ',';
    }
    *p++ = '\r';
    *p++ = '\n';
    return uint32_t(p - out);
}

uint16_t exportText(_WORKAREA_ *wa, const DBTRANSINFO *info) {
    DBFAREA *a = AREA(wa);
    KVP_OFSTRUCT of{};
    int fd = kvp_open_file(info->textFile, &of, KVP_OF_CREATE | KVP_OF_WRITE | KVP_OF_SHARE_DENY_NONE);
    if (fd < 0) return RAISE(KVE_FILE_CREATE, info->textFile);
    const uint16_t mode = info->textFormat;
    // Upper bound of one line. The field widths sum to at most recordLength - 1 and the line end
    // adds 2; a delimited field adds up to 3 more for two quotes and a comma. With C 10 and N 5,
    // recordLength is 16 and the bounds are 17 and 25.
    const uint32_t longest = mode == KV_TEXT_SDF ? uint32_t(a->recordLength + 1)
                                                 : uint32_t(3 * a->fieldCount + a->recordLength + 3);
    // Keeps more than `longest` bytes free whenever a line is started. The flush in the loop
    // restores this, so exportLine needs no bounds check and the end mark also fits.
    std::vector<uint8_t> buffer(uint32_t(TRANS_TEXT_BUFFER) > longest + 1 ? uint32_t(TRANS_TEXT_BUFFER) : longest + 1);
    // Taken once, as the base of the percentage and as a limit on the loop, so records appended
    // meanwhile cannot prolong the export.
    const int32_t total = RECORDCOUNT(a);
    PROGRESS progress;
    PROGRESSBEGIN(&progress);
    int64_t offset = 0;
    size_t fill = 0;
    bool ok = true;
    DBFGOTOP(wa);
    for (int32_t done = 1; ok && !a->eof && done <= total; ++done) {
        if (!RECORDENSURE(wa)) {
            ok = false;
            break;
        }
        fill += exportLine(a, mode, buffer.data() + fill);
        if (buffer.size() - fill <= longest) {
            ok = writeAll(fd, buffer.data(), fill, offset);
            fill = 0;
        }
        PROGRESSREPORT(&progress, uint64_t(done), uint64_t(total));
        if (!DBFSKIPFILTER(wa, 1)) ok = false;
    }
    buffer[fill++] = DBF_END_OF_FILE;
    if (ok) ok = writeAll(fd, buffer.data(), fill, offset);
    // Closed after a failure as well; an error reported by the close makes the export fail.
    if (kvp_os()->close(fd) != 0) ok = false;
    PROGRESSEND(&progress);
    return ok ? 1 : RAISE(KVE_WRITE, info->textFile);
}

// ---- Import. ----

// Whether `text` is a number exactly as NUMBERTOTEXT writes it for the
// field (optional '-', no superfluous leading zero, exactly `decimals`
// digits behind a '.', not a negative zero, within the width): it is then
// stored right-aligned as it stands, saving two conversions per value.
bool canonicalNumber(const uint8_t *text, uint32_t length, const KVFIELD &f) {
    if (length == 0 || length > f.width) return false;
    uint32_t i = text[0] == '-' ? 1 : 0;
    const uint32_t intStart = i;
    bool nonZero = false;
    while (i < length && text[i] >= '0' && text[i] <= '9') nonZero |= text[i++] != '0';
    const uint32_t intDigits = i - intStart;
    // "007" and ".5" are refused here and go through the conversion, while "0.50" passes.
    if (intDigits == 0 || (intDigits > 1 && text[intStart] == '0')) return false;
    if (f.decimals == 0) {
        if (i != length) return false;
    } else {
        // With two decimals "12.50" passes, since 5 - 2 - 1 is 2; "12.5" leaves 1 digit and is
        // refused.
        if (i >= length || text[i] != '.' || length - i - 1 != f.decimals) return false;
        for (++i; i < length; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            nonZero |= text[i] != '0';
        }
    }
    // intStart is 0 without a minus sign, so "0.00" is accepted and "-0.00" is left to the
    // conversion.
    return nonZero || intStart == 0;
}

// One value of a line into a field of the freshly appended record; true
// when something was stored.
bool storeValue(DBFAREA *a, const KVFIELD &f, const uint8_t *value, uint32_t length) {
    // An empty value leaves the blanks that DBFAPPEND put into the field.
    if (length == 0) return false;
    uint8_t *bytes = a->record + f.offset;
    switch (f.type) {
    case 'C':
    case 'D':
    case 'L':
        // A longer value is cut to the field; behind a shorter one the blanks of the append
        // remain.
        memcpy(bytes, value, length < f.width ? length : f.width);
        return true;
    case 'N':
    case 'F': {
        if (canonicalNumber(value, length, f)) {
            // Right-aligns the text: "12.50" in a field of width 8 gets three blanks before it.
            memset(bytes, ' ', f.width - length);
            memcpy(bytes + f.width - length, value, length);
            return true;
        }
        char text[kNumberTextMax + 1];
        uint32_t n = length < kNumberTextMax ? length : kNumberTextMax;
        memcpy(text, value, n);
        text[n] = 0;
        NUMBERTOTEXT(TEXTTONUMBER(text, uint16_t(n)), int16_t(f.width), int16_t(f.decimals),
                     reinterpret_cast<char *>(bytes));
        return true;
    }
    default:
        return true;  // takes the value, stores nothing, marks the record
    }
}

// Appends a blank record, then hands out the line's values in order to the fields that textField
// accepts. M and V fields are passed over without using up a value.
uint16_t importDelimited(_WORKAREA_ *wa, const uint8_t *line, uint32_t length) {
    DBFAREA *a = AREA(wa);
    // An empty line adds no record here, whereas importFixed appends a blank one for it.
    if (length == 0) return 1;
    if (!DBFAPPEND(wa, 0)) return 0;
    int16_t field = 0;
    uint32_t pos = 0;
    bool changed = false;
    for (;;) {
        while (field < a->fieldCount && !textField(a->fields[field].type)) ++field;
        const uint8_t *value = line + pos;
        uint32_t valueLength = 0, next = length;
        if (pos < length && line[pos] == '"') {
            // A quote closes the value only when a comma follows, so single quotes and commas
            // inside the text survive.
            uint32_t close = pos + 1;
            while (close < length && !(line[close] == '"' && close + 1 < length && line[close + 1] == ',')) ++close;
            value = line + pos + 1;
            if (close < length) {
                valueLength = close - pos - 1;
                // Steps over both the closing quote and the comma.
                next = close + 2;
            } else {
                valueLength = length - pos - 1;
                // The last value of a line has no comma behind its quote, so the search ran to the
                // end: for "Ada" in quotes the rest is 4 bytes, and dropping the quote leaves 3.
                if (valueLength && value[valueLength - 1] == '"') --valueLength;
            }
        } else {
            uint32_t comma = pos;
            while (comma < length && line[comma] != ',') ++comma;
            valueLength = comma - pos;
            next = comma < length ? comma + 1 : length;
        }
        // Values beyond the last field are parsed and dropped. The |= runs storeValue for each
        // value; a short-circuiting || would stop storing after the first success.
        if (field < a->fieldCount) changed |= storeValue(a, a->fields[field++], value, valueLength);
        // Export writes a comma after the last value too; `next` then equals `length` and no extra
        // empty value begins.
        if (next >= length) break;
        pos = next;
    }
    // The values are so far only in the buffer. The DBFAPPEND of the next line or the DBFFLUSH
    // ending importText writes them to the table.
    if (changed) DBFGOHOT(wa);
    return 1;
}

uint16_t importFixed(_WORKAREA_ *wa, const uint8_t *line, uint32_t length) {
    DBFAREA *a = AREA(wa);
    if (!DBFAPPEND(wa, 0)) return 0;
    bool memoOrVariant = false;
    for (int16_t i = 0; i < a->fieldCount; ++i)
        if (!textField(a->fields[i].type)) memoOrVariant = true;
    if (!memoOrVariant) {
        // Without M and V fields the line has the layout of the record behind its flag byte, so
        // one copy does it. Excess bytes are cut, and a short line leaves the rest blank.
        uint32_t n = length < uint32_t(a->recordLength - 1) ? length : uint32_t(a->recordLength - 1);
        memcpy(a->record + 1, line, n);
    } else {
        // `pos` walks the line while f.offset walks the record. With fields C 10, M 10 and C 5,
        // the third takes line bytes from 10 on but is stored at record offset 21.
        uint32_t pos = 0;
        for (int16_t i = 0; i < a->fieldCount && pos < length; ++i) {
            const KVFIELD &f = a->fields[i];
            if (!textField(f.type)) continue;
            uint32_t n = length - pos < f.width ? length - pos : f.width;
            memcpy(a->record + f.offset, line + pos, n);
            pos += n;
        }
    }
    if (length) DBFGOHOT(wa);
    return 1;
}

bool lineEnd(uint8_t c) { return c == '\r' || c == '\n' || c == DBF_END_OF_FILE; }

uint16_t importText(_WORKAREA_ *wa, const DBTRANSINFO *info) {
    KVP_OFSTRUCT of{};
    int fd = kvp_open_file(info->textFile, &of, KVP_OF_READ | KVP_OF_SHARE_DENY_NONE);
    if (fd < 0) return RAISE(KVE_FILE_OPEN, info->textFile);
    const int64_t size = kvp_os()->file_size(fd);
    // An empty file and a failed size query end the same way, with an error rather than an import
    // of nothing.
    if (size <= 0) {
        kvp_os()->close(fd);
        return RAISE(KVE_SEEK_ZERO, info->textFile);
    }
    const bool delimited = info->textFormat == KV_TEXT_DELIMITED;
    std::vector<uint8_t> buffer(TRANS_TEXT_BUFFER);
    PROGRESS progress;
    PROGRESSBEGIN(&progress);
    // File position of the first buffer byte. It advances by `usable`, so an unfinished line at
    // the end of a chunk is read again at the start of the next.
    int64_t offset = 0;
    bool skipping = false;  // inside the rest of an over-long line
    bool afterCR = false;   // the last chunk ended with a CR
    bool ended = false, ok = true;
    while (ok && !ended && offset < size) {
        int64_t got = readSome(fd, buffer.data(), TRANS_TEXT_CHUNK, offset);
        if (got < 0) {
            ok = RAISE(KVE_READ, info->textFile) != 0;
            break;
        }
        if (got == 0) break;
        // At the end of the file there is nothing to wait for, so a final line without a line end
        // still counts as a line.
        const bool last = offset + got >= size;
        // Cut back to the last line end so that no line is split.
        int64_t usable = got;
        if (!last) {
            while (usable > 0 && !lineEnd(buffer[size_t(usable - 1)])) --usable;
            if (usable == 0) usable = got;  // a line longer than the buffer
        }
        const uint8_t *p = buffer.data();
        const uint8_t *end = p + usable;
        // A CR LF pair can be split between two chunks. Without this the LF would pass for an
        // empty line, and a fixed-format import would append a blank record.
        if (afterCR && *p == '\n') ++p;
        afterCR = false;
        while (p < end && ok) {
            const uint8_t *start = p;
            while (p < end && !lineEnd(*p)) ++p;
            const bool complete = p < end;
            const uint32_t length = uint32_t(p - start);
            // An end-of-file byte at a line's start ends the text, no line.
            const bool endMark = complete && *p == DBF_END_OF_FILE && length == 0;
            if (!skipping && !endMark) {
                ok = (delimited ? importDelimited(wa, start, length) : importFixed(wa, start, length)) != 0;
            }
            // For a line longer than a chunk, the first part is imported and the rest is dropped
            // up to its line end, however many chunks that takes.
            skipping = !complete && !last;
            if (!complete) break;
            // A line standing directly before the mark has been imported by now; whatever follows
            // the mark is ignored.
            if (*p == DBF_END_OF_FILE) {
                ended = true;
                break;
            }
            // CR LF counts as one line end; a CR or LF alone ends a line too.
            if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
            else if (*p == '\r' && p + 1 == end) afterCR = true;
            ++p;
            PROGRESSREPORT(&progress, uint64_t(offset + (p - buffer.data())), uint64_t(size));
        }
        offset += usable;
    }
    kvp_os()->close(fd);
    PROGRESSEND(&progress);
    // The last imported record may still be waiting in the buffer, also when the import stopped
    // early.
    DBFFLUSH(wa);
    return ok ? 1 : 0;
}

// ---- One record through the field map. ----

// The memo of source field `s` into destination field `d`.
uint16_t copyMemoField(_WORKAREA_ *src, const KVFIELD &s, _WORKAREA_ *dst, const KVFIELD &d) {
    DBFAREA *a = AREA(src);
    DBFAREA *b = AREA(dst);
    const uint8_t *reference = a->record + s.offset;
    MEMOREF ref = MEMOREFDECODE(reference);
    // Nothing to copy is a success: no memo, a destination field that is no memo, or a source memo
    // file that cannot be opened leaves the target as it is.
    if (ref.kind == MEMO_KIND_NONE || ref.block == 0 || d.type != 'M' || !MEMOOPEN(src)) return 1;
    uint8_t *target = b->record + d.offset;
    if (MEMOCLASSIFY(src, reference) == MEMOCLASS_OBJECT) {
        uint32_t length = 0;
        void *data = OBJECTREAD(src, reference, false, &length);
        if (!data) return 1;
        uint8_t header[MEMO_OBJECT_HEADER_SIZE];
        OBJECTHEADER(header, false, length);
        AREASWITCH current(dst);
        // The header is passed separately from the data, but the length covers both.
        uint16_t ok = OBJECTWRITE(dst, target, d.width, header, data, length + MEMO_OBJECT_HEADER_SIZE);
        MEMFREE(data);
        return ok;
    }
    // At least one byte, so that data() is a usable pointer for a zero length as well.
    std::vector<uint8_t> bytes(ref.length ? ref.length : 1);
    uint32_t got = MEMOREAD(src, a->recNo, ref.block, bytes.data(), ref.length);
    if (!got) return 1;
    // Decoding a record leaves its flag byte alone, so 'E' or 'D' still tells how the record was
    // stored although the buffer is in clear text.
    const bool enciphered = a->record[0] == RECORD_PRESENT_ENCIPHERED || a->record[0] == RECORD_DELETED_ENCIPHERED;
    const bool text = ref.kind == MEMO_KIND_TEXT;
    AREASWITCH current(dst);
    if (text && enciphered && src->password_flag && got <= 0xFFFF) {
        // Stored bytes under the source's key mean nothing elsewhere.
        DECIPHER(bytes.data(), bytes.data(), src->password, got);
        if (dst->password_flag) return MEMOWRITE(dst, target, d.width, reinterpret_cast<char *>(bytes.data()), got);
    }
    if (!OBJECTWRITE(dst, target, d.width, nullptr, bytes.data(), got)) return 0;
    if (text) {
        // A text stays a text, also one that begins with '@' (a headerless
        // object beginning so would read as an object).
        MEMOREF stored = MEMOREFDECODE(target);
        stored.kind = MEMO_KIND_TEXT;
        MEMOREFENCODE(target, stored);
    }
    return 1;
}

// Chooses by the source type and expects a freshly appended destination record, because blank or
// short values rely on the blanks already there. Memo and variant copies can fail; the other cases
// return 1.
uint16_t copyMappedField(_WORKAREA_ *src, const KVFIELD &s, _WORKAREA_ *dst, const KVFIELD &d) {
    DBFAREA *a = AREA(src);
    DBFAREA *b = AREA(dst);
    const uint8_t *from = a->record + s.offset;
    uint8_t *to = b->record + d.offset;
    switch (s.type) {
    case 'C':
    case 'D':
    case 'L':
        // Bytes are copied unconverted whatever the destination type, and cut to the narrower of
        // the two fields.
        memcpy(to, from, s.width < d.width ? s.width : d.width);
        DBFGOHOT(dst);
        return 1;
    case 'N':
    case 'F': {
        // A blank number stays blank: it is no zero.
        if (ISBLANK(reinterpret_cast<const char *>(from), s.width)) return 1;
        char text[kNumberTextMax + 1];
        uint16_t n = uint16_t(s.width < kNumberTextMax ? s.width : kNumberTextMax);
        memcpy(text, from, n);
        text[n] = 0;
        // Going through the number fits the value to the destination's width and decimals, so a
        // copy between different numeric layouts stays right-aligned.
        NUMBERTOTEXT(TEXTTONUMBER(text, n), int16_t(d.width), int16_t(d.decimals), reinterpret_cast<char *>(to));
        DBFGOHOT(dst);
        return 1;
    }
    case 'M':
        return copyMemoField(src, s, dst, d);
    case 'V': {
        char text[VARIANT_TEXT_MAX + 2] = {};
        _VALUE_ value{};
        value.type = KV_VT_CHAR;
        value.value.text = text;
        // The 1-based field number comes from the distance to the start of the array, so `s` must
        // refer to an element of a->fields, and `d` below to one of b->fields; a copied KVFIELD
        // would give nonsense.
        uint16_t field = uint16_t(&s - a->fields + 1);
        if (!DBFGETVALUE(src, field, &value)) return 0;
        text[VARIANT_TEXT_MAX] = 0;
        _VALUE_ put{};
        put.type = KV_VT_CHAR;
        put.width = uint16_t(strlen(text));
        put.value.text = text;
        AREASWITCH current(dst);
        return DBFPUTVALUE(dst, uint16_t(&d - b->fields + 1), &put);
    }
    default:
        return 1;
    }
}

}  // namespace

uint16_t DBFTRANSREC(WA *wa, DBTRANSINFO *info) {
    DBFAREA *a = AREA(wa);
    _WORKAREA_ *dst = info->destination;
    if (!dst) return 0;
    // A skip only moves the record number, so the source record may still have to be read.
    if (!RECORDENSURE(wa)) return 0;
    DBFAREA *b = AREA(dst);
    // Whole images need matching structures: DBFPUTREC copies as many bytes as the destination's
    // record length, with no regard to the source's. The flag byte comes along, so a deleted
    // record arrives deleted.
    if (info->flags & KV_TRANS_IMAGES) {
        AREASWITCH current(dst);
        if (!DBFAPPEND(dst, 0)) return 0;
        return DBFPUTREC(dst, a->record) ? 1 : 0;
    }
    {
        AREASWITCH current(dst);
        if (!DBFAPPEND(dst, 0)) return 0;
    }
    // The map holds mapCount pairs of source and destination field numbers, counted from 1: 3, 1,
    // 5, 2 copies field 3 to 1 and field 5 to 2. Without a map the appended record stays blank.
    for (uint16_t i = 0; i < info->mapCount && info->fieldMap; ++i) {
        uint16_t s = info->fieldMap[2 * i], d = info->fieldMap[2 * i + 1];
        // A pair with a number out of range is passed over and does not fail the copy.
        if (s < 1 || s > a->fieldCount || d < 1 || d > b->fieldCount) continue;
        // The record appended above stays in the destination, with the fields copied so far.
        if (!copyMappedField(wa, a->fields[s - 1], dst, b->fields[d - 1])) return 0;
    }
    return 1;
}

uint16_t DBFTRANS(WA *wa, DBTRANSINFO *info) {
    if (!info) return 0;
    if (info->destination && AREA(info->destination)->readOnly) return RAISE(KVE_READ_ONLY);
    if (info->textFile) {
        if (info->textFormat != KV_TEXT_DELIMITED && info->textFormat != KV_TEXT_SDF) return RAISE(KVE_RDE_TYPE);
        // An exact comparison, not a bit test: with any other flags value the text file is read
        // into `wa`.
        return info->flags == KV_TRANS_TOTEXT ? exportText(wa, info) : importText(wa, info);
    }
    if (!info->destination) return 0;
    DBFAREA *a = AREA(wa);
    // Declared ahead of the compilation so that its destructor frees the block on each later
    // return.
    CONDITION condition;
    if (const char *text = conditionText(info)) {
        // The condition is compiled and evaluated with the source as the current area; DBFTRANSREC
        // makes the destination current for its appends.
        AREASWITCH current(wa);
        if (!EXPRCOMPILE(text, &condition.block)) return 0;
    }
    const int32_t total = RECORDCOUNT(a);
    PROGRESS progress;
    PROGRESSBEGIN(&progress);
    uint16_t result = 1;
    DBFGOTOP(wa);
    for (int32_t done = 1; !a->eof && done <= total; ++done) {
        PROGRESSREPORT(&progress, uint64_t(done), uint64_t(total));
        bool wanted = true;
        if (condition.block) {
            AREASWITCH current(wa);
            // The record is loaded first, since after a skip the buffer still holds the previous
            // one and the condition would test that.
            wanted = RECORDENSURE(wa) && condition.holds();
        }
        if (wanted && !DBFTRANSREC(wa, info)) {
            result = 0;
            break;
        }
        if (!DBFSKIPFILTER(wa, 1)) break;
    }
    {
        // The last copied record may be pending in the destination's buffer. It is written after a
        // failed copy too, and a failed write turns the result to 0.
        AREASWITCH current(info->destination);
        if (!DBFFLUSH(info->destination)) result = 0;
    }
    // Unlike the text paths, a failed copy sends no closing 100.
    if (result) PROGRESSEND(&progress);
    return result;
}
