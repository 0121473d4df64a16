// The file layer from the inside (the driver's static copy): one object per
// path, task and style; the shared block cache, its logical size, eviction
// and write-back; the zero-byte write; direct mode; the huge transfers; the
// open modes and their errors; write-back failures reported as 2500; the
// name helpers.
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "driver/table/file.h"
#include "tablefixture.h"

// Declared by hand with C linkage; SetUp calls it to hand the services table to the driver's
// static copy.
extern "C" void LoadFuncTable(KVSERVICES *services);

namespace {

using tabletest::readBytes;
using tabletest::writeBytes;

class FileTest : public orqtest::EngineTest {
protected:
    // The services table goes in before a test opens its first file. With the error hook on, tests
    // collect error codes through KV_ERRORTEST, and the call here drops a code left from before,
    // so the first check in a test sees only its own errors. The base fixture's TearDown turns the
    // hook off again.
    void SetUp() override {
        LoadFuncTable(orqtest::engineServicesFromExports());
        KV_SETERRORHOOK(1);
        KV_ERRORTEST();
    }
    // Writes the file directly, not through the file layer, so no FILEOBJ or cache block exists
    // for it when the test opens it.
    std::string make(const char *name, size_t size, char fill = 'a') const {
        writeBytes(dir.file(name), std::vector<uint8_t>(size, static_cast<uint8_t>(fill)));
        return dir.file(name);
    }
    // Asks the system for the length, so unlike FILESIZE it does not count bytes that are still
    // only in the cache. A missing file gives -1, which keeps it apart from an empty one.
    static int64_t diskSize(const std::string &path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
};

// Fails every write (or, with `after`, every write after that many) with EIO.
struct FailingWrites {
    // The replacement is a plain function pointer with no context argument, so its state has to be
    // static. Two of these objects alive at once would share the count and the table.
    static inline int allowed = 0;
    static inline KVP_OS os{};
    static ssize_t pwrite(int fd, const void *buffer, size_t count, int64_t offset) {
        // With after = 2 the first two writes go through and the third fails, as do all later
        // ones. The error is returned as a negative errno value, not as -1 with errno set.
        if (allowed-- > 0) return kvp_default_os()->pwrite(fd, buffer, count, offset);
        return -EIO;
    }
    explicit FailingWrites(int after = 0) {
        allowed = after;
        // Starting from a copy of the default table leaves every call but pwrite working as usual.
        os = *kvp_default_os();
        os.pwrite = pwrite;
        kvp_set_os(&os);
    }
    // Null brings the default calls back, so the tests use a scope to decide when the disk works
    // again.
    ~FailingWrites() { kvp_set_os(nullptr); }
};

// Both counts follow opens, not objects: the second open returns the same pointer yet raises
// openCount and the cache's references to 2. Each close takes one open back, and a close beyond
// the last one answers -1.
TEST_F(FileTest, SamePathTaskAndStyleShareOneObject) {
    const std::string path = make("one.dat", 100);
    FILEOBJ *a = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    FILEOBJ *b = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(2, a->openCount);
    EXPECT_EQ(2, a->cache->references);
    EXPECT_EQ(0, FILECLOSE(a));
    EXPECT_EQ(1, a->openCount) << "still open after the first close";
    EXPECT_EQ(0, FILECLOSE(b));
    EXPECT_EQ(-1, FILECLOSE(b)) << "no longer listed";
}

TEST_F(FileTest, OtherStylesGetTheirOwnHandleAndShareTheCache) {
    const std::string path = make("two.dat", 100);
    FILEOBJ *rw = FILEOPEN(path.c_str(), FILE_OPEN_SHARED, nullptr);
    // The read-only flag is part of the style, so this open does not match the first one and gets
    // an object and descriptor of its own. The cache belongs to the path, which is why its
    // reference count reaches 2.
    FILEOBJ *ro = FILEOPEN(path.c_str(), FILE_OPEN_SHARED + FILE_READONLY, nullptr);
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, ro);
    EXPECT_NE(rw, ro);
    EXPECT_NE(rw->handle, ro->handle);
    EXPECT_EQ(rw->cache, ro->cache);
    EXPECT_EQ(2, rw->cache->references);
    EXPECT_EQ(CACHE_DIRECT, rw->cacheMode) << "shared opens are never cached";
    // Direct mode: a write is on disk at once and visible through the other.
    FILESEEK(rw, 10, 0);
    EXPECT_EQ(3, FILEWRITE(rw, "XYZ", 3));
    char got[3];
    FILESEEK(ro, 10, 0);
    EXPECT_EQ(3, FILEREAD(ro, got, 3));
    EXPECT_EQ(0, std::memcmp(got, "XYZ", 3));
    EXPECT_EQ(0, FILECLOSE(rw));
    EXPECT_EQ(0, FILECLOSE(ro));
}

// A task is a thread here. The second thread opens the path twice and closes once, so its object
// is left with one open, and the cache counts that one plus mine, 2 in all.
TEST_F(FileTest, AnotherTaskGetsItsOwnObjectSharingTheCache) {
    const std::string path = make("tasks.dat", 100);
    FILEOBJ *mine = FILEOPEN(path.c_str(), FILE_OPEN_SHARED, nullptr);
    ASSERT_NE(nullptr, mine);
    FILEOBJ *theirs = nullptr;
    // The thread is joined at once, so theirs is set before the main thread reads it and the opens
    // never overlap.
    std::thread([&] {
        theirs = FILEOPEN(path.c_str(), FILE_OPEN_SHARED, nullptr);
        FILEOBJ *again = FILEOPEN(path.c_str(), FILE_OPEN_SHARED, nullptr);
        EXPECT_EQ(theirs, again) << "one object per path, task and style";
        if (again) FILECLOSE(again);
    }).join();
    ASSERT_NE(nullptr, theirs);
    EXPECT_NE(mine, theirs);
    EXPECT_NE(mine->handle, theirs->handle);
    EXPECT_EQ(mine->cache, theirs->cache);
    EXPECT_EQ(2, mine->cache->references);
    // The main thread closes an object that another thread opened, so closing is not tied to the
    // opening task. Only the reference held by that object goes away.
    EXPECT_EQ(0, FILECLOSE(theirs));
    EXPECT_EQ(1, mine->cache->references);
    char got[4];
    FILESEEK(mine, 0, 0);
    EXPECT_EQ(4, FILEREAD(mine, got, 4)) << "closing the other task's object keeps mine";
    EXPECT_EQ(0, FILECLOSE(mine));
}

// The shared style cannot reuse the exclusive object and needs a second descriptor, which the
// exclusive open blocks.
TEST_F(FileTest, ExclusiveOpenRefusesASecondDescriptor) {
    const std::string path = make("excl.dat", 10);
    FILEOBJ *held = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(nullptr, FILEOPEN(path.c_str(), FILE_OPEN_SHARED, nullptr));
    EXPECT_EQ(KVE_FILE_OPEN, KV_ERRORTEST());
    // The KV_ERRORTEST above has already cleared the first error, so the 0 below shows that the
    // quiet open fails just the same but records nothing.
    EXPECT_EQ(nullptr, FILEOPEN(path.c_str(), FILE_OPEN_SHARED + FILE_QUIET, nullptr));
    EXPECT_EQ(0, KV_ERRORTEST()) << "quiet";
    EXPECT_EQ(0, FILECLOSE(held));
}

// Each refused open must return null and leave its own error code. The plain mode reports a
// missing file as a create error, where the shared and exclusive modes report an open error.
TEST_F(FileTest, OpenModesAndTheirErrors) {
    const std::string existing = make("there.dat", 10);
    const std::string missing = dir.file("absent.dat");
    struct Case { const char *what; const std::string *name; uint16_t mode; uint16_t error; };
    const Case cases[] = {
        {"shared, missing", &missing, FILE_OPEN_SHARED, KVE_FILE_OPEN},
        {"exclusive, missing", &missing, FILE_OPEN_EXCLUSIVE, KVE_FILE_OPEN},
        {"plain, missing", &missing, FILE_OPEN_PLAIN, KVE_FILE_CREATE},
        {"create new, existing", &existing, FILE_CREATE_NEW, KVE_FILE_CREATE},
        {"read-only, missing", &missing, FILE_OPEN_SHARED + FILE_READONLY, KVE_FILE_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nullptr, FILEOPEN(c.name->c_str(), c.mode, nullptr));
        EXPECT_EQ(c.error, KV_ERRORTEST());
    }
    // FILE_CREATE_NEW refuses an existing file, so success here also shows that none of the failed
    // opens above left an absent.dat behind.
    FILEOBJ *made = FILEOPEN(missing.c_str(), FILE_CREATE_NEW, nullptr);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(0, FILECLOSE(made));
    // The file still has its 10 bytes at this point, because the refused create must not have
    // opened or emptied it.
    FILEOBJ *replaced = FILEOPEN(existing.c_str(), FILE_REPLACE, nullptr);
    ASSERT_NE(nullptr, replaced);
    EXPECT_EQ(0, FILESIZE(replaced)) << "replace empties the file";
    EXPECT_EQ(0, FILECLOSE(replaced));
    EXPECT_EQ(0, KV_ERRORTEST());
}

// A refused write answers 0 bytes, the same result as a write that could store nothing. The
// contents are compared after the close, so a late write-back would show up too.
TEST_F(FileTest, ReadOnlyOpenCannotWrite) {
    const std::string path = make("ro.dat", 10, 'r');
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_SHARED + FILE_READONLY, nullptr);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(0, FILEWRITE(file, "ww", 2));
    EXPECT_EQ(0, FILECLOSE(file));
    EXPECT_EQ(std::vector<uint8_t>(10, 'r'), readBytes(path));
}

TEST_F(FileTest, CachedReadStopsAtTheLogicalEnd) {
    const std::string path = make("end.dat", 1500);
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(CACHE_EXCLUSIVE, file->cacheMode);
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(1000, FILESEEK(file, 1000, 0));
    // Only 1500 - 1000 = 500 bytes remain, so the read is cut short and the position stops at
    // 1500, not at 2000.
    EXPECT_EQ(500, FILEREAD(file, buffer.data(), 1000));
    EXPECT_EQ(1500, file->position);
    EXPECT_EQ(1500, FILESIZE(file));
    EXPECT_EQ(1500, file->position) << "FILESIZE does not move the position";
    // Origin 0 counts from the start and 2 from the end, and the result is the new position: 1500
    // - 10 = 1490.
    EXPECT_EQ(1490, FILESEEK(file, -10, 2));
    EXPECT_EQ(0, FILECLOSE(file));
}

TEST_F(FileTest, CachedWritesReachTheFileOnlyOnFlush) {
    const std::string path = make("lazy.dat", 2048, '.');
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    FILESEEK(file, 1020, 0);
    // The bytes land at offsets 1020 to 1027, so two blocks become dirty and the flush has to
    // write both.
    EXPECT_EQ(8, FILEWRITE(file, "ABCDEFGH", 8)) << "crosses a block boundary";
    // readBytes goes past the cache and still sees dots, while the read below, through the same
    // object, must see the new letters.
    EXPECT_EQ(std::vector<uint8_t>(2048, '.'), readBytes(path));
    char back[8];
    FILESEEK(file, 1020, 0);
    EXPECT_EQ(8, FILEREAD(file, back, 8));
    EXPECT_EQ(0, std::memcmp(back, "ABCDEFGH", 8));
    EXPECT_EQ(0, FILEFLUSH(file, 0));
    const std::vector<uint8_t> disk = readBytes(path);
    EXPECT_EQ(0, std::memcmp(disk.data() + 1020, "ABCDEFGH", 8));
    // Writing whole blocks back must not change the length of the file.
    EXPECT_EQ(2048u, disk.size());
    EXPECT_EQ(0, FILECLOSE(file));
}

// Writing zero bytes sets the file's length to the current position, at once and without a flush.
// Cached blocks are dropped as well, since they may describe bytes past the new end.
TEST_F(FileTest, ZeroByteWriteSetsTheSizeAndDropsTheBlocks) {
    const std::string path = make("size.dat", 3000);
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    // A dirty block far beyond the size about to be set is discarded unwritten.
    FILESEEK(file, 8192, 0);
    // This write moves the logical end to 8196, far past the 3000 bytes on disk. If the block
    // outlived the cut to 1234, a later write-back would make the file long again.
    EXPECT_EQ(4, FILEWRITE(file, "FAR!", 4));
    FILESEEK(file, 1234, 0);
    EXPECT_EQ(0, FILEWRITE(file, nullptr, 0));
    EXPECT_EQ(0, file->cache->slotsInUse);
    EXPECT_EQ(1234, diskSize(path));
    EXPECT_EQ(std::vector<uint8_t>(1234, 'a'), readBytes(path));
    // Growing by a zero-byte write past the end.
    FILESEEK(file, 5000, 0);
    // The same call lengthens the file: from 1234 to 5000 bytes, although no data was written in
    // between.
    EXPECT_EQ(0, FILEWRITE(file, nullptr, 0));
    EXPECT_EQ(5000, diskSize(path));
    EXPECT_EQ(0, FILECLOSE(file));
}

// The rule for zero-byte writes holds without the cache too: 3000 bytes are cut to the position,
// 700, and FILESIZE agrees with the disk.
TEST_F(FileTest, DirectZeroByteWriteTruncates) {
    const std::string path = make("direct.dat", 3000);
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_SHARED, nullptr);
    ASSERT_NE(nullptr, file);
    FILESEEK(file, 700, 0);
    EXPECT_EQ(0, FILEWRITE(file, nullptr, 0));
    EXPECT_EQ(700, diskSize(path));
    EXPECT_EQ(700, FILESIZE(file));
    EXPECT_EQ(0, FILECLOSE(file));
}

// Fills the cache with blocks 0 .. FILE_CACHE_SLOTS - 1 of a new file,
// block i holding the letter 'A' + i.
void fillCache(FILEOBJ *file) {
    std::vector<uint8_t> block(FILE_BLOCK_SIZE);
    // Writing starts at the file's current position, so the caller must be at offset 0 for block i
    // to land in place. The letters repeat after 26 blocks.
    for (int i = 0; i < FILE_CACHE_SLOTS; ++i) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>('A' + i % 26));
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(FILE_BLOCK_SIZE, FILEWRITE(file, block.data(), FILE_BLOCK_SIZE));
    }
}

// Every slot is filled, blocks 0 and 1 are used again, and one more block is written. That leaves
// block 2 as the oldest, and the state of the disk shows what its eviction wrote.
TEST_F(FileTest, EvictionTakesTheLeastRecentlyUsedBlock) {
    const std::string path = make("evict.dat", 2 * FILE_BLOCK_SIZE, '.');
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    fillCache(file);
    EXPECT_EQ(FILE_CACHE_SLOTS, file->cache->slotsInUse);
    EXPECT_EQ(2 * FILE_BLOCK_SIZE, diskSize(path)) << "nothing written before an eviction";
    // Blocks 0 and 1 were loaded first; using them again keeps them.
    char byte;
    FILESEEK(file, 0, 0);
    ASSERT_EQ(1, FILEREAD(file, &byte, 1));
    FILESEEK(file, FILE_BLOCK_SIZE, 0);
    ASSERT_EQ(1, FILEWRITE(file, "b", 1));
    std::vector<uint8_t> block(FILE_BLOCK_SIZE, 'z');
    // This is the first block beyond the full cache, so one slot has to be freed for it.
    FILESEEK(file, FILE_CACHE_SLOTS * FILE_BLOCK_SIZE, 0);
    ASSERT_EQ(FILE_BLOCK_SIZE, FILEWRITE(file, block.data(), FILE_BLOCK_SIZE));
    // Block 2 was the least recently used: it went to the file after the
    // data block below it, with the dirty blocks that follow it (one write);
    // block 0, the header, stays cached.
    const std::vector<uint8_t> disk = readBytes(path);
    // Blocks 0 and 1 were on disk already. The run starts at block 2 and is FILE_RUN_BLOCKS long,
    // which makes 2 + FILE_RUN_BLOCKS blocks in all.
    ASSERT_EQ(static_cast<size_t>((2 + FILE_RUN_BLOCKS) * FILE_BLOCK_SIZE), disk.size());
    // Block 0 holds the letter A in the cache but still dots on disk, since an eviction does not
    // write the header block early.
    EXPECT_EQ(std::vector<uint8_t>(FILE_BLOCK_SIZE, '.'), std::vector<uint8_t>(disk.begin(), disk.begin() + FILE_BLOCK_SIZE));
    // Block 1 went out with both changes: the b written last at its first byte and the older B at
    // its end.
    EXPECT_EQ('b', disk[FILE_BLOCK_SIZE]);
    EXPECT_EQ('B', disk[2 * FILE_BLOCK_SIZE - 1]);
    EXPECT_EQ(std::vector<uint8_t>(FILE_BLOCK_SIZE, 'C'),
              std::vector<uint8_t>(disk.begin() + 2 * FILE_BLOCK_SIZE, disk.begin() + 3 * FILE_BLOCK_SIZE));
    // The last block of the run is number 2 + FILE_RUN_BLOCKS - 1, and block i holds 'A' + i.
    EXPECT_EQ('A' + FILE_RUN_BLOCKS + 1, disk.back());
    EXPECT_EQ(0, FILECLOSE(file));
    EXPECT_EQ(static_cast<int64_t>(FILE_BLOCK_SIZE) * (FILE_CACHE_SLOTS + 1), diskSize(path));
}

// Crash order: the file's length and its header block never cover bytes
// that are not written yet, whatever block is evicted.
TEST_F(FileTest, WriteBackNeverLeavesAHoleOrAHeaderAheadOfTheData) {
    const std::string path = make("order.dat", 100, 'h');
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    // Together with the 100 bytes already there, the data ends exactly at the end of the last
    // slot's block, so every slot is in use and nothing has been evicted yet.
    std::vector<uint8_t> data(FILE_CACHE_SLOTS * FILE_BLOCK_SIZE - 100, 'd');
    FILESEEK(file, 100, 0);
    ASSERT_EQ(static_cast<int32_t>(data.size()), FILEWRITEHUGE(file, data.data(), static_cast<int32_t>(data.size())));
    FILESEEK(file, 0, 0);
    ASSERT_EQ(4, FILEWRITE(file, "HEAD", 4)) << "the header changes last";
    // The reads visit blocks 2, 3 and so on up to the last one, and then block 0. Block 1 is the
    // only one not read again, so it is evicted next even though the header was changed after it.
    for (int i = 1; i < FILE_CACHE_SLOTS; ++i) {  // block 1 becomes the oldest
        char byte;
        FILESEEK(file, FILE_BLOCK_SIZE * ((i + 1) % FILE_CACHE_SLOTS), 0);
        ASSERT_EQ(1, FILEREAD(file, &byte, 1));
    }
    FILESEEK(file, FILE_CACHE_SLOTS * FILE_BLOCK_SIZE, 0);
    // A single byte in a new block is enough to force the eviction.
    ASSERT_EQ(1, FILEWRITE(file, "x", 1));
    std::vector<uint8_t> disk = readBytes(path);
    ASSERT_EQ(static_cast<size_t>((1 + FILE_RUN_BLOCKS) * FILE_BLOCK_SIZE), disk.size())
        << "the data before block 1, block 1 and the dirty blocks that follow it";
    // Block 0 plays two parts. Its bytes from 100 on are new data that must reach the disk before
    // block 1, or the file would have a gap. The changed first bytes must wait, so the disk still
    // shows the old h.
    EXPECT_EQ('h', disk[0]) << "the header is not written before the data it counts";
    EXPECT_EQ(std::vector<uint8_t>(disk.size() - 100, 'd'), std::vector<uint8_t>(disk.begin() + 100, disk.end()))
        << "no zero bytes below the end of the file";
    // A flush writes every data block, in file order, then the header.
    std::vector<int64_t> offsets;
    {
        // A lambda can become a plain function pointer only if it captures nothing, so the list is
        // reached through a static pointer that is set again on each run.
        static std::vector<int64_t> *seen;
        seen = &offsets;
        static KVP_OS os;
        os = *kvp_default_os();
        os.pwrite = [](int fd, const void *b, size_t n, int64_t at) {
            seen->push_back(at);
            // The write is passed on, because the contents are checked after the close.
            return kvp_default_os()->pwrite(fd, b, n, at);
        };
        kvp_set_os(&os);
        EXPECT_EQ(0, FILEFLUSH(file, 0));
        kvp_set_os(nullptr);
    }
    // Both checks below need at least one entry: back() and end() - 1 are undefined on an empty
    // vector.
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(0, offsets.back()) << "the header block last";
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end() - 1)) << "data blocks in file order";
    EXPECT_EQ(0, FILECLOSE(file));
    disk = readBytes(path);
    EXPECT_EQ(0, std::memcmp(disk.data(), "HEAD", 4));
    // The extra byte is the x written just past the last full block.
    EXPECT_EQ(static_cast<size_t>(FILE_CACHE_SLOTS * FILE_BLOCK_SIZE + 1), disk.size());
}

// Counts the reads and writes that reach the system.
struct CountingTransfers {
    // Static for the same reason as in FailingWrites. The constructor sets both counts to zero, so
    // each scope counts only its own transfers.
    static inline int reads = 0, writes = 0;
    static inline KVP_OS os{};
    CountingTransfers() {
        reads = writes = 0;
        os = *kvp_default_os();
        os.pread = [](int fd, void *b, size_t n, int64_t at) {
            ++reads;
            return kvp_default_os()->pread(fd, b, n, at);
        };
        os.pwrite = [](int fd, const void *b, size_t n, int64_t at) {
            ++writes;
            return kvp_default_os()->pwrite(fd, b, n, at);
        };
        kvp_set_os(&os);
    }
    ~CountingTransfers() { kvp_set_os(nullptr); }
};

// A file read or written from start to end costs one system call per run
// of blocks (and appending reads nothing), and every byte is what was
// written, also around a block changed in the middle of the run.
TEST_F(FileTest, SequentialTransfersGoByRunsOfBlocks) {
    // Four times what the cache can hold, so blocks have to be replaced during the transfers.
    constexpr int kBlocks = 4 * FILE_CACHE_SLOTS;
    std::vector<uint8_t> data(kBlocks * FILE_BLOCK_SIZE);
    // i * 31 alone repeats every 256 bytes, which would hide swapped blocks. The second term
    // shifts the pattern: byte 0 is 0 and byte 1024 is 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 1024);
    writeBytes(dir.file("runs.dat"), data);
    FILEOBJ *file = FILEOPEN(dir.file("runs.dat").c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    FILESEEK(file, 5 * FILE_BLOCK_SIZE + 3, 0);
    // This leaves a dirty block inside the range read next. The run loaded from disk around it
    // holds the old bytes and must not replace the cached ones.
    ASSERT_EQ(2, FILEWRITE(file, "!!", 2));
    data[5 * FILE_BLOCK_SIZE + 3] = data[5 * FILE_BLOCK_SIZE + 4] = '!';
    {
        CountingTransfers counting;
        std::vector<uint8_t> back(data.size());
        FILESEEK(file, 0, 0);
        // The pieces are much smaller than a run, so the low read count has to come from the cache
        // and not from large requests. The last piece may be shorter than 100 bytes.
        for (size_t at = 0; at < back.size(); at += 100)
            ASSERT_EQ(std::min<size_t>(100, back.size() - at),
                      FILEREAD(file, back.data() + at, uint16_t(std::min<size_t>(100, back.size() - at))));
        EXPECT_EQ(data, back);
        // One read per run, plus 4 spare for runs that are split, as around the dirty block.
        EXPECT_LE(counting.reads, kBlocks / FILE_RUN_BLOCKS + 4);
    }
    {
        CountingTransfers counting;
        std::vector<uint8_t> more(kBlocks * FILE_BLOCK_SIZE, 'm');
        FILESEEK(file, 0, 2);
        // There is no shorter last piece here, so the size of more has to be a multiple of 960.
        for (size_t at = 0; at < more.size(); at += 960)
            ASSERT_EQ(960u, FILEWRITE(file, more.data() + at, 960));
        // Flushing inside the scope makes the count include the blocks that were still waiting in
        // the cache.
        EXPECT_EQ(0, FILEFLUSH(file, 0));
        EXPECT_LE(counting.writes, kBlocks / FILE_RUN_BLOCKS + 6);
        EXPECT_EQ(0, counting.reads) << "blocks beyond the end of the file are not read";
        data.insert(data.end(), more.begin(), more.end());
    }
    EXPECT_EQ(0, FILECLOSE(file));
    const std::vector<uint8_t> disk = readBytes(dir.file("runs.dat"));
    ASSERT_EQ(data.size(), disk.size());
    // The sizes are compared first because this form of mismatch takes no end for the second range
    // and would read past a shorter one.
    const auto differ = std::mismatch(data.begin(), data.end(), disk.begin());
    EXPECT_TRUE(differ.first == data.end()) << "first difference at byte " << (differ.first - data.begin());
}

TEST_F(FileTest, HugeTransfersRoundTrip) {
    const std::string path = make("huge.dat", 0);
    // 100000 is more than the 65535 a 16-bit count can express, so it needs the huge calls.
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // The exclusive pass goes through the cache and the shared pass straight to the file; both
    // must give the same bytes.
    for (uint16_t mode : {FILE_OPEN_EXCLUSIVE, FILE_OPEN_SHARED}) {
        SCOPED_TRACE(mode);
        FILEOBJ *file = FILEOPEN(path.c_str(), mode, nullptr);
        ASSERT_NE(nullptr, file);
        FILESEEK(file, 0, 0);
        EXPECT_EQ(100000, FILEWRITEHUGE(file, data.data(), 100000));
        std::vector<uint8_t> back(100000);
        FILESEEK(file, 0, 0);
        EXPECT_EQ(100000, FILEREADHUGE(file, back.data(), 100000));
        EXPECT_EQ(data, back);
        EXPECT_EQ(0, FILECLOSE(file));
        // Compared only after the close, when the cached pass has written its last blocks back.
        EXPECT_EQ(data, readBytes(path));
    }
}

// The cached write succeeds because no disk access is needed yet, so the error can appear only
// when the block is written back. It must not be lost after one report: the block stays dirty and
// each flush tries it again.
TEST_F(FileTest, WriteBackFailureIsReportedAtTheNextFlush) {
    const std::string path = make("fail.dat", 100, '-');
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(4, FILEWRITE(file, "LOST", 4)) << "the cache takes it";
    {
        FailingWrites failing;
        EXPECT_EQ(-1, FILEFLUSH(file, 0));
        EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
        EXPECT_EQ(-1, FILEFLUSH(file, 0)) << "every failed attempt is reported";
        EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
    }
    EXPECT_EQ(std::vector<uint8_t>(100, '-'), readBytes(path));
    // The failing calls ended with the scope above, so the same flush now succeeds without the
    // data being written again by the caller.
    EXPECT_EQ(0, FILEFLUSH(file, 0)) << "the block stayed dirty and is written now";
    EXPECT_EQ('L', readBytes(path)[0]);
    EXPECT_EQ(0, FILECLOSE(file));
}

TEST_F(FileTest, EmptyingFlushKeepsABlockWhoseWriteBackFailed) {
    const std::string path = make("keep.dat", 2000, '-');
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(4, FILEWRITE(file, "KEEP", 4));
    {
        FailingWrites failing;
        // A second argument of 1 also empties the cache. A block that could not be written has to
        // stay, as it holds the only copy of the new bytes.
        EXPECT_EQ(-1, FILEFLUSH(file, 1));
        EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
    }
    EXPECT_EQ(std::vector<uint8_t>(2000, '-'), readBytes(path)) << "the file kept its old bytes";
    // Starting from zeros means the comparison cannot pass on leftover stack bytes.
    char back[4] = {};
    FILESEEK(file, 0, 0);
    ASSERT_EQ(4, FILEREAD(file, back, 4));
    EXPECT_EQ(0, std::memcmp(back, "KEEP", 4)) << "the unwritten block is still what is read";
    EXPECT_EQ(0, FILEFLUSH(file, 1));
    EXPECT_EQ('K', readBytes(path)[0]) << "and a later flush writes it";
    // The write-back keeps the length at 2000, although only 4 bytes changed.
    EXPECT_EQ(2000u, readBytes(path).size());
    EXPECT_EQ(0, FILECLOSE(file));
}

TEST_F(FileTest, WriteBackFailureIsReportedAtClose) {
    const std::string path = make("close.dat", 10);
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(2, FILEWRITE(file, "zz", 2));
    // Installed after the write and alive to the end of the test, so the failure falls on the
    // write-back that the close performs.
    FailingWrites failing;
    EXPECT_EQ(-1, FILECLOSE(file));
    EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
}

TEST_F(FileTest, FailedEvictionShortensTheWriteInsteadOfLosingData) {
    const std::string path = make("full.dat", 0);
    FILEOBJ *file = FILEOPEN(path.c_str(), FILE_OPEN_EXCLUSIVE, nullptr);
    ASSERT_NE(nullptr, file);
    std::vector<uint8_t> block(FILE_BLOCK_SIZE, 'q');
    // Every slot now holds a dirty block, so no slot can be reused without a successful write.
    for (int i = 0; i < FILE_CACHE_SLOTS; ++i) ASSERT_EQ(FILE_BLOCK_SIZE, FILEWRITE(file, block.data(), FILE_BLOCK_SIZE));
    {
        FailingWrites failing;
        // The result 0 tells the caller that nothing was taken. Dropping a dirty block to make
        // room would have lost data already accepted.
        EXPECT_EQ(0, FILEWRITE(file, block.data(), FILE_BLOCK_SIZE)) << "no slot could be freed";
        EXPECT_EQ(-1, FILEFLUSH(file, 0));
        EXPECT_EQ(KVE_WRITE, KV_ERRORTEST());
    }
    EXPECT_EQ(0, FILECLOSE(file));
    // The refused block is not counted: the length is exactly the FILE_CACHE_SLOTS blocks that
    // were accepted.
    EXPECT_EQ(static_cast<int64_t>(FILE_BLOCK_SIZE) * FILE_CACHE_SLOTS, diskSize(path))
        << "every cached block reached the file once the disk worked again";
}

TEST_F(FileTest, NameDefaultExtension) {
    struct Case { const char *in; const char *out; };
    // Results are in upper case and trailing blanks are dropped. A dot with nothing after it
    // counts as no extension, and a dot in a directory name, as in dir.d/cust, does not count as
    // one either.
    const Case cases[] = {
        {"C:\\DATA\\CUST", "C:\\DATA\\CUST.DBF"}, {"cust.txt", "CUST.TXT"}, {"CUST.", "CUST.DBF"},
        {"dir.d/cust", "DIR.D/CUST.DBF"},         {"cust  ", "CUST.DBF"},
    };
    for (const Case &c : cases) {
        char out[KV_PATH_SIZE];
        EXPECT_EQ(0, NAMEDEFAULTEXT(out, c.in, ".DBF"));
        EXPECT_STREQ(c.out, out) << c.in;
    }
    char out[KV_PATH_SIZE];
    // An extension given without its dot gets one.
    EXPECT_EQ(0, NAMEDEFAULTEXT(out, "cust", "QMO"));
    EXPECT_STREQ("CUST.QMO", out);
    // 252 letters and 4 for the extension make 256 characters, even before the terminating zero.
    EXPECT_EQ(-1, NAMEDEFAULTEXT(out, std::string(252, 'n').c_str(), ".DBF")) << "refused, not cut";
}

TEST_F(FileTest, NameBase) {
    struct Case { const char *in; int16_t keepDirectory, keepExtension; const char *out; };
    // The name is cut to eight characters only when neither directory nor extension is kept:
    // CUSTOMERS becomes CUSTOMER in the first case and stays whole in the next two. Only the last
    // extension is removed, so cust.a.b gives CUST.A, and a colon ends the directory part just as
    // a slash does.
    const Case cases[] = {
        {"C:\\DATA\\CUSTOMERS.DBF", 0, 0, "CUSTOMER"},
        {"C:\\DATA\\CUSTOMERS.DBF", 1, 0, "C:\\DATA\\CUSTOMERS"},
        {"C:\\DATA\\CUSTOMERS.DBF", 0, 1, "CUSTOMERS.DBF"},
        {"/tmp/x.y/cust", 1, 0, "/TMP/X.Y/CUST"},
        {"/tmp/cust.a.b", 1, 0, "/TMP/CUST.A"},
        {"a:b.c", 0, 0, "B"},
    };
    for (const Case &c : cases) {
        char out[KV_PATH_SIZE];
        NAMEBASE(out, c.in, c.keepDirectory, c.keepExtension);
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

}  // namespace
