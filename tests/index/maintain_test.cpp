// Key maintenance through the exported calls: random appends and changes on
// a table with several orders, checked after every batch against a model of
// what each order must hold, by walking every page of the file; trees deep
// enough to split at every level, leaves widened past 65,535 records, and
// pages released and reused.
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "index/indextest.h"

namespace {

using indextest::Item;
using indextest::numberKey;
using indextest::QixFile;
using tabletest::createTable;

struct Row {
    std::string name;
    int amount;
    bool active;
};

// Keeps two models beside the real table: rows holds what each record contains, unique which
// record owns each key of UNAME. append() and change() update the models and the table together,
// so a test that altered a record directly would make verify() fail.
class MaintainTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        ASSERT_NE(createTable(dir.file("T.DBF"), "T", {{"NAME", "C", 12, 0}, {"AMOUNT", "N", 8, 0}, {"ACTIVE", "L", 1, 0}}), 0);
        // The expected return values are positions over the open tags: four in T.QIX, then the one
        // in OTHER.QIX. Together they cover a character key, a numeric key, a unique order, a
        // conditional order and a descending one in a second file.
        ASSERT_EQ(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 1);
        ASSERT_EQ(KV_INDEXTAG(nullptr, "AMOUNT", "AMOUNT", 0, 0, nullptr), 2);
        ASSERT_EQ(KV_INDEXTAG(nullptr, "UNAME", "NAME", 1, 0, nullptr), 3);
        ASSERT_EQ(KV_INDEXTAG(nullptr, "ACTNAME", "NAME", 0, 0, "ACTIVE"), 4);
        ASSERT_EQ(KV_INDEXTAG("OTHER", "DNAME", "UPPER(NAME)", 0, 1, nullptr), 5);
        // A tag just created is left as the controlling order, so it is turned off here;
        // expectSeeks() returns to the same state.
        KV_SETORDER(0);
    }

    // Joins one to four pieces and cuts the result at the field's 12 characters (ZZZZ four times
    // would be 16). Different pieces can give the same name (BA + B and B + AB are both BAB) and
    // names are often prefixes of others, so the orders get many duplicate and nearly equal keys.
    std::string randomName() {
        static const char *parts[] = {"AB", "ABC", "B", "BA", "Z", "ZZZZ", "M", "MA", "Q"};
        std::string name;
        const int pieces = 1 + int(next() % 4);
        for (int i = 0; i < pieces; ++i) name += parts[next() % 9];
        return name.substr(0, 12);
    }
    // A linear congruential step; the unsigned seed may wrap freely. The low 8 bits are dropped
    // because they repeat with a short period in such a generator, and callers take small
    // remainders.
    uint32_t next() { return seed = seed * 1103515245u + 12345u, seed >> 8; }

    void put(uint32_t rec, const Row &row) {
        KV_GO(rec);
        KV_REPLACE("NAME", KV_VT_CHAR, row.name.c_str());
        double amount = row.amount;
        KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
        int16_t active = row.active ? -1 : 0;
        KV_REPLACE("ACTIVE", KV_VT_LOGICAL, &active);
    }

    // Record numbers start at 1 and rows at 0, so after push_back() the new record's number equals
    // rows.size(). This holds as long as records are added through here alone.
    void append(const Row &row) {
        KV_APPENDBLANK();
        rows.push_back(row);
        put(uint32_t(rows.size()), row);
        uniqueInsert(row.name, uint32_t(rows.size()));
    }

    // Mirrors how the unique order is maintained. When the record that owns a key loses that name,
    // the key goes, and another record with the same name does not take its place: with records 3
    // and 7 both AB and 3 the owner, changing 3 to Q leaves no AB in UNAME although 7 still holds
    // it.
    void change(uint32_t rec, const Row &row) {
        const Row &old = rows[rec - 1];
        if (old.name != row.name) {
            auto it = unique.find(old.name);
            if (it != unique.end() && it->second == rec) unique.erase(it);
            uniqueInsert(row.name, rec);
        }
        // old refers to this element, so the comparison above has to be finished before it is
        // overwritten.
        rows[rec - 1] = row;
        put(rec, row);
    }

    // emplace() leaves an existing entry alone: the record that brought a key in first keeps it.
    void uniqueInsert(const std::string &name, uint32_t rec) { unique.emplace(name, rec); }

    // Keys are stored at the full field width with trailing blanks. A name longer than 12 would
    // wrap the unsigned subtraction.
    static std::string pad(const std::string &s) { return s + std::string(12 - s.size(), ' '); }
    static std::string upper(std::string s) {
        for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    // Expects the tag's tree to hold exactly these keys, ascending by key and then by record
    // number. want is a copy sorted here, so callers may pass items in record order. DNAME is
    // compared the same way despite its descending flag: its keys are stored ascending too.
    void expectTag(const QixFile &file, const std::string &tag, std::vector<Item> want) {
        SCOPED_TRACE(tag);
        std::sort(want.begin(), want.end(), [](const Item &a, const Item &b) {
            return a.key != b.key ? a.key < b.key : a.recNo < b.recNo;
        });
        const int i = file.tagIndex(tag);
        ASSERT_GE(i, 0);
        const indextest::Walk w = file.walk(file.tag(i), false);
        for (const std::string &f : w.faults) ADD_FAILURE() << f;
        ASSERT_EQ(w.items.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            ASSERT_EQ(w.items[k].key, want[k].key) << k;
            ASSERT_EQ(w.items[k].recNo, want[k].recNo) << k;
        }
    }

    // The commit comes first because the comparison reads the index files themselves. A failed
    // assertion in expectTag() returns from that helper alone, so the remaining tags are still
    // compared.
    void verify() {
        KV_COMMIT();
        ASSERT_EQ(KV_ERRORTEST(), 0);
        std::vector<Item> names, amounts, actives, upperNames, uniques;
        for (uint32_t r = 1; r <= rows.size(); ++r) {
            const Row &row = rows[r - 1];
            names.push_back({pad(row.name), r});
            amounts.push_back({numberKey(row.amount), r});
            if (row.active) actives.push_back({pad(row.name), r});
            upperNames.push_back({upper(pad(row.name)), r});
        }
        for (const auto &[name, rec] : unique) uniques.push_back({pad(name), rec});
        const QixFile file(dir.file("T.QIX"));
        expectTag(file, "NAME", names);
        expectTag(file, "AMOUNT", amounts);
        expectTag(file, "UNAME", uniques);
        expectTag(file, "ACTNAME", actives);
        expectTag(QixFile(dir.file("OTHER.QIX")), "DNAME", upperNames);
        expectSeeks(names);
    }

    // Seeks in the NAME order find the first record of each key, at its key
    // position (names in key order, as expectTag sorted them).
    void expectSeeks(std::vector<Item> names) {
        std::sort(names.begin(), names.end(), [](const Item &a, const Item &b) {
            return a.key != b.key ? a.key < b.key : a.recNo < b.recNo;
        });
        KV_SETORDER(KV_TAGAREA("NAME"));
        KV_SETSTRINGTYPE(1);
        for (size_t i = 0; i < names.size(); i += 41) {
            // A seek lands on the first of several equal keys, so a sample is used only where the
            // key before it differs.
            if (i > 0 && names[i - 1].key == names[i].key) continue;
            // Cutting the trailing blanks makes this a partial key. It still lands on the whole
            // name, because blanks sort before letters: AB with its padding comes ahead of ABABC.
            const std::string name = names[i].key.substr(0, names[i].key.find_last_not_of(' ') + 1);
            ASSERT_EQ(KV_SEEK(name.c_str()), -1) << name;
            ASSERT_EQ(KV_RECNO(), names[i].recNo) << name;
            ASSERT_EQ(KV_ORDERRECNO(), int32_t(i + 1)) << name;
        }
        KV_SETORDER(0);
    }

    uint32_t seed = 99;
    std::vector<Row> rows;
    std::map<std::string, uint32_t> unique;
};

// Of the ten values of roll, 0 to 4 append, 5 and 6 change the name, 7 and 8 the amount, and 9
// flips ACTIVE. A change therefore touches one field, and the orders that do not use it must stay
// as they were.
TEST_F(MaintainTest, RandomChangesKeepEveryOrderExact) {
    for (int batch = 0; batch < 12; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        for (int op = 0; op < 600; ++op) {
            const uint32_t roll = next() % 10;
            Row row{randomName(), int(next() % 2000) - 1000, next() % 2 == 0};
            if (rows.empty() || roll < 5) {
                append(row);
            } else {
                const uint32_t rec = 1 + next() % uint32_t(rows.size());
                Row changed = rows[rec - 1];
                if (roll < 7) changed.name = row.name;
                else if (roll < 9) changed.amount = row.amount;
                else changed.active = !changed.active;
                change(rec, changed);
            }
        }
        verify();
        // An ASSERT inside verify() ends that function alone; without this check the later batches
        // would run on after the failure.
        if (HasFatalFailure()) return;
    }
}

TEST_F(MaintainTest, EmptiedPagesGoToTheFreeListAndComeBack) {
    for (int i = 0; i < 3000; ++i) append({randomName(), i, true});
    verify();
    ASSERT_FALSE(HasFailure()) << "after the appends";
    // Every key moves to the end of the order: the leaves on the left empty.
    for (uint32_t r = 1; r <= rows.size(); ++r) change(r, {"ZZZZZZZZZZZ" + std::string(1, char('A' + r % 26)), int(r), true});
    verify();
    ASSERT_FALSE(HasFailure()) << "after moving every key";
    const uint32_t freeHead = QixFile(dir.file("T.QIX")).freeHead();
    EXPECT_NE(freeHead, 0xFFFFFFFFu) << "released pages are on the free list";
    const size_t length = QixFile(dir.file("T.QIX")).bytes.size();
    for (uint32_t r = 1; r <= 1500; ++r) change(r, {randomName(), int(r), r % 2 == 0});
    verify();
    EXPECT_LE(QixFile(dir.file("T.QIX")).bytes.size(), length + 10 * 1024) << "free pages were reused";
    // All records down to one key in the unique order, then that one changes.
    for (uint32_t r = 1; r <= rows.size(); ++r) change(r, {"SAME", 0, false});
    // NAME is now 3,000 equal keys told apart by record number, ACTNAME is empty, and UNAME holds
    // the single key SAME, owned by record 1, the first to get it.
    verify();
}

TEST_F(MaintainTest, RollYourOwnOrdersTakeOnlyTheKeysAdded) {
    for (int i = 0; i < 5; ++i) append({"R" + std::to_string(i), i, true});
    KV_COMMIT();
    // The third argument 2 asks for a roll-your-own order. T.QIX already has four tags, so MINE
    // comes fifth and the tag of OTHER.QIX moves behind it.
    ASSERT_EQ(KV_INDEXTAG(nullptr, "MINE", "NAME", 2, 0, nullptr), 5) << "behind the other tags of its file";
    EXPECT_EQ(KV_SYSPROP(3004, 0), 0x0400);
    auto keys = [&] {
        KV_COMMIT();
        const QixFile file(dir.file("T.QIX"));
        std::vector<uint32_t> recs;
        for (const Item &item : file.walk(file.tag(file.tagIndex("MINE")), false).items) recs.push_back(item.recNo);
        return recs;
    };
    EXPECT_TRUE(keys().empty()) << "a roll-your-own order starts empty";
    KV_GO(4);
    EXPECT_EQ(KV_KEYADD("mine"), -1);
    KV_GO(2);
    EXPECT_EQ(KV_KEYADD(nullptr), -1) << "the controlling order";
    EXPECT_EQ(keys(), (std::vector<uint32_t>{2, 4}));
    change(4, {"A", 4, true});  // a record in the order follows its changes
    change(3, {"B", 3, true});  // one that is not stays out
    // A of record 4 now sorts before R1 of record 2.
    EXPECT_EQ(keys(), (std::vector<uint32_t>{4, 2}));
    KV_GO(2);
    EXPECT_EQ(KV_KEYDROP("MINE"), -1);
    EXPECT_EQ(KV_KEYDROP("MINE"), 0) << "no longer there";
    EXPECT_EQ(keys(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(KV_KEYADD("NAME"), 0) << "not a roll-your-own order";
    KV_REINDEX();
    EXPECT_TRUE(keys().empty()) << "a rebuild leaves it empty";
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(MaintainTest, LeavesWidenPastSixtyFiveThousandRecords) {
    // 66,000 is just past 65,535, the largest number two bytes hold, so the last record numbers
    // need a third byte. A third of the names are distinct K numbers, the rest repeat often.
    for (int i = 0; i < 66000; ++i) append({i % 3 ? randomName() : "K" + std::to_string(i), i, i % 5 == 0});
    verify();
    const QixFile file(dir.file("T.QIX"));
    const indextest::Walk w = file.walk(file.tag(file.tagIndex("NAME")), false);
    EXPECT_EQ(w.recWidth, 3) << "the last leaf written uses 3-byte record numbers";
    EXPECT_GE(w.depth, 3) << "the root split as a branch too";
}

}  // namespace

namespace {

// Two programs on one shared table and index: what one writes, the other
// finds at its next move (its index lock sees the changed header and drops
// the pages it cached).
TEST(SharedOrders, ASecondProgramSeesTheKeysTheFirstWrote) {
    orqtest::TempDir dir;
    KV_SETERRORHOOK(1);
    const std::string table = dir.file("S.DBF"), other = dir.file("SIDX.QIX");
    ASSERT_NE(tabletest::createTable(table, "S", {{"NAME", "C", 10, 0}}), 0);
    for (int i = 0; i < 2000; ++i) {
        KV_APPENDBLANK();
        KV_REPLACE("NAME", KV_VT_CHAR, ("K" + std::to_string(i)).c_str());
    }
    ASSERT_GT(KV_INDEXTAG(other.c_str(), "NAME", "NAME", 0, 0, nullptr), 0);
    KV_CLOSEALL();
    ASSERT_GT(KV_USE(table.c_str(), "S", 0, 3), 0);
    ASSERT_GT(KV_INDEXOPEN(other.c_str()), 0);
    KV_SETORDER(1);
    // Read enough to cache pages, then let the other program write.
    ASSERT_EQ(KV_SEEK("K1500"), -1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string added = "NEW" + std::to_string(round);
        // The lambda's result comes back as status: 3 if the table or the index could not be
        // opened, 4 if an error was recorded, 0 if the writes went through.
        const int status = orqtest::inChild([&] {
            int result = 3;
            std::thread program([&] {
                KV_SETERRORHOOK(1);
                if (KV_USE(table.c_str(), "W", 0, 3) == 0 || KV_INDEXOPEN(other.c_str()) <= 0) return;
                for (int i = 0; i < 300; ++i) {
                    KV_APPENDBLANK();
                    KV_REPLACE("NAME", KV_VT_CHAR, (added + "_" + std::to_string(i)).c_str());
                }
                // Record 7 gets a new key in each round (CHG0, CHG1, CHG2) in place of the one
                // before, so the number of keys grows by the 300 appended alone: 2000 + 3 * 300 =
                // 2900 at the end.
                KV_GO(7);
                KV_REPLACE("NAME", KV_VT_CHAR, ("CHG" + std::to_string(round)).c_str());
                KV_COMMIT();
                result = KV_ERRORTEST() == 0 ? 0 : 4;
                KV_CLOSEALL();
            });
            program.join();
            return result;
        });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(KV_SEEK((added + "_299").c_str()), -1) << "a key the other program added";
        EXPECT_EQ(KV_RECNO(), uint32_t(2000 + 300 * round + 300));
        EXPECT_EQ(KV_SEEK(("CHG" + std::to_string(round)).c_str()), -1) << "a key it changed";
        EXPECT_EQ(KV_RECNO(), 7u);
        KV_SEEK("K7");
        EXPECT_NE(KV_RECNO(), 7u) << "the key it removed (K7 now only starts K70 ...)";
    }
    EXPECT_EQ(KV_ERRORTEST(), 0);
    KV_CLOSEALL();
    const indextest::QixFile file(other);
    const indextest::Walk w = file.walk(file.tag(0), false);
    EXPECT_TRUE(w.faults.empty());
    EXPECT_EQ(w.items.size(), 2900u);
}

}  // namespace

namespace {

// Leaves that overflow share their keys with a neighbour (two ways, or three
// when two leaves cannot hold them), so that random and ascending insertion
// alike leave the leaves well filled; the order stays exact and every page
// sound.
TEST(LeafSplits, OverflowingLeavesShareWithTheirNeighbours) {
    struct Case {
        const char *what;
        bool ascending;
        double meanFill;  // at least, over every leaf but the last
        double minFill;   // at least, over every leaf but the first and last
    };
    // Two full leaves shared over three are each two thirds full, about 0.67, and the ascending
    // mean is held just below that. Random keys return to leaves already split and fill them
    // further, hence the higher mean.
    const Case cases[] = {{"random keys", false, 0.75, 0.45}, {"ascending keys", true, 0.64, 0.6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orqtest::TempDir dir;
        KV_SETERRORHOOK(1);
        const std::string table = dir.file("F.DBF");
        ASSERT_NE(tabletest::createTable(table, "F", {{"NAME", "C", 12, 0}}), 0);
        ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
        std::vector<indextest::Item> want;
        uint32_t seed = 7;
        for (uint32_t r = 1; r <= 20000; ++r) {
            seed = seed * 1103515245u + 12345u;
            char name[13];
            // Seven digits with leading zeros make text order equal numeric order. Ascending keys
            // run from 0000003 to 0060000; random ones may repeat, and the record number then
            // orders them.
            std::snprintf(name, sizeof name, "%07u", c.ascending ? r * 3 : (seed >> 8) % 10000000u);
            KV_APPENDBLANK();
            KV_REPLACE("NAME", KV_VT_CHAR, name);
            want.push_back({std::string(name) + std::string(12 - std::strlen(name), ' '), r});
        }
        KV_COMMIT();
        ASSERT_EQ(KV_ERRORTEST(), 0);
        std::sort(want.begin(), want.end(), [](const Item &a, const Item &b) {
            return a.key != b.key ? a.key < b.key : a.recNo < b.recNo;
        });
        const QixFile file(dir.file("F.QIX"));
        const indextest::Walk w = file.walk(file.tag(0), false);
        for (const std::string &f : w.faults) ADD_FAILURE() << f;
        ASSERT_EQ(w.items.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            ASSERT_EQ(w.items[k].key, want[k].key) << k;
            ASSERT_EQ(w.items[k].recNo, want[k].recNo) << k;
        }
        ASSERT_GT(w.leafFree.size(), 20u);
        double sum = 0, least = 1;
        for (size_t i = 0; i + 1 < w.leafFree.size(); ++i) {
            // 1018 is the room a leaf has for entries: with 254 bytes free the fill is 764 / 1018,
            // about 0.75.
            const double fill = double(1018 - w.leafFree[i]) / 1018.0;
            sum += fill;
            if (i > 0) least = std::min(least, fill);
        }
        const double mean = sum / double(w.leafFree.size() - 1);
        EXPECT_GE(mean, c.meanFill);
        EXPECT_GE(least, c.minFill);
        std::printf("%s: %zu leaves, mean fill %.2f, least %.2f\n", c.what, w.leafFree.size(), mean, least);
        KV_CLOSEALL();
    }
}

}  // namespace
