// Queries: the bitmap layout and single bits, how each kind of condition is
// answered (fully, partially, not at all), counts, additive queries, the
// bit upkeep on change and append, and the errors.
#include <cstring>

#include "driver/index/tag.h"
#include "query/queryfixture.h"

namespace {

using querytest::QueryTest;
using querytest::Row;
using V = std::vector<uint32_t>;

// Checks queries from two sides: the verdict KV_QUERYTEST gives on a condition, and what KV_QUERY
// then leaves in the work area and shows to navigation. Tests build a small table, mostly add
// orders, and look at visible(), the records a walk from the top reaches, or bits(), those marked
// in the bitmap. The two may differ, since a partial answer marks candidates that are still tested
// while moving. Tests that switch on a system property set it back to 0 at the end.
class Query : public QueryTest {
protected:
    // LAST + FIRST, AGE, MARRIED; orders on LAST+FIRST, AGE and one FOR
    // MARRIED; CITY has no order.
    void people() {
        table("people",
              {{"LAST", "C", 10, 0}, {"FIRST", "C", 6, 0}, {"AGE", "N", 3, 0}, {"MARRIED", "L", 1, 0},
               {"CITY", "C", 8, 0}},
              {{"Smith", "Ann", "30", "T", "Rome"},
               {"Smythe", "Bob", "5", "F", "Paris"},
               {"Jones", "Cy", "5", "T", "Rome"},
               {"Smith", "Al", "41", "F", "Oslo"},
               {"Adams", "Di", "12", "T", "Paris"},
               {"Sm", "Ed", "70", "F", "Rome"}});
        ASSERT_GT(order("people", "NAMES", "LAST+FIRST"), 0);
        ASSERT_GT(order("people", "AGE", "AGE"), 0);
        // WED is keyed on LAST but holds only records 1, 3 and 5, so the condition MARRIED can be
        // answered from membership alone.
        ASSERT_GT(order("people", "WED", "LAST", "MARRIED"), 0);
        // With no order in control a walk goes by record number, which is why the expected lists
        // ascend.
        KV_SETORDER(0);
    }
};

TEST_F(Query, BitmapLayoutOfSixteenRecords) {
    table("bits", {{"N", "N", 3, 0}}, std::vector<Row>(16, Row{"1"}));
    for (int32_t r : {1, 9, 16}) KV_SETQUERYBIT(r, 1);
    const DBFAREA *a = current();
    ASSERT_NE(a->queryBitmap, nullptr);
    // One bit per record plus 128 spare bytes: 16 / 8 + 128 = 130.
    EXPECT_EQ(a->queryBitmapSize, 130u);
    EXPECT_EQ(a->queryBitmap[0], 0x80);
    // The highest bit of a byte is its first record: record 9 gives 0x80 and record 16 gives 0x01,
    // together 0x81.
    EXPECT_EQ(a->queryBitmap[1], 0x81);
    EXPECT_EQ(visible(), (V{1, 9, 16}));
    KV_SETQUERYBIT(9, 0);
    EXPECT_EQ(bits(), (V{1, 16}));
}

TEST_F(Query, QueryBitsOutsideTheTableAre3100) {
    table("bits", {{"N", "N", 3, 0}}, std::vector<Row>(4, Row{"1"}));
    for (int32_t r : {1, 4}) EXPECT_EQ(KV_GETQUERYBIT(r), 0) << "no query";
    for (int32_t r : {0, 5, -1}) {
        EXPECT_EQ(KV_GETQUERYBIT(r), 0);
        EXPECT_EQ(KV_ERRORTEST(), KVE_RECNO);
        KV_SETQUERYBIT(r, 1);
        EXPECT_EQ(KV_ERRORTEST(), KVE_RECNO);
        EXPECT_EQ(current()->queryBitmap, nullptr);
    }
}

TEST_F(Query, WithoutOrdersOrRecordsAQueryIsAFilter) {
    table("plain", {{"N", "N", 3, 0}}, {{"1"}, {"2"}, {"3"}});
    EXPECT_EQ(KV_QUERYTEST("N > 1"), 0);
    EXPECT_EQ(KV_QUERY("N > 1"), 2);
    EXPECT_STREQ(KV_DBFILTER(), "N > 1");
    EXPECT_EQ(current()->queryBitmap, nullptr);
    EXPECT_EQ(visible(), (V{2, 3}));
    KV_CLOSEALL();
    table("empty", {{"N", "N", 3, 0}}, {});
    // An order alone is not enough: with no records to mark, the condition still ends up as the
    // filter.
    ASSERT_GT(order("empty", "N", "N"), 0);
    EXPECT_EQ(KV_QUERY("N > 1"), 0);
    EXPECT_STREQ(KV_DBFILTER(), "N > 1");
}

TEST_F(Query, EachConditionIsAnsweredAsFarAsTheOrdersAllow) {
    people();
    struct Case {
        const char *condition;
        int16_t verdict;  // 2 fully, 1 partially, 0 not
        V records;
    } cases[] = {
        {"LAST = 'Sm'", 2, {1, 2, 4, 6}},
        {"LAST == 'Sm'", 2, {}},  // shorter than the key: nothing is exactly equal
        {"LAST = 'Smith'", 2, {1, 4}},
        {"LAST + FIRST = 'SmithAl'", 2, {}},  // LAST is padded
        {"LAST + FIRST = 'Smith     Al'", 2, {4}},
        {"UPPER(LAST) = 'SMITH'", 0, {1, 4}},
        {"5 < AGE", 2, {1, 4, 5, 6}},
        {"AGE > 5", 2, {1, 4, 5, 6}},
        {"AGE # 5", 2, {1, 4, 5, 6}},
        {"AGE <= 12", 2, {2, 3, 5}},
        {"12 >= AGE", 2, {2, 3, 5}},
        {"MARRIED", 2, {1, 3, 5}},
        {".NOT. MARRIED", 2, {2, 4, 6}},
        {"MARRIED = .F.", 2, {2, 4, 6}},
        {"AGE = 5 .AND. LAST = 'Jones'", 2, {3}},
        {"AGE = 5 .AND. CITY = 'Rome'", 1, {3}},
        {"CITY = 'Rome' .AND. AGE = 5", 1, {3}},
        {"AGE = 5 .OR. CITY = 'Oslo'", 0, {2, 3, 4}},
        {".NOT. (AGE = 5 .AND. CITY = 'Rome')", 0, {1, 2, 4, 5, 6}},
        {"(AGE = 5 .OR. CITY = 'Oslo') .AND. AGE < 10", 1, {2, 3}},
        {"AGE > 2 * 3 .AND. LEN('abc') = 3", 2, {1, 4, 5, 6}},
        {"LEN('abc') = 4", 2, {}},
        {"EMPTY(CITY) .AND. AGE = 5", 1, {}},
        {"AGE = 5 .AND. EMPTY(CITY)", 1, {}},
        {"'mit' $ LAST", 2, {1, 4}},
        {"LAST $ 'Smithsonian'", 2, {}},  // the blanks behind the names
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(KV_QUERYTEST(c.condition), c.verdict);
        // No reset comes between cases, so each query has to replace the filter or bitmap left by
        // the one before.
        KV_QUERY(c.condition);
        EXPECT_EQ(KV_ERRORTEST(), 0);
        EXPECT_EQ(visible(), c.records);
        EXPECT_EQ(KV_COUNT(), int32_t(c.records.size()));
        const DBFAREA *a = current();
        if (c.verdict == 0) {
            EXPECT_STREQ(KV_DBFILTER(), c.condition);
        } else {
            // For AGE = 5 .AND. CITY = 'Rome' the AGE order narrows the table to records 2 and 3,
            // and testing CITY drops 2. A partial bitmap may hold too many records, so bits() is
            // compared for full answers only.
            EXPECT_EQ(a->queryPartial, c.verdict == 1 ? 1 : 0);
            if (c.verdict == 2) {
                EXPECT_EQ(bits(), c.records);
            }
        }
    }
}

TEST_F(Query, LooseMatchingLetsUniqueOrdersAnswer) {
    people();
    ASSERT_GT(order("people", "CITY", "CITY", nullptr, 1), 0);
    KV_SETORDER(0);
    // The unique order has no key for records 3 and 6, which are also in Rome, so by default it
    // may not answer.
    EXPECT_EQ(KV_QUERYTEST("CITY = 'Rome'"), 0);
    KV_SYSPROP(1307, 1);
    EXPECT_EQ(KV_QUERYTEST("CITY = 'Rome'"), 1);
    KV_QUERY("CITY = 'Rome'");
    // What the unique order holds: the first record of each city.
    EXPECT_EQ(visible(), (V{1}));
    KV_SYSPROP(1307, 0);
}

TEST_F(Query, SecondPassUsesTheKeyOfAConditionalOrder) {
    table("wed", {{"AGE", "N", 3, 0}, {"MARRIED", "L", 1, 0}}, {{"30", "T"}, {"5", "F"}, {"5", "T"}, {"41", "F"}});
    ASSERT_GT(order("wed", "WEDAGE", "AGE", "MARRIED"), 0);
    KV_SETORDER(0);
    EXPECT_EQ(KV_QUERYTEST("AGE = 5"), 0);
    KV_SYSPROP(1303, 1);
    EXPECT_EQ(KV_QUERYTEST("AGE = 5"), 1);
    KV_QUERY("AGE = 5");
    // Record 2 is outside the order, yet it is shown.
    EXPECT_EQ(visible(), (V{2, 3}));
    // The order holds records 1 and 3 only. It rules out 1, whose AGE is 30, but says nothing
    // about 2 and 4, so their bits stay set; testing AGE while moving then drops 4, whose AGE is
    // 41.
    EXPECT_EQ(bits(), (V{2, 3, 4}));
    KV_SYSPROP(1303, 0);
}

TEST_F(Query, AdditiveQueriesAddRecordsAndKeepTheFilter) {
    people();
    KV_SETFILTER("AGE < 50");
    KV_SYSPROP(1301, 1);
    KV_QUERY("LAST = 'Jones'");
    KV_QUERY("CITY = 'Oslo'");  // not answerable alone
    KV_QUERY("AGE = 70");       // filtered out
    // Jones is record 3 and Oslo is record 4, aged 41; record 6 is 70 and fails the filter that
    // additive queries leave in force.
    EXPECT_EQ(visible(), (V{3, 4}));
    KV_SYSPROP(1301, 0);
    KV_QUERY("LAST = 'Jones'");
    EXPECT_EQ(visible(), (V{3}));
    EXPECT_STREQ(KV_DBFILTER(), "LAST = 'Jones'");
}

TEST_F(Query, AdditiveQueryOverSingleBitsIsMadeExact) {
    people();
    KV_SETQUERYBIT(6, 1);
    KV_SYSPROP(1301, 1);
    // Alone this would be a partial answer, with CITY tested while moving. That test would also
    // drop record 6, set by hand but in Rome, so the new records are settled first: of 2 and 3,
    // only 2 is in Paris.
    KV_QUERY("AGE = 5 .AND. CITY = 'Paris'");
    EXPECT_EQ(visible(), (V{2, 6}));
    KV_SYSPROP(1301, 0);
}

TEST_F(Query, CountsByQueryAndByDeletedSetting) {
    people();
    KV_GO(2);
    KV_DELETE();
    KV_COMMIT();
    KV_SETDELETED(1);
    // KV_QUERYRECCOUNT counts without regard to deletion, while KV_COUNT leaves out deleted record
    // 2 as long as KV_SETDELETED is on.
    EXPECT_EQ(KV_QUERYRECCOUNT(), 6);
    EXPECT_EQ(KV_COUNT(), 5);
    KV_QUERY("AGE = 5");
    EXPECT_EQ(KV_QUERYRECCOUNT(), 2);
    EXPECT_EQ(KV_COUNT(), 1);
    KV_SETDELETED(0);
    EXPECT_EQ(KV_COUNT(), 2);
}

// The nodes of a query record list, as navigation reads them.
struct ListNode {
    // The list is read through a cast, so field order and sizes must match the driver's nodes. A
    // node's next is an index into the array, and a negative one ends the walk.
    uint32_t recNo;
    int16_t previous, next;
    uint8_t *key;
};

TEST_F(Query, SmallCountsLeaveARecordListInKeyOrder) {
    std::vector<Row> rows;
    for (int i = 0; i < 100; ++i) rows.push_back({std::to_string(100 - i)});
    table("hundred", {{"M", "N", 3, 0}}, rows);  // record r holds 101 - r
    ASSERT_GT(order("hundred", "M", "M"), 0);
    struct Case {
        const char *condition;
        V inKeyOrder;  // empty: no list
    } cases[] = {{"M < 4", {100, 99, 98}}, {"M < 31", {}}, {"M < 2", {}}, {"M = 50 .OR. M = 7", {94, 51}}};
    // Values 1 to 3 sit in records 100 to 98. Thirty matches or a single one leave no list; 7 and
    // 50 give records 94 and 51, sorted by key although the condition names 50 first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        KV_QUERY(c.condition);
        KV_COUNT();
        const auto *tag = static_cast<const TAGREC *>(current()->currentOrder);
        ASSERT_NE(tag, nullptr);
        V listed;
        const auto *nodes = static_cast<const ListNode *>(tag->queryList);
        for (int16_t at = nodes ? tag->queryListHead : -1; at >= 0 && listed.size() < 200; at = nodes[at].next)
            listed.push_back(nodes[at].recNo);
        EXPECT_EQ(listed, c.inKeyOrder);
        EXPECT_EQ(KV_RECNO(), c.inKeyOrder.empty() ? KV_RECNO() : c.inKeyOrder.front()) << "the count moves nothing";
    }
}

TEST_F(Query, BitsFollowChangesAndAppends) {
    people();
    KV_QUERY("AGE = 5");
    KV_GO(2);
    double age = 6;
    KV_REPLACE("AGE", KV_VT_DOUBLE, &age);
    KV_COMMIT();
    EXPECT_EQ(visible(), (V{3}));
    // Appends, also far beyond the bitmap's first capacity.
    for (int i = 0; i < 1500; ++i) {
        KV_APPENDBLANK();
        double value = i % 2 ? 5 : 7;
        KV_REPLACE("AGE", KV_VT_DOUBLE, &value);
    }
    KV_COMMIT();
    EXPECT_EQ(KV_QUERYRECCOUNT(), 751);
    EXPECT_EQ(KV_GETQUERYBIT(1506), -1);
    EXPECT_EQ(KV_GETQUERYBIT(1505), 0);
}

TEST_F(Query, BadConditionsChangeNothing) {
    people();
    KV_QUERY("AGE = 5");
    struct Case {
        const char *condition;
        int16_t code;
    } cases[] = {{"AGE = ", 6800}, {"AGE + 1", 7800}, {"NOSUCH = 1", 6800}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        // Takes any error still pending, so that the code read after KV_QUERY belongs to this
        // condition.
        KV_ERRORTEST();
        EXPECT_EQ(KV_QUERY(c.condition), 0);
        EXPECT_EQ(KV_ERRORTEST(), c.code);
        EXPECT_EQ(KV_QUERYTEST(c.condition), 0);
        EXPECT_EQ(visible(), (V{2, 3}));
    }
}

}  // namespace
