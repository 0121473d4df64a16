// Fields of another driver's area, read through the engine's field calls
// (the evaluator's slow path), the defaults STR and STRZERO take from fields
// of NTX areas, and the allocation-free evaluation of the common case.
#include "expr/exprtest.h"

#include "include/orq3016.h"

using exprtest::FakeField;
using exprtest::Outcome;
using exprtest::WhiteBox;

namespace {

const std::vector<FakeField> customer = {
    {"NAME", 'C', 10, 0, "Smith     "}, {"AMOUNT", 'N', 8, 2, "  150.25"},
    {"BORN", 'D', 8, 0, "20240229"},    {"ACTIVE", 'L', 1, 0, "T"},
    {"PICTURE", 'P', 10, 0, ""},
};

class Fields : public WhiteBox {};

std::string textOf(WhiteBox &box, const char *expression) {
    Outcome out = box.run(expression);
    EXPECT_TRUE(out.evaluated) << expression << " error " << out.firstError;
    return out.text;
}

TEST_F(Fields, OtherDriversFieldsThroughTheEngine) {
    useFields(customer, 3);
    EXPECT_EQ(textOf(*this, "UPPER(NAME) + '!'"), "SMITH     !");
    EXPECT_DOUBLE_EQ(run("AMOUNT * 2").number, 300.5);
    EXPECT_EQ(textOf(*this, "DTOS(BORN + 1)"), "20240301");
    EXPECT_EQ(run("ACTIVE .AND. NAME = 'Smi'").logical, 1);
    EXPECT_EQ(textOf(*this, "KV_VFGET( NAME , 7)"), "Smith  ");  // blanks around the name
    EXPECT_EQ(run("PICTURE").firstError, 7400);                   // no operand kind
    EXPECT_EQ(task.current_area, 1);
    EXPECT_EQ(task.string_type, 1);
}

// STR(field) takes the width and decimals of a field of an NTX area; fields
// of every other area leave the defaults 10 and 0.
TEST_F(Fields, StrDefaultsFromNtxFields) {
    struct Row {
        uint16_t rde;
        const char *text;
        const char *expect;
    } rows[] = {
        {1, "STR(AMOUNT)", "  150.25"},     {1, "STRZERO(AMOUNT)", "00150.25"},
        {1, "STR(AMOUNT, 6)", "150.25"},    {1, "STR(AMOUNT, 9, 0)", "      150"},
        {1, "STR(LEN(NAME))", "        10"},  // the width of the last field: NAME
        {1, "STR(5)", "         5"},        {3, "STR(AMOUNT)", "       150"},
        {3, "STRZERO(AMOUNT, 5)", "00150"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        useFields(customer, row.rde);
        EXPECT_EQ(textOf(*this, row.text), row.expect);
    }
}

// Compilation allocates the block alone; evaluating it allocates nothing.
TEST_F(Fields, EvaluationAllocatesNothing) {
    useFields(customer, 3);
    for (const char *text : {"UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100", "DTOC(BORN) + STR(AMOUNT, 8, 2)",
                             "TRANSFORM(AMOUNT, '@$ 9,999.99') + SUBSTR(NAME, 2) - PADC('x', 9, '*')",
                             "IIF(ACTIVE, SOUNDEX(NAME), DTOS(DATE())) $ 'S530'", "LEN(TRIM(NAME)) * 2 ^ 3"}) {
        SCOPED_TRACE(text);
        allocations = 0;
        uint8_t *block = compile(text);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(allocations, 1);
        for (int i = 0; i < 3; ++i) EXPECT_NE(EXPREVAL(block), nullptr);
        EXPECT_EQ(allocations, 1);
        KV_MEMDEALLOC(block);
    }
}

// A field of another area that has a pending relation forces the relation
// first; the relation may use the scratch buffer (it evaluates its own
// expression there), yet the values already on the stack survive. A field of
// the current area never forces.
WhiteBox *forcing = nullptr;
int forced = 0;
uint16_t clobberAndSync(WA *wa) {
    ++forced;
    std::memset(forcing->scratch, 'X', KV_SCRATCH_SIZE);
    wa->pending_sync = 0;
    return 1;
}

TEST_F(Fields, PendingRelationIsForcedKeepingTheStack) {
    useFields(customer, 3);
    fakeMethods.DBFFORCEREL = clobberAndSync;
    forcing = this;
    uint8_t *block = compile("'keep' + NAME + STR(AMOUNT, 7, 2)");
    ASSERT_NE(block, nullptr);
    struct Row {
        uint16_t current;
        int forcedCalls;
    } rows[] = {{2, 1}, {1, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.current);
        forced = 0;
        fakeArea.pending_sync = 1;
        task.current_area = row.current;
        const uint8_t *result = EXPREVAL(block);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(result)), "keepSmith      150.25");
        EXPECT_EQ(forced, row.forcedCalls);
        EXPECT_EQ(task.current_area, row.current);
    }
    KV_MEMDEALLOC(block);
    forcing = nullptr;
}

}  // namespace
