// Creating tables through KV_CREATENEW / KV_CREATEFIELD / KV_CREATEEXEC:
// the bytes written, the field type table, the memo file of a new table,
// the errors of each step, and a create that meets a full disk.
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "tablefixture.h"

namespace {

using tabletest::FieldDef;
using tabletest::i32;
using tabletest::readBytes;
using tabletest::u16;
using tabletest::wasShown;

// Checks table creation from both sides: what the engine reports, and what is on disk afterwards,
// read back as raw bytes. Most tests hand a list of field definitions to createTable; those about
// a single step call KV_CREATENEW, KV_CREATEFIELD and KV_CREATEEXEC in that order. Errors are seen
// in one of two ways: as recorded message boxes by default, or through KV_ERRORTEST after
// KV_SETERRORHOOK(1). Failure tests also check that no file is left behind and, in general, that
// no work area stays bound. Every table lives in the fixture's temporary directory.
class CreateTest : public orqtest::EngineTest {
protected:
    std::string table(const char *name) const { return dir.file(name); }
    bool exists(const std::string &path) const { return std::filesystem::exists(path); }
};

TEST_F(CreateTest, NewTableHasThePlainLayoutByteForByte) {
    ASSERT_NE(0, tabletest::createTable(table("people"), "PEOPLE",
                                        {{"name", "C", 20, 0}, {"AGE", "N", 5, 2}, {"Birth", "D", 0, 0},
                                         {"OK", "L", 1, 0}}));
    // One byte for the deletion flag plus the field widths: 1 + 20 + 5 + 8 + 1 = 35. The date
    // field counts as 8 although 0 was requested.
    EXPECT_EQ(35, KV_RECSIZE());
    KV_CLOSE();
    EXPECT_TRUE(ui.boxes.empty());

    const std::vector<uint8_t> b = readBytes(table("PEOPLE.DBF"));
    // The header is 32 fixed bytes, four descriptors of 32 and one end byte: 32 + 128 + 1 = 161.
    ASSERT_EQ(162u, b.size());   // header 161 bytes and the 0x1A
    EXPECT_EQ(0x03, b[0]);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The year byte counts from 1900, just as tm_year does, so 2024 would be stored as 124.
    EXPECT_EQ(local.tm_year, b[1]);
    EXPECT_EQ(local.tm_mon + 1, b[2]);
    EXPECT_EQ(local.tm_mday, b[3]);
    EXPECT_EQ(0, i32(b, 4));
    EXPECT_EQ(161, u16(b, 8));
    EXPECT_EQ(35, u16(b, 10));
    for (int i = 12; i < 32; ++i) EXPECT_EQ(0, b[i]) << "reserved byte " << i;

    struct Descriptor { const char *name; char type; uint8_t width, decimals; };
    const Descriptor expected[] = {{"NAME", 'C', 20, 0}, {"AGE", 'N', 5, 2}, {"BIRTH", 'D', 8, 0}, {"OK", 'L', 1, 0}};
    for (int i = 0; i < 4; ++i) {
        // Descriptors follow the fixed part of the header directly, so the third one (i = 2)
        // starts at byte 96.
        const uint8_t *d = b.data() + 32 + 32 * i;
        // The extra byte in the length makes the comparison cover the terminator, so a longer
        // stored name cannot pass. The loop below then requires the rest of the 11-byte name to be
        // zero.
        EXPECT_EQ(0, std::memcmp(d, expected[i].name, std::strlen(expected[i].name) + 1));
        for (size_t k = std::strlen(expected[i].name); k < 11; ++k) EXPECT_EQ(0, d[k]);
        EXPECT_EQ(expected[i].type, d[11]);
        EXPECT_EQ(expected[i].width, d[16]);
        EXPECT_EQ(expected[i].decimals, d[17]);
        for (int k : {12, 13, 14, 15}) EXPECT_EQ(0, d[k]);
        for (int k = 18; k < 32; ++k) EXPECT_EQ(0, d[k]);
    }
    EXPECT_EQ(0x0D, b[160]);
    EXPECT_EQ(0x1A, b[161]);
    // None of the four fields needs memo storage, so no companion file may appear.
    EXPECT_FALSE(exists(table("PEOPLE.QMO")));
}

TEST_F(CreateTest, CharacterWidthTravelsInSixteenBits) {
    ASSERT_NE(0, tabletest::createTable(table("wide"), "WIDE", {{"TEXT", "C", 300, 7}}));
    KV_CLOSE();
    const std::vector<uint8_t> b = readBytes(table("WIDE.DBF"));
    ASSERT_GE(b.size(), 66u);
    // A character field uses the decimals byte as the high half of its width: 300 is 1 * 256 + 44,
    // so the bytes are 44 and 1. The 7 decimals in the request are dropped.
    EXPECT_EQ(300 & 0xFF, b[32 + 16]);
    EXPECT_EQ(300 >> 8, b[32 + 17]);
    EXPECT_EQ(301, u16(b, 10));
}

TEST_F(CreateTest, FieldTypeTableShapesEachRequest) {
    struct Row { FieldDef request; char letter; uint8_t width, decimals; };
    const Row rows[] = {
        {{"N1", "N", 25, 4}, 'N', 19, 4},   {{"N2", "N", 5, 5}, 'N', 5, 3},
        {{"N3", "N", 2, 1}, 'N', 2, 0},     {{"N4", "N", 1, 1}, 'N', 1, 0},
        {{"N5", "Numeric", 6, 1}, 'N', 6, 1}, {{"F1", "F", 10, 2}, 'N', 10, 2},
        {{"N6", "N", 0, 0}, 'N', 1, 0},     {{"C1", "C", 0, 0}, 'C', 1, 0},
        {{"D1", "D", 10, 0}, 'D', 8, 0},    {{"D2", "D", 3, 0}, 'V', 3, 0},
        {{"L1", "L", 5, 2}, 'L', 1, 0},     {{"M1", "M", 4, 0}, 'M', 10, 0},
        {{"I1", "I", 9, 0}, 'V', 4, 0},     {{"V1", "V", 10, 0}, 'V', 16, 0},
        {{"V2", "v", 0, 0}, 'V', 7, 0},     {{"V3", "V", 249, 0}, 'V', 255, 0},
        {{"V4", "V", 300, 0}, 'V', 255, 0}, // one descriptor byte holds the width
        {{"V5", "V", -3, 0}, 'V', 3, 0},    {{"V6", "V", -2, 0}, 'V', 4, 0},  // as structure copies describe them
    };
    std::vector<FieldDef> fields;
    for (const Row &r : rows) fields.push_back(r.request);
    ASSERT_NE(0, tabletest::createTable(table("types"), "TYPES", fields));
    KV_CLOSE();
    const std::vector<uint8_t> b = readBytes(table("TYPES.DBF"));
    ASSERT_GE(b.size(), 32u + 32u * std::size(rows));
    EXPECT_EQ(0xE5, b[0]) << "M and wide V fields need a memo file";
    // Starts at 1 for the deletion flag.
    int recordLength = 1;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const uint8_t *d = b.data() + 32 + 32 * i;
        SCOPED_TRACE(rows[i].request.name);
        EXPECT_EQ(rows[i].letter, d[11]);
        EXPECT_EQ(rows[i].width, d[16]);
        EXPECT_EQ(rows[i].decimals, d[17]);
        // Adding up single bytes is enough because no character field here is wider than 255.
        recordLength += rows[i].width;
    }
    EXPECT_EQ(recordLength, u16(b, 10));
}

TEST_F(CreateTest, MemoTableGetsAnEmptyMemoFile) {
    // Must come before the creation, since the block size goes into the header of the new memo
    // file.
    KV_SETMEMOBLOCKSIZE(64);
    ASSERT_NE(0, tabletest::createTable(table("notes"), "NOTES", {{"ID", "N", 4, 0}, {"TEXT", "M", 10, 0}}));
    KV_CLOSE();
    EXPECT_EQ(0xE5, readBytes(table("NOTES.DBF"))[0]);
    const std::vector<uint8_t> m = readBytes(table("NOTES.QMO"));
    ASSERT_EQ(512u, m.size());
    EXPECT_EQ(8, i32(m, 0)) << "next free block = 512 / 64";
    EXPECT_EQ(64, u16(m, 4));
    // Eight bytes are compared, so the zero after the seven letters is part of the check.
    EXPECT_EQ(0, std::memcmp(m.data() + 8, "KvoMemo", 8));
    for (size_t i = 16; i < 512; ++i) ASSERT_EQ(0, m[i]) << i;
}

TEST_F(CreateTest, RecordSizeCountsTheDeletionFlag) {
    ASSERT_NE(0, tabletest::createTable(table("t"), "T", {{"A", "C", 10, 0}, {"B", "D", 8, 0}}));
    // 1 + 10 + 8 = 19.
    EXPECT_EQ(19, KV_RECSIZE());
}

// ---- Errors of the three calls. ----

TEST_F(CreateTest, CreateNewRefusesBadArguments) {
    // With the hook set, an error is kept for KV_ERRORTEST to fetch. Each call below has one bad
    // argument, and the code read right after it shows which check refused it.
    KV_SETERRORHOOK(1);
    EXPECT_EQ(0, KV_CREATENEW(table("t").c_str(), "T", 3, 0));
    EXPECT_EQ(KVE_FIELD_EXTENT_UNDEFINED, KV_ERRORTEST());
    EXPECT_EQ(0, KV_CREATENEW(table("t").c_str(), "", 3, 2));
    EXPECT_EQ(KVE_ADDRESS, KV_ERRORTEST());
    EXPECT_EQ(0, KV_CREATENEW("", "T", 3, 2));
    EXPECT_EQ(KVE_ADDRESS, KV_ERRORTEST());
    EXPECT_EQ(0, KV_CREATENEW(table("t").c_str(), std::string(64, 'A').c_str(), 3, 2));
    EXPECT_EQ(KVE_ALIAS_LENGTH, KV_ERRORTEST());
    EXPECT_EQ(0, KV_CREATENEW(table(std::string(300, 'n').c_str()).c_str(), "T", 3, 2));
    EXPECT_EQ(KVE_DB_CREATE, KV_ERRORTEST()) << "a long name is refused, not cut";
    EXPECT_EQ(nullptr, TASKPTR()->area_table) << "nothing stays bound";
}

TEST_F(CreateTest, BadAliasesAreShownAndTheCreationFails) {
    // Stays open on purpose: it is the alias to collide with, and the area that must still be
    // current afterwards.
    ASSERT_NE(0, tabletest::createTable(table("first"), "FIRST", {{"A", "C", 1, 0}}));
    ui.clear();
    // The hook is off here, so both the specific cause and the general creation error arrive as
    // boxes.
    EXPECT_EQ(0, KV_CREATENEW(table("t").c_str(), "A-B", 3, 1));
    EXPECT_TRUE(wasShown(ui, KVE_ALIAS_CHARS));
    EXPECT_TRUE(wasShown(ui, KVE_DB_CREATE));
    ui.clear();
    // The lower-case spelling still collides with FIRST, so aliases are compared without regard to
    // case.
    EXPECT_EQ(0, KV_CREATENEW(table("t").c_str(), "first", 3, 1));
    EXPECT_TRUE(wasShown(ui, KVE_ALIAS_DUPLICATE));
    EXPECT_EQ(1, KV_WORKAREA(nullptr)) << "the open table stays current";
    EXPECT_EQ(0, KV_WORKAREA("T"));
}

// One creation that a field definition brings down. The faulty field is the last one in its list,
// so any earlier ones are accepted first, and shownCode is the error expected in a box.
struct AbandonCase {
    const char *what;
    int16_t extent;
    std::vector<FieldDef> fields;
    int shownCode;
};

TEST_F(CreateTest, FailedFieldDefinitionAbandonsTheCreation) {
    const AbandonCase cases[] = {
        {"invalid name", 2, {{"A", "C", 5, 0}, {"BAD NAME", "C", 5, 0}}, KVE_FIELD_NAME_CHARS},
        {"name with a dash", 1, {{"A-B", "C", 5, 0}}, KVE_FIELD_NAME_CHARS},
        {"extent exceeded", 1, {{"A", "C", 5, 0}, {"B", "C", 5, 0}}, KVE_FIELD_EXTENT_EXCEEDED},
        {"unknown type", 1, {{"A", "X", 5, 0}}, KVE_DB_CREATE},
    };
    for (const AbandonCase &c : cases) {
        SCOPED_TRACE(c.what);
        ui.clear();
        // This step has to succeed, so that the failure can only come from a field.
        ASSERT_NE(0, KV_CREATENEW(table("gone").c_str(), "GONE", 3, c.extent));
        for (const FieldDef &f : c.fields) {
            // KV_CREATEFIELD upper-cases its texts in place, so it gets writable copies and not
            // the literals.
            std::string name = f.name, type = f.type;
            KV_CREATEFIELD(name.data(), type.data(), f.width, f.decimals);
        }
        EXPECT_TRUE(wasShown(ui, c.shownCode));
        // Trapped only around KV_CREATEEXEC, which must find no creation left to finish. The hook
        // goes off again below because the next case expects its error in a box.
        KV_SETERRORHOOK(1);
        EXPECT_EQ(0, KV_CREATEEXEC());
        EXPECT_EQ(KVE_WORKAREA, KV_ERRORTEST());
        KV_SETERRORHOOK(0);
        EXPECT_FALSE(exists(table("GONE.DBF")));
        EXPECT_EQ(nullptr, TASKPTR()->area_table);
    }
}

TEST_F(CreateTest, CreateExecRefusesDuplicateNamesAndLongRecords) {
    struct Case { const char *what; std::vector<FieldDef> fields; uint16_t code; };
    // The second record would take 1 + 32000 + 733 = 32,734 bytes, one more than the limit. In the
    // first case the names differ only in case and still count as duplicates.
    const Case cases[] = {
        {"duplicate names", {{"Name", "C", 5, 0}, {"NAME", "C", 5, 0}}, KVE_FIELD_NAME_DUPLICATE},
        {"record too long", {{"A", "C", 32000, 0}, {"B", "C", 733, 0}}, KVE_RECORD_LENGTH},
    };
    KV_SETERRORHOOK(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, tabletest::createTable(table("bad"), "BAD", c.fields));
        EXPECT_EQ(c.code, KV_ERRORTEST());
        EXPECT_FALSE(exists(table("BAD.DBF")));
        EXPECT_EQ(nullptr, TASKPTR()->area_table);
    }
    // The largest record that fits: 32,733 bytes.
    EXPECT_NE(0, tabletest::createTable(table("big"), "BIG", {{"A", "C", 32000, 0}, {"B", "C", 732, 0}}));
    EXPECT_EQ(0, KV_ERRORTEST());
    EXPECT_EQ(32733, KV_RECSIZE());
}

TEST_F(CreateTest, HeaderThatCouldNotBeOpenedAgainIsRefused) {
    // 1,022 descriptors fill the largest header DBFOPEN accepts (32,737 bytes).
    KV_SETERRORHOOK(1);
    // A count of 1,023 would need a header of 32 + 32 * 1,023 + 1 = 32,769 bytes.
    for (int count : {1022, 1023}) {
        SCOPED_TRACE(count);
        std::vector<std::string> names;
        // All names are stored before any pointer is taken: FieldDef gets c_str() pointers, which
        // a growing vector could leave dangling.
        for (int i = 0; i < count; ++i) names.push_back("F" + std::to_string(i));
        std::vector<FieldDef> fields;
        for (const std::string &n : names) fields.push_back({n.c_str(), "L", 1, 0});
        const int16_t area = tabletest::createTable(table("many"), "MANY", fields);
        if (count == 1022) {
            ASSERT_NE(0, area);
            KV_CLOSE();
            // Opening the table again proves that the largest header accepted at creation is also
            // readable.
            ASSERT_EQ(1, KV_USE(table("many").c_str(), "MANY", 2, 3));
            EXPECT_EQ(1022, KV_FIELDCOUNT());
            KV_CLOSE();
            // The next round uses the same path, and its check that no file exists would otherwise
            // find this one.
            std::filesystem::remove(table("MANY.DBF"));
        } else {
            EXPECT_EQ(0, area);
            EXPECT_EQ(KVE_DB_CREATE, KV_ERRORTEST());
            EXPECT_FALSE(exists(table("MANY.DBF")));
        }
    }
}

TEST_F(CreateTest, FieldsCannotBeAddedToAWrittenTable) {
    ASSERT_NE(0, tabletest::createTable(table("done"), "DONE", {{"A", "C", 5, 0}}));
    char name[] = "B", type[] = "C";
    KV_CREATEFIELD(name, type, 5, 0);
    EXPECT_TRUE(wasShown(ui, KVE_FIELD_ADD_EXISTING));
    // A refused field ends a creation in progress, but a table already written keeps its area and
    // its record size of 1 + 5 bytes.
    EXPECT_EQ(1, KV_WORKAREA("DONE")) << "the table stays open";
    EXPECT_EQ(6, KV_RECSIZE());
}

TEST_F(CreateTest, CreateFieldUpperCasesTheCallersTexts) {
    ASSERT_NE(0, KV_CREATENEW(table("up").c_str(), "UP", 3, 1));
    // Arrays, because the call writes the upper-case text back into the caller's memory.
    char name[] = "lower", type[] = "character";
    KV_CREATEFIELD(name, type, 4, 0);
    EXPECT_STREQ("LOWER", name);
    EXPECT_STREQ("CHARACTER", type);
    // Success is reported as -1 here, so compare the result with 0 and not with 1.
    EXPECT_EQ(-1, KV_CREATEEXEC());
}

TEST_F(CreateTest, ClosingATableUnderConstructionWritesNothing) {
    KV_SETERRORHOOK(1);
    // Room for two fields but only one is defined, so the table is unfinished when it is closed.
    ASSERT_NE(0, KV_CREATENEW(table("half").c_str(), "HALF", 3, 2));
    char name[] = "A", type[] = "C";
    KV_CREATEFIELD(name, type, 5, 0);
    KV_CLOSE();
    // Dropping an unfinished table is not an error in itself; only the later KV_CREATEEXEC fails.
    EXPECT_EQ(0, KV_ERRORTEST());
    EXPECT_EQ(nullptr, TASKPTR()->area_table);
    EXPECT_EQ(0, KV_CREATEEXEC()) << "the creation went with the area";
    EXPECT_EQ(KVE_WORKAREA, KV_ERRORTEST());
    EXPECT_FALSE(exists(table("HALF.DBF")));
}

// ---- A full disk while the files are written. ----

// Lets `budget` bytes be written, then every write fails with ENOSPC.
struct DiskFull {
    // Static because pwrite is a plain function with no context argument. Two instances at once
    // would share one budget, so use one at a time.
    static inline int64_t budget = 0;
    static inline KVP_OS os{};
    static ssize_t pwrite(int fd, const void *buffer, size_t count, int64_t offset) {
        if (budget <= 0) return -ENOSPC;
        // The write that crosses the limit is cut short and returns the smaller count, and the
        // next one fails. With a budget of 40, a 97-byte write would store 40 bytes first.
        size_t allowed = std::min<size_t>(count, static_cast<size_t>(budget));
        budget -= static_cast<int64_t>(allowed);
        return kvp_default_os()->pwrite(fd, buffer, allowed, offset);
    }
    explicit DiskFull(int64_t bytes) {
        budget = bytes;
        // Starts from a copy of the default calls, so everything except pwrite still reaches the
        // real system.
        os = *kvp_default_os();
        os.pwrite = pwrite;
        kvp_set_os(&os);
    }
    ~DiskFull() { kvp_set_os(nullptr); }
};

TEST_F(CreateTest, ShortHeaderWriteLeavesNoHalfOpenArea) {
    KV_SETERRORHOOK(1);
    {
        // 40 bytes run out inside the first descriptor, well short of the 32 + 64 + 1 = 97 byte
        // header. The inner block restores normal writes before the results are checked.
        DiskFull full(40);
        EXPECT_EQ(0, tabletest::createTable(table("full"), "FULL", {{"A", "C", 5, 0}, {"B", "N", 3, 0}}));
    }
    EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
    EXPECT_EQ(0, KV_WORKAREA(nullptr));
    EXPECT_EQ(nullptr, TASKPTR()->area_table);
    EXPECT_FALSE(exists(table("FULL.DBF")));
    // The same creation succeeds once there is room.
    EXPECT_NE(0, tabletest::createTable(table("full"), "FULL", {{"A", "C", 5, 0}, {"B", "N", 3, 0}}));
    EXPECT_EQ(0, KV_ERRORTEST());
}

TEST_F(CreateTest, ShortMemoHeaderWriteRemovesBothFiles) {
    KV_SETERRORHOOK(1);
    {
        // The table file takes 64 + 33 + 1 = 98 bytes and is written in full; the memo header then
        // stops at 100 of its 512 bytes.
        DiskFull full(32 * 2 + 33 + 1 + 100);   // the table header, then 100 memo bytes
        EXPECT_EQ(0, tabletest::createTable(table("memo"), "MEMO", {{"A", "C", 5, 0}, {"M", "M", 10, 0}}));
    }
    EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
    EXPECT_EQ(nullptr, TASKPTR()->area_table);
    // The table file had been written completely, yet it must go too, since it would refer to a
    // memo file that does not exist.
    EXPECT_FALSE(exists(table("MEMO.DBF")));
    EXPECT_FALSE(exists(table("MEMO.QMO")));
}

}  // namespace
