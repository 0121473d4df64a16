// The table part of the checker: header, descriptors, size and every
// record's flag byte and field bytes (check.h).
#include <cstring>

#include "driver/check/check.h"
#include "driver/table/dbf.h"
#include "driver/table/file.h"

namespace {

// Passes fixed text through "%s", so a percent sign in it is never taken as a format.
void problem(CHECKRUN &run, uint16_t code, uint16_t severity, int64_t offset, const char *detail) {
    run.report(KV_CHECK_TABLE, code, severity, offset, "%s", detail);
}

bool needsMemo(const KVFIELD &field) { return field.type == 'M' || (field.type == 'V' && field.width >= 6); }

bool isNameCharacter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

uint32_t le16(const uint8_t *at) { return at[0] | at[1] << 8; }

// Judges one raw descriptor as it stands in the file, apart from the fields the area was opened
// with. It reports at most one name problem and one type or width problem.
void checkDescriptor(CHECKRUN &run, const uint8_t *descriptor, int number, int64_t offset) {
    // One byte longer than the 11 copied, so the name is terminated even when the descriptor holds
    // no zero.
    char name[12] = {};
    std::memcpy(name, descriptor, 11);
    const size_t length = strnlen(name, 11);
    // A length of 11 means no zero within the name's bytes, which counts as invalid.
    bool nameValid = length > 0 && length <= 10;
    for (size_t i = 0; i < length; ++i) nameValid = nameValid && isNameCharacter(uint8_t(name[i]));
    if (!nameValid)
        run.report(KV_CHECK_TABLE, KV_PROBLEM_DESCRIPTOR, KV_CHECK_ERROR, offset,
                   "field %d: name is not 1 to 10 letters, digits or '_'", number);
    const char type = static_cast<char>(descriptor[11]);
    // A character field keeps its width in two bytes, low byte first, so 0x2C 0x01 is 300. Other
    // types use the first byte for the width and the second for decimals.
    const unsigned width = type == 'C' ? le16(descriptor + 16) : descriptor[16];
    const unsigned decimals = type == 'C' ? 0 : descriptor[17];
    const char *wrong = nullptr;
    uint16_t severity = KV_CHECK_ERROR;
    switch (type) {
    case 'C':
        if (width == 0) wrong = "a character field of width 0";
        break;
    case 'N':
    case 'F':
        // Decimals need room for the point and one digit before it: width 5 holds 3 decimals (3 +
        // 2 = 5) but not 4.
        if (width == 0 || width > DBF_MAX_NUMERIC_WIDTH) wrong = "a numeric field wider than 19 or of width 0";
        else if (decimals > 0 && decimals + 2 > width) wrong = "more decimals than the width holds";
        severity = KV_CHECK_WARNING;  // readable all the same
        break;
    case 'D':
        if (width != 8) wrong = "a date field not 8 wide";
        break;
    case 'L':
        if (width != 1) wrong = "a logical field not 1 wide";
        break;
    case 'M':
        if (width != 10) wrong = "a memo field not 10 wide";
        break;
    case 'V':
        if (width != 3 && width != 4 && width < 6) wrong = "a V field of width 1, 2 or 5";
        break;
    default:
        wrong = "a type letter this driver does not know";
        severity = KV_CHECK_WARNING;  // accepted at open as it stands
        break;
    }
    // The type letter comes from the file, so an unprintable one is shown as '?'.
    if (wrong)
        run.report(KV_CHECK_TABLE, KV_PROBLEM_DESCRIPTOR, severity, offset, "field %d (%.10s, %c, %u): %s", number,
                   name, type >= ' ' && type < 127 ? type : '?', width, wrong);
}

int begin(CHECKRUN &run) {
    const DBFAREA *area = run.area;
    const uint8_t version = run.header[0];
    bool memoFields = false;
    for (int i = 0; i < area->fieldCount; ++i) memoFields = memoFields || needsMemo(area->fields[i]);
    const bool plain = version == DBF_VERSION_PLAIN || version == DBF_VERSION_PLAIN_ENCIPHERED;
    const bool memo = version == DBF_VERSION_MEMO || version == DBF_VERSION_MEMO_ENCIPHERED;
    // Memo fields under a plain version byte are an error, while a memo version byte without such
    // fields is only a warning.
    if (!plain && !memo)
        run.report(KV_CHECK_TABLE, KV_PROBLEM_VERSION, KV_CHECK_ERROR, 0, "version byte 0x%02X is not a table's",
                   version);
    else if (plain && memoFields)
        problem(run, KV_PROBLEM_VERSION, KV_CHECK_ERROR, 0,
                "the table has memo fields but its version byte names no memo file");
    else if (memo && !memoFields)
        problem(run, KV_PROBLEM_VERSION, KV_CHECK_WARNING, 0,
                "the version byte names a memo file but no field needs one");

    const uint32_t headerLength = run.headerLength;
    // Three fields give 3 * 32 + 33 = 129. The lower bound is tested first because the unsigned
    // subtraction would wrap below 33.
    const bool lengthValid = headerLength >= 33 && (headerLength - 33) % DBF_DESCRIPTOR_SIZE == 0 &&
                             headerLength <= DBF_MAX_HEADER_LENGTH;
    if (!lengthValid)
        run.report(KV_CHECK_TABLE, KV_PROBLEM_HEADER_LENGTH, KV_CHECK_ERROR, 8,
                   "header length %u is not 32 * fields + 33", headerLength);
    // Looser than the test above on purpose of reading: a length that is merely uneven still has
    // its descriptors checked, and the upper bound limits the buffer.
    if (headerLength >= DBF_HEADER_SIZE && headerLength <= DBF_MAX_HEADER_LENGTH) {
        std::vector<uint8_t> bytes(headerLength);
        if (FILEPEEK(run.table, 0, bytes.data(), static_cast<int32_t>(headerLength)) !=
            static_cast<int32_t>(headerLength)) {
            problem(run, KV_PROBLEM_TABLE_READ, KV_CHECK_ERROR, 0, "the field descriptors could not be read");
        } else {
            // The division drops the terminator and any uneven rest: 129 / 32 - 1 gives 3 fields,
            // and so does 140.
            const int fields = static_cast<int>(headerLength / DBF_DESCRIPTOR_SIZE) - 1;
            for (int i = 0; i < fields; ++i) {
                const int64_t at = DBF_HEADER_SIZE + int64_t(i) * DBF_DESCRIPTOR_SIZE;
                checkDescriptor(run, bytes.data() + at, i + 1, at);
            }
            const uint32_t terminator = DBF_HEADER_SIZE + uint32_t(fields) * DBF_DESCRIPTOR_SIZE;
            // With a length of 128 the terminator would be at offset 128, just past the buffer, so
            // the bound is tested before the byte is read.
            if (terminator >= headerLength || bytes[terminator] != DBF_END_OF_DESCRIPTORS)
                run.report(KV_CHECK_TABLE, KV_PROBLEM_TERMINATOR, KV_CHECK_ERROR, terminator,
                           "no 0x0D behind the %d field descriptors", fields);
        }
    }

    const uint32_t stored = le16(run.header + 10);
    if (stored != run.recordLength)
        run.report(KV_CHECK_TABLE, KV_PROBLEM_RECORD_LENGTH, KV_CHECK_ERROR, 10,
                   "the header says records of %u bytes, the fields make %u", stored, run.recordLength);

    if (run.tableSize < headerLength) {
        run.report(KV_CHECK_TABLE, KV_PROBLEM_FILE_SIZE, KV_CHECK_ERROR, run.tableSize,
                   "the file (%lld bytes) ends inside its header of %u bytes",
                   static_cast<long long>(run.tableSize), headerLength);
    }
    int32_t count = 0;
    // Copied rather than cast, since the header bytes need not be aligned for an int32_t. It is
    // signed, so the tests below also look for negative counts.
    std::memcpy(&count, run.header + 4, sizeof count);
    // Guards the remainder: a file shorter than its header would give a negative one, and a record
    // length of 0 would divide by zero.
    if (run.tableSize >= headerLength && run.recordLength > 0) {
        const int64_t rest = (run.tableSize - headerLength) % run.recordLength;
        uint8_t last = 0;
        // One byte left over is fine if it is the end-of-file mark. With a header of 129 and
        // records of 20, a file of 190 bytes leaves 61 % 20 = 1, and that byte is looked at.
        const bool endMark = rest == 1 && FILEPEEK(run.table, static_cast<int32_t>(run.tableSize - 1), &last, 1) == 1 &&
                             last == DBF_END_OF_FILE;
        // A part record behind every record the header counts is what a
        // crash in the middle of a cached append leaves: opening counts
        // whole records only and the next append writes over it.
        const bool tornAppend = count >= 0 && count <= run.records;
        // The offset reported is where the partial record starts. The same 129-byte header with
        // 196 bytes in the file leaves 7, so the offset is 189.
        if (rest != 0 && !endMark)
            run.report(KV_CHECK_TABLE, KV_PROBLEM_FILE_SIZE, tornAppend ? KV_CHECK_WARNING : KV_CHECK_ERROR,
                       run.tableSize - rest,
                       tornAppend ? "%lld bytes of a record behind the last whole one (an append cut short)"
                                  : "%lld bytes behind the last whole record",
                       static_cast<long long>(rest));
    }
    if (count < 0 || count > run.records)
        run.report(KV_CHECK_TABLE, KV_PROBLEM_RECORD_COUNT, KV_CHECK_WARNING, 4,
                   "the header counts %d records, the file holds %d", count, run.records);
    return 1;
}

bool digits(const uint8_t *at, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (at[i] < '0' || at[i] > '9') return false;
    return true;
}

bool all(const uint8_t *at, size_t count, uint8_t c) {
    for (size_t i = 0; i < count; ++i)
        if (at[i] != c) return false;
    return true;
}

// Number text: spaces, an optional sign, digits with at most one point,
// spaces; or all spaces, or all stars (a value too wide for the field).
bool numberText(const uint8_t *at, size_t width) {
    // A field of width 0 also passes here, as all() is true for no bytes; checkDescriptor()
    // reports that width instead.
    if (all(at, width, ' ') || all(at, width, '*')) return true;
    size_t i = 0;
    while (i < width && at[i] == ' ') ++i;
    if (i < width && (at[i] == '-' || at[i] == '+')) ++i;
    size_t numerals = 0;
    bool point = false;
    // Stops at the first space, so "1 2" leaves the 2 unread and fails the final test.
    for (; i < width && at[i] != ' '; ++i) {
        if (at[i] >= '0' && at[i] <= '9') ++numerals;
        else if (at[i] == '.' && !point) point = true;
        else return false;
    }
    while (i < width && at[i] == ' ') ++i;
    // At least one digit is required, which turns away a lone sign or point; "5." and ".5" both
    // pass.
    return i == width && numerals > 0;
}

// Takes eight digits as year, month and day, or eight spaces for an empty date. It reads 8 bytes,
// so the caller must make sure the field is that wide.
bool dateText(const uint8_t *at) {
    if (all(at, 8, ' ')) return true;
    if (!digits(at, 8)) return false;
    auto number = [&](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i) value = value * 10 + (at[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it indexes the table of days.
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Only February gains a day: 20230229 fails with 29 against 28, while 20000229 passes because
    // 2000 divides by 400.
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A V field: binary dates and integers take any bytes; a wider one ends in
// a tag that is a text length (at most 64,000) or a kind 64001..64004, or
// in six spaces.
bool variantTag(const uint8_t *at, uint16_t width) {
    // Fields below 6 bytes have no trailer, and reading one would start before the field.
    if (width < 6) return true;
    const uint8_t *trailer = at + width - 6;
    if (all(trailer, 6, ' ')) return true;
    // The tag is the last two bytes of the trailer; the four before it are not judged here.
    const uint32_t tag = le16(trailer + 4);
    return tag <= 64004;
}

// Judges one record from its raw bytes. A bad flag byte is reported but the fields are still
// checked, and each bad field gets its own report.
void record(CHECKRUN &run, int32_t recNo, int64_t offset, const uint8_t *bytes) {
    const uint8_t flag = bytes[0];
    if (flag != ' ' && flag != '*' && flag != 'E' && flag != 'D')
        run.report(KV_CHECK_TABLE, KV_PROBLEM_FLAG, KV_CHECK_ERROR, offset, "record %d: flag byte 0x%02X", recNo,
                   flag);
    // Enciphered records hold cipher text: their fields cannot be judged.
    if (flag == 'E' || flag == 'D') return;
    const DBFAREA *area = run.area;
    for (int i = 0; i < area->fieldCount; ++i) {
        const KVFIELD &field = area->fields[i];
        const uint8_t *at = bytes + field.offset;
        bool valid = true;
        switch (field.type) {
        case 'N':
        case 'F':
            valid = numberText(at, field.width);
            break;
        case 'D':
            // A date field of another width is left to checkDescriptor(), since dateText() reads
            // exactly 8 bytes.
            valid = field.width != 8 || dateText(at);
            break;
        case 'L':
            // The count of 10 covers the letters, '?' and the space but not the string's closing
            // zero, so a zero byte is invalid. With width 0, at[0] would not belong to the field.
            valid = field.width == 0 || std::memchr("TtYyFfNn? ", at[0], 10) != nullptr;
            break;
        case 'V':
            valid = variantTag(at, field.width);
            break;
        // Character fields take any bytes, and memo references are judged by the memo part.
        default:
            break;
        }
        if (!valid)
            run.report(KV_CHECK_TABLE, KV_PROBLEM_FIELD_VALUE, KV_CHECK_ERROR, offset + field.offset,
                       "record %d: field %s holds no %c value", recNo, field.name, field.type);
    }
}

}  // namespace

// No end step is given, because this part keeps no state between calls and holds no lock.
const CHECKPART CHECKTABLEPART = {KV_CHECK_TABLE, begin, record, nullptr};
