// Byte-range locks: open-file-description semantics between processes and
// between descriptors of one process, read-only descriptors, and tests that
// place nothing.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "tests/platform/fixture.h"

namespace {

using platformtest::Holder;
using platformtest::TempDir;

// The tests open one small file several times, in this process or in a forked Holder, and let the
// descriptors compete for byte ranges. The offsets lie far beyond the four bytes of T.DBF, which
// works because a lock need not cover existing data. Locking answers 0 when granted, -1 on a
// conflict and -2 on a failure; testing answers 1 when someone else holds the range.
constexpr int64_t kRecord7 = 1000000007LL;
// A lock of 1000000000 bytes from here covers 1000000000 to 1999999999, and so includes kRecord7
// at 1000000007.
constexpr int64_t kFileLock = 1000000000LL;

class Locks : public ::testing::Test {
protected:
    void SetUp() override { dir.write("T.DBF", "data"); }
    // Each call creates a separate open file description, which is what owns a lock, so two
    // results of open() can conflict. Sharing is left open to let the later opens succeed.
    int open(uint16_t access = KVP_OF_READWRITE) {
        KVP_OFSTRUCT of;
        return kvp_open_file(dir.file("T.DBF").c_str(), &of, access | KVP_OF_SHARE_DENY_NONE);
    }
    TempDir dir;
};

TEST_F(Locks, ARegionHeldByAnotherProcessConflictsUntilReleased) {
    std::string path = dir.file("T.DBF");
    int fd = open();
    ASSERT_GE(fd, 0);
    {
        Holder holder([&] {
            KVP_OFSTRUCT of;
            // The child opens the file itself. The descriptor inherited through fork shares the
            // parent's open file description, and a lock taken on it would not conflict with the
            // parent.
            int child = kvp_open_file(path.c_str(), &of, KVP_OF_READWRITE | KVP_OF_SHARE_DENY_NONE);
            return child >= 0 && kvp_lock_region(child, kRecord7, 1) == 0 ? 0 : 1;
        });
        // The Holder constructor returns only after reading the child's status byte, so a status
        // of 0 means the lock is already in place.
        ASSERT_EQ(0, holder.status());
        EXPECT_EQ(1, kvp_test_region(fd, kRecord7, 1));
        EXPECT_EQ(-1, kvp_lock_region(fd, kRecord7, 1));
        EXPECT_EQ(-1, kvp_lock_region(fd, kFileLock, 1000000000LL));  // the file lock covers it
        EXPECT_EQ(0, kvp_lock_region(fd, kRecord7 + 1, 1));           // the neighbour is free
    }
    // Leaving the block ran the Holder destructor, which lets the child exit and waits for it; the
    // child's lock went with its descriptor.
    EXPECT_EQ(0, kvp_test_region(fd, kRecord7, 1));
    EXPECT_EQ(0, kvp_lock_region(fd, kRecord7, 1));
    ::close(fd);
}

TEST_F(Locks, TwoDescriptorsOfOneProcessExcludeEachOther) {
    int a = open(), b = open();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(0, kvp_lock_region(a, kRecord7, 1));
    EXPECT_EQ(0, kvp_lock_region(a, kRecord7, 1));  // the holder may take it again
    EXPECT_EQ(0, kvp_test_region(a, kRecord7, 1));  // own locks are not "another's"
    EXPECT_EQ(1, kvp_test_region(b, kRecord7, 1));
    EXPECT_EQ(-1, kvp_lock_region(b, kRecord7, 1));
    // Locks are not counted: a took the region twice, and this single unlock frees it for b.
    ASSERT_EQ(0, kvp_unlock_region(a, kRecord7, 1));
    EXPECT_EQ(0, kvp_lock_region(b, kRecord7, 1));
    ::close(a);
    ::close(b);
}

TEST_F(Locks, ClosingOneDescriptorKeepsTheOthersLocks) {
    int a = open(), b = open();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Classic per-process POSIX locks would vanish as soon as any descriptor of the file is
    // closed. Closing b next must leave this one in place.
    ASSERT_EQ(0, kvp_lock_region(a, kRecord7, 1));
    ::close(b);
    int c = open();
    ASSERT_GE(c, 0);
    // The refusal proves that a's lock outlived b; once a is closed as well, the same request
    // succeeds.
    EXPECT_EQ(-1, kvp_lock_region(c, kRecord7, 1));
    ::close(a);
    EXPECT_EQ(0, kvp_lock_region(c, kRecord7, 1));
    ::close(c);
}

TEST_F(Locks, ReadOnlyDescriptorsTakeReadLocksThatStillExcludeWriters) {
    int reader = open(KVP_OF_READ), otherReader = open(KVP_OF_READ), writer = open();
    ASSERT_GE(reader, 0);
    ASSERT_GE(otherReader, 0);
    ASSERT_GE(writer, 0);
    // A descriptor without write access cannot carry an exclusive lock, so this one is shared: it
    // keeps the writer out but admits otherReader below.
    ASSERT_EQ(0, kvp_lock_region(reader, kRecord7, 1));
    EXPECT_EQ(-1, kvp_lock_region(writer, kRecord7, 1));
    EXPECT_EQ(1, kvp_test_region(writer, kRecord7, 1));
    EXPECT_EQ(0, kvp_lock_region(otherReader, kRecord7, 1));
    // The neighbouring byte is used because the readers still hold kRecord7. The writer's lock is
    // exclusive, so the reader is refused there.
    ASSERT_EQ(0, kvp_lock_region(writer, kRecord7 + 1, 1));
    EXPECT_EQ(-1, kvp_lock_region(reader, kRecord7 + 1, 1));
    EXPECT_EQ(1, kvp_test_region(reader, kRecord7 + 1, 1));
    ::close(reader);
    ::close(otherReader);
    ::close(writer);
}

TEST_F(Locks, TestingPlacesNothing) {
    int a = open(), b = open();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Had this test left a lock behind for a, the request through b would fail with -1.
    EXPECT_EQ(0, kvp_test_region(a, kRecord7, 1));
    EXPECT_EQ(0, kvp_lock_region(b, kRecord7, 1));
    ::close(a);
    ::close(b);
}

TEST_F(Locks, BadArgumentsAreFailuresNotConflicts) {
    EXPECT_EQ(-2, kvp_lock_region(-1, kRecord7, 1));
    EXPECT_EQ(-2, kvp_lock_region(999999, kRecord7, 1));
    EXPECT_EQ(-2, kvp_test_region(999999, kRecord7, 1));
    int fd = open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-2, kvp_lock_region(fd, -5, 1));
    // To fcntl a length of 0 means "to the end of the file, however far it grows", so it has to be
    // refused and not passed on.
    EXPECT_EQ(-2, kvp_lock_region(fd, kRecord7, 0));
    // The end of this range, INT64_MAX + 2, does not fit in 64 bits.
    EXPECT_EQ(-2, kvp_lock_region(fd, INT64_MAX, 2));
    ::close(fd);
}

// Table entries report errors as negative errno values. One function can serve both lock and
// test_lock because their signatures agree.
int noLockSupport(int, int64_t, int64_t, int) { return -EINVAL; }
int brokenLocks(int, int64_t, int64_t, int) { return -EIO; }

TEST_F(Locks, AFileSystemWithoutLocksCountsAsLockedAndFree) {
    // The file is opened before the table is swapped, so the open itself runs with the default
    // entries.
    int fd = open();
    ASSERT_GE(fd, 0);
    KVP_OS os = *kvp_default_os();
    os.lock = noLockSupport;
    os.test_lock = noLockSupport;
    kvp_set_os(&os);
    EXPECT_EQ(0, kvp_lock_region(fd, kRecord7, 1));
    EXPECT_EQ(0, kvp_test_region(fd, kRecord7, 1));
    EXPECT_EQ(0, kvp_unlock_region(fd, kRecord7, 1));
    os.lock = brokenLocks;
    os.test_lock = brokenLocks;
    // Installing copies the table, so the changed entries take effect only through a second call.
    kvp_set_os(&os);
    // EIO is a real error: it must be reported neither as a conflict (-1) nor as a granted lock
    // (0).
    EXPECT_EQ(-2, kvp_lock_region(fd, kRecord7, 1));
    EXPECT_EQ(-2, kvp_test_region(fd, kRecord7, 1));
    kvp_set_os(nullptr);
    ::close(fd);
}

}  // namespace
