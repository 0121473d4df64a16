// Key navigation through the exported calls: moves and seeks in ascending
// and descending orders against a model of the table, the ends of an order,
// soft seek and exact, deleted records, and orders changed while moving.
#include <algorithm>

#include "index/indextest.h"

namespace {

using tabletest::createTable;

// The tests build a table T with makeTable() and an order over it, then compare moves with record
// numbers worked out by hand or by a sorted model. forward() and backward() both return the
// records in the order's own direction, so the two can be compared with the same list.
class NavigateTest : public orqtest::EngineTest {
protected:
    void SetUp() override { KV_SETERRORHOOK(1); }

    // Records are numbered by their place in rows, the first being 1, which is how the tests name
    // the records they expect. An empty list leaves a table without records. Names must fit the 8
    // characters of the field.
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
        // The size limit ends the loop if a faulty order never reaches the end; the comparison
        // then fails instead of the test hanging.
        for (KV_GOTOP(); !KV_EOF() && seen.size() < 100000; KV_SKIP(1)) seen.push_back(KV_RECNO());
        return seen;
    }
    std::vector<uint32_t> backward() {
        std::vector<uint32_t> seen;
        // A skip back from the first key sets KV_BOF() and stays on that record. Testing KV_BOF()
        // before the push keeps the first record from being listed twice.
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
        // 5,000 rows draw from 3,000 possible names and 1,000 amounts (-500 to 499), so both
        // orders are certain to hold equal keys and the rule for ties is tested too.
        rows.push_back({"K" + std::to_string((seed >> 8) % 3000), double(int((seed >> 4) % 1000) - 500)});
    }
    makeTable(rows);
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "DAMT", "AMOUNT", 0, 1, nullptr), 0);
    std::vector<uint32_t> byName(rows.size()), byAmount(rows.size());
    for (uint32_t i = 0; i < rows.size(); ++i) byName[i] = byAmount[i] = i + 1;
    // Pads to the field width so that the model compares what the index stores.
    auto padded = [&](uint32_t r) { return rows[r - 1].first + std::string(8 - rows[r - 1].first.size(), ' '); };
    // The stable sort starts from ascending record numbers, so records with equal names stay in
    // that order, as they do in the index.
    std::stable_sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return padded(a) < padded(b); });
    // Descending: the highest amount first; equal amounts by record number
    // from the end of the order backwards.
    std::stable_sort(byAmount.begin(), byAmount.end(),
                     [&](uint32_t a, uint32_t b) { return rows[a - 1].second < rows[b - 1].second; });
    // Reversing turns the ties round as well: records 3 and 8 with the same amount are sorted 3, 8
    // and end up 8, 3, which is how a descending order meets them.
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
        // byName is sorted, so the first match is the lowest record number with this name. Seeking
        // K1 must find it rather than K10, whose key sorts after K1 and its padding.
        const uint32_t first = *std::find_if(byName.begin(), byName.end(), [&](uint32_t r) { return rows[r - 1].first == name; });
        ASSERT_EQ(KV_SEEK(name.c_str()), -1) << name;
        ASSERT_EQ(KV_RECNO(), first) << name;
        ASSERT_EQ(KV_FOUND(), -1);
    }
    // Soft seeks of prefixes of every length land where the model says.
    KV_SETSOFTSEEK(1);
    // Runs parallel to byName: an index found in sortedKeys gives the record number at the same
    // index there.
    std::vector<std::string> sortedKeys;
    for (uint32_t r : byName) sortedKeys.push_back(padded(r));
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        std::string prefix = "K" + std::to_string((seed >> 8) % 4000);
        // Cuts the key to a length from 1 to its full size.
        prefix = prefix.substr(0, 1 + (seed >> 4) % prefix.size());
        // Compares just the first p.size() characters of a key, so the search gives the first key
        // that begins with the prefix or, if there is none, the first one beyond it. For K12 among
        // K119, K12 and K120 that is K12; if the table had neither K12 nor a longer key beginning
        // with it, the next key, such as K13, would be expected.
        const auto at = std::lower_bound(sortedKeys.begin(), sortedKeys.end(), prefix,
                                         [&](const std::string &k, const std::string &p) { return k.compare(0, p.size(), p) < 0; });
        const int16_t result = KV_SEEK(prefix.c_str());
        if (at == sortedKeys.end()) {
            ASSERT_EQ(KV_EOF(), -1) << prefix;
            continue;
        }
        ASSERT_EQ(result, -1) << prefix;
        ASSERT_EQ(KV_RECNO(), byName[at - sortedKeys.begin()]) << prefix;
        // A soft seek returns -1 for landing on a record; KV_FOUND() alone tells whether the key
        // there really begins with the prefix.
        ASSERT_EQ(KV_FOUND() != 0, at->compare(0, prefix.size(), prefix) == 0) << prefix;
    }
    KV_SETSOFTSEEK(0);
    // A skip from the middle continues in order.
    KV_GO(byName[100]);
    // From index 100 the skips lead to 100 + 7 = 107 and then 107 - 50 = 57. Equal names make no
    // difference, as a skip counts keys and not distinct values.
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
    // Past the last key the record number is one more than the record count, here 3 + 1 = 4. A
    // skip back from there returns to the last key of the order, not to the key before it.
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
    // The order has three keys, so a skip of ten stops at the end position.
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
    // BB falls between BANANA and CHERRY. Without soft seek a miss goes to the end of the table;
    // with it the same value lands on CHERRY, record 2, and KV_FOUND() stays 0.
    EXPECT_EQ(KV_SEEK("BB"), 0);
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_FOUND(), 0);
    KV_SETSOFTSEEK(1);
    EXPECT_EQ(KV_SEEK("BB"), -1) << "soft: the next key";
    EXPECT_EQ(KV_RECNO(), 2u);
    EXPECT_EQ(KV_FOUND(), 0);
    // Nothing sorts after ZZ, so even a soft seek has no key to land on and reports 0.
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
    // The order runs 3, 2, 1. After the place where 2.5 would stand the next key met is 2, so the
    // soft seek goes down to record 2 instead of up to record 3.
    EXPECT_EQ(KV_SEEK("2.5"), -1);
    EXPECT_EQ(KV_RECNO(), 2u);
    EXPECT_EQ(KV_FOUND(), 0);
    KV_SETSOFTSEEK(0);
    const uint8_t key[8] = {0xC0, 0x08, 0, 0, 0, 0, 0, 0};  // NUMTOKEY(3.0)
    EXPECT_EQ(KV_SEEKBIN(key, 8), -1);
    EXPECT_EQ(KV_RECNO(), 3u);
    // A key of length 0 is refused: the call returns 0 and records error 3150.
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
    // Key order is A (2), B (3), C (1). With the first two deleted and hidden, the top is record
    // 1; the setting is read at the move, so turning it off brings record 2 back without touching
    // the index.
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
    // The first table has to be closed before makeTable() creates T.DBF again in the same place.
    KV_CLOSEALL();
    makeTable({{"A", 1}});
    // The table has a record but the condition lets none into the order, so the moves must end at
    // the end position although a record exists.
    ASSERT_GT(KV_INDEXTAG(nullptr, "NONE", "NAME", 0, 0, "AMOUNT > 5"), 0);
    KV_GOTOP();
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_BOF(), -1);
    KV_GOBOTTOM();
    EXPECT_EQ(KV_EOF(), -1);
}

TEST_F(NavigateTest, KeyDataShowsTheCurrentKey) {
    makeTable({{"BOB", -2.5}, {"ANN", 10}});
    KV_SETSTRINGTYPE(1);
    // Each new tag becomes the controlling order, so KV_KEYDATA() shows the key of the tag created
    // last. KV_GO puts the record back in place before each reading.
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    KV_GO(1);
    EXPECT_STREQ(KV_KEYDATA(), "BOB     ");
    ASSERT_GT(KV_INDEXTAG(nullptr, "AMT", "AMOUNT", 0, 0, nullptr), 0);
    KV_GO(1);
    EXPECT_STREQ(KV_KEYDATA(), "             -2.50000000");
    ASSERT_GT(KV_INDEXTAG(nullptr, "DAY", "CTOD('01/31/99')", 0, 0, nullptr), 0);
    KV_GO(2);
    // A date key is shown as year, month and day. The expression names no field, so any record
    // would give the same text.
    EXPECT_STREQ(KV_KEYDATA(), "19990131");
    ASSERT_GT(KV_INDEXTAG(nullptr, "POS", "AMOUNT > 0", 0, 0, nullptr), 0);
    KV_GO(2);
    EXPECT_STREQ(KV_KEYDATA(), "T");
    KV_GOBOTTOM();
    KV_SKIP(1);
    EXPECT_EQ(KV_KEYDATA(), nullptr) << "no key at the end";
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(NavigateTest, ScopesKeepNavigationInsideTheirKeys) {
    // Key order is A (3), BA (4), BB (2), BC (5), C (1), which gives the record lists below.
    makeTable({{"C", 1}, {"BB", 2}, {"A", 3}, {"BA", 4}, {"BC", 5}});
    KV_SETSTRINGTYPE(1);
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    // A null high value makes the low one serve as both ends: the scope is the keys that begin
    // with B, and KV_GETSCOPE(1) stays empty.
    EXPECT_EQ(KV_SETSCOPE("B", nullptr), -1);
    EXPECT_EQ(KV_RECNO(), 4u) << "the scope's first key BA";
    EXPECT_EQ(forward(), (std::vector<uint32_t>{4, 2, 5}));
    EXPECT_EQ(backward(), (std::vector<uint32_t>{4, 2, 5}));
    EXPECT_STREQ(KV_GETSCOPE(0), "B");
    EXPECT_STREQ(KV_GETSCOPE(1), "");
    EXPECT_EQ(KV_SEEK("BB"), -1);
    EXPECT_EQ(KV_RECNO(), 2u);
    // C is a key of the table, but the seek obeys the scope as the moves do.
    EXPECT_EQ(KV_SEEK("C"), 0) << "outside the scope";
    EXPECT_EQ(KV_SETSCOPE("BA", "BB"), -1);
    EXPECT_EQ(forward(), (std::vector<uint32_t>{4, 2}));
    EXPECT_STREQ(KV_GETSCOPE(1), "BB");
    // The scope condition hides the records outside it from filtered moves.
    KV_SETDELETED(1);
    // Record 1 holds C and lies outside the scope BA to BB. Standing on it must not upset the walk
    // that follows.
    KV_GO(1);
    KV_SKIP(0);
    EXPECT_EQ(forward(), (std::vector<uint32_t>{4, 2}));
    KV_SETDELETED(0);
    EXPECT_EQ(KV_SETSCOPE("X", nullptr), -1);
    EXPECT_EQ(KV_EOF(), -1) << "no key begins with X";
    EXPECT_EQ(KV_SETSCOPE("", "C"), -1) << "an empty low value clears the scope";
    // The high value C given with the empty low one sets no limit: all five records are met again,
    // C included.
    EXPECT_EQ(forward().size(), 5u);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(NavigateTest, DescendingScopesStartAtTheHigherValue) {
    makeTable({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}});
    KV_SETSTRINGTYPE(1);
    ASSERT_GT(KV_INDEXTAG(nullptr, "DAMT", "AMOUNT", 0, 1, nullptr), 0);
    // The values are given low to high, but a descending order meets 3 first, so they are
    // exchanged and KV_GETSCOPE(0) returns the higher one.
    EXPECT_EQ(KV_SETSCOPE("2", "3"), -1);
    EXPECT_STREQ(KV_GETSCOPE(0), "3") << "the value met first";
    EXPECT_EQ(forward(), (std::vector<uint32_t>{3, 2}));
    EXPECT_EQ(backward(), (std::vector<uint32_t>{3, 2}));
}

TEST_F(NavigateTest, PositionsCountKeysAndRoundTrip) {
    std::vector<std::pair<std::string, double>> rows;
    // 7919 shares no factor with 3000, so the products modulo 3000 give each number from 0 to 2999
    // once: the names are distinct but out of record order. The amounts 0 to 16 repeat often.
    for (int i = 0; i < 3000; ++i) rows.push_back({"N" + std::to_string((i * 7919) % 3000), double(i % 17)});
    makeTable(rows);
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    const std::vector<uint32_t> order = forward();
    for (size_t i = 0; i < order.size(); i += 97) {
        KV_GO(order[i]);
        ASSERT_EQ(KV_ORDERRECNO(), int32_t(i + 1)) << i;
        const double position = KV_ORDERPOSGET();
        ASSERT_GE(position, 0.0);
        ASSERT_LE(position, 1.0);
        KV_ORDERPOSSET(position);
        ASSERT_EQ(KV_RECNO(), order[i]) << "setting the position read lands on the same key";
    }
    // Counted once, then kept by the skips: every key's position on a walk
    // both ways (and after a seek, which forgets it).
    KV_GOTOP();
    // Steps of 1 to 5 move i and the record together, so the position is checked after skips of
    // different lengths. The last skip may pass the final key; i has then reached order.size() and
    // the loop ends without asking for a position there.
    for (size_t i = 0; i < order.size();) {
        ASSERT_EQ(KV_ORDERRECNO(), int32_t(i + 1)) << i;
        const int32_t step = 1 + int32_t(i % 5);
        i += size_t(step);
        KV_SKIP(step);
    }
    KV_GOBOTTOM();
    for (size_t i = order.size(); i > 0; --i, KV_SKIP(-1)) ASSERT_EQ(KV_ORDERRECNO(), int32_t(i)) << i;
    // 17 * 7919 = 134623, and modulo 3000 this is 2623. N2623 has four digits, so no longer name
    // begins with it, and the expected position is looked up in the walked order.
    KV_SEEK(("N" + std::to_string((17 * 7919) % 3000)).c_str());
    EXPECT_EQ(KV_ORDERRECNO(), int32_t(std::find(order.begin(), order.end(), KV_RECNO()) - order.begin() + 1));
    KV_GOTOP();
    KV_SKIP(4);
    EXPECT_EQ(KV_ORDERRECNO(), 5);
    // From position 5 only four keys lie in front, so the skip stops at the first key, and the
    // position has to follow to 1 rather than to 5 - 10.
    KV_SKIP(-10);
    EXPECT_EQ(KV_BOF(), -1);
    EXPECT_EQ(KV_ORDERRECNO(), 1) << "a skip that passed the first key";
    KV_GOBOTTOM();
    EXPECT_EQ(KV_ORDERRECNO(), 3000);
    KV_ORDERPOSSET(0.0);
    EXPECT_EQ(KV_RECNO(), order.front());
    KV_ORDERPOSSET(1.0);
    EXPECT_EQ(KV_RECNO(), order.back());
    // Descending, with a scope: positions count from the scope's first key.
    ASSERT_GT(KV_INDEXTAG(nullptr, "DAMT", "AMOUNT", 0, 1, nullptr), 0);
    // The amounts are i % 17 over 3,000 rows, so 3, 4 and 5 occur 177 times each and the scope
    // holds 531 keys. The walk starts with the fives, and the last of the threes has position 531.
    KV_SETSCOPE("3", "5");
    const std::vector<uint32_t> scoped = forward();
    ASSERT_FALSE(scoped.empty());
    KV_GO(scoped[0]);
    EXPECT_EQ(KV_ORDERRECNO(), 1);
    KV_SKIP(2);
    EXPECT_EQ(KV_ORDERRECNO(), 3) << "kept by a skip in a descending order";
    KV_GO(scoped.back());
    EXPECT_EQ(KV_ORDERRECNO(), int32_t(scoped.size()));
    EXPECT_NEAR(KV_ORDERPOSGET(), 1.0, 0.01);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

// A tree whose pages point back to earlier keys ends a walk with 2100
// instead of going round for ever.
TEST_F(NavigateTest, ADamagedTreeEndsTheWalk) {
    // The names N1000 to N3999 have equal length, so key order and record order are the same.
    std::vector<std::pair<std::string, double>> rows;
    for (int i = 0; i < 3000; ++i) rows.push_back({"N" + std::to_string(1000 + i), 0});
    makeTable(rows);
    ASSERT_GT(KV_INDEXTAG("D", "NAME", "NAME", 0, 0, nullptr), 0);
    // The files are closed before their bytes are read and altered from outside the engine.
    KV_CLOSEALL();
    std::vector<uint8_t> bytes = tabletest::readBytes(dir.file("D.QIX"));
    // Pages are addressed by byte offset: the place of the tag's header is read from the start of
    // the file, and the root's place from that header.
    const uint32_t header = indextest::u32(bytes, 14 + 12);
    const uint32_t root = indextest::u32(bytes, header + 2);
    ASSERT_EQ(bytes[root] & 2, 0) << "the root is a branch";
    // The edit needs a second entry. Child 0 stands at root + 4 and the entries begin at root + 8,
    // each 16 bytes long with the 8-byte key included, so the child of entry 2 is at root + 8 +
    // 16.
    ASSERT_GE(indextest::u16(bytes, root + 2), 2);
    // The child of entry 2 becomes child 0: the keys after entry 2 repeat.
    std::memcpy(&bytes[root + 8 + 1 * (8 + 8)], &bytes[root + 4], 4);
    tabletest::writeBytes(dir.file("D.QIX"), bytes);
    ASSERT_GT(KV_USE(dir.file("T.DBF").c_str(), "T", 2, 3), 0);
    ASSERT_GT(KV_INDEXOPEN(dir.file("D.QIX").c_str()), 0);
    KV_SETORDER(1);
    size_t steps = 0;
    // The limit turns an endless walk into a failure. A sound order would take 3,000 steps, so
    // fewer show that the walk was broken off at the repeated keys.
    for (KV_GOTOP(); !KV_EOF() && steps < 10000; KV_SKIP(1)) ++steps;
    EXPECT_LT(steps, 3000u);
    EXPECT_EQ(KV_EOF(), -1);
    EXPECT_EQ(KV_ERRORTEST(), 2100);
    KV_REINDEX();
    EXPECT_EQ(forward().size(), 3000u) << "REINDEX repairs it";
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
    // The order is now D (2), E (1), F (3). The skip has to start from the record's new key:
    // continuing from where B stood would give D.
    KV_SKIP(1);
    EXPECT_EQ(KV_RECNO(), 3u) << "from E the next key is F";
    KV_APPENDBLANK();
    KV_REPLACE("NAME", KV_VT_CHAR, "A");
    KV_COMMIT();
    EXPECT_EQ(forward(), (std::vector<uint32_t>{4, 2, 1, 3}));
}

}  // namespace

namespace {

// The cached first and last visible records: a second DBFGOTOP returns to
// the cached one, and every change that could make a record in front of it
// visible (or a new key beyond it) is seen at the next move.
class EdgeCacheTest : public NavigateTest {};

// Key order is A (2), B (3), C (1), D (4), E (5). The checks go to an end first, so that it can be
// cached, then change something that moves that end, and go there again.
TEST_F(EdgeCacheTest, CachedEndsNeverHideAVisibleRecord) {
    makeTable({{"C", 1}, {"A", 2}, {"B", 3}, {"D", 4}, {"E", 5}});
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    KV_GO(2);
    KV_DELETE();
    KV_GO(3);
    KV_DELETE();
    KV_SETDELETED(1);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 1u) << "the first two in key order are deleted";
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 1u) << "again, from the cache";
    KV_SKIP(-1);
    EXPECT_EQ(KV_BOF(), -1);
    EXPECT_EQ(KV_RECNO(), 1u) << "back from the cached top stays on it";
    KV_GOBOTTOM();
    EXPECT_EQ(KV_RECNO(), 5u);
    KV_SKIP(1);
    EXPECT_EQ(KV_EOF(), -1) << "forward from the cached bottom";

    KV_SETDELETED(0);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 2u) << "the deleted setting turned off";
    KV_SETDELETED(1);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 1u);
    // Record 2 (A) stays deleted, so B of record 3 becomes the first visible key.
    KV_GO(3);
    KV_RECALL();
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 3u) << "a recalled record in front";

    KV_APPENDBLANK();
    KV_REPLACE("NAME", KV_VT_CHAR, "0");
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 6u) << "an appended key in front";
    // This move lets the old bottom be cached before Z is appended behind it.
    KV_GOBOTTOM();
    KV_APPENDBLANK();
    KV_REPLACE("NAME", KV_VT_CHAR, "Z");
    KV_GOBOTTOM();
    EXPECT_EQ(KV_RECNO(), 7u) << "an appended key behind";
    KV_GO(7);
    // The visible keys now end D, DD, E, so the bottom falls back from record 7 to record 5.
    KV_REPLACE("NAME", KV_VT_CHAR, "DD");
    KV_GOBOTTOM();
    EXPECT_EQ(KV_RECNO(), 5u) << "the bottom record's key moved";

    KV_SETFILTER("NAME > '0'");
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 3u) << "a filter hides the first";
    KV_SETFILTER("NAME >= '0'");
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 6u) << "a wider filter shows it again";
    KV_SETFILTER("");

    KV_QUERY("NAME = 'D'");  // D and DD
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 4u) << "a query";
    // Sets the bit by hand for B, which does not match the query but sorts before D; E is added in
    // the same way behind DD below.
    KV_SETQUERYBIT(3, -1);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 3u) << "a bit set in front of the cached top";
    KV_GOBOTTOM();
    EXPECT_EQ(KV_RECNO(), 7u);
    KV_SETQUERYBIT(5, -1);
    KV_GOBOTTOM();
    EXPECT_EQ(KV_RECNO(), 5u) << "a bit set behind the cached bottom";
    KV_QUERY("");
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

}  // namespace

namespace {

// An order that disagrees with its table never crashes a move or makes it
// loop: moves end at the end position (or report 2100), and REINDEX
// repairs the order.
class DisagreeingOrderTest : public NavigateTest {
protected:
    static constexpr int kRows = 3000;
    // Leaves table and index closed on disk, the index in its own file D.QIX, so that a test can
    // alter the bytes of either before reopen().
    void SetUp() override {
        NavigateTest::SetUp();
        std::vector<std::pair<std::string, double>> rows;
        for (int i = 0; i < kRows; ++i) rows.push_back({"N" + std::to_string(1000 + i), 0});
        makeTable(rows);
        ASSERT_GT(KV_INDEXTAG("D", "NAME", "NAME", 0, 0, nullptr), 0);
        KV_CLOSEALL();
    }
    void reopen() {
        ASSERT_GT(KV_USE(dir.file("T.DBF").c_str(), "T", 2, 3), 0);
        ASSERT_GT(KV_INDEXOPEN(dir.file("D.QIX").c_str()), 0);
        KV_SETORDER(1);
    }
    // Moves of every kind, each bounded; every error must be a read error.
    void moveEverywhere() {
        // A damaged order may meet more or fewer keys than there are records, so the limit of
        // 9,000 tests just that the walk ends, not how many steps it takes.
        size_t steps = 0;
        for (KV_GOTOP(); !KV_EOF() && steps < 3 * kRows; KV_SKIP(1)) ++steps;
        EXPECT_LT(steps, size_t(3 * kRows));
        steps = 0;
        // A move that fails ends at the end position, so going backward has to watch KV_EOF() as
        // well as KV_BOF().
        for (KV_GOBOTTOM(); !KV_BOF() && !KV_EOF() && steps < 3 * kRows; KV_SKIP(-1)) ++steps;
        EXPECT_LT(steps, size_t(3 * kRows));
        // Starts from seeks and from record numbers too, since these reach pages and records
        // without walking there from an end.
        for (int i = 0; i < kRows; i += 97) {
            KV_SEEK(("N" + std::to_string(1000 + i)).c_str());
            KV_SKIP(3);
            KV_SKIP(-5);
            KV_GO(uint32_t(1 + i));
            KV_SKIP(1);
        }
        KV_SETORDER(1);
        const int16_t error = KV_ERRORTEST();
        EXPECT_TRUE(error == 0 || error == KVE_READ) << error;
    }
    void expectRepaired() {
        KV_REINDEX();
        EXPECT_EQ(KV_ERRORTEST(), 0);
        // Compared with KV_RECCOUNT() and not kRows, because one of the tests shortens the table.
        EXPECT_EQ(forward().size(), size_t(KV_RECCOUNT())) << "REINDEX repairs it";
        EXPECT_EQ(backward().size(), size_t(KV_RECCOUNT()));
    }
};

TEST_F(DisagreeingOrderTest, RecordsChangedOrRemovedBehindTheOrder) {
    // Another program rewrote names without the index and cut the table.
    std::vector<uint8_t> bytes = tabletest::readBytes(dir.file("T.DBF"));
    const size_t header = tabletest::u16(bytes, 8), length = tabletest::u16(bytes, 10);
    // The + 1 steps over the deletion mark in front of the record's fields. Every third name
    // changes, N1003 to ZZ003 for instance, while the index keeps the old key.
    for (int r = 0; r < kRows; r += 3) std::memcpy(&bytes[header + r * length + 1], "ZZ", 2);
    // The count in the file header and the file's length are cut together to 2,500 records, closed
    // by the end mark 0x1A. The order still has keys for records 2501 to 3000, which no longer
    // exist.
    const uint32_t kept = kRows - 500;
    std::memcpy(&bytes[4], &kept, 4);
    bytes.resize(header + kept * length);
    bytes.push_back(0x1A);
    tabletest::writeBytes(dir.file("T.DBF"), bytes);
    reopen();
    moveEverywhere();
    expectRepaired();
}

TEST_F(DisagreeingOrderTest, DamagedPages) {
    struct Case {
        const char *what;
        // root and leaf are byte offsets into bytes. The lambdas capture nothing, which lets them
        // convert to this plain function pointer.
        void (*damage)(std::vector<uint8_t> &bytes, uint32_t root, uint32_t leaf);
    };
    // The first edit claims 0x07FF, or 2047, used bytes in a leaf with room for 1018. A branch
    // count of at least 255 would need 255 * 16 = 4080 bytes of entries. The last edit makes the
    // tree circular, so a descent by child 0 would not reach a leaf by itself.
    const Case cases[] = {
        {"leaf used bytes past the page", [](auto &b, uint32_t, uint32_t leaf) { b[leaf + 4] = 0xFF, b[leaf + 5] = 0x07; }},
        {"leaf key count past its entries", [](auto &b, uint32_t, uint32_t leaf) { b[leaf + 2] = 0xFF; }},
        {"leaf entry of length 0", [](auto &b, uint32_t, uint32_t leaf) { b[leaf + 6 + b[leaf + 1]] = 0; }},
        {"branch count past its capacity", [](auto &b, uint32_t root, uint32_t) { b[root + 2] = 0xFF; }},
        {"child beyond the file", [](auto &b, uint32_t root, uint32_t) { std::memset(&b[root + 4], 0x7F, 4); }},
        {"child pointing at the root", [](auto &b, uint32_t root, uint32_t) { std::memcpy(&b[root + 4], &root, 4); }},
    };
    const std::vector<uint8_t> sound = tabletest::readBytes(dir.file("D.QIX"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the undamaged bytes, so one case's damage cannot add to another's,
        // and the offsets are worked out on a sound tree before anything is changed.
        std::vector<uint8_t> bytes = sound;
        const uint32_t header = indextest::u32(bytes, 14 + 12);
        const uint32_t root = indextest::u32(bytes, header + 2);
        // Following child 0 down from the root leads to the leftmost leaf, the one a walk from the
        // top meets first.
        uint32_t leaf = root;
        while (!(bytes[leaf] & 2)) leaf = indextest::u32(bytes, leaf + 4);
        c.damage(bytes, root, leaf);
        tabletest::writeBytes(dir.file("D.QIX"), bytes);
        reopen();
        moveEverywhere();
        expectRepaired();
        // Closed so that the next case can write D.QIX anew and open it from the file.
        KV_CLOSEALL();
    }
}

}  // namespace
