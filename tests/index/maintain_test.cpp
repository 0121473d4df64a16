// Key maintenance through the exported calls: random appends and changes on
// a table with several orders, checked after every batch against a model of
// what each order must hold, by walking every page of the file; trees deep
// enough to split at every level, leaves widened past 65,535 records, and
// pages released and reused.
#include <algorithm>
#include <map>
#include <set>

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

class MaintainTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        ASSERT_NE(createTable(dir.file("T.DBF"), "T", {{"NAME", "C", 12, 0}, {"AMOUNT", "N", 8, 0}, {"ACTIVE", "L", 1, 0}}), 0);
        ASSERT_EQ(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 1);
        ASSERT_EQ(KV_INDEXTAG(nullptr, "AMOUNT", "AMOUNT", 0, 0, nullptr), 2);
        ASSERT_EQ(KV_INDEXTAG(nullptr, "UNAME", "NAME", 1, 0, nullptr), 3);
        ASSERT_EQ(KV_INDEXTAG(nullptr, "ACTNAME", "NAME", 0, 0, "ACTIVE"), 4);
        ASSERT_EQ(KV_INDEXTAG("OTHER", "DNAME", "UPPER(NAME)", 0, 1, nullptr), 5);
        KV_SETORDER(0);
    }

    std::string randomName() {
        static const char *parts[] = {"AB", "ABC", "B", "BA", "Z", "ZZZZ", "M", "MA", "Q"};
        std::string name;
        const int pieces = 1 + int(next() % 4);
        for (int i = 0; i < pieces; ++i) name += parts[next() % 9];
        return name.substr(0, 12);
    }
    uint32_t next() { return seed = seed * 1103515245u + 12345u, seed >> 8; }

    void put(uint32_t rec, const Row &row) {
        KV_GO(rec);
        KV_REPLACE("NAME", KV_VT_CHAR, row.name.c_str());
        double amount = row.amount;
        KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
        int16_t active = row.active ? -1 : 0;
        KV_REPLACE("ACTIVE", KV_VT_LOGICAL, &active);
    }

    void append(const Row &row) {
        KV_APPENDBLANK();
        rows.push_back(row);
        put(uint32_t(rows.size()), row);
        uniqueInsert(row.name, uint32_t(rows.size()));
    }

    void change(uint32_t rec, const Row &row) {
        const Row &old = rows[rec - 1];
        if (old.name != row.name) {
            auto it = unique.find(old.name);
            if (it != unique.end() && it->second == rec) unique.erase(it);
            uniqueInsert(row.name, rec);
        }
        rows[rec - 1] = row;
        put(rec, row);
    }

    void uniqueInsert(const std::string &name, uint32_t rec) { unique.emplace(name, rec); }

    static std::string pad(const std::string &s) { return s + std::string(12 - s.size(), ' '); }
    static std::string upper(std::string s) {
        for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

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
    }

    uint32_t seed = 99;
    std::vector<Row> rows;
    std::map<std::string, uint32_t> unique;
};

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
    verify();
}

TEST_F(MaintainTest, LeavesWidenPastSixtyFiveThousandRecords) {
    for (int i = 0; i < 66000; ++i) append({i % 3 ? randomName() : "K" + std::to_string(i), i, i % 5 == 0});
    verify();
    const QixFile file(dir.file("T.QIX"));
    const indextest::Walk w = file.walk(file.tag(file.tagIndex("NAME")), false);
    EXPECT_EQ(w.recWidth, 3) << "the last leaf written uses 3-byte record numbers";
    EXPECT_GE(w.depth, 3) << "the root split as a branch too";
}

}  // namespace
