// The driver's index internals, called directly: the byte layout of leaf
// entries, the order of numeric keys, and the index lock's refresh when
// another program changed the file or its header cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "driver/driver.h"
#include "driver/index/key.h"
#include "driver/index/page.h"
#include "driver/index/tag.h"
#include "driver/table/workarea.h"
#include "index/indextest.h"

// Exercises the driver beneath the exported calls: key packing and number keys as plain functions,
// then the index lock and page cache on a real file. The KeyPack tests compare exact entry bytes
// and then round-trip pseudo-random keys. IndexLockTest makes an index through the exported calls,
// closes it, and reopens it in structures filled in by hand, so that a test can look at page
// counts, lock state and position directly. Its tests take the lock, read pages, give the lock
// back, change the file from outside and check what the next lock does with the cache.
extern "C" void LoadFuncTable(KVSERVICES *services);

namespace {

using Bytes = std::vector<uint8_t>;

// Without `hasPrevious` KEYPACK gets a null pointer, which is how the first entry of a leaf is
// packed: nothing to share a prefix with.
Bytes pack(const std::string &previous, const std::string &key, uint32_t rec, uint8_t width, uint8_t fill,
           bool hasPrevious = true) {
    uint8_t out[300] = {};
    const uint16_t length =
        KEYPACK(out, hasPrevious ? reinterpret_cast<const uint8_t *>(previous.data()) : nullptr,
                reinterpret_cast<const uint8_t *>(key.data()), uint16_t(key.size()), rec, width, fill);
    return Bytes(out, out + length);
}

std::string unpack(const std::string &previous, const Bytes &entry, size_t n, uint8_t width, uint8_t fill) {
    // KEYUNPACK works in place: the buffer must already hold the preceding key, because an entry
    // stores just the length of the shared prefix, not its bytes. With no preceding key the buffer
    // starts as all fill.
    std::string buffer = previous.empty() ? std::string(n, char(fill)) : previous;
    uint32_t rec = 0;
    KEYUNPACK(reinterpret_cast<uint8_t *>(buffer.data()), entry.data(), uint16_t(n), width, fill, &rec);
    return buffer;
}

// An empty `previous` stands for no preceding key, not for a key of length 0.
struct PackCase {
    const char *what;
    std::string previous;
    std::string key;
    Bytes entry;  // record number 0x0102 in 2 bytes, then length, prefix, data
};

// Kept apart because a hex escape in C++ takes in every hex digit after it: in one literal, the
// B's that follow in the test would become part of the last escape.
const std::string ff3 = "\xFF\xFF\xFF";

TEST(KeyPack, LeafEntriesHaveTheirByteLayout) {
    // The length byte counts the whole entry. For "ABX " after "ABCD" that is 2 record bytes, the
    // length, the prefix 2 and 'X', so 5. A run is coded as 0xFF, count, byte, so ZZZZ takes three
    // bytes; a lone 0xFF becomes 0xFF, 1. Coding "A\xFF\xFF" would take four bytes for three, so
    // it stays raw.
    const PackCase cases[] = {
        {"equal to the preceding key: record number and length only", "ABCD", "ABCD", {0x02, 0x01, 3}},
        {"shared prefix, trailing blanks dropped", "ABCD", "ABX ", {0x02, 0x01, 5, 2, 'X'}},
        {"only fill after the prefix keeps one byte", "ABCD", "AB  ", {0x02, 0x01, 5, 2, ' '}},
        {"run of four", "", "ZZZZQ", {0x02, 0x01, 8, 0, 0xFF, 4, 'Z', 'Q'}},
        {"single 0xFF", "", "\xFFZZZZZZ", {0x02, 0x01, 9, 0, 0xFF, 0x01, 0xFF, 6, 'Z'}},
        {"run of three 0xFF", "", "A" + ff3 + "BBBB", {0x02, 0x01, 11, 0, 'A', 0xFF, 3, 0xFF, 0xFF, 4, 'B'}},
        {"coding that does not shrink is stored raw", "", "A\xFF\xFF", {0x02, 0x01, 7, 0, 'A', 0xFF, 0xFF}},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes entry = pack(c.previous, c.key, 0x0102, 2, ' ', !c.previous.empty());
        EXPECT_EQ(entry, c.entry);
        EXPECT_EQ(unpack(c.previous, entry, c.key.size(), 2, ' '), c.key);
    }
}

TEST(KeyPack, RoundTripsForEveryWidthAndFill) {
    uint32_t seed = 7;
    // The alphabet is small on purpose for runs and shared prefixes to occur often, and it
    // includes both fill values and 0xFF, the byte that introduces a run.
    const char alphabet[] = {' ', 'A', 'B', '\xFF', '\0', 'Z'};
    for (int round = 0; round < 3000; ++round) {
        const size_t n = 1 + round % 40;
        std::string previous(n, ' '), key(n, ' ');
        for (size_t i = 0; i < n; ++i) {
            // Unsigned arithmetic wraps, so the fixed seed gives the same keys on every run and a
            // failing round number can be repeated.
            seed = seed * 1103515245u + 12345u;
            previous[i] = alphabet[(seed >> 16) % 6];
            // About a third of the bytes are copied from the preceding key, which adds to the
            // matches the alphabet gives by chance.
            key[i] = (seed >> 8) % 3 == 0 ? previous[i] : alphabet[(seed >> 20) % 6];
        }
        const uint8_t fill = round % 2 ? ' ' : 0;
        const uint8_t width = round % 3 ? 2 : 3;
        const Bytes entry = pack(previous, key, 70000, width, fill);
        // The worst case is a raw key without shared prefix: record number, length byte, prefix
        // byte and n key bytes, at most 3 + 2 + 40 = 45.
        ASSERT_LE(entry.size(), size_t(width) + 2 + n);
        ASSERT_EQ(unpack(previous, entry, n, width, fill), key) << round;
    }
}

TEST(NumToKey, OrdersNumbersAsUnsignedBytes) {
    const double values[] = {-1e300, -2.5, -1.5, -0.0, 0.0, 1e-300, 2.0, 3.25, 1e300};
    std::string previous;
    for (size_t i = 0; i < std::size(values); ++i) {
        uint8_t key[8];
        NUMTOKEY(values[i], key);
        // std::string compares its characters as unsigned bytes, so the < further down is a plain
        // byte comparison of the keys.
        const std::string bytes(reinterpret_cast<char *>(key), 8);
        // -0.0 and 0.0 compare equal as doubles, so this line cannot tell them apart; the
        // comparison of the key bytes below does.
        EXPECT_EQ(KEYTONUM(key), values[i] == 0.0 ? 0.0 : values[i]);
        if (i > 0) {
            if (values[i] == 0.0 && values[i - 1] == 0.0)
                EXPECT_EQ(bytes, previous) << "-0.0 and 0.0 give one key";
            else
                EXPECT_LT(previous, bytes) << values[i];
        }
        previous = bytes;
    }
}

// A work area of one order over an index file opened shared, built by hand
// around the real file layer.
class IndexLockTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        ASSERT_NE(tabletest::createTable(dir.file("T.DBF"), "T", {{"NAME", "C", 8, 0}}), 0);
        for (int i = 0; i < 300; ++i) {
            KV_APPENDBLANK();
            // 7919 and 1000 share no factor, so the 300 keys are all different and arrive out of
            // order: 0, 919, 838, 757 and so on.
            KV_REPLACE("NAME", KV_VT_CHAR, std::to_string(i * 7919 % 1000).c_str());
        }
        ASSERT_GT(KV_INDEXTAG("X", "NAME", "NAME", 0, 0, nullptr), 0);
        KV_CLOSEALL();
        LoadFuncTable(orqtest::engineServicesFromExports());
        path = dir.file("X.QIX");
        file.workArea = &wa;
        file.file = FILEOPEN(path.c_str(), FILE_OPEN_SHARED, nullptr);
        ASSERT_NE(file.file, nullptr);
        // Borrows the string's buffer, so `path` must not change or go away while `file` is in
        // use.
        file.fullPath = path.data();
        file.shared = 1;
        uint8_t header[PAGE_SIZE];
        ASSERT_TRUE(PAGEREADRAW(&file, 0, header));
        std::memcpy(file.header, header, INDEX_HEADER_COPY);
        // Makes the header just read the known state. A later INDEXLOCK drops pages when the
        // header on disk differs from it.
        INDEXHEADERSAVED(&file);
        tag.indexFile = &file;
        tag.stackDepth = -1;
        // Orders count from 1 and slot 0 stays empty, hence a capacity of 2 for one order.
        slots[1] = &tag;
        wa.orderSlots = slots;
        wa.orderCount = 1;
        wa.orderSlotCapacity = 2;
        wa.driver_area = static_cast<KVAREAHEAD *>(&area);
        area.indexFiles = &file;
        // Set so that a test can see the lock clear it.
        area.recordLoaded = 1;
    }
    void TearDown() override {
        // The cached pages go before the file is closed. SetUp can stop early at a failed
        // assertion, so the file may not be open here.
        PAGEDISCARD(&tag);
        if (file.file) FILECLOSE(file.file);
        orqtest::EngineTest::TearDown();
    }

    // Another program's write of header bytes at `offset`.
    void writeBehind(off_t offset, const void *bytes, size_t count) {
        // A descriptor of its own goes round the driver, so the header copy in `file` stays as it
        // was until the next lock.
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes, count, offset), ssize_t(count));
        close(fd);
    }

    std::string path;
    _WORKAREA_ wa{};
    DBFAREA area{};
    INDEXFILE file{};
    TAGREC tag{};
    TAGREC *slots[2] = {};
};

TEST_F(IndexLockTest, AnyChangedHeaderByteDropsTheCachedPages) {
    ASSERT_EQ(INDEXLOCK(&tag), 0);
    EXPECT_EQ(file.lockState, INDEX_LOCK_HELD);
    ASSERT_NE(PAGEREAD(&tag, nullptr, 1024, 0), nullptr);
    INDEXUNLOCK(&wa, &tag, 0);
    EXPECT_EQ(file.lockState, INDEX_LOCK_NONE);
    // Unchanged header: the cache stays.
    ASSERT_EQ(INDEXLOCK(&tag), 0);
    EXPECT_EQ(tag.pageCount, 1);
    INDEXUNLOCK(&wa, &tag, 0);
    // Another program freed a page and its counter wrapped back to the same
    // value: only the free list head differs.
    const uint8_t head[4] = {0x00, 0x04, 0, 0};
    writeBehind(6, head, 4);
    // Gives the order a position, so that the return to -1 is visible.
    tag.stackDepth = 0;
    ASSERT_EQ(INDEXLOCK(&tag), 0);
    EXPECT_EQ(tag.pageCount, 0) << "pages dropped";
    EXPECT_EQ(tag.stackDepth, -1) << "order unpositioned";
    EXPECT_EQ(INDEXFREEHEAD(&file), 1024u);
    EXPECT_EQ(area.recordLoaded, 0) << "record buffer stale";
    INDEXUNLOCK(&wa, &tag, 0);
}

TEST_F(IndexLockTest, WrittenUnlockRaisesTheCounterForOthers) {
    ASSERT_EQ(INDEXLOCK(&tag), 0);
    const uint16_t before = INDEXCOUNTER(&file);
    // The last argument 1 says the index was written. The counter has 16 bits, so the expected
    // value wraps from 65535 to 0.
    INDEXUNLOCK(&wa, &tag, 1);
    EXPECT_EQ(indextest::QixFile(path).counter(), uint16_t(before + 1));
    // Puts a page in the cache that the next lock would drop if it took the raised counter for
    // another program's change.
    ASSERT_NE(PAGEREAD(&tag, nullptr, 1024, 0), nullptr);
    ASSERT_EQ(INDEXLOCK(&tag), 0);
    EXPECT_EQ(tag.pageCount, 1) << "our own write is no reason to drop pages";
    INDEXUNLOCK(&wa, &tag, 0);
}

TEST_F(IndexLockTest, UnreadableHeaderDropsEveryPageAndReports2101) {
    ASSERT_EQ(INDEXLOCK(&tag), 0);
    ASSERT_NE(PAGEREAD(&tag, nullptr, 1024, 0), nullptr);
    ASSERT_NE(PAGEREAD(&tag, nullptr, 2048, 0), nullptr);
    INDEXUNLOCK(&wa, &tag, 0);
    // Eight bytes are too few for a header, so the read under the lock must fail.
    ASSERT_EQ(truncate(path.c_str(), 8), 0);
    // Reads away any earlier error so that 2101 can come only from the lock.
    KV_ERRORTEST();
    EXPECT_EQ(INDEXLOCK(&tag), -1);
    EXPECT_EQ(KV_ERRORTEST(), 2101);
    EXPECT_EQ(tag.pageCount, 0);
    EXPECT_EQ(file.lockState, INDEX_LOCK_NONE) << "the lock was given back";
}

TEST_F(IndexLockTest, PageCacheKeepsAtMostFortyUnpinnedPages) {
    const uint32_t pages = INDEXENDOFFSET(&file) / PAGE_SIZE;
    ASSERT_GE(pages, 3u);
    ASSERT_EQ(INDEXLOCK(&tag), 0);
    for (int round = 0; round < 60; ++round) {
        // The offsets cycle through pages 1 to pages - 1 and skip the header at 0; with three
        // pages they are 1024, 2048, 1024 and so on. A repeated offset must find its cached page
        // instead of adding a second copy.
        PAGEBUF *page = PAGEREAD(&tag, nullptr, PAGE_SIZE * (1 + round % (pages - 1)), 0);
        ASSERT_NE(page, nullptr);
        // A page is unpinned before the next read because the limit is checked here for unpinned
        // pages.
        PAGEUNPIN(&tag);
    }
    EXPECT_LE(tag.pageCount, PAGE_CACHE_LIMIT);
    // Distinct offsets only.
    for (PAGEBUF *a = tag.pageList; a; a = a->next)
        for (PAGEBUF *b = a->next; b; b = b->next) ASSERT_NE(a->offset, b->offset);
    INDEXUNLOCK(&wa, &tag, 0);
}

}  // namespace
