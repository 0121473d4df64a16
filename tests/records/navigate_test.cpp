// Natural-order navigation and the record buffer through the exported calls:
// the phantom record, bof/eof after moves in empty and filled tables,
// appends (blank and keeping the buffer), delete and recall, what reaches
// the file and when.
#include <algorithm>

#include "driver/table/workarea.h"
#include "table/tablefixture.h"

namespace {

using tabletest::createTable;
using tabletest::readBytes;

// KV_USE open modes.
constexpr int16_t kReadOnly = 1, kExclusive = 2;

// Fixture for the navigation tests. makeTable builds the same two-column table at any size, with
// NAME and QTY both derived from the record number, so a test can tell from the values alone which
// record the buffer holds. The table stays open in the current area afterwards.
class NavigateTest : public orqtest::EngineTest {
protected:
    void SetUp() override { KV_SETERRORHOOK(1); }

    std::string path() const { return dir.file("PEOPLE.DBF"); }

    // A table of `n` records NAME = "R<i>", QTY = i.
    void makeTable(int n) {
        // One record takes 14 bytes: a deletion flag, 8 for NAME and 5 for QTY. The tests that
        // inspect raw file bytes depend on this layout, so changing a width here means changing
        // their offsets too.
        ASSERT_NE(createTable(path(), "PEOPLE", {{"NAME", "C", 8, 0}, {"QTY", "N", 5, 0}}), 0);
        for (int i = 1; i <= n; ++i) {
            KV_APPENDBLANK();
            std::string name = "R" + std::to_string(i);
            KV_REPLACE("NAME", KV_VT_CHAR, name.c_str());
            int32_t qty = i;
            KV_REPLACE("QTY", KV_VT_INT32, &qty);
        }
        // The last append and its replaces may still sit in the record buffer, so they are
        // committed before a test starts.
        KV_COMMIT();
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }
};

// Checks position, both flags and the buffer contents together, since a move can get the number
// right and still show the wrong record. The flags are -1 for true and 0 for false. The trace
// names the step, because a failure here would otherwise point only at this helper.
void expectAt(const char *what, uint32_t recno, int16_t bof, int16_t eof, const char *name) {
    SCOPED_TRACE(what);
    EXPECT_EQ(KV_RECNO(), recno);
    EXPECT_EQ(KV_BOF(), bof);
    EXPECT_EQ(KV_EOF(), eof);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), name);
}

// The phantom is record count + 1, so in an empty table it is record 1. The number never changes
// here; only the flags tell the moves apart.
TEST_F(NavigateTest, EmptyTableShowsThePhantomRecord) {
    makeTable(0);
    EXPECT_EQ(KV_RECCOUNT(), 0);
    KV_GOTOP();
    expectAt("top", 1, -1, -1, "");
    KV_GOBOTTOM();
    expectAt("bottom", 1, -1, -1, "");
    // A skip sets just the flag of its own direction: +1 leaves eof alone, -1 leaves bof alone. A
    // skip of 0 brings both back.
    KV_SKIP(1);
    expectAt("skip +1", 1, 0, -1, "");
    KV_SKIP(-1);
    expectAt("skip -1", 1, -1, 0, "");
    KV_SKIP(0);
    expectAt("skip 0", 1, -1, -1, "");
    KV_GO(1);
    expectAt("go 1", 1, -1, -1, "");
}

// With three records the phantom is number 4. Moves clamp at the ends: -5 from record 3 stops at 1
// with bof set, and +10 from record 3 stops at 4 with eof set. The next move that succeeds clears
// the flag.
TEST_F(NavigateTest, MovesThroughFilledTable) {
    makeTable(3);
    KV_GOTOP();
    expectAt("top", 1, 0, 0, "R1");
    KV_GOBOTTOM();
    expectAt("bottom", 3, 0, 0, "R3");
    KV_SKIP(1);
    expectAt("past the end", 4, 0, -1, "");
    KV_SKIP(-1);
    expectAt("back from the phantom", 3, 0, 0, "R3");
    KV_SKIP(-5);
    expectAt("before the start", 1, -1, 0, "R1");
    KV_SKIP(2);
    expectAt("skip 2", 3, 0, 0, "R3");
    KV_SKIP(10);
    expectAt("far past the end", 4, 0, -1, "");
    KV_GO(2);
    expectAt("go 2", 2, 0, 0, "R2");
    EXPECT_EQ(KV_GETINTEGER("QTY"), 2);
}

TEST_F(NavigateTest, GoOutsideTheTableLandsOnThePhantom) {
    makeTable(3);
    for (uint32_t target : {0u, 8u, 0xFFFFFFFFu}) {
        // Going to record 2 first gives every round a real starting position, so the phantom has
        // to come from the target and not from the round before.
        KV_GO(2);
        KV_GO(target);
        SCOPED_TRACE(target);
        expectAt("phantom", 4, 0, -1, "");
    }
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(NavigateTest, ChangesReachTheFileAndSurviveReopen) {
    makeTable(3);
    KV_GO(2);
    KV_REPLACE("NAME", KV_VT_CHAR, "CHANGED");
    KV_SKIP(1);  // leaving the record writes it
    KV_CLOSE();
    ASSERT_NE(KV_USE(path().c_str(), "P", kExclusive, 3), 0);
    EXPECT_EQ(KV_RECCOUNT(), 3);
    KV_GO(2);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "CHANGED");
    // Record 3 was the destination of the skip that wrote record 2. If the number moved before the
    // pending buffer was written, CHANGED would land here.
    KV_GO(3);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "R3");
}

// KV_APPEND starts the new record from the current buffer, while KV_APPENDBLANK clears it. The raw
// file is then checked, so the result doesn't rest on the buffer alone.
TEST_F(NavigateTest, AppendKeepingTheBufferCopiesTheCurrentRecord) {
    makeTable(2);
    KV_GO(1);
    KV_APPEND();
    expectAt("appended", 3, 0, 0, "R1");
    EXPECT_EQ(KV_RECCOUNT(), 3);
    KV_APPENDBLANK();
    expectAt("blank", 4, 0, 0, "");
    KV_REPLACE("NAME", KV_VT_CHAR, "LAST");
    KV_CLOSE();

    std::vector<uint8_t> file = readBytes(path());
    // The header is 32 bytes, plus 32 for each of the two fields, plus a terminator: 97. With four
    // records of 14 bytes and the end marker the file is 97 + 56 + 1 = 154 bytes.
    const size_t headerLength = 32 * 2 + 33, recordLength = 14;
    ASSERT_EQ(file.size(), headerLength + 4 * recordLength + 1);
    EXPECT_EQ(file.back(), 0x1A);
    EXPECT_EQ(tabletest::i32(file, 4), 4);
    // Record 3 starts at 97 + 2 * 14 = 125, and the extra 1 steps over its deletion flag to NAME.
    EXPECT_EQ(std::string(file.begin() + headerLength + 2 * recordLength + 1,
                          file.begin() + headerLength + 2 * recordLength + 3),
              "R1");
    EXPECT_EQ(std::string(file.begin() + headerLength + 3 * recordLength + 1,
                          file.begin() + headerLength + 3 * recordLength + 5),
              "LAST");
}

TEST_F(NavigateTest, AppendKeepingTheBufferAfterASkipCopiesTheRecordSkippedTo) {
    makeTable(3);
    KV_GO(1);
    // This read loads record 1 into the buffer. Without it the append below could not pick up a
    // stale record.
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "R1");
    KV_SKIP(1);  // moves the number only; the buffer still holds record 1
    KV_APPEND();
    expectAt("appended", 4, 0, 0, "R2");
    KV_GO(4);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "R2");
    EXPECT_EQ(KV_GETINTEGER("QTY"), 2);
}

// The flag is the first byte of a record: offset 97 for record 1 and 97 + 14 = 111 for record 2.
// Deleting marks the record but doesn't remove it.
TEST_F(NavigateTest, DeleteAndRecallToggleTheFlag) {
    makeTable(2);
    KV_GO(2);
    EXPECT_EQ(KV_DELETED(), 0);
    KV_DELETE();
    EXPECT_EQ(KV_DELETED(), -1);
    KV_GO(1);
    KV_CLOSE();
    std::vector<uint8_t> file = readBytes(path());
    EXPECT_EQ(file[97 + 14], '*');
    EXPECT_EQ(file[97], ' ');

    ASSERT_NE(KV_USE(path().c_str(), "P", kExclusive, 3), 0);
    KV_GO(2);
    EXPECT_EQ(KV_DELETED(), -1);
    KV_RECALL();
    EXPECT_EQ(KV_DELETED(), 0);
    // No move follows the recall, so closing has to write the pending flag itself.
    KV_CLOSE();
    EXPECT_EQ(readBytes(path())[97 + 14], ' ');
}

TEST_F(NavigateTest, DeletedRecordsAreSkippedByTopAndBottomWhenHidden) {
    makeTable(4);
    KV_GO(1);
    KV_DELETE();
    KV_GO(4);
    KV_DELETE();
    KV_COMMIT();
    KV_SETDELETED(1);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 2u);
    KV_GOBOTTOM();
    EXPECT_EQ(KV_RECNO(), 3u);
    KV_SETDELETED(0);
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 1u);
}

// Only records 2 and 5 stay visible, and a skip counts visible records. When nothing visible lies
// before the current record, it stays there with bof set, so -2 from record 5 ends on 2 and not on
// 1.
TEST_F(NavigateTest, SkipPassesOverHiddenDeletedRecords) {
    makeTable(5);
    for (uint32_t r : {1u, 3u, 4u}) {
        KV_GO(r);
        KV_DELETE();
    }
    KV_SETDELETED(1);
    KV_GOTOP();
    expectAt("top", 2, 0, 0, "R2");
    KV_SKIP(1);
    expectAt("over 3 and 4", 5, 0, 0, "R5");
    KV_SKIP(1);
    expectAt("past the end", 6, 0, -1, "");
    KV_SKIP(-1);
    expectAt("back from the phantom", 5, 0, 0, "R5");
    KV_SKIP(-1);
    expectAt("back over 4 and 3", 2, 0, 0, "R2");
    KV_SKIP(-1);
    expectAt("record 1 is hidden", 2, -1, 0, "R2");
    KV_GOBOTTOM();
    KV_SKIP(-2);
    expectAt("two back from the bottom", 2, -1, 0, "R2");
    KV_SETDELETED(0);
    KV_GOTOP();
    KV_SKIP(3);
    expectAt("deleted shown again", 4, 0, 0, "R4");
}

// With every record hidden the flags match those of an empty table, but the phantom is still count
// + 1 = 3.
TEST_F(NavigateTest, EveryRecordDeletedAndHiddenLeavesBothFlagsSet) {
    makeTable(2);
    for (uint32_t r : {1u, 2u}) {
        KV_GO(r);
        KV_DELETE();
    }
    KV_SETDELETED(1);
    KV_GOTOP();
    expectAt("top", 3, -1, -1, "");
    KV_GOBOTTOM();
    expectAt("bottom", 3, -1, -1, "");
    KV_SETDELETED(0);
}

TEST_F(NavigateTest, ReadOnlyTableRefusesChanges) {
    makeTable(1);
    KV_CLOSE();
    ASSERT_NE(KV_USE(path().c_str(), "P", kReadOnly, 3), 0);
    KV_GOTOP();
    KV_REPLACE("NAME", KV_VT_CHAR, "NO");
    EXPECT_EQ(KV_ERRORTEST(), KVE_READ_ONLY);
    KV_APPENDBLANK();
    EXPECT_EQ(KV_ERRORTEST(), KVE_READ_ONLY);
    KV_DELETE();
    EXPECT_EQ(KV_ERRORTEST(), KVE_READ_ONLY);
    EXPECT_EQ(KV_RECCOUNT(), 1);
    // No move comes before this read, so it also shows that the refused replace left the buffer
    // itself unchanged.
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "R1");
}

TEST_F(NavigateTest, PutRecordReplacesTheWholeImage) {
    makeTable(2);
    KV_GO(1);
    char image[15] = {};
    KV_GETRECORD(image);
    EXPECT_EQ(std::string(image, 14), std::string(" R1      ") + "    1");
    // Byte 0 of the image is the deletion flag, so byte 1 is the first character of NAME.
    image[1] = 'X';
    KV_PUTRECORD(image);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "X1");
    // Leaving the record and coming back makes the second check read stored data and not the
    // buffer just put.
    KV_GO(2);
    KV_GO(1);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "X1");
}

TEST_F(NavigateTest, GoColdForgetsTheChangeButKeepsTheBuffer) {
    makeTable(2);
    KV_GO(1);
    KV_REPLACE("NAME", KV_VT_CHAR, "DROPPED");
    // Property 65008 yields the current table area, whose owner holds the method table. DBFGOCOLD
    // is called through it directly.
    _WORKAREA_ *wa = reinterpret_cast<DBFAREA *>(KV_SYSPROP(65008, 0))->owner;
    wa->methods->DBFGOCOLD(wa);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "DROPPED");
    // The commit finds no change marked, so nothing is written, and returning to record 1 loads
    // the old R1.
    KV_COMMIT();
    KV_GO(2);
    KV_GO(1);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "R1");
}

// Every write to the table file fails (a full or failing disk).
ssize_t failingWrite(int, const void *, size_t, int64_t) { return -28; }  // ENOSPC

TEST_F(NavigateTest, FailedWritesReportTheirErrorAndLoseNothingStored) {
    makeTable(2);
    KV_CLOSE();
    const std::vector<uint8_t> before = readBytes(path());
    ASSERT_NE(KV_USE(path().c_str(), "PEOPLE", 0, 3), 0);  // shared: direct writes
    // Only pwrite is replaced in a copy of the default table; the other operations keep working,
    // so the errors come from writes alone.
    KVP_OS os = *kvp_default_os();
    os.pwrite = failingWrite;
    kvp_set_os(&os);
    KV_APPENDBLANK();
    EXPECT_EQ(KV_ERRORTEST(), KVE_WRITE);
    EXPECT_EQ(KV_EOF(), -1);  // a failed append leaves the phantom
    EXPECT_EQ(KV_RECNO(), 3u);
    EXPECT_EQ(KV_RECCOUNT(), 2);
    KV_GO(1);
    KV_REPLACE("NAME", KV_VT_CHAR, "LOST");
    KV_COMMIT();
    EXPECT_EQ(KV_ERRORTEST(), KVE_WRITE);
    kvp_set_os(nullptr);
    // Writes work again here, so a change still pending would reach the file now. The byte
    // comparison shows that LOST was dropped and not retried.
    KV_CLOSE();
    std::vector<uint8_t> after = readBytes(path());
    ASSERT_EQ(after.size(), before.size());
    std::copy(before.begin() + 1, before.begin() + 4, after.begin() + 1);  // the update date
    EXPECT_EQ(after, before);
    ASSERT_NE(KV_USE(path().c_str(), "PEOPLE", kExclusive, 3), 0);
    EXPECT_EQ(KV_RECCOUNT(), 2);
    KV_GO(1);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "R1");
}

// With no table open the calls still return neutral values, 0 or empty text, and report the error
// separately.
TEST_F(NavigateTest, CallsWithoutAnAreaReportInvalidWorkArea) {
    KV_GOTOP();
    EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
    EXPECT_EQ(KV_RECNO(), 0u);
    EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
    EXPECT_STREQ(KV_GETSTRING("NAME"), "");
    EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
}

}  // namespace
