// Key navigation through the exported calls: moves and seeks in ascending
// and descending orders against a model of the table, the ends of an order,
// soft seek and exact, deleted records, and orders changed while moving.
#include <algorithm>

#include "index/indextest.h"

namespace {

using tabletest::createTable;

class NavigateTest : public orqtest::EngineTest {
protected:
    void SetUp() override { KV_SETERRORHOOK(1); }

    void makeTable(const std::vector<std::pair<std::string, double>> &rows) {
        ASSERT_NE(createTable(dir.file("T.DBF"), "T", {{"NAME", "C", 8, 0}, {"AMOUNT", "N", 8, 2}}), 0);
        for (const auto &[name, amount] : rows) {
            KV_APPENDBLANK();
            KV_REPLACE("NAME", KV_VT_CHAR, name.c_str());
            double v = amount;
            KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &v);
        }
        KV_COMMIT();
    }

    // The records met walking the controlling order forward from the top,
    // then backward from the bottom (reversed).
    std::vector<uint32_t> forward() {
        std::vector<uint32_t> seen;
        for (KV_GOTOP(); !KV_EOF() && seen.size() < 100000; KV_SKIP(1)) seen.push_back(KV_RECNO());
        return seen;
    }
    std::vector<uint32_t> backward() {
        std::vector<uint32_t> seen;
        for (KV_GOBOTTOM(); !KV_BOF() && seen.size() < 100000; KV_SKIP(-1)) seen.push_back(KV_RECNO());
        std::reverse(seen.begin(), seen.end());
        return seen;
    }
};

TEST_F(NavigateTest, WalksBothWaysAgreeWithTheModel) {
    std::vector<std::pair<std::string, double>> rows;
    uint32_t seed = 5;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245u + 12345u;
        rows.push_back({"K" + std::to_string((seed >> 8) % 3000), double(int((seed >> 4) % 1000) - 500)});
    }
    makeTable(rows);
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "DAMT", "AMOUNT", 0, 1, nullptr), 0);
    std::vector<uint32_t> byName(rows.size()), byAmount(rows.size());
    for (uint32_t i = 0; i < rows.size(); ++i) byName[i] = byAmount[i] = i + 1;
    auto padded = [&](uint32_t r) { return rows[r - 1].first + std::string(8 - rows[r - 1].first.size(), ' '); };
    std::stable_sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return padded(a) < padded(b); });
    // Descending: the highest amount first; equal amounts by record number
    // from the end of the order backwards.
    std::stable_sort(byAmount.begin(), byAmount.end(),
                     [&](uint32_t a, uint32_t b) { return rows[a - 1].second < rows[b - 1].second; });
    std::reverse(byAmount.begin(), byAmount.end());
    KV_SETORDER(1);
    EXPECT_EQ(forward(), byName);
    EXPECT_EQ(backward(), byName);
    KV_SETORDER(2);
    EXPECT_EQ(forward(), byAmount);
    EXPECT_EQ(backward(), byAmount);
    // Every key is found where the model has its first record.
    KV_SETORDER(1);
    for (size_t i = 0; i < byName.size(); i += 37) {
        const std::string name = rows[byName[i] - 1].first;
        const uint32_t first = *std::find_if(byName.begin(), byName.end(), [&](uint32_t r) { return rows[r - 1].first == name; });
        ASSERT_EQ(KV_SEEK(name.c_str()), -1) << name;
        ASSERT_EQ(KV_RECNO(), first) << name;
        ASSERT_EQ(KV_FOUND(), -1);
    }
    // A skip from the middle continues in order.
    KV_GO(byName[100]);
    KV_SKIP(7);
    EXPECT_EQ(KV_RECNO(), byName[107]);
    KV_SKIP(-50);
    EXPECT_EQ(KV_RECNO(), byName[57]);
}

TEST_F(NavigateTest, TheEndsOfAnOrder) {
    makeTable({{"B", 2}, {"A", 1}, {"C", 3}});
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    KV_GOBOTTOM();
    EXPECT_EQ(KV_RECNO(), 3u);
    KV_SKIP(1);
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_RECNO(), 4u);
    KV_SKIP(-1);
    EXPECT_EQ(KV_RECNO(), 3u) << "back from the end";
    EXPECT_EQ(KV_EOF(), 0);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 2u);
    KV_SKIP(-1);
    EXPECT_EQ(KV_BOF(), -1);
    EXPECT_EQ(KV_RECNO(), 2u) << "stays on the first";
    KV_SKIP(10);
    EXPECT_EQ(KV_EOF(), -1);
}

TEST_F(NavigateTest, SeeksFollowSoftSeekAndExact) {
    makeTable({{"APPLE", 1}, {"CHERRY", 2}, {"BANANA", 3}});
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    EXPECT_EQ(KV_SEEK("BAN"), -1) << "a partial key";
    EXPECT_EQ(KV_RECNO(), 3u);
    KV_SETEXACT(1);
    EXPECT_EQ(KV_SEEK("BAN"), 0) << "exact needs the whole key";
    EXPECT_EQ(KV_EOF(), -1);
    KV_SETEXACT(0);
    EXPECT_EQ(KV_SEEK("BB"), 0);
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_FOUND(), 0);
    KV_SETSOFTSEEK(1);
    EXPECT_EQ(KV_SEEK("BB"), -1) << "soft: the next key";
    EXPECT_EQ(KV_RECNO(), 2u);
    EXPECT_EQ(KV_FOUND(), 0);
    EXPECT_EQ(KV_SEEK("ZZ"), 0);
    EXPECT_EQ(KV_EOF(), -1);
    KV_SETSOFTSEEK(0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(NavigateTest, DescendingSeekFindsTheHighestKeyNotAbove) {
    makeTable({{"A", 1}, {"B", 2}, {"C", 3}});
    ASSERT_GT(KV_INDEXTAG(nullptr, "DAMT", "AMOUNT", 0, 1, nullptr), 0);
    EXPECT_EQ(KV_SEEK("2"), -1);
    EXPECT_EQ(KV_RECNO(), 2u);
    EXPECT_EQ(KV_FOUND(), -1);
    KV_SETSOFTSEEK(1);
    EXPECT_EQ(KV_SEEK("2.5"), -1);
    EXPECT_EQ(KV_RECNO(), 2u);
    EXPECT_EQ(KV_FOUND(), 0);
    KV_SETSOFTSEEK(0);
    const uint8_t key[8] = {0xC0, 0x08, 0, 0, 0, 0, 0, 0};  // NUMTOKEY(3.0)
    EXPECT_EQ(KV_SEEKBIN(key, 8), -1);
    EXPECT_EQ(KV_RECNO(), 3u);
    EXPECT_EQ(KV_SEEKBIN(key, 0), 0);
    EXPECT_EQ(KV_ERRORTEST(), 3150);
}

TEST_F(NavigateTest, DeletedRecordsAreSkippedWhenHidden) {
    makeTable({{"C", 1}, {"A", 2}, {"B", 3}});
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    KV_GO(2);
    KV_DELETE();
    KV_GO(3);
    KV_DELETE();
    KV_SETDELETED(1);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 1u);
    KV_SETDELETED(0);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 2u);
}

TEST_F(NavigateTest, EmptyOrdersAndTablesGoToTheEnd) {
    makeTable({});
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    KV_GOTOP();
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_SEEK("A"), 0);
    EXPECT_EQ(KV_FOUND(), 0);
    KV_CLOSEALL();
    makeTable({{"A", 1}});
    ASSERT_GT(KV_INDEXTAG(nullptr, "NONE", "NAME", 0, 0, "AMOUNT > 5"), 0);
    KV_GOTOP();
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_BOF(), -1);
    KV_GOBOTTOM();
    EXPECT_EQ(KV_EOF(), -1);
}

TEST_F(NavigateTest, SeekWithoutAnOrderReports5700) {
    makeTable({{"A", 1}});
    EXPECT_EQ(KV_SEEK("A"), 0);
    EXPECT_EQ(KV_ERRORTEST(), 5700);
}

TEST_F(NavigateTest, ChangesWhileWalkingKeepTheOrder) {
    makeTable({{"B", 1}, {"D", 2}, {"F", 3}});
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    KV_GOTOP();
    KV_REPLACE("NAME", KV_VT_CHAR, "E");  // B -> E: record 1 moves behind D
    KV_SKIP(1);
    EXPECT_EQ(KV_RECNO(), 3u) << "from E the next key is F";
    KV_APPENDBLANK();
    KV_REPLACE("NAME", KV_VT_CHAR, "A");
    KV_COMMIT();
    EXPECT_EQ(forward(), (std::vector<uint32_t>{4, 2, 1, 3}));
}

}  // namespace
