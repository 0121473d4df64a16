// Roll-your-own filters in the driver (RYOFILTERINFO, codes 91 to 98) on a
// real 16-record table: handle numbering, the bitmap layout, the seven
// activation operations, copies, saved files and their failures. The
// driver's routine is called white-box; navigation afterwards goes through
// the engine and the loaded driver, which read the same work area.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/query/ryo.h"
#include "driver/table/workarea.h"
#include "include/orq3016.h"
#include "support/testenv.h"
#include "table/tablefixture.h"

namespace {

// Calls the driver's RYOFILTERINFO directly on a table of 16 blank records and checks its record
// filters through bitmap bytes, saved files and what navigation shows. The fixture wraps each code
// in a small helper that fills a DBRYOFILTERINFO. A filter is built under its handle and reaches
// navigation by activation, which copies or combines its bits into the work area's query; handle 0
// stands for that active query. Restoring a file makes its bits the query at once. The last test
// takes the same path through the engine's calls.
constexpr int kRecords = 16;
// An eighth of the record count plus 128 spare bytes, which gives 1040 bits for 16 records.
constexpr uint32_t kBitmapBytes = kRecords / 8 + 128;  // 130

std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RyoTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        engine = orqtest::engineServicesFromExports();
        KV_SETERRORHOOK(1);
        const int16_t number = tabletest::createTable(dir.file("bits"), "BITS", {{"N", "N", 3, 0}});
        ASSERT_NE(number, 0);
        for (int i = 0; i < kRecords; ++i) KV_APPENDBLANK();
        KV_COMMIT();
        wa = TASKPTR()->area_table[number].area;
    }
    DBFAREA *area() { return AREA(wa); }
    // Answers come back in the same struct, in handle or operation; the return value is 1 for
    // success and 0 for failure.
    uint16_t call(int16_t code, DBRYOFILTERINFO &info) { return RYOFILTERINFO(wa, code, &info); }
    int16_t create() {
        DBRYOFILTERINFO info{};
        EXPECT_EQ(call(91, info), 1);
        return info.handle;
    }
    uint16_t destroy(int16_t handle) {
        DBRYOFILTERINFO info{handle, 0, 0, nullptr};
        return call(93, info);
    }
    uint16_t setBit(int16_t handle, int32_t record, int16_t flag = 1) {
        DBRYOFILTERINFO info{handle, flag, record, nullptr};
        return call(95, info);
    }
    // 1 set, 0 clear, -1 when the call failed.
    int getBit(int16_t handle, int32_t record) {
        // The 7 is neither answer, so a 0 or 1 coming back was written by the call.
        DBRYOFILTERINFO info{handle, 7, record, nullptr};
        return call(98, info) ? info.operation : -1;
    }
    uint16_t activate(int16_t handle, int16_t operation) {
        DBRYOFILTERINFO info{handle, operation, 0, nullptr};
        return call(92, info);
    }
    uint16_t save(int16_t handle, const std::string &name) {
        DBRYOFILTERINFO info{handle, 0, 0, name.c_str()};
        return call(96, info);
    }
    uint16_t restore(const std::string &name) {
        DBRYOFILTERINFO info{0, 0, 0, name.c_str()};
        return call(97, info);
    }
    // A filter holding exactly these records.
    int16_t filterOf(std::initializer_list<int32_t> records) {
        const int16_t handle = create();
        for (int32_t r : records) setBit(handle, r);
        return handle;
    }
    std::vector<uint32_t> visibleRecords() {
        std::vector<uint32_t> seen;
        for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) seen.push_back(KV_RECNO());
        return seen;
    }
    _WORKAREA_ *wa = nullptr;
};

TEST_F(RyoTest, HandlesNumberFromTheLastInTheList) {
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(create(), 2);
    EXPECT_EQ(area()->ryoFilterSize, kBitmapBytes);
    EXPECT_EQ(destroy(1), 1);
    // A new handle is one more than the last in the list, not the lowest free one: with 1 gone the
    // list ends in 2, so 3 follows.
    EXPECT_EQ(create(), 3);
    EXPECT_EQ(destroy(3), 1);
    EXPECT_EQ(create(), 3);  // the last in the list is 2 again
    EXPECT_EQ(destroy(7), 0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(RyoTest, BitsFollowTheQueryBitmapLayout) {
    const int16_t handle = create();
    for (int32_t record : {1, 9, 16}) EXPECT_EQ(setBit(handle, record), 1);
    // The saved file is the bare bitmap, so it shows the layout of a filter that has not been
    // activated.
    ASSERT_EQ(save(handle, dir.file("layout.rf")), 1);
    std::vector<uint8_t> bytes = fileBytes(dir.file("layout.rf"));
    ASSERT_EQ(bytes.size(), kBitmapBytes);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x81);
    EXPECT_EQ(getBit(handle, 9), 1);
    EXPECT_EQ(getBit(handle, 10), 0);
    EXPECT_EQ(setBit(handle, 9, 0), 1);
    EXPECT_EQ(getBit(handle, 9), 0);
    // Outside the bitmap, unknown handles, the query bitmap when there is none.
    EXPECT_EQ(getBit(handle, 0), -1);
    // The limit is the bitmap, not the table: bit 1040 is accepted with only 16 records, and 1041
    // is refused.
    EXPECT_EQ(setBit(handle, kBitmapBytes * 8 + 1), 0);
    EXPECT_EQ(getBit(handle, kBitmapBytes * 8), 0);  // the last bit of the last byte
    EXPECT_EQ(setBit(9, 1), 0);
    EXPECT_EQ(setBit(0, 1), 0);
    // Refused bit calls just return 0; they raise no error number, unlike failed saves and
    // restores.
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(RyoTest, NothingWorksBeforeTheFirstFilter) {
    EXPECT_EQ(setBit(0, 1), 0);
    EXPECT_EQ(getBit(0, 1), -1);
    DBRYOFILTERINFO copy{};
    EXPECT_EQ(call(94, copy), 0);
    EXPECT_EQ(copy.handle, 0);
    EXPECT_EQ(activate(1, 1), 0);
}

TEST_F(RyoTest, ActivationMakesTheFilterTheQueryAndNavigationFollows) {
    const int16_t handle = filterOf({3, 5, 12});
    ASSERT_EQ(activate(handle, 1), 1);
    ASSERT_NE(area()->queryBitmap, nullptr);
    EXPECT_EQ(area()->queryBitmapSize, kBitmapBytes);
    // Activation fills both queryBase and queryBitmap, so the two must agree.
    EXPECT_EQ(std::vector<uint8_t>(area()->queryBase, area()->queryBase + kBitmapBytes),
              std::vector<uint8_t>(area()->queryBitmap, area()->queryBitmap + kBitmapBytes));
    EXPECT_EQ(visibleRecords(), (std::vector<uint32_t>{3, 5, 12}));
    // Bits of the active query through handle 0.
    EXPECT_EQ(setBit(0, 7), 1);
    EXPECT_EQ(getBit(0, 7), 1);
    EXPECT_EQ(visibleRecords(), (std::vector<uint32_t>{3, 5, 7, 12}));
    // Destroying handle 0 ends the active query, and all 16 records show again.
    EXPECT_EQ(destroy(0), 1);
    EXPECT_EQ(area()->queryBitmap, nullptr);
    EXPECT_EQ(visibleRecords().size(), size_t(kRecords));
}

TEST_F(RyoTest, OperationsCombineByteByByteIntoTheActiveQuery) {
    struct Case {
        int16_t operation;
        uint8_t first;  // byte 0: query 1100 0000 with filter 0110 0000
        uint8_t rest;   // every other byte: query 0 with filter 0
    } cases[] = {
        {2, 0x40, 0x00}, {3, 0xE0, 0x00}, {4, 0xA0, 0x00},
        {5, 0xBF, 0xFF}, {6, 0x1F, 0xFF}, {7, 0x5F, 0xFF},
    };
    const int16_t query = filterOf({1, 2});
    const int16_t filter = filterOf({2, 3});
    // Operation 2 combines with the active query and fails without one, whereas operation 1 can
    // start it.
    EXPECT_EQ(activate(filter, 2), 0);  // no active query yet
    // The cases are AND, OR and XOR, then their complements NAND, NOR and equivalence. For
    // operation 4, 0xC0 with 0x60 gives 0xA0, and operation 7 gives the inverse, 0x5F. The
    // complements also turn the zero bytes into 0xFF.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        // Each pass replaces the query first, since the operation before it has overwritten the
        // bits.
        ASSERT_EQ(activate(query, 1), 1);
        ASSERT_EQ(activate(filter, c.operation), 1);
        const uint8_t *bits = area()->queryBitmap;
        EXPECT_EQ(bits[0], c.first);
        EXPECT_EQ(bits[1], c.rest);
        // The spare bytes past the last record are combined too, up to byte 129.
        EXPECT_EQ(bits[kBitmapBytes - 1], c.rest);
        EXPECT_EQ(area()->queryBase[0], c.first);
    }
    EXPECT_EQ(activate(filter, 0), 0);
    EXPECT_EQ(activate(filter, 8), 0);
    EXPECT_EQ(activate(42, 1), 0);
}

TEST_F(RyoTest, NandOfAnAllSetQueryAndAnAllClearFilterLeavesAllSet) {
    const int16_t everything = create();
    // Sets all 1040 bits, spare ones included, so each byte of the result is NOT (0xFF AND 0x00) =
    // 0xFF.
    for (int32_t r = 1; r <= int32_t(kBitmapBytes * 8); ++r) setBit(everything, r);
    const int16_t nothing = create();
    ASSERT_EQ(activate(everything, 1), 1);
    ASSERT_EQ(activate(nothing, 5), 1);
    for (uint32_t i = 0; i < kBitmapBytes; ++i) ASSERT_EQ(area()->queryBitmap[i], 0xFF) << i;
}

TEST_F(RyoTest, CopyTakesTheActiveQuery) {
    ASSERT_EQ(activate(filterOf({4, 8}), 1), 1);
    DBRYOFILTERINFO copy{};
    ASSERT_EQ(call(94, copy), 1);
    EXPECT_EQ(copy.handle, 2);
    EXPECT_EQ(getBit(copy.handle, 4), 1);
    EXPECT_EQ(getBit(copy.handle, 5), 0);
    EXPECT_EQ(getBit(copy.handle, 8), 1);
}

TEST_F(RyoTest, SavedFilesRestoreAsTheActiveQuery) {
    const std::string saved = dir.file("saved.rf");
    const int16_t handle = filterOf({2, 15});
    ASSERT_EQ(save(handle, saved), 1);
    setBit(handle, 6);
    ASSERT_EQ(save(handle, saved), 1);  // an old file is replaced
    ASSERT_EQ(restore(saved), 1);
    EXPECT_EQ(area()->queryBitmapSize, kBitmapBytes);
    EXPECT_EQ(visibleRecords(), (std::vector<uint32_t>{2, 6, 15}));
    // Handle 0 saves the active query, and its file must equal the one it was restored from.
    ASSERT_EQ(save(0, dir.file("query.rf")), 1);
    EXPECT_EQ(fileBytes(dir.file("query.rf")), fileBytes(saved));

    // A file longer than the bitmap gives its own size; a shorter one the
    // table's.
    tabletest::writeBytes(dir.file("long.rf"), std::vector<uint8_t>(300, 0x10));
    // In each byte 0x10 is the fourth record, so bits 4, 12, 20 and so on are set, and navigation
    // ends at the table's 16 records.
    ASSERT_EQ(restore(dir.file("long.rf")), 1);
    EXPECT_EQ(area()->queryBitmapSize, 300u);
    EXPECT_EQ(visibleRecords(), (std::vector<uint32_t>{4, 12}));
    tabletest::writeBytes(dir.file("short.rf"), {0x01});
    ASSERT_EQ(restore(dir.file("short.rf")), 1);
    // The single byte sets record 8, and the rest of the 130 bytes count as clear.
    EXPECT_EQ(area()->queryBitmapSize, kBitmapBytes);
    EXPECT_EQ(visibleRecords(), (std::vector<uint32_t>{8}));
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(RyoTest, FileFailuresAreNumberedAndKeepWhatWasThere) {
    const int16_t handle = filterOf({1});
    tabletest::writeBytes(dir.file("empty.rf"), {});
    auto saveFilter = [&](const std::string &name) { return save(handle, name); };
    auto saveQuery = [&](const std::string &name) { return save(0, name); };
    auto saveUnknown = [&](const std::string &name) { return save(77, name); };
    auto restoreFile = [&](const std::string &name) { return restore(name); };
    struct Failure {
        const char *name;
        std::function<uint16_t(const std::string &)> run;
        std::string file;
        int16_t error;
    } failures[] = {
        {"save into a missing directory", saveFilter, dir.file("none/x.rf"), 1600},
        {"save without an active query", saveQuery, dir.file("q.rf"), 1600},
        {"save of an unknown filter", saveUnknown, dir.file("u.rf"), 1600},
        {"restore of a missing file", restoreFile, dir.file("missing.rf"), 1800},
        {"restore of an empty file", restoreFile, dir.file("empty.rf"), 2300},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.run(f.file), 0);
        EXPECT_EQ(KV_ERRORTEST(), f.error);
        // No case starts with an active query, so a failed restore must not leave a half-made one
        // behind.
        EXPECT_EQ(area()->queryBitmap, nullptr);
    }
}

TEST_F(RyoTest, FailedSaveLeavesTheOldFile) {
    const std::string saved = dir.file("keep.rf");
    const int16_t handle = filterOf({3});
    ASSERT_EQ(save(handle, saved), 1);
    const std::vector<uint8_t> before = fileBytes(saved);
    setBit(handle, 4);
    // The copy keeps the default calls except for the write. It is a local passed on by address,
    // so it has to stay in scope until the table is switched back.
    KVP_OS full = *kvp_default_os();
    full.pwrite = [](int, const void *, size_t, int64_t) -> ssize_t { return -28; };  // ENOSPC
    kvp_set_os(&full);
    const uint16_t result = save(handle, saved);
    // Switching back comes before the checks, so that nothing after the save runs with the failing
    // write.
    kvp_set_os(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(KV_ERRORTEST(), 1600);
    EXPECT_EQ(fileBytes(saved), before);
    size_t files = 0;
    // Only keep.rf may remain beside the table; a leftover temporary file would raise the count to
    // two.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().extension() != ".dbf" && entry.path().extension() != ".DBF";
    EXPECT_EQ(files, 1u) << "the temporary file is gone";
}

// Through the engine calls: DBFORDERINFO forwards codes 91 to 98 to the
// filters.
TEST_F(RyoTest, EngineCallsReachTheFilters) {
    const int16_t first = KV_RYOFILTERCREATE();
    EXPECT_EQ(first, 1);
    // The engine's calls answer -1 for success where the driver's routine answers 1.
    EXPECT_EQ(KV_RYOFILTERSETBIT(first, 10, 1), -1);
    EXPECT_EQ(KV_RYOFILTERGETBIT(first, 10), -1);
    EXPECT_EQ(KV_RYOFILTERACTIVATE(first, 1), -1);
    // Activation also moves to the first record the filter shows, here 10; ending the query goes
    // back to record 1.
    EXPECT_EQ(KV_RECNO(), 10u);
    EXPECT_EQ(KV_RYOFILTERSAVE(first, dir.file("e.rf").c_str()), -1);
    EXPECT_EQ(KV_RYOFILTERDESTROY(0), -1);
    EXPECT_EQ(KV_RECNO(), 1u);
    EXPECT_EQ(KV_RYOFILTERRESTORE(dir.file("e.rf").c_str()), -1);
    EXPECT_EQ(KV_RECNO(), 10u);
}

}  // namespace
