// Order creation through the exported calls, checked by walking every page
// of the written files: key order, record coverage, page fill and the tag
// header, for tables of every size, every key type, unique, FOR and
// descending orders, equal keys across sort runs, tag placement and rebuilds.
#include <algorithm>
#include <map>

#include "index/indextest.h"

namespace {

using indextest::Item;
using indextest::numberKey;
using indextest::QixFile;
using indextest::Walk;
using tabletest::createTable;

// Tests fill CUST.DBF through makeTable and build tags with KV_INDEXTAG, where a null file name
// means CUST.QIX beside the table. They then read that file from disk with QixFile, so the
// engine's calls serve to make the data and to look up the expected field values, not to judge the
// pages.
class BuildTest : public orqtest::EngineTest {
protected:
    void SetUp() override { KV_SETERRORHOOK(1); }

    std::string table() const { return dir.file("CUST.DBF"); }
    std::string qix() const { return dir.file("CUST.QIX"); }

    // NAME C(20): "N" + a scrambled number (many shared prefixes, some
    // duplicates); CITY C(12) from a short list; AMOUNT N(10,2) signed;
    // BORN D; ACTIVE L; LONGKEY C(100): one of 7 values.
    void makeTable(int n) {
        ASSERT_NE(createTable(table(), "CUST",
                              {{"NAME", "C", 20, 0},
                               {"CITY", "C", 12, 0},
                               {"AMOUNT", "N", 10, 2},
                               {"BORN", "D", 8, 0},
                               {"ACTIVE", "L", 1, 0},
                               {"LONGKEY", "C", 100, 0}}),
                  0);
        // The index is i % 6, so there are six different keys, one of them blank (records 4, 10,
        // 16 and so on).
        static const char *cities[] = {"BERLIN", "OSLO", "ROME", "LIMA", "", "PARIS"};
        uint32_t seed = 12345;
        for (int i = 1; i <= n; ++i) {
            // Unsigned arithmetic wraps at 32 bits, and with the fixed seed every run gets the
            // same rows.
            seed = seed * 1103515245u + 12345u;
            KV_APPENDBLANK();
            // n records draw from n + 7 possible numbers, which makes some repeats likely and
            // still leaves many different keys.
            const std::string name = "N" + std::to_string((seed >> 8) % (n + 7));
            KV_REPLACE("NAME", KV_VT_CHAR, name.c_str());
            KV_REPLACE("CITY", KV_VT_CHAR, cities[i % 6]);
            // The remainder is 0 to 200,000, giving amounts from -1000.00 to 1000.00. The cast to
            // int comes before the subtraction, since an unsigned remainder below 100,000 would
            // wrap instead of going negative.
            double amount = double(int((seed >> 4) % 200001) - 100000) / 100.0;
            KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
            // The month is 01 to 09, so one digit after the "0" is enough. Record 10 gives 1960,
            // month 02, day 15: "19600215".
            const std::string born = std::to_string(1950 + i % 50) + "0" + std::to_string(1 + i % 9) + "15";
            KV_REPLACE("BORN", KV_VT_CHAR, born.c_str());
            // Every third record is active, which is why 2,000 records give 666 items under a FOR
            // condition on ACTIVE.
            int16_t active = i % 3 == 0;
            KV_REPLACE("ACTIVE", KV_VT_LOGICAL, &active);
            const std::string longKey = "GROUP" + std::to_string(i % 7);
            KV_REPLACE("LONGKEY", KV_VT_CHAR, longKey.c_str());
        }
        KV_COMMIT();
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }

    // The walk of one tag, with no structural fault.
    Walk walkTag(const std::string &path, const std::string &name) {
        // The file is read anew on each call, so the walk sees what is on disk at that moment.
        QixFile file(path);
        EXPECT_TRUE(file.ok());
        const int i = file.tagIndex(name);
        EXPECT_GE(i, 0) << name;
        // EXPECT_GE reports a missing tag but does not stop, so this return keeps tag() from being
        // called with -1.
        if (i < 0) return {};
        Walk w = file.walk(file.tag(i));
        for (const std::string &f : w.faults) ADD_FAILURE() << name << ": " << f;
        return w;
    }
};

// Items must come in key order, equal keys by ascending record number.
void expectOrdered(const std::vector<Item> &items) {
    // The comparison is strict in the record number as well, so the same record listed twice under
    // one key also fails. std::string orders bytes as unsigned, which binary number keys with
    // bytes above 0x7F depend on. The loop stops at the first bad pair.
    for (size_t i = 1; i < items.size(); ++i) {
        const Item &a = items[i - 1], &b = items[i];
        const bool ordered = a.key < b.key || (a.key == b.key && a.recNo < b.recNo);
        ASSERT_TRUE(ordered) << "item " << i << ": " << b.recNo << " after " << a.recNo;
    }
}

// `s` must not be longer than `n`; the difference is unsigned and would wrap.
std::string padded(const std::string &s, size_t n) { return s + std::string(n - s.size(), ' '); }

class BuildSizes : public BuildTest, public ::testing::WithParamInterface<int> {};

TEST_P(BuildSizes, EveryRecordOnceInKeyOrderInFullPages) {
    const int n = GetParam();
    makeTable(n);
    ASSERT_EQ(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 1);
    ASSERT_EQ(KV_ERRORTEST(), 0);
    EXPECT_EQ(KV_INDEXORD(), 1);
    const Walk w = walkTag(qix(), "NAME");
    ASSERT_EQ(w.items.size(), size_t(n));
    expectOrdered(w.items);
    std::vector<uint32_t> recs;
    for (const Item &item : w.items) recs.push_back(item.recNo);
    std::sort(recs.begin(), recs.end());
    // With the item count already known to be n, finding 1 to n in the sorted list proves that no
    // record is missing or repeated.
    for (int i = 0; i < n; ++i) ASSERT_EQ(recs[i], uint32_t(i + 1));
    // The stored keys are the field values.
    for (const Item &item : w.items) {
        // Going to the item's own record catches a valid key paired with the wrong record number,
        // which the order check alone could miss.
        KV_GO(item.recNo);
        ASSERT_EQ(item.key, padded(KV_GETTRIMSTRING("NAME"), 20));
    }
    QixFile file(qix());
    EXPECT_EQ(file.tagCount(), 1);
    // All bits set marks an empty free list: a first build leaves no page unused, and the end
    // offset in the header equals the file size.
    EXPECT_EQ(file.freeHead(), 0xFFFFFFFFu);
    EXPECT_EQ(file.endOffset(), file.bytes.size());
    const auto tag = file.tag(0);
    EXPECT_EQ(tag.headerOffset, 1024u);
    EXPECT_EQ(tag.keyType, 0x0400);
    EXPECT_EQ(tag.keyLength, 20);
    EXPECT_EQ(tag.keyText, "NAME");
    // An empty table still gets a root page. 0x03 is the root bit plus the leaf bit, and 6 used
    // bytes are the leaf's header alone.
    if (n == 0) {
        EXPECT_EQ(file.bytes[tag.root], 0x03);
        EXPECT_EQ(indextest::u16(file.bytes, tag.root + 4), 6);
    }
    // A branch of 20-byte keys holds 1015 / 28 = 36 items and so has 37 children. A leaf entry
    // with a 3-byte record number takes at least 4 bytes, at most 254 to a leaf. Two levels reach
    // 36 + 37 * 254 = 9,434 items, far short of 200,000.
    if (n >= 200000) {
        EXPECT_GE(w.depth, 3);
    }
}

// 0, 1 and 5 records fit in a root leaf. 1,000 entries of at least 3 bytes each cannot fit in one
// 1,024-byte page, so that size needs a branch, and 200,000 needs a third level.
INSTANTIATE_TEST_SUITE_P(Sizes, BuildSizes, ::testing::Values(0, 1, 5, 1000, 200000),
                         [](const auto &info) { return "Records" + std::to_string(info.param); });

// Numbers and dates both become 8-byte sortable doubles, a date by its Julian day, and a logical
// is one letter. The expression key is 12 + 20 = 32 bytes, each field at full width; the city
// names are upper case already, so the expected key leaves them as they are.
TEST_F(BuildTest, KeyTypesStoreTheirKeyBytes) {
    makeTable(300);
    ASSERT_GT(KV_INDEXTAG(nullptr, "AMOUNT", "AMOUNT", 0, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "BORN", "BORN", 0, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "ACTIVE", "ACTIVE", 0, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "CITYNAME", "UPPER(CITY)+NAME", 0, 0, nullptr), 0);
    ASSERT_EQ(KV_ERRORTEST(), 0);
    QixFile file(qix());
    ASSERT_EQ(file.tagCount(), 4);
    struct Expect {
        const char *tag;
        uint16_t type, length;
    } expects[] = {{"AMOUNT", 0x0008, 8}, {"BORN", 0x0020, 8}, {"ACTIVE", 0x0080, 1}, {"CITYNAME", 0x0400, 32}};
    for (const Expect &e : expects) {
        SCOPED_TRACE(e.tag);
        const auto tag = file.tag(file.tagIndex(e.tag));
        EXPECT_EQ(tag.keyType, e.type);
        EXPECT_EQ(tag.keyLength, e.length);
        const Walk w = walkTag(qix(), e.tag);
        ASSERT_EQ(w.items.size(), 300u);
        expectOrdered(w.items);
        for (const Item &item : w.items) {
            KV_GO(item.recNo);
            std::string want;
            if (e.type == 0x0008) want = numberKey(KV_GETDOUBLE("AMOUNT"));
            if (e.type == 0x0020) want = numberKey(double(KV_GETDATEJULIAN("BORN")));
            if (e.type == 0x0080) want = KV_GETLOGICAL("ACTIVE") ? "T" : "F";
            if (e.type == 0x0400)
                want = padded(std::string(KV_GETSTRING("CITY")), 12) + padded(KV_GETTRIMSTRING("NAME"), 20);
            ASSERT_EQ(item.key, want) << item.recNo;
        }
    }
}

// Of the two "A" records the lower record number stays, so the items are records 1 and 3.
// KV_INDEXTYPE answers 2 for a unique order, 3 for one with a condition and 4 for both.
TEST_F(BuildTest, UniqueKeepsTheFirstRecordOfEachKey) {
    ASSERT_NE(createTable(table(), "CUST", {{"NAME", "C", 4, 0}}), 0);
    for (const char *name : {"A", "A", "B"}) {
        KV_APPENDBLANK();
        KV_REPLACE("NAME", KV_VT_CHAR, name);
    }
    KV_COMMIT();
    ASSERT_EQ(KV_INDEXTAG(nullptr, "NAME", "NAME", 1, 0, nullptr), 1);
    EXPECT_EQ(KV_INDEXTYPE(), 2);
    const Walk w = walkTag(qix(), "NAME");
    ASSERT_EQ(w.items.size(), 2u);
    EXPECT_EQ(w.items[0].key, "A   ");
    EXPECT_EQ(w.items[0].recNo, 1u);
    EXPECT_EQ(w.items[1].key, "B   ");
    EXPECT_EQ(w.items[1].recNo, 3u);
}

// The 20,000 records have only six cities, so nearly every sorted item is dropped during the
// build. walkTag reports an empty leaf below the root as a fault, which is the check the two calls
// rely on.
TEST_F(BuildTest, UniqueOverManyDuplicatesLeavesNoEmptyLeaf) {
    makeTable(20000);
    ASSERT_GT(KV_INDEXTAG(nullptr, "CITY", "CITY", 1, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAMEU", "NAME", 1, 0, nullptr), 0);
    EXPECT_EQ(walkTag(qix(), "CITY").items.size(), 6u);
    const Walk w = walkTag(qix(), "NAMEU");
    expectOrdered(w.items);
    // Comparing neighbours is enough, because the order check has already brought equal keys
    // together.
    for (size_t i = 1; i < w.items.size(); ++i) ASSERT_NE(w.items[i].key, w.items[i - 1].key);
}

TEST_F(BuildTest, ForConditionSelectsRecords) {
    makeTable(2000);
    ASSERT_GT(KV_INDEXTAG(nullptr, "ACTNAME", "NAME", 0, 0, "ACTIVE"), 0);
    EXPECT_EQ(KV_INDEXTYPE(), 3);
    EXPECT_STREQ(KV_INDEXCONDITION(), "ACTIVE");
    const Walk w = walkTag(qix(), "ACTNAME");
    EXPECT_EQ(w.items.size(), 666u);
    for (const Item &item : w.items) ASSERT_EQ(item.recNo % 3, 0u);
    // No amount exceeds 1000.00, so the condition selects nothing and the tag must be a lone empty
    // root leaf.
    ASSERT_GT(KV_INDEXTAG(nullptr, "NONE", "NAME", 1, 0, "AMOUNT > 1000000"), 0);
    EXPECT_EQ(KV_INDEXTYPE(), 4);
    QixFile file(qix());
    const auto none = file.tag(file.tagIndex("NONE"));
    EXPECT_EQ(file.bytes[none.root], 0x03);
    EXPECT_EQ(walkTag(qix(), "NONE").items.size(), 0u);
}

// The pages of a descending tag are laid out exactly like those of an ascending one, so the same
// order check applies; only the field in the tag header differs.
TEST_F(BuildTest, DescendingIsAFlagOverAscendingPages) {
    makeTable(500);
    ASSERT_GT(KV_INDEXTAG(nullptr, "DNAME", "NAME", 0, 1, nullptr), 0);
    QixFile file(qix());
    EXPECT_EQ(file.tag(0).descending, 1);
    expectOrdered(walkTag(qix(), "DNAME").items);
}

// Keys of 100 bytes over 200,000 records pass the sort's memory budget, so
// the sort writes runs; equal keys from different runs must still come out
// by record number.
TEST_F(BuildTest, EqualKeysAcrossSortRunsKeepRecordOrder) {
    makeTable(200000);
    ASSERT_GT(KV_INDEXTAG(nullptr, "LONGKEY", "LONGKEY", 0, 0, nullptr), 0);
    const Walk w = walkTag(qix(), "LONGKEY");
    ASSERT_EQ(w.items.size(), 200000u);
    expectOrdered(w.items);
    // Record 200,000 exceeds 65,535, so record numbers need three bytes in the leaves.
    EXPECT_EQ(w.recWidth, 3);
}

TEST_F(BuildTest, RecreatingTagsPlacesThemAsTheFileLayoutSays) {
    makeTable(3000);
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    // The size with NAME as the key is the limit for the rebuild below: CITY keys are shorter and
    // highly repetitive, so pages written over the old ones must end no later, while appended
    // pages would end beyond it. The lower-case "name" has to match the existing tag, or the count
    // would be 2.
    const size_t single = QixFile(qix()).bytes.size();
    // The only tag again: the file is rewritten from 1,024.
    ASSERT_GT(KV_INDEXTAG(nullptr, "name", "CITY", 0, 0, nullptr), 0);
    {
        QixFile file(qix());
        EXPECT_EQ(file.tagCount(), 1);
        EXPECT_EQ(file.tag(0).headerOffset, 1024u);
        EXPECT_EQ(file.tag(0).keyText, "CITY");
        EXPECT_LE(file.endOffset(), single);
        EXPECT_EQ(walkTag(qix(), "NAME").items.size(), 3000u);
    }
    ASSERT_GT(KV_INDEXTAG(nullptr, "AMOUNT", "AMOUNT", 0, 0, nullptr), 0);
    // A QixFile keeps the bytes it read when constructed, so `before` stays a picture of the file
    // while the tag is rebuilt, and can be compared with `after`.
    const QixFile before(qix());
    const uint32_t amountHeader = before.tag(1).headerOffset;
    // One of several: the header stays, the pages are appended.
    ASSERT_EQ(KV_INDEXTAG(nullptr, "AMOUNT", "AMOUNT * 2", 0, 0, nullptr), 2) << KV_ERRORTEST();
    const QixFile after(qix());
    EXPECT_EQ(after.tagCount(), 2);
    EXPECT_EQ(after.tag(1).headerOffset, amountHeader);
    // A root at or beyond the old end shows that the new pages were appended instead of written
    // over those in use.
    EXPECT_GE(after.tag(1).root, before.endOffset());
    EXPECT_GT(after.counter(), before.counter());
    EXPECT_EQ(walkTag(qix(), "AMOUNT").items.size(), 3000u);
    EXPECT_EQ(walkTag(qix(), "NAME").items.size(), 3000u);
}

TEST_F(BuildTest, ReindexRewritesEveryTagFromTheStart) {
    makeTable(1000);
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "CITY", "CITY", 1, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "CITY", "CITY", 0, 0, nullptr), 0);  // leaves old pages unused
    // Selecting order 1 after CITY was built lets the check below show that KV_REINDEX keeps the
    // current order.
    KV_SETORDER(1);
    KV_REINDEX();
    ASSERT_EQ(KV_ERRORTEST(), 0);
    EXPECT_EQ(KV_INDEXORD(), 1);
    const QixFile file(qix());
    EXPECT_EQ(file.tag(0).headerOffset, 1024u);
    EXPECT_EQ(file.bytes.size(), file.endOffset());
    EXPECT_EQ(walkTag(qix(), "NAME").items.size(), 1000u);
    EXPECT_EQ(walkTag(qix(), "CITY").items.size(), 1000u);
}

// The call that names the tag and the directory entry in the file must agree on the cut name.
TEST_F(BuildTest, TagNamesAreCutToTenCharacters) {
    makeTable(10);
    char name[] = "VERYLONGTAGNAME";
    ASSERT_GT(KV_INDEXTAG(nullptr, name, "NAME", 0, 0, nullptr), 0);
    EXPECT_STREQ(KV_TAGNAME(1), "VERYLONGTA");
    EXPECT_EQ(QixFile(qix()).tag(0).name, "VERYLONGTA");
}

// A bad key and a bad condition share 6800 when they do not compile, while a condition that
// compiles to a number gives 7800. Record 10, on which makeTable ends, has the blank city (10 % 6
// = 4), so TRIM(CITY) has no length there.
TEST_F(BuildTest, BuildErrorsHaveTheirCodes) {
    makeTable(10);
    struct Case {
        const char *what, *key, *condition;
        int code;
    } cases[] = {
        {"key does not compile", "NAME +", nullptr, 6800},
        {"empty key", "TRIM(CITY)", nullptr, 5050},
        {"FOR not logical", "NAME", "AMOUNT", 7800},
        {"FOR does not compile", "NAME", "ACTIVE .AND.", 6800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KV_INDEXTAG(nullptr, "T", c.key, 0, 0, c.condition), 0);
        EXPECT_EQ(KV_ERRORTEST(), c.code);
    }
    EXPECT_EQ(KV_INDEXTAG(nullptr, nullptr, "NAME", 0, 0, nullptr), 0);
    EXPECT_EQ(KV_ERRORTEST(), 6223);
    // A failed first build leaves no file behind.
    EXPECT_TRUE(tabletest::readBytes(qix()).empty());
}

// The directory starts at byte 14 with 16 bytes per tag, so 63 entries end at 14 + 63 * 16 =
// 1,022, inside the 1,024-byte file header; a 64th would end at 1,038. The refusal must leave the
// 63 existing tags as they were.
TEST_F(BuildTest, TheSixtyFourthTagIsRefused) {
    makeTable(3);
    for (int i = 1; i <= 63; ++i) {
        const std::string tag = "T" + std::to_string(i);
        ASSERT_EQ(KV_INDEXTAG("MANY", tag.c_str(), "NAME", 0, 0, nullptr), i);
    }
    EXPECT_EQ(KV_INDEXTAG("MANY", "T64", "NAME", 0, 0, nullptr), 0);
    EXPECT_EQ(KV_ERRORTEST(), 5200);
    const QixFile file(dir.file("MANY.QIX"));
    EXPECT_EQ(file.tagCount(), 63);
    EXPECT_EQ(file.tag(62).name, "T63");
}

intptr_t recordPercent(KVP_HWND, uint16_t message, uintptr_t wparam, intptr_t);
std::vector<int> percents;
intptr_t recordPercent(KVP_HWND, uint16_t message, uintptr_t wparam, intptr_t) {
    // The percentage arrives negated in the low 16 bits of wParam: 0xFFFE reads as -2 and is
    // recorded as 2. The casts cut the value to 16 bits before the sign is applied.
    if (message == KVP_WM_KEYDOWN) percents.push_back(-static_cast<int16_t>(static_cast<uint16_t>(wparam)));
    return 0;
}

// Each of the 50 records is 2 percent of the work, so the gauge should get exactly 2, 4, up to
// 100, with no repeats. The hook is cleared before the window is destroyed, so the engine never
// holds the handle of a dead window.
TEST_F(BuildTest, ProgressGoesToTheGaugeInEvenSteps) {
    makeTable(50);
    const KVP_HWND gauge = kvp_create_window(recordPercent, nullptr);
    KV_SETGAUGEHOOK(gauge);
    percents.clear();
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    KV_SETGAUGEHOOK(0);
    kvp_destroy_window(gauge);
    std::vector<int> want;
    for (int p = 2; p <= 100; p += 2) want.push_back(p);
    EXPECT_EQ(percents, want);
}

}  // namespace
