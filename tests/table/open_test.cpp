// Opening and closing tables through KV_USE / KV_CLOSE: tables made by hand
// with odd or lying headers, the open errors and what a failed open leaves,
// aliases, case-insensitive names, the current-area rules after a close,
// what a close rewrites, the information calls, and exclusive versus shared
// opens from two processes.
#include <ctime>
#include <filesystem>
#include <thread>

#include "driver/table/workarea.h"
#include "tablefixture.h"

namespace {

using tabletest::DbfImage;
using tabletest::FieldDef;
using tabletest::readBytes;
using tabletest::wasShown;
using tabletest::writeBytes;

// Each test starts with no table open, so the first successful open is expected to return area 1,
// and a null area_table means the task holds no table at all.
class OpenTest : public orqtest::EngineTest {
protected:
    // With the hook at 1 an error is kept for KV_ERRORTEST to return. Tests that want the message
    // box instead set the hook to 0 themselves.
    void SetUp() override { KV_SETERRORHOOK(1); }
    // Writes the image under the test directory, replacing a file of the same name, and returns
    // the full path so that the call can stand directly inside KV_USE.
    std::string put(const char *name, const DbfImage &image) const {
        writeBytes(dir.file(name), image.bytes());
        return dir.file(name);
    }
    // The property comes back as a number and is cast to the area structure. It follows the
    // current area, so fetch it again after an open, close or select.
    static DBFAREA *current() { return reinterpret_cast<DBFAREA *>(KV_SYSPROP(65008, 0)); }
    // Reads the record count from the header held in memory, not from the file. The four bytes at
    // offset 4 are taken in host byte order, which agrees with the file on a little-endian
    // machine.
    static int32_t headerCount(const DBFAREA *a) {
        int32_t count;
        std::memcpy(&count, a->header + 4, 4);
        return count;
    }
};

// Many expected numbers below rest on this layout: a record is 1 + 10 + 5 = 16 bytes and the
// header 32 * 2 + 33 = 97, so three records make a file of 97 + 48 = 145 bytes.
DbfImage twoFields(int records) {
    DbfImage image;
    image.fields = {{"NAME", "C", 10, 0}, {"QTY", "N", 5, 1}};
    image.records = records;
    return image;
}

// The two counts are compared only when error is 0; rows that expect a refusal fill them with 0.
struct HandMadeCase {
    const char *what;
    DbfImage image;
    uint16_t error;        // 0: opens
    int16_t fieldCount;
    int32_t recordCount;
};

// The image is taken by value, so a change never reaches another row. The plain function pointer
// accepts only lambdas without captures.
DbfImage with(DbfImage image, void (*change)(DbfImage &)) {
    change(image);
    return image;
}

TEST_F(OpenTest, HandMadeTablesOpenOrAreRefused) {
    // Expected counts follow the file size, not the header words. With a stated count of 100, (145
    // - 97) / 16 still gives 3, and 5 extra bytes give 53 / 16 = 3. A record length word of 3 over
    // four records must give 4, not 64 / 3 = 21. A header length of 65 leaves room for (65 - 33) /
    // 32 = 1 field. Enciphered tables are stricter: one byte past the last record is accepted, two
    // are not.
    const HandMadeCase cases[] = {
        {"plain", twoFields(3), 0, 2, 3},
        {"extra bytes after the last record", with(twoFields(3), [](DbfImage &i) { i.extra = 5; }), 0, 2, 3},
        {"count that lies", with(twoFields(3), [](DbfImage &i) { i.count = 100; }), 0, 2, 3},
        {"negative count", with(twoFields(2), [](DbfImage &i) { i.count = -7; }), 0, 2, 2},
        {"record length word that lies", with(twoFields(4), [](DbfImage &i) { i.recordLength = 3; }), 0, 2, 4},
        {"header length gives the field count",
         with(twoFields(0), [](DbfImage &i) { i.headerLength = 32 * 1 + 33; }), 0, 1, 0},
        {"header without descriptors", with(DbfImage{}, [](DbfImage &i) { i.headerLength = 32; }), 0, 0, 0},
        {"memo version with its file missing", with(twoFields(1), [](DbfImage &i) { i.version = 0xE5; }),
         KVE_FILE_OPEN, 0, 0},
        {"enciphered, whole records", with(twoFields(3), [](DbfImage &i) { i.version = 0x06; }), 0, 2, 3},
        {"enciphered, one byte more",
         with(twoFields(3), [](DbfImage &i) { i.version = 0x06; i.extra = 1; }), 0, 2, 3},
        {"enciphered, two bytes more",
         with(twoFields(3), [](DbfImage &i) { i.version = 0x06; i.extra = 2; }), KVE_DBF_FORMAT, 0, 0},
        {"enciphered, record length word 1",
         with(twoFields(3), [](DbfImage &i) { i.version = 0x06; i.recordLength = 1; }), KVE_DBF_FORMAT, 0, 0},
        {"version 0x83", with(twoFields(1), [](DbfImage &i) { i.version = 0x83; }), KVE_DBF_FORMAT, 0, 0},
        {"version 0xF5", with(twoFields(1), [](DbfImage &i) { i.version = 0xF5; }), KVE_DBF_FORMAT, 0, 0},
        {"header length over 32,767", with(twoFields(1), [](DbfImage &i) { i.headerLength = 40000; }),
         KVE_DBF_FORMAT, 0, 0},
        {"header length below 32", with(twoFields(1), [](DbfImage &i) { i.headerLength = 20; }),
         KVE_DBF_FORMAT, 0, 0},
        {"fields over the record limit",
         with(DbfImage{}, [](DbfImage &i) { i.fields = {{"A", "C", 20000, 0}, {"B", "C", 20000, 0}}; }),
         KVE_RECORD_LENGTH, 0, 0},
    };
    for (const HandMadeCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses one file name, which works because the previous case has either closed
        // its table or failed to open it.
        const std::string path = put("hand.dbf", c.image);
        // Mode 2 is the exclusive open, 0 the shared and 1 the read-only one; the last argument is
        // the RDE type.
        const int16_t area = KV_USE(path.c_str(), "HAND", 2, 3);
        if (c.error) {
            EXPECT_EQ(0, area);
            EXPECT_EQ(c.error, KV_ERRORTEST());
            EXPECT_EQ(nullptr, TASKPTR()->area_table) << "a failed open leaves nothing";
            continue;
        }
        // Getting area 1 again also shows that the preceding case gave its slot back.
        ASSERT_EQ(1, area);
        DBFAREA *a = current();
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(c.fieldCount, a->fieldCount);
        EXPECT_EQ(c.recordCount, headerCount(a));
        KV_CLOSE();
    }
}

TEST_F(OpenTest, TruncatedHeaderIsAFormatError) {
    // The two-field header is 97 bytes long; every cut short of it is refused.
    for (size_t size : {0u, 1u, 20u, 31u, 32u, 60u, 96u}) {
        std::vector<uint8_t> b = twoFields(1).bytes();
        b.resize(size);
        writeBytes(dir.file("short.dbf"), b);
        EXPECT_EQ(0, KV_USE(dir.file("short.dbf").c_str(), "S", 0, 3)) << size;
        EXPECT_EQ(KVE_DBF_FORMAT, KV_ERRORTEST()) << size;
    }
}

// Offsets start at 1, behind the deletion flag, and add up the widths: 1 + 300 = 301, + 9 = 310, +
// 8 = 318, + 10 = 328, the record size. The width of 300 needs 16 bits, so its high byte sits
// where other types keep their decimals, and a C field must therefore report 0 decimals. The
// lower-case name must come back in capitals.
TEST_F(OpenTest, FieldTableIsReadFromTheDescriptors) {
    DbfImage image;
    image.fields = {{"name", "C", 300, 0}, {"PRICE", "N", 9, 2}, {"WHEN", "D", 8, 0}, {"BLOB", "B", 10, 0}};
    ASSERT_EQ(1, KV_USE(put("f.dbf", image).c_str(), "F", 2, 3));
    DBFAREA *a = current();
    ASSERT_EQ(4, a->fieldCount);
    struct Expect { const char *name; char type; uint16_t width, decimals, offset; };
    const Expect expected[] = {{"NAME", 'C', 300, 0, 1}, {"PRICE", 'N', 9, 2, 301}, {"WHEN", 'D', 8, 0, 310},
                               {"BLOB", 'B', 10, 0, 318}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(expected[i].name, a->fields[i].name);
        EXPECT_EQ(expected[i].type, a->fields[i].type);
        EXPECT_EQ(expected[i].width, a->fields[i].width);
        EXPECT_EQ(expected[i].decimals, a->fields[i].decimals);
        EXPECT_EQ(expected[i].offset, a->fields[i].offset);
    }
    EXPECT_EQ(328, KV_RECSIZE());
    EXPECT_EQ(0, a->shared) << "an exclusive open is cached and takes no locks";
}

TEST_F(OpenTest, OpenErrorsLeaveTheTaskAsItWas) {
    const std::string path = put("t.dbf", twoFields(1));
    // This table stays open in area 1 throughout, so that a failing open has something it could
    // disturb. It is opened shared because most cases name the same file again.
    ASSERT_EQ(1, KV_USE(path.c_str(), "KEEP", 0, 3));
    struct Case { const char *what; const char *file; const char *alias; int16_t mode; uint16_t rde; uint16_t code; };
    // The cases hold bare pointers into these strings, so the strings must live as long as the
    // array.
    const std::string missing = dir.file("missing");
    const std::string longAlias(64, 'A');
    const std::string longName = dir.file(std::string(300, 'n'));
    const Case cases[] = {
        {"mode 3", path.c_str(), "X", 3, 3, KVE_OPEN_MODE},
        {"RDE type 4", path.c_str(), "X", 0, 4, KVE_RDE_TYPE},
        {"alias of 64", path.c_str(), longAlias.c_str(), 0, 3, KVE_ALIAS_LENGTH},
        {"alias characters", path.c_str(), "A B", 0, 3, KVE_ALIAS_CHARS},
        {"alias in use", path.c_str(), "keep", 0, 3, KVE_ALIAS_DUPLICATE},
        {"missing file", missing.c_str(), "X", 0, 3, KVE_FILE_OPEN},
        {"a directory", dir.path().c_str(), "X", 0, 3, KVE_FILE_OPEN},
        {"a name of 300 characters", longName.c_str(), "X", 0, 3, KVE_FILE_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, KV_USE(c.file, c.alias, c.mode, c.rde));
        EXPECT_EQ(c.code, KV_ERRORTEST());
        EXPECT_EQ(1, KV_WORKAREA(nullptr));
        // area_table is indexed by area number, so slot 1 is KEEP and the search for leftovers
        // begins at 2.
        for (int n = 2; n <= KV_MAX_WORKAREA; ++n) ASSERT_EQ(nullptr, TASKPTR()->area_table[n].area) << n;
    }
}

TEST_F(OpenTest, FailedOpenOutsideTrapModeFreesTheSlotToo) {
    // The error now goes to a message box, and the slot must be released on this path as well.
    KV_SETERRORHOOK(0);
    EXPECT_EQ(0, KV_USE(dir.file("missing").c_str(), "X", 0, 3));
    EXPECT_TRUE(wasShown(ui, KVE_FILE_OPEN));
    EXPECT_EQ(nullptr, TASKPTR()->area_table);
}

TEST_F(OpenTest, AliasesAreCheckedCutAndUpperCased) {
    const std::string path = put("t.dbf", twoFields(1));
    ASSERT_EQ(1, KV_USE(path.c_str(), "first", 0, 3));
    // The alias has twelve letters and is cut to ten, TWELVELETT. Both opens are shared, since an
    // exclusive one would keep the other out.
    ASSERT_EQ(2, KV_USE(path.c_str(), "TwelveLetter", 0, 3)) << "same file, second alias";
    EXPECT_STREQ("TWELVELETT", current()->alias);
    EXPECT_STREQ("FIRST", KV_ALIAS(1));
    EXPECT_EQ(0, KV_USE(path.c_str(), "FIRST", 0, 3));
    EXPECT_EQ(KVE_ALIAS_DUPLICATE, KV_ERRORTEST());
    // The refused duplicate would have taken area 3, the next free one.
    EXPECT_EQ(nullptr, TASKPTR()->area_table[3].area);
}

TEST_F(OpenTest, NamesResolveWithoutRegardToCase) {
    const std::string lower = put("customer.dbf", twoFields(2));
    // The file is written once, in lower case; the names vary in case and in whether they carry
    // the extension.
    for (const char *name : {"customer", "CUSTOMER", "Customer.DbF", "CUSTOMER.DBF"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(1, KV_USE(dir.file(name).c_str(), "C", 2, 3));
        EXPECT_EQ(lower, std::string(KV_BASENAME())) << "the name as it is on disk";
        KV_CLOSE();
    }
}

TEST_F(OpenTest, ClosingTheCurrentAreaSelectsTheHighestOpen) {
    const std::string path = put("t.dbf", twoFields(1));
    for (int n = 1; n <= 9; ++n) ASSERT_EQ(n, KV_USE(path.c_str(), ("A" + std::to_string(n)).c_str(), 0, 3));
    // Leaves areas 1, 4 and 9 open. The gaps matter: after 9 closes, the current area must become
    // 4, the highest still open, and not 8, the next number down.
    for (int n : {2, 3, 5, 6, 7, 8}) {
        KV_SELECT(static_cast<int16_t>(n));
        KV_CLOSE();
    }
    KV_SELECT(9);
    KV_CLOSE();
    EXPECT_EQ(4, KV_WORKAREA(nullptr));
    KV_CLOSE();
    EXPECT_EQ(1, KV_WORKAREA(nullptr));
    KV_CLOSE();
    EXPECT_EQ(0, KV_WORKAREA(nullptr));
    EXPECT_EQ(nullptr, TASKPTR()->area_table) << "the last close frees the task buffers";
    KV_CLOSE();
    KV_CLOSEALL();
    EXPECT_EQ(0, KV_ERRORTEST()) << "closing nothing is silent";
}

TEST_F(OpenTest, CloseAllClosesEveryArea) {
    const std::string path = put("t.dbf", twoFields(1));
    for (int n = 1; n <= 5; ++n) ASSERT_EQ(n, KV_USE(path.c_str(), ("A" + std::to_string(n)).c_str(), 0, 3));
    // Selects an area in the middle, so that closing everything cannot depend on the first or last
    // one being current.
    KV_SELECT(2);
    KV_CLOSEALL();
    EXPECT_EQ(0, KV_WORKAREA(nullptr));
    EXPECT_EQ(nullptr, TASKPTR()->area_table);
}

TEST_F(OpenTest, ClosingAnUnchangedTableRewritesNothing) {
    const std::string path = put("same.dbf", twoFields(3));
    // The image carries the header date 2024-06-15, so a close that merely stamped the current
    // date would show up in the comparison too.
    const std::vector<uint8_t> before = readBytes(path);
    for (int16_t mode : {0, 1, 2}) {
        ASSERT_EQ(1, KV_USE(path.c_str(), "SAME", mode, 3));
        KV_CLOSE();
        EXPECT_EQ(before, readBytes(path)) << "mode " << mode;
    }
}

TEST_F(OpenTest, ClosingAfterAnAppendRewritesCountAndDate) {
    DbfImage image = twoFields(3);
    image.count = 100;   // a lie, recounted at open
    const std::string path = put("grow.dbf", image);
    ASSERT_EQ(1, KV_USE(path.c_str(), "GROW", 2, 3));
    EXPECT_EQ(3, KV_RECCOUNT());
    KV_APPENDBLANK();
    KV_CLOSE();
    EXPECT_EQ(0, KV_ERRORTEST());
    const std::vector<uint8_t> b = readBytes(path);
    // The true count at open was 3 and one record was appended, so the file must say 4, not 101.
    EXPECT_EQ(4, tabletest::i32(b, 4));
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The year byte counts from 1900, as tm_year does, while tm_mon starts at 0 and needs the 1
    // added.
    EXPECT_EQ(local.tm_year, b[1]);
    EXPECT_EQ(local.tm_mon + 1, b[2]);
    EXPECT_EQ(local.tm_mday, b[3]);
    ASSERT_EQ(1, KV_USE(path.c_str(), "GROW", 0, 3));
    EXPECT_EQ(4, KV_RECCOUNT());
}

TEST_F(OpenTest, MemoTableOpensItsMemoFile) {
    ASSERT_NE(0, tabletest::createTable(dir.file("memo"), "MEMO", {{"ID", "N", 3, 0}, {"NOTE", "M", 10, 0}}));
    // createTable leaves its table open. It is closed first so that the following KV_USE takes
    // area 1 and really goes through the open of an existing memo file.
    KV_CLOSE();
    ASSERT_EQ(1, KV_USE(dir.file("memo").c_str(), "MEMO", 2, 3));
    DBFAREA *a = current();
    EXPECT_TRUE(HASMEMO(a));
    EXPECT_EQ(64, a->memoBlockSize);
    KV_CLOSE();
    EXPECT_EQ(0, KV_ERRORTEST());
}

TEST_F(OpenTest, ProductionIndexIsLeftAloneWhenSuppressed) {
    const std::string path = put("prod.dbf", twoFields(2));
    writeBytes(dir.file("PROD.QIX"), std::vector<uint8_t>(1024, 0));
    KV_SETSTRINGTYPE(1);
    // Set for this one open and put back to 0 at the end. The zero-filled index file lies beside
    // the table throughout.
    KV_SYSPROP(1013, 1);
    ASSERT_EQ(1, KV_USE(path.c_str(), "PROD", 2, 3));
    EXPECT_EQ(0, KV_ERRORTEST()) << "no index open was attempted";
    EXPECT_EQ(2, KV_RECCOUNT());
    KV_CLOSE();
    KV_SYSPROP(1013, 0);
}

TEST_F(OpenTest, InformationCallsDescribeTheTable) {
    DbfImage image = twoFields(1);
    ASSERT_EQ(1, KV_USE(put("info.dbf", image).c_str(), "INFO", 0, 3));
    EXPECT_EQ(dir.file("info.dbf"), KV_BASENAME());
    const std::string date = KV_BASEDATE();   // header date 2024-06-15
    // The date text depends on the task's picture. For other pictures only the day is looked for:
    // 15 can be neither the month 06 nor part of the year 2024.
    const std::string picture = TASKPTR()->date_picture;
    if (picture == "MM/DD/YY") {
        EXPECT_EQ("06/15/24", date);
    } else if (picture == "MM/DD/CCYY") {
        EXPECT_EQ("06/15/2024", date);
    } else {
        EXPECT_NE(std::string::npos, date.find("15")) << picture;
    }
    EXPECT_EQ(0, KV_ISENCRYPTED(0));
    EXPECT_EQ(16, KV_RECSIZE());
    EXPECT_EQ(1u, KV_RECNO()) << "positioned on the first record";
    KV_CLOSE();

    image.version = 0x06;
    ASSERT_EQ(1, KV_USE(put("secret.dbf", image).c_str(), "SECRET", 0, 3));
    // True is reported as -1, not 1.
    EXPECT_EQ(-1, KV_ISENCRYPTED(0));
    KV_CLOSE();

    // With no table open, the calls return 0 or an empty string and the error goes to a box.
    // Clearing the recorded boxes first ensures that the one found comes from these calls.
    KV_SETERRORHOOK(0);
    ui.clear();
    EXPECT_EQ(0, KV_RECSIZE());
    EXPECT_STREQ("", KV_BASENAME());
    EXPECT_EQ(0, KV_ISENCRYPTED(0));
    EXPECT_TRUE(wasShown(ui, KVE_WORKAREA));
}

TEST_F(OpenTest, BaseDateReadsSmallYearsAsThisCentury) {
    KV_SETCENTURY(1);
    struct Case { uint8_t year; const char *ccyy; };
    // The year byte normally counts from 1900, so 99 is 1999 and 124 is 2024, but values below 10
    // are taken as 2000 onwards: 9 gives 2009 while 10 gives 1910.
    for (const Case &c : {Case{5, "2005"}, Case{9, "2009"}, Case{10, "1910"}, Case{99, "1999"}, Case{124, "2024"}}) {
        std::vector<uint8_t> b = twoFields(0).bytes();
        b[1] = c.year;
        writeBytes(dir.file("dated.dbf"), b);
        ASSERT_EQ(1, KV_USE(dir.file("dated.dbf").c_str(), "DATED", 2, 3));
        EXPECT_NE(std::string::npos, std::string(KV_BASEDATE()).find(c.ccyy)) << int(c.year) << " " << KV_BASEDATE();
        KV_CLOSE();
    }
    KV_SETCENTURY(0);
}

TEST_F(OpenTest, ExclusiveAndSharedOpensAcrossProcesses) {
    const std::string path = put("net.dbf", twoFields(1));
    // The other program: a child process whose open runs in a thread of its
    // own, so that it is a task of its own and not the parent's copy.
    auto childOpens = [&](int16_t mode) {
        return orqtest::inChild([&] {
            // Result codes: 0 opened, 1 refused with the file-open error, 2 refused with another
            // error, 3 the thread never stored a result. Keeping 1 and 2 apart stops an unrelated
            // failure from passing as a sharing refusal.
            int result = 3;
            std::thread program([&] {
                // The hook belongs to the task, so the setting made in SetUp does not serve this
                // new thread.
                KV_SETERRORHOOK(1);
                const int16_t area = KV_USE(path.c_str(), "CHILD", mode, 3);
                const int16_t code = KV_ERRORTEST();
                result = area != 0 ? 0 : code == KVE_FILE_OPEN ? 1 : 2;
            });
            // The thread writes result through a reference, so it must have ended before the value
            // is read.
            program.join();
            return result;
        });
    };
    ASSERT_EQ(1, KV_USE(path.c_str(), "OWNER", 2, 3));
    EXPECT_EQ(1, childOpens(0)) << "shared open while held exclusively";
    EXPECT_EQ(1, childOpens(2)) << "exclusive open while held exclusively";
    KV_CLOSE();

    ASSERT_EQ(1, KV_USE(path.c_str(), "OWNER", 0, 3));
    EXPECT_EQ(1, current()->shared);
    EXPECT_EQ(0, childOpens(0)) << "shared beside shared";
    EXPECT_EQ(0, childOpens(1)) << "read-only beside shared";
    EXPECT_EQ(1, childOpens(2)) << "exclusive while held shared";
    KV_CLOSE();
    EXPECT_EQ(0, childOpens(2)) << "exclusive once free";
}

}  // namespace
