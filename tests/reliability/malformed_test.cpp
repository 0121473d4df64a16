// Malformed and hostile inputs as a table: paths that name something other
// than a table, headers that lie, memo references and fields that do not
// fit. Each row names the code it
// must fail with (0: it must work), and after every row the engine still
// opens a sound table and reads it right.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void putU16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A DBF image: fields (name, type, width), no records unless given.
std::vector<uint8_t> dbf(const std::vector<std::tuple<std::string, char, uint16_t>> &fields, uint8_t version = 0x03,
                         const std::string &records = "") {
    const uint16_t headerLength = static_cast<uint16_t>(32 * fields.size() + 33);
    uint32_t recordLength = 1;
    for (const auto &f : fields) recordLength += std::get<2>(f);
    std::vector<uint8_t> b(headerLength, 0);
    b[0] = version;
    b[1] = 124, b[2] = 1, b[3] = 1;
    putU16(b, 8, headerLength);
    putU16(b, 10, static_cast<uint16_t>(recordLength));
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t *d = b.data() + 32 + 32 * i;
        std::memcpy(d, std::get<0>(fields[i]).c_str(), std::get<0>(fields[i]).size());
        d[11] = static_cast<uint8_t>(std::get<1>(fields[i]));
        const uint16_t width = std::get<2>(fields[i]);
        if (std::get<1>(fields[i]) == 'C') {
            d[16] = uint8_t(width);
            d[17] = uint8_t(width >> 8);
        } else {
            d[16] = uint8_t(width);
        }
    }
    b[headerLength - 1] = 0x0D;
    b.insert(b.end(), records.begin(), records.end());
    b.push_back(0x1A);
    return b;
}

struct Row {
    const char *name;
    // Makes the files in `dir` and returns the name to open.
    std::function<std::string(const orqtest::TempDir &dir)> make;
    int openCode;  // 0: the open works
    // With the table open: the code the probe must end with (0: none).
    std::function<int()> probe = nullptr;
};
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class Malformed : public orqtest::EngineTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
    }
};

// Expressions nested past the compiler's operator stack are refused with the
// 7000 box, trapped or not, and evaluate to nothing.
TEST_F(Malformed, ExpressionsNestedTooDeepAreRefusedByNumber) {
    ASSERT_TRUE(createTable(dir.file("DEEP.DBF"), false));
    ASSERT_NE(KV_USE(dir.file("DEEP.DBF").c_str(), "DEEP", kShared, 3), 0);
    for (int depth : {64, 65, 500}) {
        SCOPED_TRACE(depth);
        ui.clear();
        const std::string parenthesised = std::string(depth, '(') + "1" + std::string(depth, ')');
        const double value = KV_EVALNUMERIC(parenthesised.c_str());
        const int trapped = KV_ERRORTEST();
        const std::vector<int> shown = shownCodes(ui);
        if (depth <= 64) {
            EXPECT_EQ(value, 1.0);
            EXPECT_EQ(trapped, 0);
            EXPECT_TRUE(shown.empty());
        } else {
            EXPECT_EQ(value, 0.0);
            EXPECT_EQ(shown, std::vector<int>{KVE_EXPR_MAX_PARAMS});
        }
    }
    std::string calls = "1";
    for (int i = 0; i < 500; ++i) calls = "ABS(" + calls + ")";
    ui.clear();
    EXPECT_EQ(KV_EVALNUMERIC(calls.c_str()), 0.0);
    const int trapped = KV_ERRORTEST();
    const std::vector<int> shown = shownCodes(ui);
    EXPECT_TRUE(trapped != 0 || !shown.empty());
    for (int code : shown) EXPECT_TRUE(knownCode(code)) << code;
    if (trapped) {
        EXPECT_TRUE(knownCode(trapped)) << trapped;
    }
    KV_CLOSE();
}

TEST_P(Malformed, FailsWithItsCodeAndLeavesTheEngineSound) {
    const Row &row = GetParam();
    const std::string name = row.make(dir);
    const int16_t area = KV_USE(name.c_str(), "BAD", kShared, 3);
    const int code = KV_ERRORTEST();
    EXPECT_EQ(code, row.openCode);
    EXPECT_EQ(area != 0, row.openCode == 0);
    if (area && row.probe) {
        EXPECT_EQ(row.probe(), 0);
    }
    KV_CLOSEALL();
    KV_ERRORTEST();
    ui.clear();
    // The engine is unharmed: a sound table opens and reads.
    ASSERT_TRUE(createTable(dir.file("GOOD.DBF"), true));
    ASSERT_NE(KV_USE(dir.file("GOOD.DBF").c_str(), "GOOD", kShared, 3), 0);
    KV_APPENDBLANK();
    putVersion({1, 2}, true);
    KV_COMMIT();
    KV_GO(1);
    EXPECT_TRUE(readCurrent(true).holds({1, 2}, true));
    EXPECT_EQ(KV_ERRORTEST(), 0);
    KV_CLOSE();
}

using D = const orqtest::TempDir &;
const Row kRows[] = {
    {"MissingFile", [](D d) { return d.file("NONE.DBF"); }, KVE_FILE_OPEN},
    {"DirectoryNamedLikeATable",
     [](D d) {
         ::mkdir(d.file("DIR.DBF").c_str(), 0700);
         return d.file("DIR.DBF");
     },
     KVE_FILE_OPEN},
    {"FifoNamedLikeATable",
     [](D d) {
         ::mkfifo(d.file("FIFO.DBF").c_str(), 0600);
         return d.file("FIFO.DBF");
     },
     KVE_FILE_OPEN},
    {"DeviceNamedLikeATable", [](D) { return std::string("/dev/null"); }, KVE_FILE_OPEN},
    {"NameOver255Bytes", [](D d) { return d.file(std::string(300, 'N') + ".DBF"); }, KVE_FILE_OPEN},
    {"DotDotOutOfTheDirectory",
     [](D d) {
         writeBytes(d.file("UP.DBF"), dbf({{"A", 'C', 4}}));
         ::mkdir(d.file("SUB").c_str(), 0700);
         return d.file("SUB/../UP.DBF");  // a plain relative step: the file is found
     },
     0},
    {"EmptyFile",
     [](D d) {
         writeBytes(d.file("EMPTY.DBF"), {});
         return d.file("EMPTY.DBF");
     },
     KVE_DBF_FORMAT},
    {"HeaderLengthBeyondTheFile",
     [](D d) {
         std::vector<uint8_t> b = dbf({{"A", 'C', 4}});
         putU16(b, 8, 30000);
         writeBytes(d.file("LONGHEAD.DBF"), b);
         return d.file("LONGHEAD.DBF");
     },
     KVE_DBF_FORMAT},
    {"UnknownVersion",
     [](D d) {
         writeBytes(d.file("V83.DBF"), dbf({{"A", 'C', 4}}, 0x83));
         return d.file("V83.DBF");
     },
     KVE_DBF_FORMAT},
    {"RecordLengthOverflow",
     [](D d) {
         writeBytes(d.file("WIDE.DBF"), dbf({{"A", 'C', 32000}, {"B", 'C', 32000}}));
         return d.file("WIDE.DBF");
     },
     KVE_RECORD_LENGTH},
    {"HeaderCountsRecordsThatAreNotThere",
     [](D d) {
         std::vector<uint8_t> b = dbf({{"A", 'C', 4}}, 0x03, " abcd");
         b[4] = 0xFF, b[5] = 0xFF, b[6] = 0xFF, b[7] = 0x7F;
         writeBytes(d.file("COUNT.DBF"), b);
         return d.file("COUNT.DBF");
     },
     0,
     [] { return KV_RECCOUNT() == 1 ? 0 : -1; }},
    // A memo field narrower than a reference can hold no reference: the
    // table is refused at open.
    {"MemoFieldNarrowerThanAReference",
     [](D d) {
         writeBytes(d.file("NARROW.DBF"), dbf({{"NOTE", 'M', 3}, {"A", 'C', 2}}, 0x03, " 123ab"));
         return d.file("NARROW.DBF");
     },
     KVE_DBF_FORMAT},
    // References past the memo file's end read as empty and are never
    // followed out of the file.
    {"MemoReferenceBeyondTheFile",
     [](D d) {
         const std::string table = d.file("FAR.DBF");
         createTable(table, true);
         KV_USE(table.c_str(), "FAR", kExclusive, 3);
         KV_APPENDBLANK();
         KV_REPLACE("NOTE", KV_VT_MEMO, "near");
         KV_CLOSE();
         std::vector<uint8_t> b = readFile(table);
         const size_t ref = 161 + 1 + 9 + 6 + 16;  // record 1, NOTE
         b[ref + 2] = 0xFF, b[ref + 3] = 0xFF, b[ref + 4] = 0xFF, b[ref + 5] = 0x7F;  // length
         b[ref + 6] = 0x00, b[ref + 7] = 0x00, b[ref + 8] = 0x10, b[ref + 9] = 0x00;  // block 1 Mi
         writeBytes(table, b);
         return table;
     },
     0,
     [] {
         KV_GO(1);
         const char *text = KV_GETMEMO("NOTE", 0);
         if (!text || *text) return -2;
         DBCHECKINFO info = {};
         return KV_CHECK(&info) >= 1 ? 0 : -3;
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, Malformed, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return info.param.name; });

}  // namespace
