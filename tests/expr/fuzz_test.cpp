// Random token soups (fixed seed, bounded count) through the compiler and
// the evaluator: every text either compiles or raises one of the numbered
// expression errors, and nothing reads or writes outside the scratch buffer
// or the block (run under the sanitizers to see the latter).
#include <random>
#include <set>

#include "expr/exprtest.h"

#include "driver/expr/functions.h"
#include "include/orq3016.h"

namespace {

// The pieces are joined with nothing between them, so neighbours can fuse: "1" followed by "2.5"
// reads as 12.5, and a lone quote swallows what follows up to the next matching one.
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

// One draw sets the length, 1 to 24 pieces. The upper bound of the distribution is inclusive,
// hence the size minus one.
std::string soup(std::mt19937 &random) {
    std::uniform_int_distribution<size_t> pick(0, std::size(vocabulary) - 1);
    std::uniform_int_distribution<int> count(1, 24);
    std::string text;
    for (int i = count(random); i > 0; --i) text += vocabulary[pick(random)];
    return text;
}

// 2900 "Invalid date": a day number outside the calendar shown as a date.
const std::set<uint16_t> expressionErrors = {2900, 6300, 6400, 6500, 6600, 6700, 6900, 7000,
                                             7100, 7200, 7300, 7400, 7500, 7600, 7700};

class Fuzz : public exprtest::WhiteBox {};

// A text that does not compile must have raised something. A null from EXPREVAL need not, because
// some evaluations fail without a message, as SPACE(-1) does.
TEST_F(Fuzz, TokenSoupsEndInNumberedErrorsOrValues) {
    std::mt19937 random(20261220);
    int compiled = 0, evaluated = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = soup(random);
        // compile() leaves this list alone, unlike run(); without the clear an error of an earlier
        // soup would satisfy the check on a null block.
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
    // Rejected soups pass the loop, so these floors (1% and 0.5% of the 20,000 texts) keep the
    // test from succeeding without reaching the evaluator.
    EXPECT_GT(compiled, 200);
    EXPECT_GT(evaluated, 100);
}

// Well-typed random expressions built from the function table itself: every
// row is reached with random arguments of its declared types.
class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    // Picks a row whose result has the wanted type and recurses for its arguments, so the text is
    // well typed by construction. Depth 0, or one chance in four, ends in a leaf. At least one
    // usable row must exist for the type, since pick() needs a count above zero.
    std::string make(uint16_t type, int depth) {
        if (depth == 0 || chance(4)) return leaf(type);
        std::vector<int> rows;
        for (int r = EXPR_ROW_FIRST_UNARY; r < EXPR_ROWS; ++r)
            if (EXPRFUNCTIONS[r].resultType == type && usable(r)) rows.push_back(r);
        const EXPRFUNC &row = EXPRFUNCTIONS[rows[pick(rows.size())]];
        std::string a[3];
        for (int i = 0; i < row.argumentCount; ++i) a[i] = make(row.argumentTypes[i], depth - 1);
        if (row.rowClass == EXPR_CLASS_CONSTANT) return row.name;
        // The parentheses keep precedence from regrouping the operands, which could change their
        // types. The blanks keep a binary minus apart from a negative number, as in (1 - -1).
        if (row.precedence != 0 && row.argumentCount == 1) return "(" + std::string(row.name) + " " + a[0] + ")";
        if (row.precedence != 0) return "(" + a[0] + " " + row.name + " " + a[1] + ")";
        std::string call = std::string(row.name) + "(";
        for (int i = 0; i < row.argumentCount; ++i) call += (i ? ", " : "") + a[i];
        return call + ")";
    }

private:
    // Rows the compiler can bind from text: no stored-text argument types,
    // and QKEYVAL only in its character form.
    static bool usable(int r) {
        const EXPRFUNC &row = EXPRFUNCTIONS[r];
        for (int i = 0; i < row.argumentCount; ++i)
            if (row.argumentTypes[i] == 'D' || row.argumentTypes[i] == 'n') return false;
        return row.code != 480 || r == 135;
    }
    bool chance(int oneIn) { return pick(oneIn) == 0; }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    // Types other than N, L and d get a character text, so a new type letter in the table needs
    // its own case here.
    std::string leaf(uint16_t type) {
        static const char *const numbers[] = {"0", "1", "2", "-1", "3.5", "-7", "10", "255", "32767",
                                              "-32768", "40000", "1000000000000", "0.001", "12"};
        static const char *const texts[] = {"''", "' '", "'A'", "'abc'", "'  x  '", "'20240229'",
                                            "'02/29/24'", "'@!'", "'999.99'", "'@(C 9,999'",
                                            "'@$ **9'", "'XXXX'", "'@R X-X'", "'Y'", "'L'"};
        switch (type) {
        case 'N': return numbers[pick(std::size(numbers))];
        case 'L': return chance(2) ? ".T." : ".F.";
        case 'd': return chance(3) ? "CTOD('')" : "STOD('20240229')";
        default:
            // Lengths run from 0 to 32999, so joining two such results can overrun the scratch
            // buffer and raise 7000.
            if (chance(20)) return "SPACE(" + std::to_string(pick(33000)) + ")";
            return texts[pick(std::size(texts))];
        }
    }

    std::mt19937 random_;
};

// Stricter than the soups: every text has to compile. Evaluation may still fail, but more than
// half of the 20,000 must give a value.
TEST_F(Fuzz, WellTypedExpressionsCompileAndEvaluateSafely) {
    Generator generate(4242);
    const uint16_t types[] = {'C', 'N', 'L', 'd'};
    int evaluated = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = generate.make(types[i % 4], 4);
        raised.clear();
        uint8_t *block = compile(text.c_str());
        ASSERT_NE(block, nullptr) << text << " error " << (raised.empty() ? 0 : raised[0].code);
        if (EXPREVAL(block) != nullptr) ++evaluated;
        KV_MEMDEALLOC(block);
        for (const exprtest::Raised &r : raised)
            ASSERT_TRUE(expressionErrors.count(r.code)) << r.code << " for " << text;
    }
    EXPECT_GT(evaluated, 10000);
}

// Nested growth: 1,024 joined literals inside functions that grow, shift or
// rewrite their argument in place.
TEST_F(Fuzz, GrowingResultsStopAtTheScratchBuffer) {
    std::string text = "'ABCDEFGH'";
    // Each pass doubles the text: ten passes make 2^10 = 1024 literals of 8 characters, a result
    // of 8192 bytes, with the parentheses nested only ten deep.
    for (int i = 0; i < 10; ++i) text = "(" + text + " + " + text + ")";
    for (const char *wrap : {"UPPER(%)", "PADL(%, 32000, '*')", "TRANSFORM(%, '@!')",
                             "SUBSTR(%, 2)", "% - ' '", "DESCEND(%)", "SOUNDEX(%)"}) {
        std::string outer = wrap;
        outer.replace(outer.find('%'), 1, text);
        raised.clear();
        uint8_t *block = compile(outer.c_str());
        ASSERT_NE(block, nullptr) << wrap;
        // The result is ignored because both a value and an error are acceptable; the case is
        // about staying inside the buffer.
        EXPREVAL(block);
        KV_MEMDEALLOC(block);
    }
}

}  // namespace
