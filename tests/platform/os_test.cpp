// The replaceable OS table: defaults, wrapping one entry, restoring, and
// the clock and disk services built on it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "tests/platform/fixture.h"

namespace {

using platformtest::TempDir;

// The functions below replace single entries of the OS table: they count calls, return a fixed
// value, shorten a transfer or fail with a negative errno. A test puts them into a KVP_OS,
// installs it with kvp_set_os and watches the effect through the public calls. The table is shared
// by the whole process, so OsTable resets it after each of its tests, even when an ASSERT ends one
// early.
std::atomic<int> gSleeps{0};
std::atomic<uint32_t> gSleptMs{0};
void countingSleep(uint32_t ms) {
    ++gSleeps;
    gSleptMs += ms;
}
// The value needs 33 bits; its low 32 bits are 0x123, which is what the tick count must show.
uint64_t fixedClock() { return 0x100000123ULL; }
ssize_t shortWrite(int fd, const void *buffer, size_t count, int64_t offset) {
    // Calls the default table directly. Going through kvp_os() would find this function again and
    // recurse without end.
    return kvp_default_os()->pwrite(fd, buffer, count > 2 ? 2 : count, offset);
}
int failingOpen(const char *, int, int) { return -EMFILE; }
int busyLock(int, int64_t, int64_t, int) { return -EAGAIN; }

class OsTable : public ::testing::Test {
protected:
    void TearDown() override { kvp_set_os(nullptr); }
};

TEST_F(OsTable, WrappedEntriesReplaceOnlyThemselves) {
    // With nothing installed, kvp_os() returns the default table itself, so the pointers can be
    // compared.
    EXPECT_EQ(kvp_default_os(), kvp_os());
    gSleeps = 0;
    gSleptMs = 0;
    KVP_OS os = {};  // null entries fall back to the Linux ones
    os.sleep_ms = countingSleep;
    os.monotonic_ms = fixedClock;
    kvp_set_os(&os);
    os.sleep_ms = nullptr;  // the installed table is a copy
    kvp_sleep_ms(25);
    EXPECT_EQ(1, gSleeps);
    EXPECT_EQ(25u, gSleptMs);
    EXPECT_EQ(0x123u, kvp_tick_count());  // cut to 32 bits
    // This entry was left null on installing, yet readers of the active table see the default
    // function and need no null check.
    EXPECT_EQ(kvp_default_os()->pread, kvp_os()->pread);
    kvp_set_os(nullptr);
    EXPECT_EQ(kvp_default_os(), kvp_os());
}

TEST_F(OsTable, DefaultFileEntriesReportErrnoAndTransferWholeBuffers) {
    TempDir dir;
    const KVP_OS *os = kvp_os();
    EXPECT_EQ(-ENOENT, os->open(dir.file("none").c_str(), O_RDONLY, 0));
    int fd = os->open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Writing 5 bytes at offset 10 of an empty file leaves a gap of zero bytes before them, so the
    // size becomes 15.
    EXPECT_EQ(5, os->pwrite(fd, "hello", 5, 10));
    EXPECT_EQ(15, os->file_size(fd));
    char buffer[32] = {};
    EXPECT_EQ(5, os->pread(fd, buffer, sizeof buffer, 10));  // short only at end of file
    EXPECT_STREQ("hello", buffer);
    EXPECT_EQ(0, os->ftruncate(fd, 3));
    EXPECT_EQ(3, os->file_size(fd));
    EXPECT_EQ(0, os->fdatasync(fd));
    EXPECT_EQ(0, os->close(fd));
    // The second close shows that errors come back as negative errno values and not as -1.
    EXPECT_EQ(-EBADF, os->close(fd));
    EXPECT_EQ(0, os->rename(dir.file("f").c_str(), dir.file("g").c_str()));
    EXPECT_EQ(0, os->unlink(dir.file("g").c_str()));
    EXPECT_EQ(-ENOENT, os->unlink(dir.file("g").c_str()));
    EXPECT_GT(kvp_free_space(dir.path().c_str()), 0);
}

TEST_F(OsTable, InjectedFailuresReachTheCallers) {
    TempDir dir;
    dir.write("T.DBF", "x");
    KVP_OS os = *kvp_default_os();
    os.open = failingOpen;
    kvp_set_os(&os);
    KVP_OFSTRUCT of;
    EXPECT_EQ(-1, kvp_open_file(dir.file("T.DBF").c_str(), &of, KVP_OF_READWRITE | KVP_OF_SHARE_DENY_NONE));
    // The return value is -1 for each kind of failure; the cause, here EMFILE, is passed on in
    // of.error.
    EXPECT_EQ(KVP_ERR_TOO_MANY_OPEN, of.error);

    os = *kvp_default_os();
    os.lock = busyLock;
    kvp_set_os(&os);
    // An exclusive open takes a lock through the table, so a busy lock entry surfaces as a sharing
    // error.
    EXPECT_EQ(-1, kvp_open_file(dir.file("T.DBF").c_str(), &of, KVP_OF_READWRITE | KVP_OF_SHARE_EXCLUSIVE));
    EXPECT_EQ(KVP_ERR_SHARING, of.error);
    // The defaults return briefly to obtain a real descriptor. The local os still holds busyLock
    // and is installed again for the region lock.
    kvp_set_os(nullptr);
    int fd = kvp_open_file(dir.file("T.DBF").c_str(), &of, KVP_OF_READWRITE | KVP_OF_SHARE_DENY_NONE);
    ASSERT_GE(fd, 0);
    kvp_set_os(&os);
    EXPECT_EQ(-1, kvp_lock_region(fd, 1000000001LL, 1));

    // Starting again from the defaults drops busyLock, so only pwrite differs.
    os = *kvp_default_os();
    os.pwrite = shortWrite;
    kvp_set_os(&os);
    // The table hands the short count through unchanged: 2 of 6 bytes.
    EXPECT_EQ(2, kvp_os()->pwrite(fd, "abcdef", 6, 0));
    ::close(fd);
}

TEST(Clock, LocalTimeIsPlausible) {
    KVP_TIME now;
    kvp_local_time(&now);
    EXPECT_GE(now.year, 2020);
    // Months count from 1, unlike tm_mon in the C library, while weekdays run from 0 to 6.
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.hundredths >= 0 && now.hundredths <= 99);
    EXPECT_TRUE(now.weekday >= 0 && now.weekday <= 6);
    uint32_t first = kvp_tick_count();
    EXPECT_LE(first, kvp_tick_count());
}

}  // namespace
