// The expression language on literals: operators, precedence, every function
// of the library and the compiler's errors, evaluated white-box.
#include <cmath>

#include "expr/exprtest.h"

#include "driver/expr/functions.h"
#include "include/orq3016.h"

using exprtest::Outcome;
using exprtest::WhiteBox;

namespace {

// type: the letter after EXPREVAL; 'E' = the numbered error `error`;
// 'F' = the evaluation fails without a message.
struct Case {
    const char *text;
    char type;
    // Borrowed, not copied: the string behind it has to outlive the call of check(). Used for
    // types C and D.
    const char *expectText;
    // Holds the number for N, and 1 or 0 for L.
    double expectNumber;
    uint16_t error;
};

// The builders leave the fields their type does not use null or zero; check() reads expectText and
// expectNumber only for the types that set them.
Case L(const char *text, bool truth) { return {text, 'L', nullptr, truth ? 1.0 : 0.0, 0}; }
Case N(const char *text, double x) { return {text, 'N', nullptr, x, 0}; }
Case C(const char *text, const char *expect) { return {text, 'C', expect, 0, 0}; }
Case D(const char *text, const char *expect) { return {text, 'D', expect, 0, 0}; }
Case E(const char *text, uint16_t error) { return {text, 'E', nullptr, 0, error}; }
Case F(const char *text) { return {text, 'F', nullptr, 0, 0}; }

// Runs the text once and judges it by type. An 'E' case may fail in compilation or in evaluation,
// and only the first error raised is compared. An 'F' case must compile and then fail with nothing
// raised.
void check(WhiteBox &box, const Case &c) {
    SCOPED_TRACE(c.text);
    Outcome out = box.run(c.text);
    switch (c.type) {
    case 'E':
        EXPECT_FALSE(out.compiled && out.evaluated);
        EXPECT_EQ(out.firstError, c.error);
        return;
    case 'F':
        EXPECT_TRUE(out.compiled);
        EXPECT_FALSE(out.evaluated);
        EXPECT_EQ(out.firstError, 0);
        return;
    default:
        // A fatal assertion leaves check() alone, not the calling test, so the remaining cases of
        // a table still run.
        ASSERT_TRUE(out.compiled && out.evaluated) << "error " << out.firstError;
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.firstError, 0);
        if (c.type == 'N') {
            EXPECT_DOUBLE_EQ(out.number, c.expectNumber);
        } else if (c.type == 'L') {
            // Any nonzero value counts as true, so the test does not depend on how true is stored.
            EXPECT_EQ(out.logical != 0, c.expectNumber != 0);
        } else {
            // Built from a C string, so an expected text cannot contain a zero byte here; such
            // results are compared with an explicit length elsewhere.
            EXPECT_EQ(out.text, std::string(c.expectText));
        }
    }
}

class Language : public WhiteBox {};

// With "=" the right operand sets the length: 'ABC' = 'AB' holds because the left one begins with
// it, while 'AB' = 'ABC' does not. By the same rule every text equals ''. "==" also wants equal
// lengths, and '' is not found in any text by "$".
TEST_F(Language, ComparisonsUseTheCommonLength) {
    for (const Case &c : {L("'ABC' = 'AB'", true), L("'AB' = 'ABC'", false),
                          L("'ABC' == 'AB'", false), L("'AB' == 'AB'", true),
                          L("'' = 'A'", false), L("'A' = ''", true),
                          L("'B' > 'A'", true), L("'A' >= 'AB'", false), L("'AB' <= 'A'", true),
                          L("'A' # 'B'", true), L("'A' <> 'A'", false), L("1 != 2", true),
                          L(".T. = .T.", true), L(".T. # .F.", true), L(".F. == .F.", true),
                          L("1 < 2", true), L("2 <= 2", true), L("3 > 4", false),
                          L("'B' $ 'ABC'", true), L("'' $ 'ABC'", false), L("'D' $ 'ABC'", false)})
        check(*this, c);
}

// Powers group from the left, so 2^3^2 is 8^2 = 64 and not 2^9. Division and remainder by zero
// give 0, and a remainder takes the sign of the dividend. A minus belongs to a number only when
// the digits follow at once. Compilation ends quietly at a surplus ")" or ",", which leaves 3 for
// "3 , 4".
TEST_F(Language, PrecedenceAndAssociativity) {
    for (const Case &c : {N("1 + 2 * 3", 7), N("(1 + 2) * 3", 9), N("10 - 4 - 3", 3),
                          N("8 / 2 / 2", 2), N("2 * 3 ^ 2", 18), N("2^3^2", 64), N("2**3", 8),
                          N("7 % 3", 1), N("-7 % 3", -1), N("1 / 0", 0), N("5 % 0", 0),
                          L(".T. .OR. .F. .AND. .F.", true), L(".F. .AND. .F. OR .T.", true),
                          L(".NOT. .T. .OR. .T.", true), L("! .F.", true), L("NOT .T.", false),
                          L("1 + 1 = 2", true), L("1 = 1 .AND. 2 = 2", true),
                          E("- 5", 7200), N("-", 0), N("+", 0), N("-5 + 2", -3), N(".5 * 2", 1),
                          N("1.2.3", 1.2), L("1 = 1) B", true), N("3 , 4", 3)})
        check(*this, c);
}

// Negative arguments differ by function: LEFT, SPACE and the length of SUBSTR fail without a
// message, RIGHT and PADR give an empty text, and a SUBSTR start below 1 counts as 1. Names may be
// cut to four letters (UPPE) but not to three.
TEST_F(Language, StringFunctions) {
    // "-" moves the trailing blanks of the left text to the end, keeping the total length. PADC
    // puts the odd fill character on the right, and PADL cuts a longer text at its right end. In
    // SOUNDEX an H does not merge equal codes around it: S and C in Ashcraft both count, giving
    // A226.
    for (const Case &c : {C("SUBSTR('ABC', 4, 1)", ""), C("SUBSTR('ABC', 9, 1)", ""),
                          C("SUBSTR('ABC', 0, 2)", "AB"), C("SUBS('ABCDEF', 2)", "BCDEF"),
                          C("SUBSTR('ABCDEF', -3, 2)", "AB"), F("SUBSTR('ABC', 2, -1)"),
                          C("LEFT('ABC', 2)", "AB"), C("LEFT('ABC', 9)", "ABC"), F("LEFT('ABC', -1)"),
                          C("RIGHT('ABC', 2)", "BC"), C("RIGHT('ABC', 9)", "ABC"), C("RIGHT('ABC', -1)", ""),
                          C("TRIM(' A  ')", " A"), C("RTRIM('A  ')", "A"), C("LTRIM('  A ')", "A "),
                          C("ALLTRIM('  A  ')", "A"), C("UPPER('abc')", "ABC"), C("LOWER('ABC')", "abc"),
                          C("UPPE('abc')", "ABC"), E("UPP('abc')", 6400),
                          C("'AB' + 'CD'", "ABCD"), C("'AB  ' - 'CD'", "ABCD  "),
                          C("SPACE(3)", "   "), C("KVCHAR(2)", "  "), F("SPACE(-1)"),
                          N("LEN('ABCD')", 4), N("LEN('')", 0), C("CHR(65)", "A"),
                          N("AT('B', 'ABCB')", 2), N("AT('', 'ABC')", 0), N("AT('X', 'ABC')", 0),
                          N("RAT('B', 'ABCB')", 4), N("RAT('', 'ABC')", 0),
                          C("PADL('AB', 5, '*')", "***AB"), C("PADR('AB', 4, '')", "AB  "),
                          C("PADC('AB', 6, '-')", "--AB--"), C("PADC('AB', 5, '-')", "-AB--"),
                          C("PADL('ABCDEF', 3, ' ')", "ABC"), C("PADR('AB', -1, 'x')", ""),
                          C("SOUNDEX('Robert')", "R163"), C("SOUNDEX('Tymczak')", "T522"),
                          C("SOUNDEX('Ashcraft')", "A226"), C("SOUNDEX('A')", "A000"),
                          C("SOUNDEX('12')", "0000"), N("LEN(DESCEND('AB'))", 2),
                          N("VAL('12.5')", 12.5), N("VAL('  7')", 7), N("VAL('X')", 0),
                          C("IIF(.F., 'A', 'BB')", "BB"), N("IF(.T., 1, 2)", 1),
                          N("IIF(.T., 1, 1/0)", 1), L("EMPTY('   ')", true), L("EMPTY('')", true),
                          L("EMPTY(' a')", false), L("EMPTY(0)", true), L("EMPTY(.F.)", true),
                          L("EMPTY(1)", false)})
        check(*this, c);
}

// A number too wide for its field becomes asterisks. STRZERO fills the leading blanks, so the
// zeros stand before the sign: "000-5". The binary forms put the low byte first: 258 = 1 * 256 + 2
// gives 02 01. TIMEODAY takes minutes since midnight: 785 = 13 * 60 + 5 is 1:05 pm.
TEST_F(Language, NumberFormatting) {
    for (const Case &c : {C("STR(5)", "         5"), C("STR(3.14159, 6, 2)", "  3.14"),
                          C("STR(-2, 3)", " -2"), C("STR(12345, 3)", "***"),
                          C("STRZERO(-5, 5)", "000-5"), C("STRZERO(42, 5)", "00042"),
                          C("STRZ(7, 3)", "007"), F("STR(1, -5)"),
                          C("I2BIN(258)", "\x02\x01"), C("L2BIN(16909060)", "\x04\x03\x02\x01"),
                          C("TIMEODAY(75)", " 1:15 am"), C("TIMEODAY(0)", "12:00 am"),
                          C("TIMEODAY(720)", "12:00 pm"), C("TIMEODAY(785)", " 1:05 pm"),
                          C("TIMEODAY(1439)", "11:59 pm")})
        check(*this, c);
    Outcome wide = run("STR(1, 200)");
    ASSERT_TRUE(wide.evaluated);
    EXPECT_EQ(wide.text, std::string(199, ' ') + "1");
    // Each byte is negated modulo 256: 0x41 becomes 0x100 - 0x41 = 0xBF and 0 stays 0. The
    // expected string needs its length given because it ends in a zero byte.
    Outcome descend = run("DESCEND('A' + CHR(0))");
    ASSERT_TRUE(descend.evaluated);
    EXPECT_EQ(descend.text, std::string("\xBF\x00", 2));
    Outcome ones = run("L2BIN(-1)");
    EXPECT_EQ(ones.text, std::string(4, '\xFF'));
}

// CTOD and DTOC follow the MM/DD/YY picture set by the fixture. Two-digit years fall in the 1900s,
// so 02/29/00 is refused, 1900 being no leap year. A blank text is a valid empty date with year 0,
// while an incomplete one such as '2024' raises 7300.
TEST_F(Language, Dates) {
    for (const Case &c : {C("DTOS(CTOD('12/31/99'))", "19991231"), C("DTOC(STOD('20240229'))", "02/29/24"),
                          C("DTOC(STOD('20240229'), 1)", "20240229"), N("YEAR(STOD('20240229'))", 2024),
                          N("MONTH(STOD('20240229'))", 2), N("DAY(STOD('20240229'))", 29),
                          N("YEAR(CTOD('  /  /  '))", 0), C("DTOS(STOD('        '))", "        "),
                          C("DTOC(CTOD(''))", "  /  /  "),
                          C("DTOS(STOD('20240229') + 1)", "20240301"), C("DTOS(1 + STOD('20240229'))", "20240301"),
                          N("STOD('20240301') - STOD('20240229')", 1), C("DTOS(STOD('20240301') - 1)", "20240229"),
                          L("STOD('20240301') > STOD('20240229')", true), L("EMPTY(STOD(''))", true),
                          D("STOD('20240229')", "20240229"), D("CTOD('02/28/00')", "19000228"), E("CTOD('02/29/00')", 7300),
                          E("STOD('20230229')", 7300), E("CTOD('13/45/99')", 7300), E("CTOD('x')", 7300), E("STOD('2024')", 7300),
                          N("LEN(TIME())", 8), L("DATE() > STOD('20200101')", true),
                          C("TRANSFORM(STOD('20240229'), 'X')", "02/29/24")})
        check(*this, c);
}

// Without @R a literal in the picture replaces the character at its place, so 'ABCD' under X-X
// loses its B; with @R it is inserted and B follows. A comma with no digit before it turns blank.
// @C marks positive numbers with CR, @X negative ones with DR. For dates the picture is ignored.
TEST_F(Language, Transform) {
    for (const Case &c : {C("TRANSFORM('AB', 'XXXX')", "ABXX"), C("TRANSFORM('abc', '@!')", "ABC"),
                          C("TRANSFORM('abc', '!XX')", "Abc"), C("TRANSFORM('ABCD', 'X-X')", "A-C"),
                          C("TRANSFORM('ABCD', '@R X-X')", "A-B"), C("TRANSFORM('AB', '')", "AB"),
                          C("TRANSFORM(1234.5, '9,999.99')", "1,234.50"), C("TRANSFORM(12, '9,999')", "   12"),
                          C("TRANSFORM(-123, '9,999')", " -123"), C("TRANSFORM(5, '@$ 999')", "  $5"),
                          C("TRANSFORM(-5, '@( 999')", " (5)"), C("TRANSFORM(-123, '@( 999')", "(123)"),
                          C("TRANSFORM(5, '@C 999')", "  5CR"), C("TRANSFORM(-5, '@X 999')", "  5DR"),
                          C("TRANSFORM(0, '@Z 999')", "   "), C("TRANSFORM(42, '@B 9999')", "42"),
                          C("TRANSFORM(5, '**9')", "**5"), C("TRANSFORM(5, '')", ""),
                          C("TRANSFORM('12', '@N 999')", " 12"),
                          C("TRANSFORM(.T., 'Y')", "Y"), C("TRANSFORM(.F., 'L')", "F"),
                          C("TRANSFORM(.F., '@LY')", "Y"), C("TRAN(.T., 'L')", "T")})
        check(*this, c);
}

// NOT directly before "(" is looked up as a function and gives 6400, while .NOT.( is the operator.
// .NOT. binds tighter than "=", so .NOT. 'A' = 'B' tries to negate a text and ends in 7700. A
// literal closed by the other kind of quote counts as unclosed.
TEST_F(Language, CompilerErrors) {
    for (const Case &c : {E("", 7400), E("   ", 7400), E("'abc", 7600), E("\"abc'", 7600),
                          E("(1 + 2", 7500), E("SUBSTR('A', 1", 7100), E("SUBSTR('A' 1)", 7200),
                          E("SUBSTR('A',1,1,1)", 6600), E("PADR('AB', 4)", 6600), E("FOO(1)", 6400),
                          E("NOT(.T.)", 6400), E("1 +", 7400), E("1 2", 7200), E("1 & 2", 7200),
                          E("UPPER(1)", 7700), E(".NOT. 'A' = 'B'", 7700), E("'A' + 1", 7700),
                          E("ABC", 7400), E("ABCDEFGHIJK", 7400), E("X->Y", 6300), E("X.Y", 6300),
                          E("FIELD->Y", 7400), E("[A]", 7400), E("LEN(", 7500), E("TIME(1)", 6600),
                          E("1 + ()", 7400)})
        check(*this, c);
}

// The parameter is the rest of the text from the trouble spot: after the last accepted token,
// including the blank, for a stray character; from the start of the call that lacks its ")"; or
// from the opening quote.
TEST_F(Language, ErrorTextsNameThePoint) {
    run("1 + 2 ? 3");
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 7200);
    EXPECT_EQ(raised[0].parameter, " ? 3");
    run("LEN('A') + SUBSTR('A', 1");
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].parameter, "SUBSTR('A', 1");
    run("1 + 'abc");
    EXPECT_EQ(raised[0].parameter, "'abc");
}

TEST_F(Language, NotAppliesToOneOperand) {
    for (const Case &c : {L("!DELETED()", true), L("NOT DELETED()", true), L(".NOT. .F. = .T.", true),
                          L("!!.T.", true), L(".NOT.(1 = 2)", true)})
        check(*this, c);
}

// In 5.AND.X the dot read into "5." goes back to the operator.
TEST_F(Language, DotAfterNumberBelongsToTheOperator) {
    uint8_t *block = compile("1 = 1.AND..T.");
    ASSERT_NE(block, nullptr);
    uint32_t at = EXPRCODESTART(block);
    std::vector<uint16_t> words;
    // The code is in postfix order and each token begins with its word; EXPRTOKENSIZE steps over
    // whatever operand bytes follow it. Here that reads 1, 1, "=", .T., .AND.
    while (EXPRWORD(block + at) != EXPR_END) {
        words.push_back(EXPRWORD(block + at));
        at += EXPRTOKENSIZE(block + at);
    }
    EXPECT_EQ(words, (std::vector<uint16_t>{7, 7, 53, 9, 65}));
    KV_MEMDEALLOC(block);
}

TEST_F(Language, BlockHeaderKeepsTextAndHomeArea) {
    // Set before compiling because the block records the area current at that moment.
    task.current_area = 7;
    uint8_t *block = compile("'A' + 'B'");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(EXPRWORD(block), 6);
    // The stored text is counted with its terminator: 9 characters and a zero byte.
    EXPECT_EQ(EXPRWORD(block + 2), 10);
    EXPECT_STREQ(reinterpret_cast<char *>(block + 4), "'A' + 'B'");
    EXPECT_EQ(EXPRHOMEAREA(block), 7);
    uint32_t at = EXPRCODESTART(block);
    // A text literal is its word, a length word and the bare characters without padding. 'A' takes
    // 2 + 2 + 1 = 5 bytes, so the second literal starts at 5 and the operator at 10.
    EXPECT_EQ(EXPRWORD(block + at), 6);
    EXPECT_EQ(EXPRWORD(block + at + 2), 1);
    EXPECT_EQ(block[at + 4], 'A');
    EXPECT_EQ(EXPRWORD(block + at + 5), 6);
    EXPECT_EQ(EXPRWORD(block + at + 10), 39);  // "+" bound to C,C
    EXPECT_EQ(EXPRWORD(block + at + 12), EXPR_END);
    // No evaluation ran in this test: compiling alone already sets the result type. The letter is
    // in the low byte.
    EXPECT_EQ(EXPRRESULTTYPE(), 0x1000 + 'C');
    KV_MEMDEALLOC(block);
}

TEST_F(Language, DefaultArguments) {
    for (const Case &c : {C("STR(5, 3)", "  5"), C("DTOC(STOD('20000101'))", "01/01/00"),
                          C("SUBSTR('ABC', 2)", "BC")})
        check(*this, c);
}

// Builds right-nested sums, such as 1+(1+(1)) for 3. No addition can run before the innermost
// value is reached, so all the values wait on the stack together. Needs at least one value.
std::string nested(int values) {
    std::string text;
    for (int i = 1; i < values; ++i) text += "1+(";
    text += "1";
    text += std::string(values - 1, ')');
    return text;
}

TEST_F(Language, Limits) {
    // Eighteen waiting values are accepted and one more is not. The temporary string lives until
    // check() returns, which the borrowed pointer in Case relies on.
    check(*this, N(nested(18).c_str(), 18));
    check(*this, E(nested(19).c_str(), 7000));
    // Only one value is involved, so this reaches the limit on nesting rather than the one on
    // waiting values.
    std::string deep = std::string(70, '(') + "1" + std::string(70, ')');
    Outcome out = run(deep.c_str());
    EXPECT_FALSE(out.compiled);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised[0].code, 7000);
    // Reported through the message-only call, which carries no parameter.
    EXPECT_TRUE(raised[0].shown);
    std::string nots = std::string(200, '!') + ".T.";
    EXPECT_EQ(run(nots.c_str()).firstError, 7000);
    std::string longText = "'" + std::string(40000, 'A') + "'";
    EXPECT_EQ(run(longText.c_str()).firstError, 7000);
    std::string many;
    // The text has just 6601 characters and the sums group from the left, so neither the text
    // length nor the stack depth is the limit met here.
    for (int i = 0; i < 3300; ++i) many += "1+";
    many += "1";
    EXPECT_EQ(run(many.c_str()).firstError, 7000);  // code area full
    check(*this, E("SPACE(40000)", 7000));
    check(*this, E("SPACE(20000) + SPACE(20000)", 7000));
    check(*this, N("LEN(SPACE(32000))", 32000));
    check(*this, E("PADL('A', 32767, 'x')", 7000));
    check(*this, E("STR(1, 32767)", 7000));
    std::string alias = std::string(70, 'A') + "->B";
    check(*this, E(alias.c_str(), 6300));
}

std::string wrapped(const char *function, int depth, const char *inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += function + std::string("(");
    return text + inner + std::string(depth, ')');
}

// Arguments at and beyond every bound end in a value or a numbered error.
TEST_F(Language, HostileArguments) {
    // The quote stays open on purpose: 7600 shows that a text of this length is still scanned,
    // while the 32602 characters of the next one are refused with 7000.
    std::string quote = "'" + std::string(32000, 'A');
    std::string atLimit = "'" + std::string(32600, 'A') + "'";
    std::string nested = wrapped("UPPER", 70, "'a'");
    // Sixty nested calls compile and seventy do not. The strings are kept in locals because the
    // cases only point to them.
    std::string nestedOk = wrapped("UPPER", 60, "'a'");
    // Numbers outside 16 bits must saturate, not wrap: -40000 wrapped would be 25536, a start
    // beyond 'ABC', yet the result is "AB". CHR and TIMEODAY do wrap, at 256 and at 1440: 321 -
    // 256 = 65 is "A", and 1501 - 1440 = 61 is 1:01 am.
    for (const Case &c : {E(quote.c_str(), 7600), E(atLimit.c_str(), 7000), E(nested.c_str(), 7000),
                          C(nestedOk.c_str(), "A"),
                          C("SUBSTR(SPACE(10), 32767, 32767)", ""), C("SUBSTR('ABC', -40000, 2)", "AB"),
                          C("SUBSTR('ABC', 2, 10^300)", "BC"), C("SUBSTR('ABC', 2, 99999999)", "BC"),
                          C("LEFT('ABC', 40000)", "ABC"), F("LEFT('ABC', -40000)"), F("SPACE(-40000)"),
                          C("RIGHT('ABC', -40000)", ""), C("STR(1/0 + 10^400, 4)", "****"),
                          C("STR(2^2000, 5)", "*****"), C("STR(1, 0)", ""),
                          E("STRZERO(-1, 32767)", 7000), E("PADC('', 32750, 'x')", 7000),
                          N("LEN(PADC('', 32749, 'x'))", 32749), E("TRANSFORM(1, SPACE(20000))", 7000),
                          E("SPACE(32749) + CHR(65)", 7000), N("LEN(DESCEND(SPACE(32740)))", 32740),
                          C("CHR(321)", "A"),
                          C("TIMEODAY(-1)", "11:59 pm"), C("TIMEODAY(1440 + 61)", " 1:01 am")})
        check(*this, c);
}

// Numbers, dates and logicals can need more room than their arguments held
// (LEN('') writes 8 bytes over none); at the end of a full buffer that is
// 7000, never a write past it.
TEST_F(Language, FixedSizeResultsAtTheEndOfTheBuffer) {
    // In the last case the 8-byte number still fits behind 32720 blanks and then shrinks to one
    // digit, hence 32721.
    for (const Case &c : {E("SPACE(32750) + STR(LEN(''))", 7000),
                          E("SPACE(32749) + IIF('' = '', 'a', 'b')", 7000),
                          E("SPACE(32750) + IIF(EMPTY(''), 'a', 'b')", 7000),
                          E("SPACE(32745) + DTOS(CTOD(''))", 7000),
                          E("SPACE(32749) + IIF(DELETED(), 'a', 'b')", 7000),
                          E("SPACE(32744) + STR(AT('', ''))", 7000),
                          N("LEN(SPACE(32720) + STR(LEN(''), 1))", 32721)})
        check(*this, c);
    uint8_t *buffer = reinterpret_cast<uint8_t *>(scratch);
    // Applied directly to place the operand exactly: an empty text 4 bytes before the end, where
    // the 8-byte result has no room.
    EXPRVALUE len[1] = {{'C', 0, buffer + KV_SCRATCH_SIZE - 4}};
    EXPECT_FALSE(EXPRAPPLYROW(99, len, 4, 0));  // LEN of '' with 4 bytes left
    EXPECT_EQ(raised.back().code, 7000);
}

// The query optimiser folds rows over constants it laid out itself.
TEST_F(Language, RowsApplyToConstantOperands) {
    uint8_t *buffer = reinterpret_cast<uint8_t *>(scratch);
    memcpy(buffer, "ABCAB", 5);
    // The operands lie end to end, "ABC" at 0 and "AB" at 3. The row writes its result over the
    // first one, so args[0] and the start of the buffer hold the answer afterwards.
    EXPRVALUE args[2] = {{'C', 3, buffer}, {'C', 2, buffer + 3}};
    ASSERT_TRUE(EXPRAPPLYROW(52, args, KV_SCRATCH_SIZE, 0));  // "=" C,C
    EXPECT_EQ(args[0].type, 'L');
    int16_t truth;
    memcpy(&truth, buffer, sizeof truth);
    EXPECT_EQ(truth, 1);
    memcpy(buffer, "abc", 3);
    EXPRVALUE upper[1] = {{'C', 3, buffer}};
    ASSERT_TRUE(EXPRAPPLYROW(91, upper, KV_SCRATCH_SIZE, 0));  // UPPER
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 3), "ABC");
    EXPRVALUE space[1] = {{'N', 8, buffer}};
    double n = 10;
    memcpy(buffer, &n, sizeof n);
    // The room counts from the first operand: 9 bytes hold the 8-byte argument but not the 10
    // blanks it asks for.
    EXPECT_FALSE(EXPRAPPLYROW(98, space, 9, 0));  // SPACE(10) in 9 bytes
    EXPECT_EQ(raised.back().code, 7000);
}

TEST_F(Language, TableDrivesCompilerAndEvaluator) {
    // One extra row with code -1 closes the table.
    EXPECT_EQ(EXPRFUNCTIONS[EXPR_ROWS].code, -1);
    for (int r = 0; r < EXPR_ROWS; ++r) {
        const EXPRFUNC &row = EXPRFUNCTIONS[r];
        EXPECT_EQ(row.nameLength, strlen(row.name)) << r;
        EXPECT_EQ(row.implementation == nullptr, r < EXPR_ROW_FIRST_UNARY) << r;
        // Only operator rows have a precedence; the expression generator of the fuzz test relies
        // on this to choose between operator and call notation.
        EXPECT_EQ(row.precedence != 0, r >= 12 && r <= EXPR_ROW_LAST_OPERATOR) << r;
    }
    // The tests name rows by number (52, 91, 98, 99 and 135 among them), so inserting a row shifts
    // these; the fixed points here make that visible.
    EXPECT_STREQ(EXPRFUNCTIONS[106].name, "TIMEODAY");
    EXPECT_STREQ(EXPRFUNCTIONS[131].name, "KV_VFGET");
    EXPECT_EQ(EXPRFUNCTIONS[135].code, 480);
    EXPECT_EQ(EXPRFUNCTIONS[71].rowClass, EXPR_CLASS_STATIC);
}

}  // namespace
