// Random token soups (fixed seed, bounded count) through the compiler and
// the evaluator: every text either compiles or raises one of the numbered
// expression errors, and nothing reads or writes outside the scratch buffer
// or the block (run under the sanitizers to see the latter).
#include <random>
#include <set>

#include "expr/exprtest.h"

#include "include/orq3016.h"

namespace {

const char *const vocabulary[] = {
    "1", "2.5", "-", "+", "*", "/", "%", "^", "**", "=", "==", "<>", "#", "!=", "<", "<=", ">",
    ">=", "$", ".AND.", ".OR.", ".NOT.", "AND", "OR", "NOT ", "!", ".T.", ".F.", "(", ")", ",",
    "'", "\"", "'AB'", "\"xyz \"", "'   '", "UPPER(", "SUBSTR(", "SUBS(", "STR(", "STRZERO(",
    "SPACE(", "PADL(", "PADC(", "TRANSFORM(", "'@!'", "'9,999.99'", "'@(B 99'", "DTOC(",
    "CTOD(", "STOD(", "'20240229'", "DTOS(", "IIF(", "LEN(", "AT(", "RAT(", "LEFT(", "RIGHT(",
    "SOUNDEX(", "TIMEODAY(", "I2BIN(", "L2BIN(", "DESCEND(", "CHR(", "KVCHAR(", "EMPTY(",
    "VAL(", "TRIM(", "ALLTRIM(", "YEAR(", "DATE()", "TIME()", "RECNO()", "DELETED()",
    "QKEYVAL(", "KV_VFGET(", "32767", "-32768", "40000", "1E300", "0", ".", "->", "A", "FIELD",
    "X->Y", " ", "  ", "\t", "[", "]", "@", "?", "\x01", "\xFF", "999999999999999999999",
};

std::string soup(std::mt19937 &random) {
    std::uniform_int_distribution<size_t> pick(0, std::size(vocabulary) - 1);
    std::uniform_int_distribution<int> count(1, 24);
    std::string text;
    for (int i = count(random); i > 0; --i) text += vocabulary[pick(random)];
    return text;
}

const std::set<uint16_t> expressionErrors = {6300, 6400, 6500, 6600, 6700, 6900, 7000,
                                             7100, 7200, 7300, 7400, 7500, 7600, 7700};

class Fuzz : public exprtest::WhiteBox {};

TEST_F(Fuzz, TokenSoupsEndInNumberedErrorsOrValues) {
    std::mt19937 random(20261220);
    int compiled = 0, evaluated = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = soup(random);
        raised.clear();
        uint8_t *block = compile(text.c_str());
        if (block == nullptr) {
            ASSERT_FALSE(raised.empty()) << text;
        } else {
            ++compiled;
            if (EXPREVAL(block) != nullptr) {
                ++evaluated;
                ASSERT_LE(EXPRRESULTLEN(), KV_SCRATCH_SIZE) << text;
            }
            KV_MEMDEALLOC(block);
        }
        for (const exprtest::Raised &r : raised)
            ASSERT_TRUE(expressionErrors.count(r.code)) << r.code << " for " << text;
    }
    // The vocabulary is meant to reach the evaluator often.
    RecordProperty("compiled", compiled);
    RecordProperty("evaluated", evaluated);
    EXPECT_GT(compiled, 200);
    EXPECT_GT(evaluated, 100);
}

// Nested growth: 1,024 joined literals inside functions that grow, shift or
// rewrite their argument in place.
TEST_F(Fuzz, GrowingResultsStopAtTheScratchBuffer) {
    std::string text = "'ABCDEFGH'";
    for (int i = 0; i < 10; ++i) text = "(" + text + " + " + text + ")";
    for (const char *wrap : {"UPPER(%)", "PADL(%, 32000, '*')", "TRANSFORM(%, '@!')",
                             "SUBSTR(%, 2)", "% - ' '", "DESCEND(%)", "SOUNDEX(%)"}) {
        std::string outer = wrap;
        outer.replace(outer.find('%'), 1, text);
        raised.clear();
        uint8_t *block = compile(outer.c_str());
        ASSERT_NE(block, nullptr) << wrap;
        EXPREVAL(block);
        KV_MEMDEALLOC(block);
    }
}

}  // namespace
