// A full disk while a memo grows: the write fails with 3900 and the old
// text, its reference and the memo header stay as they were.
#include <string>

#include "memo/memotest.h"

using namespace memotest;

namespace {

// Writes that would grow a file past `limit` bytes fail as a full disk.
int64_t diskLimit = 0;
ssize_t fullDiskWrite(int fd, const void *buffer, size_t count, int64_t offset) {
    int64_t end = offset + static_cast<int64_t>(count);
    if (end > diskLimit && end > kvp_default_os()->file_size(fd)) return -28;  // ENOSPC
    return kvp_default_os()->pwrite(fd, buffer, count, offset);
}

class Faults : public MemoTest {
protected:
    void TearDown() override {
        kvp_set_os(nullptr);
        MemoTest::TearDown();
    }
    void failGrowthBeyond(int64_t limit) {
        diskLimit = limit;
        os = *kvp_default_os();
        os.pwrite = fullDiskWrite;
        kvp_set_os(&os);
    }
    KVP_OS os = {};
};

TEST_F(Faults, FullDiskKeepsTheOldMemo) {
    create(64);
    appendBlank();
    putMemo(std::string(100, 'a'));  // blocks 8..9
    appendBlank();
    putMemo("second");               // block 10
    flush();
    close();
    open(OPEN_SHARED);               // direct writes: the failure is seen at once
    go(1);
    std::vector<uint8_t> before = readFile(memo);
    KV_SETERRORHOOK(1);
    failGrowthBeyond(static_cast<int64_t>(before.size()));
    // Moves to the end of the file, which cannot grow.
    EXPECT_EQ(putMemo(std::string(5000, 'b')), 0);
    EXPECT_EQ(trappedError(), 3900);
    kvp_set_os(nullptr);
    EXPECT_EQ(memoBlock(), 8u);
    EXPECT_EQ(getMemo(), std::string(100, 'a'));
    EXPECT_EQ(readFile(memo), before);
    // Once there is room again the same write works and reuses nothing
    // that another memo holds.
    ASSERT_EQ(putMemo(std::string(5000, 'b')), 1);
    EXPECT_EQ(getMemo(), std::string(5000, 'b'));
    go(2);
    EXPECT_EQ(getMemo(), "second");
}

TEST_F(Faults, FullDiskWhileGrowingAtTheEnd) {
    create(64);
    appendBlank();
    putMemo("first");                // block 8
    appendBlank();
    putMemo(std::string(70, 'c'));   // blocks 9..10, at the end
    flush();
    close();
    open(OPEN_SHARED);
    go(2);
    std::vector<uint8_t> before = readFile(memo);
    KV_SETERRORHOOK(1);
    failGrowthBeyond(static_cast<int64_t>(before.size()));
    EXPECT_EQ(putMemo(std::string(3000, 'd')), 0);
    EXPECT_EQ(trappedError(), 3900);
    kvp_set_os(nullptr);
    EXPECT_EQ(getMemo(), std::string(70, 'c'));
    EXPECT_EQ(readFile(memo), before);
    go(1);
    EXPECT_EQ(getMemo(), "first");
}

}  // namespace
