// The evaluation calls compile a text once per work area and evaluate the
// kept block afterwards. What is kept must never show: the answer is always
// that of compiling the text now, also when the text's buffer is reused,
// the table in the area is another one, or an alias names another table.
#include <string>

#include "include/orq3016.h"
#include "table/tablefixture.h"

namespace {

using tabletest::createTable;

class RememberedTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
    }
    // A table whose field AMOUNT lies at `position` (1 or 2) and holds the
    // values given, one record each.
    void table(const std::string &name, const char *alias, int position, std::initializer_list<double> values) {
        std::vector<tabletest::FieldDef> fields = {{"CODE", "C", 3, 0}};
        fields.insert(fields.begin() + (position - 1), {"AMOUNT", "N", 6, 1});
        ASSERT_NE(createTable(dir.file(name), alias, fields), 0);
        for (double v : values) {
            KV_APPENDBLANK();
            KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &v);
            KV_REPLACE("CODE", KV_VT_CHAR, "abc");
        }
        KV_GOTOP();
    }
};

TEST_F(RememberedTest, EveryAnswerIsThatOfTheTextNow) {
    table("FIRST.DBF", "FIRST", 1, {1, 600, 3});
    int count = 0;
    for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) count += KV_EVALLOGICAL("AMOUNT > 500") != 0;
    EXPECT_EQ(count, 1);
    // One buffer, other texts.
    char text[32] = "AMOUNT > 2";
    KV_GOTOP();
    EXPECT_EQ(KV_EVALLOGICAL(text), 0);
    text[9] = '0';
    EXPECT_EQ(KV_EVALLOGICAL(text), -1);
    EXPECT_EQ(KV_EVALNUMERIC("AMOUNT * 2"), 2.0);
    EXPECT_STREQ(KV_EVALSTRING("CODE + 'x'"), "abcx");
    // A text that does not compile fails every time, with its code.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(KV_EVALLOGICAL("NOSUCH > 1"), 0);
        EXPECT_NE(KV_ERRORTEST(), 0);
    }
    // Another table in the same area: AMOUNT is its second field now.
    KV_CLOSEALL();
    table("SECOND.DBF", "SECOND", 2, {700});
    EXPECT_EQ(KV_EVALLOGICAL("AMOUNT > 500"), -1);
    EXPECT_EQ(KV_EVALNUMERIC("AMOUNT * 2"), 1400.0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
    KV_CLOSEALL();
}

TEST_F(RememberedTest, AnAliasNamesTheTableOpenUnderItNow) {
    table("MAIN.DBF", "MAIN", 1, {5});
    table("OTHER1.DBF", "OTHER", 1, {10});
    KV_SELECT(1);
    EXPECT_EQ(KV_EVALNUMERIC("OTHER->AMOUNT + AMOUNT"), 15.0);
    EXPECT_EQ(KV_EVALNUMERIC("OTHER.AMOUNT + AMOUNT"), 15.0);
    KV_SELECT(2);
    KV_CLOSE();
    table("OTHER2.DBF", "OTHER", 2, {20});
    KV_SELECT(1);
    EXPECT_EQ(KV_EVALNUMERIC("OTHER->AMOUNT + AMOUNT"), 25.0);
    EXPECT_EQ(KV_EVALNUMERIC("OTHER.AMOUNT + AMOUNT"), 25.0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
    KV_CLOSEALL();
}

}  // namespace
