// The date and number helpers, called directly: number text with rounding,
// '*' fill and dropped decimals; day numbers across leap years and the
// whole calendar; display dates in the task's pictures, with month names
// and the epoch for two-digit years; text to number with the profile's
// decimal separator.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "driver/driver.h"
#include "driver/table/datenum.h"
#include "include/orq3016.h"
#include "support/testenv.h"

namespace {

std::string numberText(double value, int16_t width, int16_t decimals) {
    char out[160];
    NUMBERTOTEXT(value, width, decimals, out);
    return std::string(out, size_t(std::abs(width) > 128 ? 128 : std::abs(width)));
}

std::string intText(int32_t value, int16_t width) {
    char out[40];
    INTTOTEXT(value, out, width);
    return std::string(out, size_t(std::abs(width)));
}

struct NumberCase {
    double value;
    int16_t width, decimals;
    const char *text;
};

TEST(NumberText, FormatsFixedWidthText) {
    const NumberCase cases[] = {
        {1.5, 5, 2, " 1.50"},
        {1234, 5, 2, " 1234"},          // decimals dropped so the integer part fits
        {123.45, 5, 2, "*****"},        // no zero decimals to drop
        {12345.6, 7, 2, "12345.6"},     // one zero decimal dropped
        {0.5, 5, 2, " 0.50"},
        {-0.5, 5, 2, "-0.50"},
        {-0.5, 4, 2, "-.50"},           // the sign takes the place of the zero
        {-12, 3, 0, "-12"},
        {-123, 3, 0, "***"},
        {0, 5, 0, "    0"},
        {-0.001, 6, 2, "  0.00"},       // rounds to zero: no sign
        {1.005, 6, 2, "  1.01"},        // the decimal half rounds up
        {2.675, 6, 2, "  2.68"},
        {-2.5, 4, 0, "  -3"},           // halves round away from zero
        {99.999, 6, 2, "100.00"},
        {7, -4, 0, "   7"},             // a negative width counts as its size
        {3.14159, 8, 20, " 3.14159"},   // decimals at most width - 1, zeros dropped
        {1e20, 10, 0, "**********"},
        {1e20, 22, 0, " 100000000000000000000"},  // beyond 2^52: exact, not nudged
        {123456789012.345, 17, 3, " 123456789012.345"},
        {4503599627370000, 17, 0, " 4503599627370000"},  // the nudge never adds a unit
        {450359962737000.5, 17, 0, "  450359962737001"},
        {NAN, 4, 1, "****"},
    };
    for (const NumberCase &c : cases)
        EXPECT_EQ(numberText(c.value, c.width, c.decimals), c.text)
            << c.value << " width " << c.width << " decimals " << c.decimals;
}

TEST(NumberText, WritesExactlyTheWidth) {
    char out[8];
    memset(out, '#', sizeof out);
    NUMBERTOTEXT(42, 4, 0, out);
    EXPECT_EQ(std::string(out, 8), "  42####");
    memset(out, '#', sizeof out);
    INTTOTEXT(42, out, 3);
    EXPECT_EQ(std::string(out, 8), " 42#####");
}

TEST(NumberText, IntegersKeepOrBlankLeadingZeros) {
    EXPECT_EQ(intText(42, 5), "   42");
    EXPECT_EQ(intText(-42, 5), "  -42");
    EXPECT_EQ(intText(42, -5), "00042");
    EXPECT_EQ(intText(-42, -5), "-0042");
    EXPECT_EQ(intText(0, 3), "  0");
    EXPECT_EQ(intText(123456, 5), "*****");
    EXPECT_EQ(intText(-1234, 4), "****");  // no room for the sign
}

TEST(TextToNumber, ReadsFieldBytes) {
    EXPECT_EQ(TEXTTONUMBER("  -12.50", 8), -12.5);
    EXPECT_EQ(TEXTTONUMBER("   ", 3), 0.0);
    EXPECT_EQ(TEXTTONUMBER("12.5xyz", 7), 12.5);
    EXPECT_EQ(TEXTTONUMBER("0x10", 4), 0.0);  // decimal notation only
    EXPECT_EQ(TEXTTONUMBER("1e3", 3), 1000.0);
    EXPECT_EQ(TEXTTONUMBER("1234", 2), 12.0);  // only `length` bytes count
    EXPECT_EQ(TEXTTOINT("  -5.00", 7), -5);
    EXPECT_EQ(TEXTTOINT("99999", 5), 32767);   // clamped, not wrapped
    EXPECT_EQ(TEXTTOLONG(" 123456789", 10), 123456789);
}

// The conversions answer exactly as the C library in the C locale does,
// for field texts of every shape: many digits, many decimals, exponents,
// leading zeros, signs; and numbers formatted to every width and decimals.
TEST(TextToNumber, AgreesWithTheCLibraryDigitForDigit) {
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + int(rng() % 19), point = int(rng() % (digits + 1));
        std::string text = rng() % 4 == 0 ? "-" : (rng() % 8 == 0 ? "+" : "");
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0) text += '.';
            text += char('0' + rng() % 10);
        }
        if (rng() % 16 == 0) text += "e" + std::to_string(int(rng() % 40) - 20);
        if (rng() % 2 == 0) text.insert(0, size_t(rng() % 20), ' ');  // right-aligned as stored
        const double expected = std::strtod(text.c_str(), nullptr);
        const double got = TEXTTONUMBER(text.c_str(), uint16_t(text.size()));
        ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << text;
    }
    for (int i = 0; i < 200000; ++i) {
        const int16_t decimals = int16_t(rng() % 6), width = int16_t(decimals + 2 + rng() % 16);
        const double value = double(int64_t(rng() % 2000000000001) - 1000000000000) / std::pow(10.0, rng() % 9);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%*.*f", width, decimals, value);
        const std::string got = numberText(value, width, decimals);
        // Decimal halves round up here (1.005 gives 1.01), not to the binary
        // value's nearest as printf does, and that nudge grows with the
        // magnitude: halves and values beyond 10^12 units are left out.
        const double scaled = std::fabs(value) * std::pow(10.0, decimals);
        const bool nearHalf = std::fabs(scaled - std::floor(scaled) - 0.5) < 1e-3 || scaled > 1e12;
        if (std::strlen(expected) == size_t(width) && !std::strstr(expected, "-0.") && value != 0 && !nearHalf) {
            ASSERT_EQ(got, expected) << value;
        }
        ASSERT_EQ(got.size(), size_t(width));
    }
}

TEST(TextToNumber, HonoursTheProfileDecimalSeparator) {
    char saved = decimalSeparator;
    decimalSeparator = ',';
    EXPECT_EQ(TEXTTONUMBER(" 3,25", 5), 3.25);
    decimalSeparator = saved;
    EXPECT_EQ(TEXTTONUMBER(" 3,25", 5), 3.0);
}

double dayNumber(const char *date) {
    double day = -1;
    EXPECT_EQ(DATETOJULIAN(date, &day), 0) << date;
    return day;
}

TEST(DayNumbers, FollowTheGregorianCalendar) {
    EXPECT_EQ(dayNumber("20000101"), 2451545);
    EXPECT_EQ(dayNumber("19700101"), 2440588);
    EXPECT_EQ(dayNumber("10000101") + 365, dayNumber("10010101"));  // 1000 is no leap year
    EXPECT_EQ(dayNumber("20000301") - dayNumber("20000228"), 2);     // 2000 is
    EXPECT_EQ(dayNumber("19000301") - dayNumber("19000228"), 1);     // 1900 is not
    EXPECT_EQ(dayNumber("20240301") - dayNumber("20240228"), 2);

    double day = 7;
    EXPECT_EQ(DATETOJULIAN("19000229", &day), -1);
    EXPECT_EQ(DATETOJULIAN("20231301", &day), -1);
    EXPECT_EQ(DATETOJULIAN("20230100", &day), -1);
    EXPECT_EQ(DATETOJULIAN("        ", &day), -2);
    EXPECT_EQ(day, 0);
    EXPECT_EQ(DATETOJULIAN("09991231", &day), -2);  // years below 1000 are empty
}

TEST(DayNumbers, RoundTripEveryDayOfFourCenturies) {
    double first = dayNumber("18000101"), last = dayNumber("22000101");
    for (double day = first; day < last; ++day) {
        char text[9] = {};
        JULIANTODATE(day, text);
        double back = 0;
        ASSERT_EQ(DATETOJULIAN(text, &back), 0) << text;
        ASSERT_EQ(back, day) << text;
    }
    char text[9] = {};
    JULIANTODATE(dayNumber("99991231"), text);
    EXPECT_STREQ(text, "99991231");
    JULIANTODATE(0, text);
    EXPECT_STREQ(text, "        ");
}

TEST(DayNumbers, DayOfYearAndBack) {
    EXPECT_EQ(DAYOFYEAR(2000, 12, 31), 366);
    EXPECT_EQ(DAYOFYEAR(1999, 12, 31), 365);
    EXPECT_EQ(DAYOFYEAR(1999, 2, 29), -1);
    int16_t month = 0, day = 0;
    EXPECT_EQ(MONTHDAY(2000, 60, &month, &day), 1);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(day, 29);
    EXPECT_EQ(MONTHDAY(1999, 366, &month, &day), 0);

    uint8_t packed[3];
    PACKDATE(2024, 2, 29, packed);
    int16_t y, m, d;
    UNPACKDATE(packed, &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    EXPECT_EQ(packed[0], (2024 * 512 + 2 * 32 + 29) >> 16);
}

struct DisplayCase {
    const char *date, *picture, *display;
};

TEST(DisplayDates, FillThePicture) {
    const DisplayCase cases[] = {
        {"19951231", "MM/DD/YY", "12/31/95"},
        {"19951231", "MM/DD/CCYY", "12/31/1995"},
        {"20240229", "DD.MM.CCYY", "29.02.2024"},
        {"20240229", "CCYY-MM-DD", "2024-02-29"},
        {"20240209", "DD MMM CCYY", "09 Feb 2024"},
        {"20240909", "DD MMMMMMMMMMM", "09 September  "},
        {"20240009", "DD MMM", "09    "},  // month 0: the blank name
    };
    for (const DisplayCase &c : cases) EXPECT_STREQ(DATETODISPLAY(c.date, c.picture), c.display);
}

std::string entered(const char *text, const char *picture) {
    char date[9] = {};
    DISPLAYTODATE(text, picture, date);
    return date;
}

TEST(DisplayDates, AreReadBackInThePicture) {
    EXPECT_EQ(entered("12/31/95", "MM/DD/YY"), "19951231");
    EXPECT_EQ(entered("12/31/1995", "MM/DD/CCYY"), "19951231");
    EXPECT_EQ(entered("1/2/1995", "MM/DD/CCYY"), "19950102");  // groups aligned
    EXPECT_EQ(entered("29/02/2000", "DD/MM/CCYY"), "20000229");
    EXPECT_EQ(entered("29/02/1900", "DD/MM/CCYY"), "        ");  // 1900: no leap year
    EXPECT_EQ(entered("31/04/2000", "DD/MM/CCYY"), "        ");
    EXPECT_EQ(entered("  /  /  ", "MM/DD/YY"), "        ");
    EXPECT_EQ(entered("", "MM/DD/YY"), "        ");
    EXPECT_EQ(entered("09 feb 1999", "DD MMM CCYY"), "19990209");
}

// The epoch is the task's: the engine services give the helpers the task.
class EpochTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        saved = engine;
        engine = orqtest::engineServicesFromExports();
    }
    void TearDown() override {
        KV_SETEPOCH(1900);
        engine = saved;
        orqtest::EngineTest::TearDown();
    }
    KVSERVICES *saved = nullptr;
};

TEST_F(EpochTest, TwoDigitYearsFollowTheEpoch) {
    EXPECT_EQ(entered("01/01/49", "MM/DD/YY"), "19490101");  // no epoch: 1900
    KV_SETEPOCH(1950);
    EXPECT_EQ(entered("01/01/49", "MM/DD/YY"), "20490101");
    EXPECT_EQ(entered("01/01/50", "MM/DD/YY"), "19500101");
    EXPECT_EQ(entered("01/01/1949", "MM/DD/CCYY"), "19490101");  // a given century stays
    KV_SETEPOCH(2020);
    EXPECT_EQ(entered("06/15/19", "MM/DD/YY"), "21190615");
    EXPECT_EQ(entered("06/15/20", "MM/DD/YY"), "20200615");
}

}  // namespace
