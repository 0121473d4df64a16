// Filters, locate and relations: the filter methods and their texts, locate
// forwards and backwards with continue, relations across three areas with
// lazy children, filtered children, a parent at the end of file, closing,
// and filter aliases.
#include <cstring>
#include <string>

#include "driver/query/filter.h"
#include "query/queryfixture.h"

namespace {

using querytest::QueryTest;
using querytest::Row;
using V = std::vector<uint32_t>;

class Filter : public QueryTest {
protected:
    int16_t numbers() {
        return table("nums", {{"N", "N", 3, 0}, {"NAME", "C", 6, 0}},
                     {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "b"}, {"5", "e"}});
    }
};

TEST_F(Filter, FilterTextsAndRefusals) {
    numbers();
    KV_SETFILTER("N > 2");
    EXPECT_EQ(visible(), (V{3, 4, 5}));
    struct Case {
        const char *text;
        int16_t code;
    } refused[] = {{"N + 1", 7800}, {"N >", 6800}, {"NOPE = 1", 6800}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.text);
        KV_SETFILTER(c.text);
        EXPECT_EQ(KV_ERRORTEST(), c.code);
        EXPECT_STREQ(KV_DBFILTER(), "N > 2");
        EXPECT_EQ(visible(), (V{3, 4, 5}));
    }
    KV_SETFILTER("");
    EXPECT_STREQ(KV_DBFILTER(), "");
    EXPECT_EQ(visible(), (V{1, 2, 3, 4, 5}));
    // Without a filter the text is the query's, without either the
    // controlling order's FOR condition.
    ASSERT_GT(order("nums", "BIG", "N", "N > 3"), 0);
    EXPECT_STREQ(KV_DBFILTER(), "N > 3");
    KV_SETORDER(0);
    KV_QUERY("N < 3");
    EXPECT_STREQ(KV_DBFILTER(), "N < 3");
}

TEST_F(Filter, DeletedSettingAndFilterTogether) {
    numbers();
    KV_GO(3);
    KV_DELETE();
    KV_COMMIT();
    KV_SETDELETED(1);
    EXPECT_EQ(visible(), (V{1, 2, 4, 5}));
    KV_SETFILTER("N > 1");
    EXPECT_EQ(visible(), (V{2, 4, 5}));
    KV_GOBOTTOM();
    KV_SKIP(-1);
    EXPECT_EQ(KV_RECNO(), 4u);
    KV_SKIP(-1);
    EXPECT_EQ(KV_RECNO(), 2u);
    KV_SKIP(-1);
    EXPECT_EQ(KV_RECNO(), 2u);
    EXPECT_EQ(KV_BOF(), -1);
    KV_SETDELETED(0);
}

TEST_F(Filter, LocateForwardsBackwardsAndContinue) {
    numbers();
    KV_GO(1);
    struct Step {
        const char *condition;  // null: continue
        int16_t reverse;
        uint32_t found;         // 0: nothing, the area stays
        uint32_t at;
    } steps[] = {
        {"NAME = 'b'", 0, 2, 2},
        {nullptr, 0, 4, 4},
        {nullptr, 0, 0, 4},      // no further match: stays
        {nullptr, 1, 2, 2},      // backwards from 4
        {"NAME = 'b'", 0, 2, 2}, // a new search starts on the current record
        {"N = 9", 0, 0, 2},
        {"N = 1", 1, 1, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.condition ? s.condition : "continue");
        const int32_t found = KV_LOCATE(s.condition ? s.condition : "N = 0", s.reverse, s.condition ? 0 : 1);
        EXPECT_EQ(uint32_t(found), s.found);
        EXPECT_EQ(KV_RECNO(), s.at);
        EXPECT_EQ(KV_ERRORTEST(), 0);
    }
}

TEST_F(Filter, LocateNeedsACondition) {
    numbers();
    EXPECT_EQ(KV_LOCATE("N = 2", 0, 1), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_LOCATE_UNDEFINED);
    EXPECT_EQ(KV_LOCATE("N + 2", 0, 0), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_EXPR_NOT_LOGICAL);
    KV_SETFILTER("N # 2");
    KV_GOTOP();
    EXPECT_EQ(KV_LOCATE("NAME = 'b'", 0, 0), 4);
}

TEST_F(Filter, FilterAliasesJoinTheFieldsArea) {
    const int16_t area = numbers();
    char alias[] = "A very long alias name";
    EXPECT_EQ(KV_FILTERALIAS(alias, "NAME"), -1);
    EXPECT_STREQ(alias, "A very long ali");
    EXPECT_EQ(KV_FILTERALIAS(alias, "NOSUCH"), 0);
    auto *entry = reinterpret_cast<FILTERALIASENTRY *>(TASKPTR()->area_table[area].area->filter_aliases);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->alias, "A very long ali");
    EXPECT_STREQ(entry->fieldName, "NAME");
    EXPECT_EQ(entry->typeLetter, 'C');
    EXPECT_EQ(entry->width, 6);
    EXPECT_EQ(entry->fieldIndex, 1);
    EXPECT_EQ(entry->link, nullptr);
}

// ORDERS -> CUST by CUSTNO, CUST -> CITY by CITYNO.
class Relations : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        city = table("city", {{"CITYNO", "C", 3, 0}, {"TOWN", "C", 8, 0}},
                     {{"R1", "Rome"}, {"P1", "Paris"}, {"O1", "Oslo"}});
        ASSERT_GT(order("city", "CITYNO", "CITYNO"), 0);
        cust = table("cust", {{"CUSTNO", "C", 4, 0}, {"NAME", "C", 8, 0}, {"CITYNO", "C", 3, 0}},
                     {{"C1", "Ann", "P1"}, {"C2", "Bob", "R1"}, {"C1", "Cy", "O1"}, {"C30", "Di", "XX"}});
        ASSERT_GT(order("cust", "CUSTNO", "CUSTNO"), 0);
        orders = table("orders", {{"ORDNO", "N", 3, 0}, {"CUSTNO", "C", 4, 0}},
                       {{"1", "C2"}, {"2", "C1"}, {"3", "C9"}, {"4", "C3"}});
        KV_SELECT(cust);
        KV_SETRELATION(city, "CITYNO");
        KV_SELECT(orders);
        KV_SETRELATION(cust, "TRIM(CUSTNO)");
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }
    // Record numbers of the child and grandchild after moving the parent.
    std::pair<uint32_t, uint32_t> after(uint32_t parentRecord) {
        KV_SELECT(orders);
        KV_GO(parentRecord);
        KV_SELECT(cust);
        const uint32_t c = KV_RECNO();
        KV_SELECT(city);
        const uint32_t t = KV_RECNO();
        KV_SELECT(orders);
        return {c, t};
    }
    int16_t city = 0, cust = 0, orders = 0;
};

TEST_F(Relations, ChildrenFollowLazilyThroughTwoLevels) {
    KV_SELECT(orders);
    KV_GO(1);
    // Nothing moved yet: the child is only pending.
    EXPECT_NE(TASKPTR()->area_table[cust].area->pending_sync, 0u);
    EXPECT_EQ(after(1), std::make_pair(2u, 1u));  // C2 Bob, Rome
    EXPECT_EQ(after(2), std::make_pair(1u, 2u));  // C1 Ann first, Paris
    EXPECT_EQ(after(3), std::make_pair(5u, 4u));  // no C9: both at their ends
    KV_SELECT(cust);
    EXPECT_EQ(KV_EOF(), -1);
    // C3 is a prefix of C30: the shorter relation key finds it.
    EXPECT_EQ(after(4), std::make_pair(4u, 4u));
}

TEST_F(Relations, FilteredChildTakesTheNextVisibleKeyOnlyWhileItMatches) {
    KV_SELECT(cust);
    KV_SETFILTER("NAME # 'Ann'");
    EXPECT_EQ(after(2).first, 3u);  // C1 Cy
    KV_SELECT(cust);
    KV_SETFILTER("NAME # 'Ann' .AND. NAME # 'Cy'");
    EXPECT_EQ(after(2), std::make_pair(5u, 4u));
    KV_SELECT(cust);
    EXPECT_EQ(KV_EOF(), -1);
}

TEST_F(Relations, ParentAtEndPutsChildrenAtTheirEnds) {
    KV_SELECT(orders);
    KV_GOBOTTOM();
    KV_SKIP(1);
    EXPECT_EQ(KV_EOF(), -1);
    KV_SELECT(cust);
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_RECNO(), 5u);
    KV_SELECT(city);
    EXPECT_EQ(KV_EOF(), -1);
}

TEST_F(Relations, ChildWithoutOrderStays) {
    KV_SELECT(cust);
    KV_SETORDER(0);
    KV_GO(3);
    EXPECT_EQ(after(1).first, 3u);
}

TEST_F(Relations, ClosingOrClearingResolvesPendingChildren) {
    KV_SELECT(orders);
    KV_GO(1);
    _WORKAREA_ *child = TASKPTR()->area_table[cust].area;
    ASSERT_NE(child->pending_sync, 0u);
    KV_SETRELATION(0, nullptr);
    EXPECT_EQ(child->pending_sync, 0u);
    KV_SELECT(cust);
    EXPECT_EQ(KV_RECNO(), 2u);
    KV_SELECT(orders);
    KV_SETRELATION(cust, "TRIM(CUSTNO)");
    KV_GO(2);
    KV_CLOSE();
    EXPECT_EQ(child->pending_sync, 0u);
    KV_SELECT(cust);
    EXPECT_EQ(KV_RECNO(), 1u);
    // A closed child is no longer touched by its parent.
    KV_CLOSE();
}

TEST_F(Relations, AppendsAndFailedSeeksMoveTheChildrenToo) {
    KV_SELECT(orders);
    KV_GO(1);
    KV_SELECT(cust);
    EXPECT_EQ(KV_RECNO(), 2u);
    KV_SELECT(orders);
    KV_APPENDBLANK();
    // An empty relation value relates to no record.
    KV_SELECT(cust);
    EXPECT_EQ(KV_EOF(), -1);
    KV_SELECT(orders);
    ASSERT_GT(order("orders", "ORDNO", "ORDNO"), 0);
    KV_GO(1);
    EXPECT_EQ(KV_SEEK("99"), 0);
    KV_SELECT(cust);
    EXPECT_EQ(KV_EOF(), -1);
}

TEST_F(Relations, InvalidChildIs2700) {
    KV_SELECT(orders);
    KV_SETRELATION(77, "CUSTNO");
    EXPECT_EQ(KV_ERRORTEST(), KVE_CHILD_AREA);
    KV_SETRELATION(cust, "NOSUCH");
    EXPECT_EQ(KV_ERRORTEST(), KVE_EXPR_EVAL);
}

TEST_F(Relations, ChildClosedFirstIsSkipped) {
    KV_SELECT(cust);
    KV_CLOSE();
    KV_SELECT(orders);
    KV_GO(2);
    KV_SKIP(1);
    EXPECT_EQ(KV_RECNO(), 3u);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

}  // namespace
