// Two processes writing memos of one shared table at the same time: the
// memo lock and the fresh header keep them from handing out the same
// blocks, so every memo reads back intact afterwards.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "memo/memotest.h"

using namespace memotest;

namespace {

// A writer's number must stay a single digit, because the check reads it back from one character
// of the name.
constexpr int WRITERS = 2;
constexpr int MEMOS = 120;

// The name is the key that ties a record to its writer and memo, and it must fit the 10 characters
// of NAME; the longest, "p1-119", has 6.
std::string nameOf(int writer, int i) { return "p" + std::to_string(writer) + "-" + std::to_string(i); }

// Depends on its arguments alone, so the parent can work out what a child wrote. Lengths run from
// 20 to 419 and differ between the rounds: for writer 0, memo 0 grows from 20 to 170 characters (1
// block to 3), while memo 10 shrinks from 390 to 140 (7 blocks to 3).
std::string contentOf(int writer, int i, int round) {
    std::string text = nameOf(writer, i) + ":" + std::to_string(round) + "|";
    size_t length = 20 + static_cast<size_t>(i * 37 + round * 150 + writer * 11) % 400;
    while (text.size() < length) text += static_cast<char>('a' + (text.size() + i) % 26);
    return text;
}

class Shared : public MemoTest {
protected:
    int32_t count() {
        int32_t n = 0;
        driver()->DBFRECCOUNT(area(), &n);
        return n;
    }

    // One writer: appends its memos, then rewrites each with another length.
    int writer(int id) {
        // Runs in the child; the result becomes its exit status, so 10, 11 and 12 tell which step
        // failed.
        KV_SETSTRINGTYPE(1);
        KV_SETLOCKTIMEOUT(20);
        if (!KV_USE(table.c_str(), "NOTES", OPEN_SHARED, 3)) return 10;
        for (int i = 0; i < MEMOS; ++i) {
            appendBlank();
            setName(nameOf(id, i));
            if (putMemo(contentOf(id, i, 0)) != 1) return 11;
            flush();
        }
        // The count is asked for again on each pass, since the other writer may still be
        // appending. Its records are passed over because their names match none of this writer's.
        for (int32_t r = 1; r <= count(); ++r) {
            go(static_cast<uint32_t>(r));
            std::string n = name();
            for (int i = 0; i < MEMOS; ++i) {
                if (n != nameOf(id, i)) continue;
                if (putMemo(contentOf(id, i, 1)) != 1) return 12;
                flush();
            }
        }
        KV_CLOSE();
        return 0;
    }
};

TEST_F(Shared, TwoProcessesNeverShareBlocks) {
    create(64);
    close();
    // Output still buffered at the fork would otherwise be written by each process.
    std::fflush(nullptr);
    pid_t children[WRITERS];
    for (int id = 0; id < WRITERS; ++id) {
        children[id] = fork();
        ASSERT_GE(children[id], 0);
        // _exit keeps the child from running the rest of the test and the parent's exit handlers.
        if (children[id] == 0) _exit(writer(id));
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    open(OPEN_EXCLUSIVE);
    ASSERT_EQ(count(), WRITERS * MEMOS);
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // (first block, blocks)
    for (int32_t r = 1; r <= count(); ++r) {
        go(static_cast<uint32_t>(r));
        std::string n = name();
        int id = n[1] - '0';
        int i = std::stoi(n.substr(3));
        ASSERT_EQ(getMemo(), contentOf(id, i, 1)) << n;
        // Rounds up to whole blocks: 140 bytes give (140 + 63) / 64 = 3.
        runs.emplace_back(memoBlock(), (memoLength() + 63) / 64);
    }
    DiskHeader h = header();
    // Free runs join the memos, so a block both in use and listed as free also counts as an
    // overlap. Once sorted, comparing neighbours is enough.
    for (const auto &run : h.freeList) runs.push_back(run);
    std::sort(runs.begin(), runs.end());
    for (size_t k = 1; k < runs.size(); ++k)
        EXPECT_LE(runs[k - 1].first + runs[k - 1].second, runs[k].first) << "runs overlap at " << runs[k].first;
    EXPECT_LE(runs.back().first + runs.back().second, h.nextFree);
}

}  // namespace

namespace {

TEST_F(Shared, HeldMemoLockMakesTheWriteFailUntouched) {
    create(64);
    appendBlank();
    putMemo("before");
    flush();
    close();
    open(OPEN_SHARED);
    go(1);
    KV_SETLOCKTIMEOUT(1);
    KV_SETERRORHOOK(1);
    // Another open of the memo file holds the memo lock byte.
    KVP_OFSTRUCT of = {};
    int other = kvp_open_file(memo.c_str(), &of, KVP_OF_READWRITE | KVP_OF_SHARE_DENY_NONE);
    ASSERT_GE(other, 0);
    // One byte at 1 GiB, far behind the data, stands for the lock.
    ASSERT_EQ(kvp_lock_region(other, 0x40000000, 1), 0);
    std::vector<uint8_t> before = readFile(memo);
    EXPECT_EQ(putMemo("after, and longer than before"), 0);
    EXPECT_EQ(trappedError(), 3900);
    EXPECT_EQ(readFile(memo), before);
    // Reading goes on working while another holds the memo lock.
    EXPECT_EQ(getMemo(), "before");
    // The byte next to it is no memo lock.
    kvp_unlock_region(other, 0x40000000, 1);
    ASSERT_EQ(kvp_lock_region(other, 0x40000001, 1), 0);
    EXPECT_EQ(putMemo("after, and longer than before"), 1);
    EXPECT_EQ(getMemo(), "after, and longer than before");
    kvp_os()->close(other);
}

}  // namespace
