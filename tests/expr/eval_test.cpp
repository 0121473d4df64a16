// The expression calls KV_EVALSTRING, KV_EVALLOGICAL, KV_EVALNUMERIC and
// KV_EVALTEST against real tables: a customer table with character,
// numeric, date, logical and memo fields, and a second aliased area.
#include "table/tablefixture.h"

#include "common/kvslots.h"
#include "driver/expr/expr.h"

namespace {

using tabletest::createTable;
using tabletest::shownCodes;

// Each test starts in an area holding one filled record and one blank one, with a second area open
// under the alias OTH. Expressions are checked both by their result and by the codes the engine
// showed, so a test that expects success ends by checking that errors() is empty.
class Eval : public orqtest::EngineTest {
protected:
    // The task settings come first because the record below is filled under them: "02/29/24" is
    // stored as 2024 only with this picture, two-digit years and an epoch of 1950, since 24 lies
    // below 50. CUST is created after OTH and so stays current.
    void SetUp() override {
        KV_SETSTRINGTYPE(1);
        KV_SETDATEFORMAT(0);
        KV_SETCENTURY(0);
        KV_SETEPOCH(1950);
        other = createTable(dir.file("other"), "OTH", {{"CODE", "C", 5, 0}, {"QTY", "N", 5, 0}});
        ASSERT_NE(other, 0);
        KV_APPENDBLANK();
        KV_REPLACE("CODE", 0x400, "XY");
        putNumber("QTY", 42);
        cust = createTable(dir.file("cust"), "CUST",
                           {{"NAME", "C", 10, 0}, {"AMOUNT", "N", 8, 2}, {"BORN", "D", 8, 0},
                            {"ACTIVE", "L", 1, 0}, {"NOTES", "M", 10, 0}, {"X", "L", 1, 0},
                            {"LONGNAMEAB", "C", 3, 0}});
        ASSERT_NE(cust, 0);
        KV_APPENDBLANK();
        KV_REPLACE("NAME", 0x400, "Smith");
        putNumber("AMOUNT", 150.25);
        KV_REPLACE("BORN", 0x420, "02/29/24");
        putLogical("ACTIVE", 1);
        KV_REPLACE("NOTES", 0xC00, "hello memo");
        putLogical("X", 1);
        KV_REPLACE("LONGNAMEAB", 0x400, "abc");
        // Record 2 stays blank for the tests of empty values. KV_GO then returns to the filled
        // record, which the other tests expect to be current.
        KV_APPENDBLANK();
        KV_GO(1);
        ASSERT_TRUE(shownCodes(ui).empty());
    }
    static void putNumber(const char *field, double x) { KV_REPLACE(field, 8, &x); }
    static void putLogical(const char *field, int16_t x) { KV_REPLACE(field, 0x80, &x); }
    // The result is copied into a std::string at once, so a later evaluation cannot change what a
    // test compares. A failed evaluation must therefore give an empty text, not null.
    std::string text(const char *expression) { return KV_EVALSTRING(expression); }
    // The codes shown since the last call.
    std::vector<int> errors() {
        std::vector<int> codes = shownCodes(ui);
        // Clearing here lets each check see only the codes of the calls since the previous one.
        ui.clear();
        return codes;
    }
    int16_t other = 0, cust = 0;
};

TEST_F(Eval, FieldsOfEveryKind) {
    EXPECT_EQ(text("NAME"), "Smith     ");
    EXPECT_EQ(text("UPPER(NAME) + '!'"), "SMITH     !");
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("AMOUNT * 2"), 300.5);
    // A date asked for as text comes back as CCYYMMDD whatever the task's picture; only DTOC
    // follows the picture.
    EXPECT_EQ(text("BORN"), "20240229");
    EXPECT_EQ(text("DTOC(BORN)"), "02/29/24");
    EXPECT_EQ(text("DTOS(BORN + 1)"), "20240301");
    EXPECT_EQ(KV_EVALLOGICAL("ACTIVE"), -1);
    EXPECT_EQ(text("NOTES"), "hello memo");
    EXPECT_EQ(text("LONGNAMEAB"), "abc");
    // Without a width, STR uses 10 characters and no decimals, so 150.25 becomes 150 behind seven
    // blanks.
    EXPECT_EQ(text("STR(AMOUNT)"), "       150");
    EXPECT_EQ(text("STR(AMOUNT, 8, 2)"), "  150.25");
    EXPECT_EQ(text("IIF(ACTIVE, NAME, 'none')"), "Smith     ");
    EXPECT_EQ(KV_EVALLOGICAL("UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100"), -1);
    // The point after 5 must be read as the start of .AND., not as a decimal point of the number.
    EXPECT_EQ(KV_EVALLOGICAL("AMOUNT > 5.AND.X"), -1);
    EXPECT_EQ(KV_EVALLOGICAL("NAME = 'Smith'"), -1);   // compared over the shorter length
    // Operand order matters for a single equals sign: the right text may be shorter than the left,
    // but not longer. NAME is ten characters with its blanks, so it does not match the five of
    // 'Smith' from this side.
    EXPECT_EQ(KV_EVALLOGICAL("'Smith' = NAME"), 0);
    // The double sign also compares the length, so the five trailing blanks of NAME count until
    // TRIM removes them.
    EXPECT_EQ(KV_EVALLOGICAL("NAME == 'Smith'"), 0);
    EXPECT_EQ(KV_EVALLOGICAL("TRIM(NAME) == 'Smith'"), -1);
    EXPECT_EQ(KV_EVALLOGICAL("BORN > CTOD('01/01/24')"), -1);
    // KV_VFGET gives the field at exactly the width asked for, padding the ten characters to 12 or
    // cutting them to 3.
    EXPECT_EQ(text("KV_VFGET(NAME, 12)"), "Smith       ");
    EXPECT_EQ(text("KV_VFGET(NAME, 3, 'NAME')"), "Smi");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Eval, BlankRecord) {
    KV_GO(2);
    EXPECT_EQ(KV_EVALLOGICAL("EMPTY(NAME)"), -1);
    EXPECT_EQ(KV_EVALLOGICAL("EMPTY(BORN)"), -1);
    EXPECT_EQ(KV_EVALLOGICAL("EMPTY(AMOUNT)"), -1);
    EXPECT_EQ(KV_EVALLOGICAL("ACTIVE"), 0);
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("LEN(NOTES)"), 1);  // an empty memo is one blank
    // A blank date keeps its width of eight, so texts built from it stay aligned.
    EXPECT_EQ(text("DTOS(BORN)"), "        ");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Eval, AliasesAndOtherAreas) {
    EXPECT_EQ(text("OTH->CODE"), "XY   ");
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("OTH.QTY + 1"), 43);
    EXPECT_EQ(text("CUST->NAME"), "Smith     ");
    // FIELD stands for the current area here, and the next line shows that alias and field names
    // ignore case.
    EXPECT_EQ(text("FIELD->NAME"), "Smith     ");
    EXPECT_EQ(text("oth->code + NAME"), "XY   Smith     ");
    EXPECT_EQ(text("ALIAS()"), "CUST");  // the current area is back
    EXPECT_TRUE(errors().empty());
    // With OTH current the roles are exchanged: CUST now needs its alias and CODE does not.
    KV_SELECT(other);
    EXPECT_EQ(text("ALIAS()"), "OTH");
    EXPECT_EQ(text("CUST->NAME + CODE"), "Smith     XY   ");
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("SELECT()"), other);
}

TEST_F(Eval, HomeAreaFunctions) {
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("RECNO()"), 1);
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("RECCOUNT()"), 2);
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("LASTREC()"), 2);
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("SELECT()"), cust);
    // No index is open, so the order is 0 and the key texts are empty, without an error being
    // shown.
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("ORDER()"), 0);
    EXPECT_EQ(text("INDEXKEY()"), "");
    EXPECT_EQ(text("QKEYVAL('NONE')"), "");
    EXPECT_EQ(KV_EVALLOGICAL("EOF() .OR. BOF() .OR. FOUND()"), 0);
    EXPECT_EQ(KV_EVALLOGICAL("DELETED()"), 0);
    KV_DELETE();
    EXPECT_EQ(KV_EVALLOGICAL("DELETED()"), -1);
    EXPECT_EQ(KV_EVALLOGICAL("!DELETED()"), 0);
    // The table has two records, so going to 3 lands past the end.
    KV_GO(3);
    EXPECT_EQ(KV_EVALLOGICAL("EOF()"), -1);
    EXPECT_TRUE(errors().empty());
}

// Table encryption flags deleted records "D"; DELETED() counts them too.
TEST_F(Eval, DeletedSeesEncipheredFlag) {
    // The first byte of the record image is its deletion flag. Writing the image back changes the
    // flag without going through KV_DELETE.
    std::vector<char> image(static_cast<size_t>(KV_RECSIZE()) + 1, 0);
    KV_GETRECORD(image.data());
    image[0] = 'D';
    KV_PUTRECORD(image.data());
    EXPECT_EQ(KV_EVALLOGICAL("DELETED()"), -1);
    image[0] = 'E';
    KV_PUTRECORD(image.data());
    EXPECT_EQ(KV_EVALLOGICAL("DELETED()"), 0);
}

// The stored-text operand kinds, which only hand-made code carries: a
// numeric field as its text (5) and a date field as CCYYMMDD (3).
TEST_F(Eval, StoredTextOperandKinds) {
    KVTASK *task = TASKPTR();
    _WORKAREA_ *area = task->area_table[task->current_area].area;
    // Compiles a text, changes the kind of its first operand and, if asked, the function row in
    // the token after it, then evaluates the altered block. The old values are checked before each
    // change, so a new code layout shows up as a failure here. These checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    auto evaluate = [&](const char *text, uint16_t fromKind, uint16_t toKind, int rowFrom, int rowTo) {
        EXPECT_EQ(area->methods->DBFCOMPILE(area, text), 1);
        _VALUE_ compiled{};
        // The block's address is saved because the evaluation puts its result into the same area
        // value.
        compiled.value.ptr = area->value->value.ptr;
        auto *block = static_cast<uint8_t *>(compiled.value.ptr);
        uint32_t at = EXPRCODESTART(block);
        EXPECT_EQ(EXPRWORD(block + at), fromKind);
        block[at] = static_cast<uint8_t>(toKind);
        if (rowFrom != 0) {
            uint32_t row = at + EXPRTOKENSIZE(block + at);
            EXPECT_EQ(EXPRWORD(block + row), rowFrom);
            block[row] = static_cast<uint8_t>(rowTo);
        }
        uint16_t ok = area->methods->DBFEVALBLOCK(area, &compiled);
        // The block belongs to this helper once compiled. The callers read the result after this
        // free, so the result must not lie inside the block.
        KV_MEMDEALLOC(compiled.value.ptr);
        return ok;
    };
    ASSERT_EQ(evaluate("AMOUNT", 4, 5, 0, 0), 1);
    EXPECT_EQ(area->value->type, 8);  // `n` comes back as a double
    double amount;
    memcpy(&amount, area->value->value.ptr, sizeof amount);
    EXPECT_DOUBLE_EQ(amount, 150.25);
    // Changing the operand alone is not enough for DTOS: its row, chosen for operand kind 2, must
    // change from 68 to 67 as well.
    ASSERT_EQ(evaluate("DTOS(BORN)", 2, 3, 68, 67), 1);
    EXPECT_EQ(area->value->type, 0x400);
    EXPECT_EQ(std::string(area->value->value.text, area->value->width), "20240229");
    ASSERT_EQ(evaluate("BORN", 2, 3, 0, 0), 1);
    EXPECT_EQ(std::string(area->value->value.text, area->value->width), "20240229");
}

TEST_F(Eval, ResultKinds) {
    // The answers are 1 for text, 2 for a number, 3 for a logical value and 0 for an expression
    // that fails.
    EXPECT_EQ(KV_EVALTEST("NAME"), 1);
    EXPECT_EQ(KV_EVALTEST("BORN"), 1);  // dates come back as text
    EXPECT_EQ(KV_EVALTEST("AMOUNT"), 2);
    EXPECT_EQ(KV_EVALTEST("ACTIVE"), 3);
    EXPECT_EQ(KV_EVALTEST("NAME +"), 0);
    EXPECT_EQ(errors(), std::vector<int>{7400});
}

TEST_F(Eval, ErrorsAreNumbered) {
    struct Row {
        const char *text;
        int code;
    } rows[] = {
        {"NOSUCH", 7400},          {"ABCDEFGHIJK", 7400},    {"ZZ->NAME", 6300},
        {"NAME -> B", 7400},       {".NOT. NAME = NAME", 7700}, {"NOT(DELETED())", 6400},
        {"5.AND.X", 7700},         {"NAME + 1", 7700},       {"SUBSTR(NAME, 1", 7100},
        {"'abc", 7600},            {"(NAME", 7500},          {"", 7400},
        {"CTOD('99/99/99')", 7300}, {"SPACE(40000)", 7000},
    };
    // Each failure must show exactly one code and give an empty text. For example, an unclosed
    // quote gives 7600, an unclosed parenthesis 7500, and a number joined to a text 7700.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(text(row.text), "");
        EXPECT_EQ(errors(), std::vector<int>{row.code});
    }
    EXPECT_EQ(KV_EVALLOGICAL("NOSUCH"), 0);
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("NOSUCH"), 0);
    EXPECT_EQ(errors(), (std::vector<int>{7400, 7400}));
}

// Failures the expression engine shows (its limits, 7000; a date argument
// that is no date, 7300) are left for KV_ERRORTEST in error-trap mode too.
TEST_F(Eval, ShownFailuresAreTrappedToo) {
    std::string values;
    // Each of the 18 rounds leaves a 1 waiting for its sum, and the innermost 1 makes 19 values.
    // The 18 parentheses stay below their own limit of 64, so only the value limit is met.
    for (int i = 1; i < 19; ++i) values += "1+(";
    values += "1" + std::string(18, ')');
    struct Row {
        std::string text;
        bool shown;  // shown (the others are raised)
        int code;
    } rows[] = {
        {std::string(65, '(') + "1" + std::string(65, ')'), true, 7000},  // more than 64 parentheses
        {values, false, 7000},                                             // more than 18 values
        {"'" + std::string(1 << 20, 'A') + "'", true, 7000},              // a literal of 1 MiB
        {"CTOD('99/99/99')", true, 7300},
        {"STOD('2024')", true, 7300},
    };
    KV_SETERRORHOOK(1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        if (row.code == 7000) {
            EXPECT_DOUBLE_EQ(KV_EVALNUMERIC(row.text.c_str()), 0);
            EXPECT_EQ(KV_ERRORTEST(), 7000);
            // Drops what the numeric call showed, so the comparison below sees the string call
            // alone.
            errors();
        }
        EXPECT_EQ(text(row.text.c_str()), "");
        EXPECT_EQ(KV_ERRORTEST(), row.code);
        // A shown failure appears in a box and is also trapped; a raised one is only trapped while
        // the hook is on.
        EXPECT_EQ(errors(), row.shown ? std::vector<int>{row.code} : std::vector<int>{});
        EXPECT_EQ(KV_EVALTEST(row.text.c_str()), 0);
        EXPECT_EQ(KV_ERRORTEST(), row.code);
        errors();
    }
}

// A failure the evaluator raises nothing for (a negative length or count)
// is reported with 6800 and the expression text.
TEST_F(Eval, SilentEvaluationFailuresAreNumbered) {
    for (const char *expression : {"SPACE(-1)", "LEFT(NAME, -2)", "SUBSTR(NAME, 1, -1)", "STR(AMOUNT, -3)"}) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(text(expression), "");
        EXPECT_EQ(errors(), std::vector<int>{6800});
    }
    // KV_EVALTEST reports such a failure too, beside its answer of 0.
    EXPECT_EQ(KV_EVALTEST("KVCHAR(-1)"), 0);
    EXPECT_EQ(errors(), std::vector<int>{6800});
    EXPECT_EQ(text("SPACE(40000)"), "");
    EXPECT_EQ(errors(), std::vector<int>{7000});  // its own error, no second one
}

// Each call returns its own kind only; another kind gives the empty result
// instead of the value's bytes read as text, a double or a flag.
TEST_F(Eval, ResultsOfAnotherKindGiveTheEmptyResult) {
    // A wrong kind is not an error: the result is 0 or an empty text and no code is shown.
    EXPECT_EQ(KV_EVALLOGICAL("NAME"), 0);
    EXPECT_EQ(KV_EVALLOGICAL("AMOUNT"), 0);
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("NAME"), 0);
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("ACTIVE"), 0);
    EXPECT_EQ(text("AMOUNT"), "");
    EXPECT_EQ(text("ACTIVE"), "");
    // The difference of two dates is a number of days, so the numeric call accepts it.
    EXPECT_DOUBLE_EQ(KV_EVALNUMERIC("BORN - STOD('20240228')"), 1);
    EXPECT_TRUE(errors().empty());
}

// DTOC, CTOD and TRANSFORM of dates follow the task's picture, century
// and epoch at evaluation time.
TEST_F(Eval, DatesFollowTheTaskSettings) {
    KV_SETCENTURY(1);
    EXPECT_EQ(text("DTOC(BORN)"), "02/29/2024");
    EXPECT_EQ(text("TRANSFORM(BORN, '')"), "02/29/2024");
    // A year given with four digits is taken as it stands, so 1899 is not moved by the epoch of
    // 1950.
    EXPECT_EQ(text("DTOS(CTOD('12/31/1899'))"), "18991231");
    KV_SETDATEFORMAT(4);
    EXPECT_EQ(text("DTOC(BORN)"), "29.02.2024");
    EXPECT_EQ(text("DTOS(CTOD('01.03.2024'))"), "20240301");
    KV_SETCENTURY(0);
    EXPECT_EQ(text("DTOC(BORN)"), "29.02.24");
    // With two digits the epoch decides the century: 49 lies below 50 and becomes 2049, while 50
    // becomes 1950.
    EXPECT_EQ(text("DTOS(CTOD('01.01.49'))"), "20490101");  // epoch 1950
    EXPECT_EQ(text("DTOS(CTOD('01.01.50'))"), "19500101");
    // An empty date still gets the separators of the picture, with blanks for the digits.
    EXPECT_EQ(text("DTOC(CTOD(''))"), "  .  .  ");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Eval, NoCurrentArea) {
    // Even a constant needs a current area to be evaluated. Whatever closing showed is cleared, so
    // the two codes come from the two calls below.
    KV_CLOSEALL();
    ui.clear();
    EXPECT_EQ(text("1"), "");
    EXPECT_EQ(KV_EVALTEST("1"), 0);
    EXPECT_EQ(errors(), (std::vector<int>{3200, 3200}));
}

}  // namespace
