// Code pages 1252 and 437, case and classes of 1252, and the built-in
// collation of single characters.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tests/platform/fixture.h"

namespace {

TEST(CodePages, TheGermanLettersConvertExactlyBothWays) {
    // Entries pair up by index, so 0xC4 must become 0x8E and 0x8E must become 0xC4 again.
    const uint8_t ansi[] = {0xC4, 0xE4, 0xD6, 0xF6, 0xDC, 0xFC, 0xDF};
    const uint8_t oem[] = {0x8E, 0x84, 0x99, 0x94, 0x9A, 0x81, 0xE1};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(oem[i], kvp_ansi_to_oem_char(ansi[i]));
        EXPECT_EQ(ansi[i], kvp_oem_to_ansi_char(oem[i]));
    }
}

TEST(CodePages, AsciiIsUnchangedAndEveryCodeHasAnImage) {
    // Includes the control codes and zero, which must come through as they are.
    for (int c = 0; c < 128; ++c) {
        EXPECT_EQ(c, kvp_ansi_to_oem_char(static_cast<uint8_t>(c)));
        EXPECT_EQ(c, kvp_oem_to_ansi_char(static_cast<uint8_t>(c)));
    }
    // Exact characters survive the round trip; best fits land on ASCII.
    struct Fit {
        uint8_t ansi, oem;
    };
    // Each pair is checked in both directions, as neither side may be a mere best fit.
    for (Fit fit : {Fit{0xE9, 0x82}, Fit{0xC7, 0x80}, Fit{0xF1, 0xA4}, Fit{0xA3, 0x9C}, Fit{0xB0, 0xF8}}) {
        EXPECT_EQ(fit.oem, kvp_ansi_to_oem_char(fit.ansi));
        EXPECT_EQ(fit.ansi, kvp_oem_to_ansi_char(fit.oem));
    }
    // A best fit goes one way only: 0xC3 becomes 'A', and 'A' converts back to 'A', so the accent
    // is lost.
    EXPECT_EQ('A', kvp_ansi_to_oem_char(0xC3));  // Ã has no OEM form
    EXPECT_EQ('"', kvp_ansi_to_oem_char(0x93));  // typographic quote
    EXPECT_EQ('+', kvp_oem_to_ansi_char(0xC5));  // box drawing cross
    EXPECT_EQ('?', kvp_ansi_to_oem_char(0x81));  // unused in 1252
}

TEST(CodePages, BufferConversionWorksInPlace) {
    char text[] = "M\xFCller\xDF";
    // Source and target are the same buffer, which works because each byte becomes exactly one
    // byte. The length of 7 leaves out the terminator.
    kvp_ansi_to_oem(text, text, sizeof text - 1);
    EXPECT_EQ(std::string("M\x81ller\xE1"), text);
    kvp_oem_to_ansi(text, text, sizeof text - 1);
    EXPECT_EQ(std::string("M\xFCller\xDF"), text);
}

TEST(Case, UpperAndLowerOf1252) {
    // The pairs do not share one distance: 0xE4 and 0xC4 lie 0x20 apart, but 0x9A goes to 0x8A and
    // 0xFF to 0x9F. Subtracting 0x20 from 0xFF would give 0xDF, another letter. 0xDF and 0xB5 have
    // no capital in 1252 and stay.
    char text[] = "abc\xE4\xF6\xFC\xFF\x9A\xDF\xB5z1";
    kvp_ansi_upper(text);
    EXPECT_EQ(std::string("ABC\xC4\xD6\xDC\x9F\x8A\xDF\xB5Z1"), text);
    kvp_ansi_lower(text);
    EXPECT_EQ(std::string("abc\xE4\xF6\xFC\xFF\x9A\xDF\xB5z1"), text);
    char buffer[3] = {'a', '\0', 'b'};
    kvp_ansi_upper_buff(buffer, 3);  // goes past the zero byte
    EXPECT_EQ('B', buffer[2]);
    // The division and multiplication signs sit among the accented letters exactly 0x20 apart, so
    // a plain range test would take them for a pair.
    EXPECT_EQ(0xF7, kvp_ansi_lower_char(0xF7));  // ÷ has no case
    EXPECT_EQ(0xD7, kvp_ansi_upper_char(0xD7));
}

TEST(Case, CharacterClasses) {
    struct Class {
        uint8_t c;
        int alpha, alnum, upper, lower;
    };
    // Case is not implied by being a letter: 0xAA is alphabetic but neither upper nor lower, while
    // 0xDF is lower without having a capital. The results are compared with 1, so another nonzero
    // value would fail.
    for (Class k : {Class{'A', 1, 1, 1, 0}, Class{'z', 1, 1, 0, 1}, Class{'5', 0, 1, 0, 0},
                    Class{' ', 0, 0, 0, 0}, Class{0xC4, 1, 1, 1, 0}, Class{0xDF, 1, 1, 0, 1},
                    Class{0xD7, 0, 0, 0, 0}, Class{0xAA, 1, 1, 0, 0}, Class{0x8A, 1, 1, 1, 0}}) {
        EXPECT_EQ(k.alpha, kvp_is_char_alpha(k.c)) << int(k.c);
        EXPECT_EQ(k.alnum, kvp_is_char_alnum(k.c)) << int(k.c);
        EXPECT_EQ(k.upper, kvp_is_char_upper(k.c)) << int(k.c);
        EXPECT_EQ(k.lower, kvp_is_char_lower(k.c)) << int(k.c);
    }
}

// The 256 codes sorted by the language's comparison.
std::string sortedBy(const char *language) {
    // std::sort needs a consistent comparison, which IsAStrictTotalOrder looks at from the other
    // side. The result holds all 256 codes, the zero byte included, so its length must not be
    // taken from a terminator.
    std::vector<int> codes(256);
    std::iota(codes.begin(), codes.end(), 0);
    std::sort(codes.begin(), codes.end(),
              [&](int a, int b) { return kvp_compare_char(language, a, b) < 0; });
    return std::string(codes.begin(), codes.end());
}

// Each code occurs once in the order, so the first hit is its place.
size_t placeOf(const std::string &order, uint8_t c) { return order.find(static_cast<char>(c)); }

// Comparing neighbours suffices, because places are numbers: if a is before b and b before c, a is
// before c. The sequence must not be empty, as p[1] is read first.
bool before(const std::string &order, const char *sequence) {
    for (const char *p = sequence; p[1]; ++p)
        if (placeOf(order, p[0]) >= placeOf(order, p[1])) return false;
    return true;
}

TEST(Collation, EnglishIsByteOrder) {
    // Language names match in either case, and an empty or null name falls back to byte order,
    // where 'a' (0x61) comes after 'B' (0x42).
    for (const char *language : {"enu", "ENG", "usa", "enc", ""}) {
        EXPECT_GT(kvp_compare_char(language, 'a', 'B'), 0) << language;
        EXPECT_LT(kvp_compare_char(language, 0xC4, 0xE4), 0) << language;
    }
    EXPECT_GT(kvp_compare_char(nullptr, 'a', 'B'), 0);
}

TEST(Collation, GermanFollowsTheLettersNotTheCodes) {
    std::string order = sortedBy("deu");
    EXPECT_EQ(0, placeOf(order, 0));                  // the empty text first
    EXPECT_TRUE(before(order, " !.09aAbBzZ"));        // punctuation, digits, letters
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_TRUE(before(order, "a\xE4\xC4" "b"));      // ä with a, lower before upper
    EXPECT_TRUE(before(order, "o\xF6\xD6p"));
    EXPECT_TRUE(before(order, "s\xDFt"));             // ß with s
    EXPECT_TRUE(before(order, "1\xB9" "2"));          // ¹ right after 1
    EXPECT_LT(kvp_compare_char("deu", 'a', 'B'), 0);
}

TEST(Collation, FrenchAndOtherLanguagesShareTheWesternOrder) {
    // "xyz" stands for a name without an order of its own; it gets the Western one too.
    for (const char *language : {"fra", "ita", "nld", "ptg", "xyz"}) {
        std::string order = sortedBy(language);
        // The accent weighs more than the case: both forms of é come before è.
        EXPECT_TRUE(before(order, "e\xE9\xC9\xE8\xEA" "f")) << language;  // e é É è ê f
        EXPECT_TRUE(before(order, "c\xE7\xC7" "d")) << language;
        EXPECT_TRUE(before(order, "n\xF1o")) << language;
    }
}

TEST(Collation, TailoredLanguagesPlaceTheirOwnLetters) {
    // Both cases of n come before ñ, which makes ñ a letter of its own rather than an accented n.
    EXPECT_TRUE(before(sortedBy("esp"), "nN\xF1\xD1o"));               // ñ between n and o
    EXPECT_TRUE(before(sortedBy("sve"), "zZ\xE5\xC5\xE4\xC4\xF6\xD6"));  // z å ä ö
    EXPECT_TRUE(before(sortedBy("dan"), "zZ\xE6\xC6\xF8\xD8\xE5\xC5"));  // z æ ø å
}

TEST(Collation, IsAStrictTotalOrder) {
    for (const char *language : {"deu", "esp", "sve", "dan", "fra"}) {
        std::string order = sortedBy(language);
        // Sorted neighbours must differ in both directions, so no two codes tie. uint8_t brings
        // the string's possibly signed chars back to 0..255.
        for (int i = 0; i + 1 < 256; ++i) {
            uint8_t a = order[i], b = order[i + 1];
            ASSERT_LT(kvp_compare_char(language, a, b), 0) << language << " " << i;
            ASSERT_GT(kvp_compare_char(language, b, a), 0) << language << " " << i;
        }
    }
}

}  // namespace
