// Tables from outside: hostile DBF files built byte by byte (every one is
// refused with its format error or opens and is read and appended to
// without touching memory outside its buffers), a table written here read
// back by a plain reader of the layout, and full or failing disks while the
// header is rewritten or the cache is flushed.
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tablefixture.h"

namespace {

using tabletest::DbfImage;
using tabletest::FieldDef;
using tabletest::i32;
using tabletest::readBytes;
using tabletest::u16;
using tabletest::wasShown;
using tabletest::writeBytes;

// Fixture of the tests below. Each test works on files in dir, reads codes through KV_ERRORTEST
// and, where a message box matters, looks in ui as well.
class HostileTest : public orqtest::EngineTest {
protected:
    // The error hook keeps a failure pending for KV_ERRORTEST. Without it the tests could not read
    // the code back after the failing call.
    void SetUp() override { KV_SETERRORHOOK(1); }
};

// One file image and what KV_USE must make of it. When error is not 0 the two counts are not
// compared, so refused cases carry 0 there.
struct HostileCase {
    std::string what;
    std::vector<uint8_t> bytes;
    uint16_t error;       // 0: opens
    int16_t fieldCount;
    // The count the engine must work out from the bytes present, which may differ from the count
    // word in the header.
    int32_t recordCount;
};

// Records of a hand-made image filled with every byte value, so that field
// conversions meet digits, signs, spaces, zeros and high bytes alike.
std::vector<uint8_t> noisy(const DbfImage &image) {
    std::vector<uint8_t> b = image.bytes();
    // Same default as DbfImage::bytes(): 32 bytes of header, 32 for each field and the closing
    // 0x0D. If the two drifted apart, the noise would land on the descriptors or miss the first
    // record bytes.
    const int hl = image.headerLength >= 0 ? image.headerLength : 32 * static_cast<int>(image.fields.size()) + 33;
    // 37 is odd, so the bytes (0, 37, 74, 111, ...) do not repeat until 256 of them have been
    // written.
    for (size_t at = static_cast<size_t>(hl), k = 0; at < b.size(); ++at, ++k) b[at] = static_cast<uint8_t>(k * 37);
    const size_t rl = static_cast<size_t>(image.trueRecordLength());
    // The noise also ran over the deletion flags. They are put back at the true record length, not
    // the one claimed in the header, so records 1, 3, ... are live and 2, 4, ... deleted.
    for (int r = 0; r < image.records; ++r) b[hl + rl * r] = r % 2 ? '*' : ' ';
    return b;
}

DbfImage image(std::vector<FieldDef> fields, int records) {
    DbfImage i;
    i.fields = std::move(fields);
    i.records = records;
    return i;
}

template <typename Change>
std::vector<uint8_t> changed(DbfImage i, Change change) {
    // The change goes in before the bytes are built, so a changed headerLength really pads or cuts
    // the header. A file that lies about its length has to be patched after noisy() instead.
    change(i);
    return noisy(i);
}

std::vector<HostileCase> hostileCases() {
    // Record length 1 + 6 + 5 + 8 + 1 = 21 and header length 32 * 4 + 33 = 161. The expected
    // numbers of the cases built on these fields follow from that.
    const std::vector<FieldDef> mixed = {{"NAME", "C", 6, 0}, {"QTY", "N", 5, 2}, {"WHEN", "D", 8, 0},
                                         {"OK", "L", 1, 0}};
    std::vector<HostileCase> cases;
    // Header of 33 bytes and records of one byte each, the deletion flag alone.
    cases.push_back({"no fields at all", noisy(image({}, 3)), 0, 0, 3});
    // The field count follows from the header length, not from a 0x0D: (32767 - 32) / 32 gives
    // 1022, although bytes() puts a 0x0D at offset 32. The other files that open here fit the same
    // division.
    cases.push_back({"header length 32,767, every descriptor zero",
                     changed(image({}, 2), [](DbfImage &i) { i.headerLength = 32767; }), 0, 1022, 2});
    // The image is padded to 65,535 header bytes, so it is the length itself that is refused and
    // not a file that is too short.
    cases.push_back({"header length 65,535",
                     changed(image(mixed, 1), [](DbfImage &i) { i.headerLength = 65535; }), KVE_DBF_FORMAT, 0, 0});
    {
        std::vector<uint8_t> b = noisy(image(mixed, 0));
        // Patched in the finished bytes: setting headerLength would have made the file grow to
        // match.
        b[8] = 0xE8;   // header length 1,000 in a file of 161 bytes
        b[9] = 0x03;
        cases.push_back({"header length beyond the file", b, KVE_DBF_FORMAT, 0, 0});
    }
    // 173 bytes of header: (173 - 32) / 32 is 4 with 13 bytes over, which belong to no descriptor.
    // The records start at 173 all the same.
    cases.push_back({"header length not a multiple of 32",
                     changed(image(mixed, 2), [](DbfImage &i) { i.headerLength = 32 * 4 + 45; }), 0, 4, 2});
    // At 160 bytes the header ends right behind the fourth descriptor. bytes() cuts the 0x0D off,
    // and the first record follows at once.
    cases.push_back({"no 0x0D after the descriptors",
                     changed(image(mixed, 2), [](DbfImage &i) { i.headerLength = 32 * 4 + 32; }), 0, 4, 2});
    // Only NAME and QTY lie within the 97 header bytes, so a record is 1 + 6 + 5 = 12 bytes. The
    // two records written are 42 bytes, and 42 / 12 gives the 3 expected, while the header still
    // claims a record length of 21.
    cases.push_back({"descriptors beyond the header length",
                     changed(image(mixed, 2), [](DbfImage &i) { i.headerLength = 32 * 2 + 33; }), 0, 2, 3});
    // The empty type string puts a zero byte in the type position, because bytes() takes type[0],
    // the terminating zero.
    cases.push_back({"garbage type letters",
                     noisy(image({{"Q", "?", 4, 0}, {"Z", "", 3, 0}, {"H", "\xFF", 2, 9}, {"B", "B", 10, 0},
                                  {"P", "P", 10, 0}, {"V", "V", 9, 0}, {"M", "M", 10, 0}},
                                 3)),
                     0, 7, 3});
    cases.push_back({"decimals beyond the width",
                     noisy(image({{"N", "N", 3, 200}, {"F", "F", 1, 255}, {"D", "D", 8, 99}}, 4)), 0, 3, 4});
    // Only C takes up room: the record is 1 + 3 = 4 bytes. Fields of width 0 still count as
    // fields, and the record calls must cope with them.
    cases.push_back({"fields of width 0",
                     noisy(image({{"A", "C", 0, 0}, {"B", "N", 0, 0}, {"C", "C", 3, 0}, {"D", "D", 0, 0}}, 2)), 0,
                     4, 2});
    // 9 is the widest field that still has to be refused.
    for (int16_t width : {0, 1, 4, 9}) {
        // Too narrow for the 10-byte memo reference: a memo written there
        // would be lost.
        cases.push_back({"memo field of width " + std::to_string(width), noisy(image({{"NAME", "C", 4, 0}, {"NOTES", "M", width, 0}}, 2)),
                         KVE_DBF_FORMAT, 0, 0});
    }
    // -1 is stored as 0xFF 0xFF, which reads as 65,535 for a character field. The true length
    // comes to 1 - 1 = 0, so this image must stay without records.
    cases.push_back({"character width 65,535", noisy(image({{"A", "C", -1, 0}}, 0)), KVE_RECORD_LENGTH, 0, 0});
    {
        // 1 + 200 * 255 = 51,001 bytes. That still fits the 16-bit record length word, so the word
        // is consistent with the widths and the sum itself is what gets refused.
        std::vector<FieldDef> wide(200, FieldDef{"W", "N", 255, 0});
        cases.push_back({"200 numeric fields of width 255", noisy(image(wide, 0)), KVE_RECORD_LENGTH, 0, 0});
    }
    // The 63 bytes of data hold 63 / 21 = 3 records, and that number wins over the count word.
    cases.push_back({"record count 2^31 - 1",
                     changed(image(mixed, 3), [](DbfImage &i) { i.count = 0x7FFFFFFF; }), 0, 4, 3});
    cases.push_back({"record length word 0",
                     changed(image(mixed, 3), [](DbfImage &i) { i.recordLength = 0; }), 0, 4, 3});
    // Dividing by the word would give 63 / 5 = 12 records. The expected 3 shows that the field
    // widths decide.
    cases.push_back({"field widths summing past the record length word",
                     changed(image(mixed, 3), [](DbfImage &i) { i.recordLength = 5; }), 0, 4, 3});
    {
        std::vector<uint8_t> b = noisy(image(mixed, 0));
        b[0] = 0x06;
        b[8] = 0xA0;   // header length 4,000 in a file of 161 bytes
        b[9] = 0x0F;
        cases.push_back({"enciphered, header length beyond the file", b, KVE_DBF_FORMAT, 0, 0});
    }
    {
        std::vector<uint8_t> b = noisy(image(mixed, 1));
        // Fills the whole name part of the first descriptor, offsets 32 to 42. The type letter at
        // offset 43 stays, so the name runs straight into it for a reader that looks for a zero.
        std::memcpy(b.data() + 32, "ABCDEFGHIJK", 11);   // no terminating zero
        cases.push_back({"field name of 11 letters", b, 0, 4, 1});
    }
    {
        std::vector<uint8_t> b = noisy(image(mixed, 1));
        b[1] = b[2] = b[3] = 0xFF;   // no date at all
        cases.push_back({"date of last update 255/255/255", b, 0, 4, 1});
    }
    return cases;
}

// Read every record and every field of the current table in every form the
// record calls offer, then append one record and commit it.
void exerciseTable() {
    const int16_t fields = KV_FIELDCOUNT();
    // One byte more than the record, so that a terminating zero behind it would still fit.
    std::vector<char> record(static_cast<size_t>(KV_RECSIZE()) + 1);
    for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) {
        KV_GETRECORD(record.data());
        for (int16_t f = 1; f <= fields; ++f) {
            const std::string name = KV_FIELDNAME(static_cast<uint16_t>(f));
            // A zeroed descriptor has no name to ask for, and the calls below find their field by
            // name.
            if (name.empty()) continue;
            // Each field is read in every form whatever its type, and the results are dropped: on
            // noise no value is right or wrong, the calls only have to stay within their buffers.
            KV_GETSTRING(name.c_str());
            KV_GETTRIMSTRING(name.c_str());
            KV_GETDOUBLE(name.c_str());
            KV_GETLOGICAL(name.c_str());
            KV_GETDATEJULIAN(name.c_str());
        }
    }
    KV_BASEDATE();
    KV_ISENCRYPTED(0);
    KV_ISENCRYPTED(1);
    KV_APPENDBLANK();
    KV_COMMIT();
    // Reading the code also clears it, so an error raised by the noise does not reach the next
    // case. The caller checks the append through the record count instead.
    KV_ERRORTEST();
}

TEST_F(HostileTest, HostileHeadersAreRefusedOrOpenSafely) {
    for (const HostileCase &c : hostileCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("hostile.dbf");
        writeBytes(path, c.bytes);
        // Drops whatever is pending, so that the code read after KV_USE belongs to this open.
        KV_ERRORTEST();
        const int16_t area = KV_USE(path.c_str(), "HOSTILE", 2, 3);
        if (c.error) {
            EXPECT_EQ(0, area);
            EXPECT_EQ(c.error, KV_ERRORTEST());
            // A refused open must not leave a half-built area in the task's table list.
            EXPECT_EQ(nullptr, TASKPTR()->area_table);
            EXPECT_EQ(c.bytes, readBytes(path)) << "a refused file is left as it was";
            continue;
        }
        // Area 1 is also a check on the case before: had its table stayed open, this one would not
        // get the first area.
        ASSERT_EQ(1, area);
        EXPECT_EQ(c.fieldCount, KV_FIELDCOUNT());
        EXPECT_EQ(c.recordCount, KV_RECCOUNT());
        exerciseTable();
        KV_CLOSE();
        // The header was rewritten after the append. Opening again shows that the header and the
        // longer data still agree, even where the original header words were wrong.
        ASSERT_EQ(1, KV_USE(path.c_str(), "HOSTILE", 2, 3)) << "still a table after the append";
        EXPECT_EQ(c.recordCount + 1, KV_RECCOUNT());
        KV_CLOSE();
    }
}

// ---- A plain reader of the layout, written from the layout alone. ----

struct PlainField {
    std::string name;
    char type;
    int width, decimals;
};

// What plainRead() found. It shares no code with the engine's own reader, so an error made alike
// in writing and reading cannot hide.
struct PlainTable {
    uint8_t version = 0;
    int year = 0, month = 0, day = 0;
    int32_t count = 0;
    int headerLength = 0, recordLength = 0;
    std::vector<PlainField> fields;
    std::vector<std::string> records;   // each with its deletion flag
    bool trailingEof = false;
};

// False when the bytes are not a well-formed table.
bool plainRead(const std::vector<uint8_t> &b, PlainTable &t) {
    // 32 bytes of header and the 0x0D of a table without fields are the least there can be.
    if (b.size() < 33) return false;
    t.version = b[0];
    t.year = 1900 + b[1];
    t.month = b[2];
    t.day = b[3];
    t.count = i32(b, 4);
    t.headerLength = u16(b, 8);
    t.recordLength = u16(b, 10);
    if (static_cast<size_t>(t.headerLength) > b.size()) return false;
    size_t at = 32;
    // Starts at 1 for the deletion flag.
    int sum = 1;
    while (at < static_cast<size_t>(t.headerLength) && b[at] != 0x0D) {
        if (at + 32 > static_cast<size_t>(t.headerLength)) return false;
        PlainField f;
        // A name may fill all 11 bytes without a zero, hence the bounded length.
        f.name.assign(reinterpret_cast<const char *>(&b[at]), strnlen(reinterpret_cast<const char *>(&b[at]), 11));
        f.type = static_cast<char>(b[at + 11]);
        // Character fields use the decimals byte as the high byte of the width: 300 is stored as
        // 0x2C, 0x01. They therefore have no decimals.
        f.width = f.type == 'C' ? u16(b, at + 16) : b[at + 16];
        f.decimals = f.type == 'C' ? 0 : b[at + 17];
        for (size_t k = at + 18; k < at + 32; ++k)
            if (b[k] != 0) return false;
        sum += f.width;
        t.fields.push_back(f);
        at += 32;
    }
    // The 0x0D must be the last header byte. If the loop ran to the end of the header without
    // meeting one, the first comparison fails and b[at] is not read.
    if (at + 1 != static_cast<size_t>(t.headerLength) || b[at] != 0x0D) return false;
    // The sum is at least 1, so a record length that passes here can be divided by below.
    if (sum != t.recordLength) return false;
    const size_t data = b.size() - t.headerLength;
    const size_t whole = data / t.recordLength;
    if (whole != static_cast<size_t>(t.count)) return false;
    for (size_t r = 0; r < whole; ++r)
        t.records.emplace_back(reinterpret_cast<const char *>(&b[t.headerLength + r * t.recordLength]),
                               t.recordLength);
    const size_t rest = data % t.recordLength;
    // Behind the last whole record nothing may follow but a single 0x1A.
    t.trailingEof = rest == 1 && b.back() == 0x1A;
    return rest == 0 || t.trailingEof;
}

void replaceText(const char *field, const char *text) { KV_REPLACE(field, KV_VT_CHAR, text); }

TEST_F(HostileTest, WrittenTableReadsBackWithAPlainReader) {
    // The name goes in as "plain" and the file is read back as PLAIN.DBF. NOTE is wider than 255
    // so that its width needs both bytes.
    ASSERT_NE(0, tabletest::createTable(dir.file("plain"), "PLAIN",
                                        {{"NAME", "C", 12, 0}, {"PRICE", "N", 8, 2}, {"SOLD", "D", 8, 0},
                                         {"PAID", "L", 1, 0}, {"NOTE", "C", 300, 0}}));
    // Day numbers: 2024-01-31 and 1999-12-31; 0 leaves the date blank.
    struct Row { const char *name; double price; int32_t sold; int16_t paid; };
    const Row rows[] = {{"Apple", 1.5, 2460341, -1}, {"Pear", -12.25, 2451544, 0}, {"Plum", 0, 0, -1}};
    for (const Row &r : rows) {
        KV_APPENDBLANK();
        replaceText("NAME", r.name);
        KV_REPLACE("PRICE", KV_VT_DOUBLE, &r.price);
        // KV_REPLACE takes numbers, dates and logicals by address, text as the pointer itself. A
        // skipped SOLD keeps the spaces of the blank record.
        if (r.sold) KV_REPLACE("SOLD", KV_VT_DATE, &r.sold);
        KV_REPLACE("PAID", KV_VT_LOGICAL, &r.paid);
        // Exactly 300 characters; the "!" in the last place would be missing if the field were cut
        // short.
        replaceText("NOTE", std::string(299, 'n').append("!").c_str());
    }
    KV_GO(2);
    KV_DELETE();
    KV_CLOSE();
    ASSERT_EQ(0, KV_ERRORTEST());

    PlainTable t;
    ASSERT_TRUE(plainRead(readBytes(dir.file("PLAIN.DBF")), t));
    EXPECT_EQ(0x03, t.version);
    EXPECT_EQ(3, t.count);
    EXPECT_EQ(32 * 5 + 33, t.headerLength);
    EXPECT_EQ(1 + 12 + 8 + 8 + 1 + 300, t.recordLength);
    const PlainField expected[] = {
        {"NAME", 'C', 12, 0}, {"PRICE", 'N', 8, 2}, {"SOLD", 'D', 8, 0}, {"PAID", 'L', 1, 0}, {"NOTE", 'C', 300, 0}};
    ASSERT_EQ(5u, t.fields.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i].name, t.fields[i].name);
        EXPECT_EQ(expected[i].type, t.fields[i].type);
        EXPECT_EQ(expected[i].width, t.fields[i].width);
        EXPECT_EQ(expected[i].decimals, t.fields[i].decimals);
    }
    const std::string note = std::string(299, 'n') + "!";
    // Flag, then text filled up on the right, number lined up on the right with two decimals, date
    // as YYYYMMDD, logical as T or F. Pear has '*' because record 2 was deleted, and the price 0
    // is written out as 0.00 while the missing date is blank.
    const std::string want[] = {
        " Apple           1.5020240131T" + note,
        "*Pear          -12.2519991231F" + note,
        " Plum            0.00        T" + note,
    };
    ASSERT_EQ(3u, t.records.size());
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ(want[r], t.records[r]) << "record " << r + 1;

    // Once more through the block cache of an exclusive open.
    ASSERT_EQ(1, KV_USE(dir.file("plain").c_str(), "PLAIN", 2, 3));
    KV_APPENDBLANK();
    replaceText("NAME", "Quince");
    KV_CLOSE();
    PlainTable again;
    ASSERT_TRUE(plainRead(readBytes(dir.file("PLAIN.DBF")), again));
    ASSERT_EQ(4, again.count);
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ(want[r], again.records[r]) << "record " << r + 1;
    // The flag, "Quince" and its filling make 13 bytes. The other 317 are spaces: fields not set
    // after KV_APPENDBLANK stay blank, numbers and logicals included.
    EXPECT_EQ(" Quince      " + std::string(t.recordLength - 13, ' '), again.records[3]);
}

// ---- Full and failing disks. ----

// From the moment it is armed, writes fail as the mode says: ENOSPC or EIO
// at once, or a short write of half the bytes followed by ENOSPC.
struct BrokenDisk {
    enum Mode { kFull, kIoError, kShort };
    // The engine calls plain function pointers, so the state has to be static. Only one BrokenDisk
    // can be in force at a time.
    static inline Mode mode = kFull;
    static inline bool shortDone = false;
    static inline KVP_OS os{};
    static ssize_t pwrite(int fd, const void *buffer, size_t count, int64_t offset) {
        // Half of a 32-byte write puts 16 bytes in the file and reports 16; each later write gets
        // ENOSPC. A one-byte write is left out because its half would be nothing.
        if (mode == kShort && !shortDone && count > 1) {
            shortDone = true;
            return kvp_default_os()->pwrite(fd, buffer, count / 2, offset);
        }
        return mode == kIoError ? -EIO : -ENOSPC;
    }
    static int ftruncate(int, int64_t) { return mode == kIoError ? -EIO : -ENOSPC; }
    explicit BrokenDisk(Mode m) {
        mode = m;
        shortDone = false;
        // Starts from the working calls, so opening, reading and closing go on as usual and only
        // writes and size changes fail.
        os = *kvp_default_os();
        os.pwrite = pwrite;
        os.ftruncate = ftruncate;
        kvp_set_os(&os);
    }
    // Puts the default calls back. The tests keep the object in an inner block so that their
    // checks afterwards run on a working disk.
    ~BrokenDisk() { kvp_set_os(nullptr); }
};

const BrokenDisk::Mode kBrokenModes[] = {BrokenDisk::kFull, BrokenDisk::kIoError, BrokenDisk::kShort};

// A table of two records "first" and "second", closed.
std::string storedTable(const orqtest::TempDir &dir) {
    const std::string path = dir.file("STORED.DBF");
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_NE(0, tabletest::createTable(path, "STORED", {{"WORD", "C", 8, 0}}));
    for (const char *word : {"first", "second"}) {
        KV_APPENDBLANK();
        replaceText("WORD", word);
    }
    KV_CLOSE();
    EXPECT_EQ(0, KV_ERRORTEST());
    return path;
}

// The stored records are all there, whatever else happened.
void expectStoredRecords(const std::string &path) {
    ASSERT_EQ(1, KV_USE(path.c_str(), "STORED", 2, 3));
    // At least 2: whether the third record of a failed append counts depends on how far its writes
    // got.
    EXPECT_LE(2, KV_RECCOUNT());
    KV_GO(1);
    EXPECT_STREQ("first", KV_GETTRIMSTRING("WORD"));
    KV_GO(2);
    EXPECT_STREQ("second", KV_GETTRIMSTRING("WORD"));
    KV_CLOSE();
}

TEST_F(HostileTest, FailedHeaderRewriteAtCloseIsAWriteError) {
    for (BrokenDisk::Mode m : kBrokenModes) {
        for (int16_t openMode : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "disk mode " << m << ", open mode " << openMode);
            const std::string path = storedTable(dir);
            const std::vector<uint8_t> before = readBytes(path);
            ASSERT_EQ(1, KV_USE(path.c_str(), "STORED", openMode, 3));
            KV_APPENDBLANK();
            replaceText("WORD", "third");   // the header must be rewritten at close
            // Clears the pending code and the boxes, so that what is found below comes from the
            // close.
            KV_ERRORTEST();
            ui.clear();
            {
                BrokenDisk broken(m);
                KV_CLOSE();
            }
            // Either way of reporting will do, the trapped code or the message box.
            EXPECT_TRUE(KV_ERRORTEST() == KVE_WRITE || wasShown(ui, KVE_WRITE));
            EXPECT_EQ(nullptr, TASKPTR()->area_table) << "the area is closed all the same";
            const std::vector<uint8_t> after = readBytes(path);
            ASSERT_LE(before.size(), after.size());
            // The first 32 bytes may change with the date and the count. The last old byte is left
            // out because an end mark there gives way to the appended record. The length check
            // before this keeps the comparison inside the new bytes.
            EXPECT_TRUE(std::equal(before.begin() + 32, before.end() - 1, after.begin() + 32))
                << "the descriptors and the stored records are untouched";
            expectStoredRecords(path);
            std::filesystem::remove(path);
        }
    }
}

// Only the 32-byte header write at offset 0 fails (ENOSPC).
struct BrokenHeader {
    static inline KVP_OS os{};
    static ssize_t pwrite(int fd, const void *buffer, size_t count, int64_t offset) {
        // Offset and size together pick out the header, so record data still gets to the disk.
        if (offset == 0 && count == 32) return -ENOSPC;
        return kvp_default_os()->pwrite(fd, buffer, count, offset);
    }
    BrokenHeader() {
        os = *kvp_default_os();
        os.pwrite = pwrite;
        kvp_set_os(&os);
    }
    ~BrokenHeader() { kvp_set_os(nullptr); }
};

// A shared append writes the header at once; when that fails, 2500 is
// shown and, in error-trap mode, left for KV_ERRORTEST as well.
TEST_F(HostileTest, FailedHeaderWriteOfASharedAppendIsTrapped) {
    const std::string path = storedTable(dir);
    ASSERT_EQ(1, KV_USE(path.c_str(), "STORED", 0, 3));
    ui.clear();
    {
        BrokenHeader broken;
        // Only the append meets the broken header. The close further down can write it properly,
        // which is why no error is left at the end.
        KV_APPENDBLANK();
    }
    EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
    EXPECT_TRUE(wasShown(ui, KVE_WRITE));
    replaceText("WORD", "third");
    KV_CLOSE();
    EXPECT_EQ(0, KV_ERRORTEST());
    expectStoredRecords(path);
}

TEST_F(HostileTest, FailedCommitFlushIsAWriteErrorAndKeepsTheChange) {
    for (BrokenDisk::Mode m : kBrokenModes) {
        SCOPED_TRACE(testing::Message() << "disk mode " << m);
        const std::string path = storedTable(dir);
        const std::vector<uint8_t> before = readBytes(path);
        KV_SETSTRINGTYPE(1);   // property values as numbers, not addresses
        KV_SYSPROP(1009, 1);   // local-disk caching: commits write the caches
        KV_SYSPROP(1007, 1);
        ASSERT_EQ(1, KV_USE(path.c_str(), "STORED", 2, 3));
        KV_APPENDBLANK();
        replaceText("WORD", "third");
        // Clears the code first, so the one read below can only come from the failing commit.
        KV_ERRORTEST();
        {
            BrokenDisk broken(m);
            KV_COMMIT();
            EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
        }
        // A short write leaves half a block behind, so the file is unchanged only in the other two
        // modes.
        if (m != BrokenDisk::kShort) {
            EXPECT_EQ(before, readBytes(path)) << "nothing reached the file";
        }
        // The failed flush must not have marked the cached data as written, or this commit would
        // have nothing left to write and the third record would be lost.
        KV_COMMIT();
        EXPECT_EQ(0, KV_ERRORTEST()) << "the disk works again";
        KV_CLOSE();
        expectStoredRecords(path);
        ASSERT_EQ(1, KV_USE(path.c_str(), "STORED", 2, 3));
        EXPECT_EQ(3, KV_RECCOUNT()) << "the appended record was kept and written later";
        KV_GO(3);
        EXPECT_STREQ("third", KV_GETTRIMSTRING("WORD"));
        KV_CLOSE();
        std::filesystem::remove(path);
    }
}

// The descriptor is closed, but the close reports EIO (as a network file
// system does for writes it could not deliver).
struct FailingClose {
    static inline KVP_OS os{};
    static int close(int fd) {
        // The descriptor is really closed before the error is reported, so the test leaks none and
        // the file can be opened again.
        kvp_default_os()->close(fd);
        return -EIO;
    }
    FailingClose() {
        os = *kvp_default_os();
        os.close = close;
        kvp_set_os(&os);
    }
    ~FailingClose() { kvp_set_os(nullptr); }
};

TEST_F(HostileTest, FailedCloseIsAWriteError) {
    for (int16_t openMode : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "open mode " << openMode);
        const std::string path = storedTable(dir);
        ASSERT_EQ(1, KV_USE(path.c_str(), "STORED", openMode, 3));
        KV_APPENDBLANK();
        replaceText("WORD", "third");
        {
            FailingClose failing;
            KV_CLOSE();
            // Here the data did reach the file; the result of the close alone has to raise the
            // write error.
            EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
        }
        EXPECT_EQ(0, KV_WORKAREA(nullptr)) << "the area is closed all the same";
        expectStoredRecords(path);
        std::filesystem::remove(path);
    }
}

TEST_F(HostileTest, FailedCreateLeavesNoTable) {
    for (BrokenDisk::Mode m : kBrokenModes) {
        SCOPED_TRACE(testing::Message() << "disk mode " << m);
        {
            BrokenDisk broken(m);
            // The memo field makes the table need a second file, so the checks below cover the
            // removal of both.
            EXPECT_EQ(0, tabletest::createTable(dir.file("new"), "NEW", {{"A", "C", 5, 0}, {"M", "M", 10, 0}}));
        }
        EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
        EXPECT_EQ(nullptr, TASKPTR()->area_table);
        // Also true for the short write, where part of the file had already been written.
        EXPECT_FALSE(std::filesystem::exists(dir.file("NEW.DBF")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("NEW.QMO")));
    }
}

// Every read fails with EIO.
struct UnreadableDisk {
    static inline KVP_OS os{};
    static ssize_t pread(int, void *, size_t, int64_t) { return -EIO; }
    UnreadableDisk() {
        os = *kvp_default_os();
        os.pread = pread;
        kvp_set_os(&os);
    }
    ~UnreadableDisk() { kvp_set_os(nullptr); }
};

TEST_F(HostileTest, UnreadableHeaderIsAFormatError) {
    const std::string path = storedTable(dir);
    const std::vector<uint8_t> before = readBytes(path);
    for (int16_t mode : {0, 2}) {
        {
            UnreadableDisk broken;
            // A header that cannot be read is reported like a malformed one, not as a separate
            // read error.
            EXPECT_EQ(0, KV_USE(path.c_str(), "STORED", mode, 3));
        }
        EXPECT_EQ(KVE_DBF_FORMAT, KV_ERRORTEST()) << "mode " << mode;
        EXPECT_EQ(nullptr, TASKPTR()->area_table);
    }
    EXPECT_EQ(before, readBytes(path));
}

TEST_F(HostileTest, CreateOverAnOpenTableIsRefusedAndKeepsIt) {
    const std::string path = storedTable(dir);
    const std::vector<uint8_t> before = readBytes(path);
    ASSERT_EQ(1, KV_USE(path.c_str(), "STORED", 0, 3));
    EXPECT_EQ(0, tabletest::createTable(path, "AGAIN", {{"X", "C", 1, 0}}));
    // The refusal has to come before the file is emptied, since the open area still depends on its
    // contents.
    EXPECT_EQ(KVE_FILE_CREATE, KV_ERRORTEST());
    EXPECT_EQ(1, KV_WORKAREA("STORED")) << "the open table stays open";
    KV_CLOSEALL();
    // Holds after the close too: a table that was opened but not changed is not rewritten.
    EXPECT_EQ(before, readBytes(path));
}

}  // namespace
