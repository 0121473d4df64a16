// Date and number conversions (see datenum.h for the contract).
//
// Day numbers count days of the proleptic Gregorian calendar from the Julian
// epoch: day of year + days before the year + 1,721,425. Every text this
// module writes into a caller's buffer has exactly the stated width and no
// terminator, so it can be written straight into a record field.
#include "driver/table/datenum.h"

#include <locale.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"

const char MONTHNAMES[13][10] = {
    "         ", "January  ", "February ", "March    ", "April    ",
    "May      ", "June     ", "July     ", "August   ", "September",
    "October  ", "November ", "December ",
};

namespace {

const int16_t DAYSBEFOREMONTH[13] = {0,   31,  59,  90,  120, 151, 181,
                                     212, 243, 273, 304, 334, 365};
const double JULIAN_BASE = 1721425.0;
const double EMPTY_DATE_NTX = 1e100;
const char DATE_LETTERS[] = "CCYYMMDD";

bool isLeapYear(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t daysInYear(int32_t year) { return isLeapYear(year) ? 366 : 365; }

// Days of all years before `year` (year 1 has none before it).
double daysBeforeYear(int32_t year) {
    int64_t y = year - 1;
    return double(y * 365 + y / 4 - y / 100 + y / 400);
}

// The leading integer of a text of at most `length` bytes (spaces and a
// sign allowed, stops at the first non-digit), clamped to 32 bits.
int64_t leadingInteger(const char *bytes, uint16_t length) {
    uint16_t i = 0;
    while (i < length && bytes[i] == ' ') ++i;
    bool negative = false;
    if (i < length && (bytes[i] == '-' || bytes[i] == '+')) negative = bytes[i++] == '-';
    int64_t value = 0;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        if (value < 10000000000LL) value = value * 10 + (bytes[i] - '0');
    }
    return negative ? -value : value;
}

int64_t clamp(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : value > high ? high : value;
}

// The empty day number: 1e100 for an area bound to an NTX driver type.
double emptyDayNumber() {
    if (!engine || !engine->TASKPTR) return 0;
    KVTASK *task = engine->TASKPTR();
    if (!task || !task->area_table || task->current_area < 1 ||
        task->current_area > KV_MAX_WORKAREA)
        return 0;
    uint16_t type = task->area_table[task->current_area].rde_type;
    return type == KV_RDE_NTX || type == KV_RDE_REMOTE_NTX ? EMPTY_DATE_NTX : 0;
}

int16_t taskEpoch() {
    KVTASK *task = engine && engine->TASKPTR ? engine->TASKPTR() : nullptr;
    return task && task->epoch ? task->epoch : 1900;
}

void writeDigits(char *out, int32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isDateLetter(char c) {
    return c == 'C' || c == 'Y' || c == 'M' || c == 'D' || c == '9';
}
bool isAlnum(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the run of 'M's starting at the first 'M' of the picture.
size_t monthRun(const char *picture, size_t *start) {
    const char *first = strchr(picture, 'M');
    if (!first) return 0;
    *start = size_t(first - picture);
    size_t run = 0;
    while (first[run] == 'M') ++run;
    return run;
}

// The picture with a display text's digit groups copied right-aligned into
// its letter groups, used when the text is not as long as the picture.
void alignToPicture(const char *text, const char *picture, char *out) {
    size_t length = strlen(picture);
    for (size_t i = 0; i < length; ++i) out[i] = isDateLetter(picture[i]) ? ' ' : picture[i];
    out[length] = 0;
    size_t textPos = 0, textLength = strlen(text);
    size_t picPos = 0;
    for (int group = 0; group < 3 && picPos < length; ++group) {
        while (picPos < length && !isDateLetter(picture[picPos])) ++picPos;
        size_t groupStart = picPos;
        while (picPos < length && isDateLetter(picture[picPos])) ++picPos;
        size_t groupEnd = picPos;
        while (textPos < textLength && !isAlnum(text[textPos])) ++textPos;
        size_t digitsStart = textPos;
        while (textPos < textLength && isAlnum(text[textPos])) ++textPos;
        // Right-aligned: the last characters of the text group fill the
        // last positions of the picture group.
        size_t from = textPos, to = groupEnd;
        while (from > digitsStart && to > groupStart) out[--to] = text[--from];
    }
}

// The characters under the first two positions of `letter` in the picture.
void collectPair(const char *work, const char *picture, char letter, char *pair) {
    std::memset(pair, ' ', 2);
    int found = 0;
    for (size_t i = 0; picture[i] && found < 2; ++i) {
        if (picture[i] != letter) continue;
        pair[found++] = isDigit(work[i]) ? work[i] : ' ';
    }
}

void normalisePair(char *pair) {
    if (!isDigit(pair[0]) && !isDigit(pair[1])) return;
    if (isDigit(pair[0]) && pair[1] == ' ') {
        pair[1] = pair[0];
        pair[0] = '0';
    }
    if (pair[0] == ' ') pair[0] = '0';
}

// The month number of a month-name abbreviation (1-3 letters), or 0.
int monthFromName(const char *text, size_t available) {
    char name[4] = {0, 0, 0, 0};
    size_t n = 0;
    while (n < 3 && n < available && ((text[n] >= 'A' && text[n] <= 'Z') ||
                                      (text[n] >= 'a' && text[n] <= 'z'))) {
        char c = text[n];
        if (n == 0 && c >= 'a') c = char(c - 'a' + 'A');
        if (n > 0 && c <= 'Z') c = char(c - 'A' + 'a');
        name[n++] = c;
    }
    if (n == 0) return 0;
    for (int month = 1; month <= 12; ++month)
        if (strncmp(MONTHNAMES[month], name, n) == 0) return month;
    return 0;
}

void showInvalidDate() {
    if (engine) SHOW(KVE_DATE);
}

void fillStars(char *out, int width) { memset(out, '*', size_t(width)); }

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr double kTwoTo52 = 4503599627370496.0;

// Formats |x| (already rounded) into `sign` + digits + fraction; returns the
// text length. The text always fits: |x| < 1e128. `units`, when not
// negative, is the whole number N with |x| the double nearest N / 10^d and
// N below 2^52: that double prints as N's digits, so they are written here
// without the C library's locale-aware formatter.
int formatFixed(double magnitude, int64_t units, bool negative, int decimals, char *text, size_t size) {
    if (units < 0) return snprintf(text, size, "%s%.*f", negative ? "-" : "", decimals, magnitude);
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units > 0);
    while (count < decimals + 1) digits[count++] = '0';
    int length = 0;
    if (negative) text[length++] = '-';
    for (int i = count - 1; i >= 0; --i) {
        text[length++] = digits[i];
        if (i == decimals && decimals > 0) text[length++] = '.';
    }
    text[length] = 0;
    return length;
}

// The value of checked decimal text ([sign]digits[.digits][e...]). Up to 15
// significant digits and 22 decimals without an exponent, the whole number
// of its digits and the power of ten are exact doubles and their quotient is
// the correctly rounded value, the one strtod gives; other texts go to
// strtod in the C locale, so that the process's locale never moves the point.
double decimalToDouble(const char *text) {
    const char *p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    uint64_t units = 0;
    int significant = 0, decimals = 0;
    bool afterPoint = false;
    for (;; ++p) {
        if (*p == '.' && !afterPoint) {
            afterPoint = true;
            continue;
        }
        if (*p < '0' || *p > '9') break;
        if (afterPoint) ++decimals;
        if (units == 0 && *p == '0') continue;
        units = units * 10 + uint64_t(*p - '0');
        ++significant;
    }
    if (*p == 0 && significant <= 15 && decimals <= 22) {
        const double magnitude = double(units) / kExactPowers[decimals];
        return negative ? -magnitude : magnitude;
    }
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return cLocale ? strtod_l(text, nullptr, cLocale) : strtod(text, nullptr);
}

// `units` receives the rounded whole number of the last decimal's units,
// or -1 from 2^52 on.
double roundToDecimals(double magnitude, int decimals, int64_t *units) {
    double scale = kExactPowers[decimals];
    double scaled = magnitude * scale;
    *units = -1;
    // From 2^52 on every double is a whole number at this scale: nothing to
    // round, and the nudge below would change digits that are exact.
    if (scaled >= kTwoTo52) return magnitude;
    // The small nudge keeps decimal halves (1.005) from rounding down
    // because their binary value lies just below the half. It is applied to
    // the fraction alone and stays below a quarter, so that adding it never
    // turns a whole number of a large magnitude into the next one.
    double whole = floor(scaled);
    double nudge = scaled * 1e-15 < 0.25 ? scaled * 1e-15 : 0.25;
    const double rounded = scaled - whole + nudge >= 0.5 ? whole + 1 : whole;
    *units = static_cast<int64_t>(rounded);
    return rounded / scale;
}

}  // namespace

int16_t DAYOFYEAR(int16_t year, int16_t month, int16_t day) {
    if (month < 1 || month > 12 || day < 1) return -1;
    int16_t leapDay = (month > 2 && isLeapYear(year)) ? 1 : 0;
    int16_t length = int16_t(DAYSBEFOREMONTH[month] - DAYSBEFOREMONTH[month - 1]);
    if (month == 2 && isLeapYear(year)) ++length;
    if (day > length) return -1;
    return int16_t(DAYSBEFOREMONTH[month - 1] + day + leapDay);
}

int16_t MONTHDAY(int16_t year, int16_t dayOfYear, int16_t *month, int16_t *day) {
    if (dayOfYear < 1 || dayOfYear > daysInYear(year)) return 0;
    bool leap = isLeapYear(year);
    for (int16_t m = 12; m >= 1; --m) {
        int16_t before = int16_t(DAYSBEFOREMONTH[m - 1] + (leap && m > 2 ? 1 : 0));
        if (dayOfYear > before) {
            *month = m;
            *day = int16_t(dayOfYear - before);
            return 1;
        }
    }
    return 0;
}

int16_t DATETOJULIAN(const char *text, double *dayNumber) {
    int64_t year = leadingInteger(text, 4);
    if (year < 1000) {
        *dayNumber = emptyDayNumber();
        return -2;
    }
    int64_t month = leadingInteger(text + 4, 2);
    int64_t day = leadingInteger(text + 6, 2);
    int16_t dayOfYear = DAYOFYEAR(int16_t(year), int16_t(month), int16_t(day));
    if (dayOfYear < 0) {
        *dayNumber = 0;
        return -1;
    }
    *dayNumber = dayOfYear + daysBeforeYear(int32_t(year)) + JULIAN_BASE;
    return 0;
}

void JULIANTODATE(double dayNumber, char *text) {
    memset(text, ' ', 8);
    if (dayNumber == 0 || dayNumber == EMPTY_DATE_NTX) return;
    double c = floor(dayNumber) - JULIAN_BASE;
    if (!(c >= 1 && c <= 3652059)) {  // outside years 1 to 9999
        showInvalidDate();
        return;
    }
    int32_t year = int32_t(c * 0.002737907006988508) + 1;
    double rest = c - daysBeforeYear(year);
    if (rest <= 0) {
        --year;
        rest = c - daysBeforeYear(year);
    }
    if (rest > daysInYear(year)) {
        rest -= daysInYear(year);
        ++year;
    }
    int16_t month = 0, day = 0;
    if (!MONTHDAY(int16_t(year), int16_t(rest), &month, &day)) {
        showInvalidDate();
        return;
    }
    writeDigits(text, year, 4);
    writeDigits(text + 4, month, 2);
    writeDigits(text + 6, day, 2);
}

const char *DATETODISPLAY(const char *date, const char *picture) {
    static char display[512];
    size_t length = strnlen(picture, sizeof display - 1);
    memcpy(display, picture, length);
    display[length] = 0;
    for (size_t i = 0; i < 8; i += 2) {
        char letter = DATE_LETTERS[i];
        char *at = strchr(display, letter);
        // Already-placed digits are no longer letters, so each group finds
        // its own run; the second digit goes on only while the run lasts.
        if (!at) continue;
        at[0] = date[i];
        if (at[1] == letter) at[1] = date[i + 1];
    }
    size_t start = 0;
    size_t run = monthRun(picture, &start);
    if (run > 2) {
        int month = int(leadingInteger(date + 4, 2));
        if (month > 12) month = 12;
        if (month < 0) month = 1;
        for (size_t i = 0; i < run; ++i)
            display[start + i] = i < 9 ? MONTHNAMES[month][i] : ' ';
    }
    return display;
}

void DISPLAYTODATE(const char *text, const char *picture, char *date) {
    char work[512];
    size_t pictureLength = strnlen(picture, sizeof work - 1);
    char pictureCopy[512];
    memcpy(pictureCopy, picture, pictureLength);
    pictureCopy[pictureLength] = 0;
    size_t textLength = strlen(text);
    if (textLength == pictureLength) {
        memcpy(work, text, pictureLength);
        work[pictureLength] = 0;
    } else {
        alignToPicture(text, pictureCopy, work);
    }

    char collected[8];
    for (size_t i = 0; i < 8; i += 2) collectPair(work, pictureCopy, DATE_LETTERS[i], collected + i);
    for (size_t i = 2; i < 8; i += 2) normalisePair(collected + i);

    bool blank = ISBLANK(collected, 8);
    const char *firstCentury = strchr(pictureCopy, 'C');
    if (!blank && (!firstCentury || collected[0] == ' ')) {
        int16_t epoch = taskEpoch();
        int twoDigitYear = (collected[2] == ' ' ? 0 : collected[2] - '0') * 10 +
                           (collected[3] == ' ' ? 0 : collected[3] - '0');
        int century = epoch / 100 + (twoDigitYear < epoch % 100 ? 1 : 0);
        writeDigits(collected, century % 100, 2);
    }

    size_t start = 0;
    if (monthRun(pictureCopy, &start) > 2 && start < strlen(work)) {
        int month = monthFromName(work + start, strlen(work) - start);
        if (month) writeDigits(collected + 4, month, 2);
    }

    for (char &c : collected)
        if (c == ' ') c = '0';
    double dayNumber = 0;
    if (DATETOJULIAN(collected, &dayNumber) != 0) {
        memset(date, ' ', 8);
        return;
    }
    memcpy(date, collected, 8);
}

void NUMBERTOTEXT(double value, int16_t width, int16_t decimals, char *out) {
    int w = width < 0 ? -width : width;
    if (w > 128) w = 128;
    if (w == 0) return;
    int d = decimals < 0 ? 0 : decimals;
    if (d > 15) d = 15;
    if (d > w - 1) d = w - 1;
    if (!std::isfinite(value) || fabs(value) >= 1e128) {
        fillStars(out, w);
        return;
    }
    bool negative = value < 0;
    char text[160];
    for (;;) {
        int64_t units;
        double magnitude = roundToDecimals(fabs(value), d, &units);
        bool shownNegative = negative && magnitude != 0;
        int length = formatFixed(magnitude, units, shownNegative, d, text, sizeof text);
        int integerWidth = d > 0 ? w - d - 1 : w;
        int pointAt = d > 0 ? length - d - 1 : length;
        // "-0.5" in an integer part of one character becomes "-.5".
        if (pointAt > integerWidth && shownNegative && magnitude < 1 && integerWidth >= 1) {
            memmove(text + 1, text + 2, size_t(length - 1));
            --length;
            --pointAt;
        }
        if (pointAt <= integerWidth) {
            int pad = integerWidth - pointAt;
            memset(out, ' ', size_t(pad));
            memcpy(out + pad, text, size_t(length));
            return;
        }
        int zeros = 0;
        while (zeros < d && text[length - 1 - zeros] == '0') ++zeros;
        if (zeros == 0) {
            fillStars(out, w);
            return;
        }
        d -= zeros;
    }
}

void INTTOTEXT(int32_t value, char *out, int16_t width) {
    bool keepZeros = width < 0;
    int w = keepZeros ? -int(width) : width;
    if (w == 0) return;
    bool negative = value < 0;
    int64_t magnitude = negative ? -int64_t(value) : value;
    char digits[24];
    int count = snprintf(digits, sizeof digits, "%lld", (long long)magnitude);
    int needed = count + (negative ? 1 : 0);
    if (needed > w) {
        fillStars(out, w);
        return;
    }
    memset(out, keepZeros ? '0' : ' ', size_t(w));
    memcpy(out + w - count, digits, size_t(count));
    if (negative) out[keepZeros ? 0 : w - count - 1] = '-';
}

int16_t TEXTTOINT(const char *bytes, uint16_t length) {
    if (length > 127) length = 127;
    return int16_t(clamp(leadingInteger(bytes, length), INT16_MIN, INT16_MAX));
}

int32_t TEXTTOLONG(const char *bytes, uint16_t length) {
    if (length > 127) length = 127;
    return int32_t(clamp(leadingInteger(bytes, length), INT32_MIN, INT32_MAX));
}

// The common field text in one pass over the bytes: [spaces][sign]digits
// [point digits] and then the end, a blank or another character that is not
// an exponent, with at most 15 significant digits and 22 decimals. False for
// any other text, which the full reading below takes.
bool plainDecimal(const char *bytes, uint16_t length, double *out) {
    const char *p = bytes, *end = bytes + length;
    // A right-aligned field opens with blanks: up to eight are passed at once.
    constexpr uint64_t kBlanks = 0x2020202020202020ull;
    for (uint64_t word; end - p >= 8;) {
        std::memcpy(&word, p, 8);
        const uint64_t other = (word ^ kBlanks);
        if (other == 0) {
            p += 8;
            continue;
        }
        if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(other) >> 3;
        break;
    }
    while (p < end && *p == ' ') ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    while (p < end && *p == '0') ++p;  // leading zeros are not significant
    const char *digitsStart = p;
    uint64_t units = 0;
    while (p < end && unsigned(*p - '0') < 10) units = units * 10 + unsigned(*p++ - '0');
    int significant = int(p - digitsStart), decimals = 0;
    bool anyDigit = significant > 0 || (digitsStart > bytes && digitsStart[-1] == '0');
    if (p < end && *p == decimalSeparator) {
        const char *fraction = ++p;
        while (p < end && unsigned(*p - '0') < 10) units = units * 10 + unsigned(*p++ - '0');
        decimals = int(p - fraction);
        if (units != 0 || significant > 0) significant += decimals;
        anyDigit = anyDigit || decimals > 0;
    }
    if (p < end && (*p == 'e' || *p == 'E' || *p == 0 || *p == '.')) return false;
    if (significant > 15 || decimals > 22) return false;
    if (!anyDigit) {
        *out = 0.0;
        return true;
    }
    const double magnitude = double(units) / kExactPowers[decimals];
    *out = negative ? -magnitude : magnitude;
    return true;
}

double TEXTTONUMBER(const char *bytes, uint16_t length) {
    if (length > 49) length = 49;
    double quick;
    if (plainDecimal(bytes, length, &quick)) return quick;
    char text[50];
    memcpy(text, bytes, length);
    text[length] = 0;
    if (decimalSeparator != '.') {
        char *separator = strchr(text, decimalSeparator);
        if (separator) *separator = '.';
    }
    // Only plain decimal notation is read: [spaces][sign]digits[.digits]
    // [e[sign]digits]; what follows is ignored.
    size_t i = 0;
    while (text[i] == ' ') ++i;
    size_t start = i;
    if (text[i] == '-' || text[i] == '+') ++i;
    size_t digits = 0;
    while (isDigit(text[i])) ++i, ++digits;
    if (text[i] == '.') {
        ++i;
        while (isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (text[i] == 'e' || text[i] == 'E') {
        size_t e = i + 1;
        if (text[e] == '-' || text[e] == '+') ++e;
        if (isDigit(text[e])) {
            while (isDigit(text[e])) ++e;
            i = e;
        }
    }
    text[i] = 0;
    return decimalToDouble(text + start);
}

bool ISBLANK(const char *text, uint16_t length) {
    for (uint16_t i = 0; i < length; ++i)
        if (text[i] != ' ') return false;
    return true;
}

void PACKDATE(int16_t year, int16_t month, int16_t day, uint8_t *packed) {
    uint32_t value = uint32_t(year) * 512u + uint32_t(month) * 32u + uint32_t(day);
    packed[0] = uint8_t(value >> 16);
    packed[1] = uint8_t(value >> 8);
    packed[2] = uint8_t(value);
}

void UNPACKDATE(const uint8_t *packed, int16_t *year, int16_t *month, int16_t *day) {
    uint32_t value = (uint32_t(packed[0]) << 16) | (uint32_t(packed[1]) << 8) | packed[2];
    *year = int16_t(value / 512);
    *month = int16_t((value / 32) % 16);
    *day = int16_t(value % 32);
}
