// Order lists and order information through the exported calls: opening
// index files (production index with its table, QIX and other names, twice),
// focusing, closing, the information codes, and files that are not usable.
#include <fstream>
#include <thread>

#include "index/indextest.h"

namespace {

using indextest::QixFile;
using tabletest::createTable;
using tabletest::readBytes;
using tabletest::writeBytes;

// Checks through the exported KV_ calls how a work area's list of orders grows, shrinks and
// changes focus, and which error numbers come back. The fixture leaves a small CUST table open;
// makeOrders adds three orders to it, and reopen shows which of them come back after everything
// was closed. The engine keeps its state between calls, so the sequence inside a test matters: an
// order's number depends on what was opened or closed before it. Where the stored result counts,
// QixFile looks at the index file by its path instead of asking the engine.
constexpr int16_t kShared = 0, kExclusive = 2;

class OrdersTest : public orqtest::EngineTest {
protected:
    // The four rows are in neither name nor city order, so an index has to rearrange them. OSLO
    // occurs twice, which gives the CITY order a duplicate key.
    void SetUp() override {
        KV_SETERRORHOOK(1);
        ASSERT_NE(createTable(table(), "CUST", {{"NAME", "C", 10, 0}, {"CITY", "C", 8, 0}}), 0);
        const char *rows[][2] = {{"DORA", "OSLO"}, {"ANNA", "ROME"}, {"CARL", "LIMA"}, {"BERT", "OSLO"}};
        for (auto &row : rows) {
            KV_APPENDBLANK();
            KV_REPLACE("NAME", KV_VT_CHAR, row[0]);
            KV_REPLACE("CITY", KV_VT_CHAR, row[1]);
        }
        KV_COMMIT();
    }

    std::string table() const { return dir.file("CUST.DBF"); }
    std::string qix() const { return dir.file("CUST.QIX"); }

    // Production index NAME, CITY; a second file OTHER.QIX with UPNAME.
    void makeOrders() {
        // The orders are numbered in the order they are made, across both files: 1 and 2 in
        // CUST.QIX, 3 in OTHER.QIX. The tests rely on these numbers.
        ASSERT_EQ(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 1);
        // The condition keeps OSLO, ROME and OSLO and leaves out LIMA, so this tag holds three
        // keys for four records.
        ASSERT_EQ(KV_INDEXTAG(nullptr, "CITY", "CITY", 0, 0, "CITY > 'M'"), 2);
        ASSERT_EQ(KV_INDEXTAG("OTHER", "UPNAME", "UPPER(NAME)", 1, 1, nullptr), 3);
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }

    void reopen(int16_t mode = kExclusive) {
        // Closing first makes the following open build its order list from disk, not from what
        // makeOrders left in memory.
        KV_CLOSEALL();
        ASSERT_GT(KV_USE(table().c_str(), "CUST", mode, 3), 0);
    }
};

TEST_F(OrdersTest, ProductionIndexOpensWithItsTable) {
    makeOrders();
    reopen();
    EXPECT_EQ(KV_INDEXORD(), 0) << "natural order stays current";
    EXPECT_EQ(KV_TAGAREA("name"), 1);
    EXPECT_EQ(KV_TAGAREA("City"), 2);
    EXPECT_EQ(KV_TAGAREA("UPNAME"), 0) << "OTHER.QIX is not opened with the table";
    // Property 3000 gives the number of open orders, here NAME and CITY.
    EXPECT_EQ(KV_SYSPROP(3000, 0), 2);
    EXPECT_EQ(readBytes(table())[28], 1) << "production flag in the table header";
    // The setting that turns production indexes off.
    KV_CLOSEALL();
    int32_t on = 1;  // the value is passed by address under string type 0
    KV_SYSPROP(1013, reinterpret_cast<intptr_t>(&on));
    ASSERT_GT(KV_USE(table().c_str(), "CUST", kExclusive, 3), 0);
    EXPECT_EQ(KV_TAGAREA("NAME"), 0);
    KV_SYSPROP(1013, 0);
}

TEST_F(OrdersTest, OpeningFilesAddsTheirTagsBehindTheOthers) {
    makeOrders();
    reopen();
    // CUST.QIX already holds numbers 1 and 2, so the result 3 is the number UPNAME gets. The
    // lower-case path must reach the file made as OTHER.QIX.
    EXPECT_EQ(KV_INDEXOPEN(dir.file("other.qix").c_str()), 3);
    EXPECT_EQ(KV_TAGAREA("UPNAME"), 3);
    EXPECT_EQ(KV_INDEXORD(), 0);
    // The same file again by its QIX name: nothing changes.
    EXPECT_EQ(KV_INDEXOPEN(dir.file("OTHER.QIX").c_str()), 0);
    EXPECT_EQ(KV_SYSPROP(3000, 0), 3);
    EXPECT_EQ(KV_ERRORTEST(), 0);
    KV_SETORDER(3);
    // Number 0 means the controlling order, so after KV_SETORDER(3) it must give the same name as
    // number 3. Both sides come from the engine, so the two searches below check the name itself.
    EXPECT_STREQ(KV_INDEXNAME(0), QixFile(dir.file("OTHER.QIX")).ok() ? KV_INDEXNAME(3) : "");
    EXPECT_NE(std::string(KV_INDEXNAME(1)).find("CUST.QIX"), std::string::npos);
    EXPECT_NE(std::string(KV_INDEXNAME(0)).find("OTHER.QIX"), std::string::npos);
}

TEST_F(OrdersTest, FocusReturnsThePreviousOrder) {
    makeOrders();
    // No reopen here: the order made last, UPNAME, is still the controlling one.
    EXPECT_EQ(KV_INDEXORD(), 3);
    EXPECT_EQ(KV_SETORDER(1), 3);
    EXPECT_EQ(KV_INDEXORD(), 1);
    EXPECT_EQ(KV_SETORDER(1), 1) << "focusing the current order";
    EXPECT_EQ(KV_SETORDER(0), 1);
    EXPECT_EQ(KV_INDEXORD(), 0);
    EXPECT_EQ(KV_SETORDER(0), 0);
    EXPECT_EQ(KV_SETORDER(2), 0);
    // Only three orders exist, so 9 is refused: the result is still the current order, 2, and
    // error 5700 tells this apart from a successful change.
    EXPECT_EQ(KV_SETORDER(9), 2);
    EXPECT_EQ(KV_ERRORTEST(), 5700);
    EXPECT_EQ(KV_INDEXORD(), 2) << "a bad number keeps the order";
    KV_CLOSEINDEXES();
    // With every order closed even number 1 is out of range, and the previous order is 0.
    EXPECT_EQ(KV_SETORDER(1), 0);
    EXPECT_EQ(KV_ERRORTEST(), 5700);
}

TEST_F(OrdersTest, InformationAboutTheControllingOrder) {
    makeOrders();
    KV_SETORDER(2);
    EXPECT_STREQ(KV_INDEXKEY(), "CITY");
    EXPECT_STREQ(KV_INDEXCONDITION(), "CITY > 'M'");
    EXPECT_STREQ(KV_INDEXKEYFIELD(), "CITY");
    EXPECT_EQ(KV_INDEXTYPE(), 3);
    EXPECT_STREQ(KV_TAGNAME(0), "CITY");
    // A number other than 0 names an order by its place in the list, whichever order controls.
    EXPECT_STREQ(KV_TAGNAME(1), "NAME");
    EXPECT_STREQ(KV_TAGNAME(3), "UPNAME");
    KV_SETORDER(3);
    EXPECT_STREQ(KV_INDEXKEY(), "UPPER(NAME)");
    EXPECT_STREQ(KV_INDEXCONDITION(), "");
    // The field is found inside the key expression: UPPER(NAME) still gives NAME.
    EXPECT_STREQ(KV_INDEXKEYFIELD(), "NAME");
    EXPECT_EQ(KV_INDEXTYPE(), 2);
    EXPECT_EQ(KV_SYSPROP(3002, 0), 1) << "descending";
    // A flip returns -1 each time, whatever the new direction, so property 3002 has to be read
    // after it to see the change from 1 to 0 and back.
    EXPECT_EQ(KV_INDEXFLIP(), -1);
    EXPECT_EQ(KV_SYSPROP(3002, 0), 0);
    EXPECT_EQ(KV_INDEXFLIP(), -1);
    EXPECT_EQ(KV_SYSPROP(3002, 0), 1) << "two flips leave the direction";
    KV_SETORDER(0);
    // Natural order has no direction to flip, so the result is 0 and no error is raised; the key
    // is empty and the type 0 for the same reason.
    EXPECT_EQ(KV_INDEXFLIP(), 0);
    EXPECT_STREQ(KV_INDEXKEY(), "");
    EXPECT_EQ(KV_INDEXTYPE(), 0);
    EXPECT_STREQ(KV_TAGNAME(2), "CITY");
    EXPECT_EQ(KV_TAGAREA(nullptr), 0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(OrdersTest, ClosingTheControllingOrderKeepsTheOthers) {
    makeOrders();
    KV_SETORDER(2);
    // Closes just the CITY order. The table falls back to natural order and does not move on to a
    // neighbouring one.
    KV_INDEXCLOSE();
    EXPECT_EQ(KV_INDEXORD(), 0);
    EXPECT_EQ(KV_SYSPROP(3000, 0), 2);
    EXPECT_EQ(KV_TAGAREA("NAME"), 1);
    EXPECT_EQ(KV_TAGAREA("UPNAME"), 2) << "later orders move down";
    EXPECT_EQ(KV_TAGAREA("CITY"), 0);
    KV_SETORDER(2);
    EXPECT_STREQ(KV_TAGNAME(0), "UPNAME");
    // A rebuild still rebuilds the closed tag, which stays in its file.
    KV_REINDEX();
    EXPECT_EQ(KV_ERRORTEST(), 0);
    QixFile file(qix());
    ASSERT_EQ(file.tagCount(), 2);
    // Tags in QixFile count from 0, so tag(1) is CITY, although the engine numbered it 2 while it
    // was open.
    EXPECT_EQ(file.walk(file.tag(1)).items.size(), 3u) << "CITY > 'M' holds OSLO, ROME, OSLO";
    KV_CLOSEINDEXES();
    EXPECT_EQ(KV_SYSPROP(3000, 0), 0);
    EXPECT_EQ(KV_INDEXORD(), 0);
}

TEST_F(OrdersTest, IndexDerivesTheTagFromTheFileName) {
    EXPECT_EQ(KV_INDEX(dir.file("custnames.qix").c_str(), "NAME", 0, 0, nullptr), 1);
    // The tag is the upper-cased base name cut to eight characters: custnames has nine, so its
    // last letter is lost, while the file keeps the full name.
    EXPECT_STREQ(KV_TAGNAME(1), "CUSTNAME");
    EXPECT_TRUE(QixFile(dir.file("CUSTNAMES.QIX")).ok());
}

TEST_F(OrdersTest, SharedTablesRefuseProductionIndexesAndRebuilds) {
    ASSERT_EQ(KV_INDEXTAG("OTHER", "NAME", "NAME", 0, 0, nullptr), 1);
    reopen(kShared);
    // A null file name means the production index, which is refused with 750 in shared use; the
    // named file OTHER is accepted further down.
    EXPECT_EQ(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    EXPECT_EQ(KV_ERRORTEST(), 750);
    EXPECT_GT(KV_INDEXOPEN(dir.file("OTHER.QIX").c_str()), 0);
    KV_REINDEX();
    EXPECT_EQ(KV_ERRORTEST(), 750);
    // A non-production order can be built in shared use.
    EXPECT_EQ(KV_INDEXTAG("OTHER", "CITY", "CITY", 0, 0, nullptr), 2);
    EXPECT_EQ(KV_ERRORTEST(), 0);
    QixFile file(dir.file("OTHER.QIX"));
    // CITY has no condition here, so all four records are in the tag.
    EXPECT_EQ(file.walk(file.tag(1)).items.size(), 4u);
}

TEST_F(OrdersTest, FilesThatAreNotIndexFilesAreRefused) {
    makeOrders();
    KV_CLOSEALL();
    // Read after KV_CLOSEALL, so the bytes are those of the finished file; each damaged variant
    // but the empty one starts from them.
    const std::vector<uint8_t> good = readBytes(dir.file("OTHER.QIX"));
    ASSERT_GT(KV_USE(table().c_str(), "CUST", kExclusive, 3), 0);
    // `result` is what KV_INDEXOPEN returns, `raised` what KV_ERRORTEST gives afterwards, and
    // `shown` whether error 800 reached the user interface. They vary independently: a bad
    // signature is shown but leaves KV_ERRORTEST at 0, while a bad length does the reverse.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int16_t result;
        int raised;
        bool shown;
    };
    // 1536 is one and a half times 1,024, so the length check must fail although the leading bytes
    // are intact.
    std::vector<uint8_t> shortFile(good.begin(), good.begin() + 1536);
    std::vector<uint8_t> badSignature = good;
    badSignature[0] = 0x42;
    std::vector<uint8_t> badTagHeader = good;
    // The 32-bit value at byte 26 is the offset of a tag header; clearing the byte it points to
    // damages that header and leaves the file header valid.
    badTagHeader[indextest::u32(good, 14 + 12)] = 0;
    std::vector<uint8_t> empty(1024, 0);
    const Case cases[] = {
        {"length not a multiple of 1,024", shortFile, 0, 800, false},
        {"bad signature", badSignature, -1, 0, true},
        {"tag header without signature", badTagHeader, -1, 0, false},
        {"first word 0: no tags", empty, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir.file("BAD.QIX"), c.bytes);
        // Without this a message shown for an earlier case would still count for the next one.
        ui.clear();
        EXPECT_EQ(KV_INDEXOPEN(dir.file("BAD.QIX").c_str()), c.result);
        EXPECT_EQ(KV_ERRORTEST(), c.raised);
        EXPECT_EQ(tabletest::wasShown(ui, 800), c.shown);
        EXPECT_EQ(KV_SYSPROP(3000, 0), 2) << "no slot of the bad file stays";
        EXPECT_EQ(KV_TAGAREA("UPNAME"), 0);
    }
}

TEST_F(OrdersTest, DescendWorksWithoutATable) {
    KV_CLOSEALL();
    const std::string out = KV_DESCEND("AB\x01");
    ASSERT_EQ(out.size(), 3u);
    // Each byte becomes 256 minus its value, which reverses the sort order: 'A' (65) gives 191,
    // 'B' (66) gives 190, and 1 gives 255.
    EXPECT_EQ(uint8_t(out[0]), 256 - 'A');
    EXPECT_EQ(uint8_t(out[1]), 256 - 'B');
    EXPECT_EQ(uint8_t(out[2]), 255);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(OrdersTest, CallsWithoutAWorkAreaReport3200) {
    KV_CLOSEALL();
    EXPECT_EQ(KV_INDEXTAG(nullptr, "T", "NAME", 0, 0, nullptr), 0);
    EXPECT_EQ(KV_ERRORTEST(), 3200);
    EXPECT_EQ(KV_SETORDER(1), 0);
    EXPECT_EQ(KV_ERRORTEST(), 3200);
    // X.QIX was never made, yet the missing work area is what gets reported.
    EXPECT_EQ(KV_INDEXOPEN("X.QIX"), 0);
    EXPECT_EQ(KV_ERRORTEST(), 3200);
}

}  // namespace

namespace {

// Two programs share an index file: one adds a tag while the other holds the
// file open; the other's next build must see the new end of the file (its
// index lock notices the changed header) instead of writing over the pages.
TEST_F(OrdersTest, TagsAddedByAnotherProgramAreNotOverwritten) {
    ASSERT_EQ(KV_INDEXTAG("OTHER", "NAME", "NAME", 0, 0, nullptr), 1);
    reopen(kShared);
    ASSERT_GT(KV_INDEXOPEN(dir.file("OTHER.QIX").c_str()), 0);
    const std::string path = table(), other = dir.file("OTHER.QIX");
    const int status = orqtest::inChild([&] {
        // The child's exit status tells where it stopped: 3 if the table or index did not open, 4
        // if the new tag did not become number 2, 0 if all went well.
        int result = 3;
        std::thread program([&] {
            KV_SETERRORHOOK(1);
            if (KV_USE(path.c_str(), "CHILD", kShared, 3) == 0) return;
            if (KV_INDEXOPEN(other.c_str()) <= 0) return;
            result = KV_INDEXTAG(other.c_str(), "CITY", "CITY", 0, 0, nullptr) == 2 ? 0 : 4;
            KV_CLOSEALL();
        });
        program.join();
        return result;
    });
    ASSERT_EQ(status, 0);
    // This side has only NAME open, so its new order is number 2, although the child's CITY makes
    // it the third tag in the file.
    EXPECT_EQ(KV_INDEXTAG("OTHER", "UPNAME", "UPPER(NAME)", 0, 0, nullptr), 2);
    EXPECT_EQ(KV_ERRORTEST(), 0);
    KV_CLOSEALL();
    QixFile file(other);
    ASSERT_EQ(file.tagCount(), 3);
    const char *keys[] = {"NAME", "CITY", "UPPER(NAME)"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(file.tag(i).name);
        EXPECT_EQ(file.tag(i).keyText, keys[i]);
        // Walking all three tags shows damage to any of them: pages written over would appear as
        // faults or as a count other than 4.
        const indextest::Walk w = file.walk(file.tag(i));
        EXPECT_TRUE(w.faults.empty());
        EXPECT_EQ(w.items.size(), 4u);
    }
}

}  // namespace
