// Block arithmetic of the memo file, seen on disk: where texts go, how runs
// are reused, extended, moved and given back.
#include <algorithm>
#include <string>

#include "memo/memotest.h"

using namespace memotest;
using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

class Blocks : public MemoTest {};

TEST_F(Blocks, NewFileHeaderByBlockSize) {
    struct Case {
        uint16_t blockSize;
        uint32_t nextFree;
    } cases[] = {{64, 8}, {16, 32}, {512, 1}, {1024, 1}, {1, 512}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blockSize);
        create(c.blockSize);
        close();
        std::vector<uint8_t> file = readFile(memo);
        ASSERT_EQ(file.size(), 512u);
        EXPECT_EQ(le32(file, 0), c.nextFree);
        EXPECT_EQ(le16(file, 4), c.blockSize);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&file[8])), "KvoMemo");
        for (size_t i = 16; i < 512; ++i) ASSERT_EQ(file[i], 0) << i;
    }
}

TEST_F(Blocks, FirstTextTakesBlocksEightAndNine) {
    create(64);
    appendBlank();
    ASSERT_EQ(putMemo(std::string(100, 'a')), 1);
    EXPECT_EQ(memoKind(), 1);
    EXPECT_EQ(memoBlock(), 8u);
    EXPECT_EQ(memoLength(), 100u);
    EXPECT_EQ(header().nextFree, 10u);
    EXPECT_EQ(getMemo(), std::string(100, 'a'));
    close();
    open(OPEN_EXCLUSIVE);
    go(1);
    EXPECT_EQ(getMemo(), std::string(100, 'a'));
    EXPECT_EQ(header().nextFree, 10u);
}

// Within one change of a record, a memo rewritten again reuses the run the
// change wrote, as the format's allocation has it: record 1's NOTES at
// 8..11 and its VAL overflow at 12..16, not yet written to the table.
TEST_F(Blocks, ShrinkKeepsFirstBlockAndFreesTail) {
    create(64);
    appendBlank();
    putMemo(std::string(200, 'a'));  // blocks 8..11
    putVal(std::string(300, 'v'));   // blocks 12..16
    ASSERT_EQ(putMemo(std::string(50, 'b')), 1);
    EXPECT_EQ(memoBlock(), 8u);
    DiskHeader h = header();
    EXPECT_EQ(h.nextFree, 17u);
    EXPECT_EQ(h.freeList, (Runs{{9, 3}}));
    EXPECT_EQ(getMemo(), std::string(50, 'b'));
}

TEST_F(Blocks, GrowExtendsInPlaceWhenRunBehindIsFree) {
    create(64);
    appendBlank();
    putMemo(std::string(200, 'a'));  // 8..11
    putVal(std::string(300, 'v'));   // 12..16
    putMemo(std::string(50, 'b'));   // 8, free 9..11
    ASSERT_EQ(putMemo(std::string(150, 'c')), 1);
    EXPECT_EQ(memoBlock(), 8u);
    EXPECT_EQ(header().freeList, (Runs{{11, 1}}));
    EXPECT_EQ(getMemo(), std::string(150, 'c'));
    EXPECT_EQ(getVal(), std::string(300, 'v'));
}

// The memo of a written record is never written over, shorter or longer:
// the new text goes to the first free run that fits (else the end of the
// file), so a crash in the middle leaves the written memo whole; its run is
// given back once the record naming the new one is written.
TEST_F(Blocks, RewriteOfAWrittenMemoNeverOverwritesIt) {
    create(64);
    appendBlank();
    putMemo(std::string(200, 'a'));  // 8..11
    appendBlank();
    putMemo("second");               // 12
    go(1);
    ASSERT_EQ(putMemo(std::string(50, 'b')), 1);
    EXPECT_EQ(memoBlock(), 13u);
    DiskHeader h = header();
    EXPECT_EQ(h.freeList, (Runs{{8, 4}}));
    EXPECT_EQ(h.nextFree, 14u);
    go(2);
    go(1);
    ASSERT_EQ(putMemo(std::string(150, 'c')), 1);
    EXPECT_EQ(memoBlock(), 8u);
    h = header();
    EXPECT_EQ(h.freeList, (Runs{{11, 1}}));
    EXPECT_EQ(h.nextFree, 13u);  // block 13 ended the file: cut there
    EXPECT_EQ(h.fileSize, 13u * 64);
    EXPECT_EQ(getMemo(), std::string(150, 'c'));
    go(2);
    EXPECT_EQ(getMemo(), "second");
}

TEST_F(Blocks, GrowMovesWhenRunBehindIsTaken) {
    create(64);
    appendBlank();
    putMemo("first");                // 8
    appendBlank();
    putMemo("second");               // 9
    go(1);
    ASSERT_EQ(putMemo(std::string(200, 'x')), 1);
    EXPECT_EQ(memoBlock(), 10u);
    DiskHeader h = header();
    EXPECT_EQ(h.nextFree, 14u);
    EXPECT_EQ(h.freeList, (Runs{{8, 1}}));
    // The freed block is reused by the next text that fits.
    appendBlank();
    putMemo("third");
    EXPECT_EQ(memoBlock(), 8u);
    EXPECT_TRUE(header().freeList.empty());
}

TEST_F(Blocks, RewriteMovesIntoFreeRunBeforeIt) {
    create(64);
    appendBlank();
    putMemo(std::string(100, 'a'));  // 8..9
    appendBlank();
    putMemo("second");               // 10
    go(1);
    putMemo("");                     // delete: free 8..9
    EXPECT_EQ(header().freeList, (Runs{{8, 2}}));
    go(2);
    ASSERT_EQ(putMemo("again"), 1);
    EXPECT_EQ(memoBlock(), 8u);
    // Its old block 10 merges with the rest of the run at 9 and ends at the
    // next free block: the file is cut at 9.
    DiskHeader h = header();
    EXPECT_EQ(h.nextFree, 9u);
    EXPECT_TRUE(h.freeList.empty());
    EXPECT_EQ(h.fileSize, 9u * 64);
    EXPECT_EQ(getMemo(), "again");
}

TEST_F(Blocks, DeleteAtEndTruncatesAndMergesBackwards) {
    create(64);
    appendBlank();
    putMemo("first");                // 8
    appendBlank();
    putMemo(std::string(100, 'b'));  // 9..10
    appendBlank();
    putMemo("third");                // 11
    go(2);
    putMemo("");
    EXPECT_EQ(header().freeList, (Runs{{9, 2}}));
    go(3);
    putMemo("");                     // 11 ends at next free 12, merges with 9..10
    DiskHeader h = header();
    EXPECT_EQ(h.nextFree, 9u);
    EXPECT_TRUE(h.freeList.empty());
    EXPECT_EQ(h.fileSize, 9u * 64);
    EXPECT_EQ(memoKind(), 0);        // the field is blank again
    EXPECT_TRUE(getMemoIsNull());
    go(1);
    EXPECT_EQ(getMemo(), "first");
}

TEST_F(Blocks, FreeListHoldsAtMostEightyTwoRuns) {
    create(16);
    // 180 one-block memos, every other one deleted: 90 separate runs, of
    // which the list keeps 82; the rest are no longer reused.
    for (int i = 0; i < 180; ++i) {
        appendBlank();
        putMemo("m" + std::to_string(i));
    }
    for (int i = 1; i <= 180; i += 2) {
        go(static_cast<uint32_t>(i));
        putMemo("");
    }
    DiskHeader h = header();
    EXPECT_EQ(h.freeList.size(), 82u);
    for (size_t i = 1; i < h.freeList.size(); ++i) EXPECT_LT(h.freeList[i - 1].first, h.freeList[i].first);
    // Every memo left still reads back.
    for (int i = 2; i <= 180; i += 2) {
        go(static_cast<uint32_t>(i));
        ASSERT_EQ(getMemo(), "m" + std::to_string(i - 1));
    }
}

// A run that a memo moves away from, or a deleted memo's run, stays taken
// while the record naming it is not written: first "first" at 8 and
// "second" at 9, then record 1's memo moves to 10..13 or is deleted.
class GivenUpRuns : public Blocks {
protected:
    void twoMemos() {
        create(64);
        appendBlank();
        putMemo("first");
        appendBlank();
        putMemo("second");
        go(1);
    }
};

TEST_F(GivenUpRuns, SharedTableFreesTheOldRunOnlyOnceTheRecordIsWritten) {
    for (const std::string &text : {std::string(200, 'x'), std::string()}) {
        SCOPED_TRACE(text.empty() ? "deleted" : "moved");
        twoMemos();
        close();
        open(OPEN_SHARED);
        go(1);
        ASSERT_EQ(putMemo(text), 1);
        EXPECT_TRUE(diskHeader(memo).freeList.empty());
        flush();
        DiskHeader h = diskHeader(memo);
        EXPECT_EQ(h.freeList, (Runs{{8, 1}}));
        EXPECT_EQ(h.nextFree, text.empty() ? 10u : 14u);
        close();
    }
}

TEST_F(GivenUpRuns, AbandonedChangeLeavesTheOldRunTaken) {
    for (const std::string &text : {std::string(200, 'x'), std::string()}) {
        SCOPED_TRACE(text.empty() ? "deleted" : "moved");
        twoMemos();
        ASSERT_EQ(putMemo(text), 1);
        driver()->DBFGOCOLD(area());
        DiskHeader h = header();
        EXPECT_TRUE(h.freeList.empty());
        EXPECT_EQ(h.nextFree, text.empty() ? 10u : 14u);
        go(2);
        go(1);
        EXPECT_EQ(memoBlock(), 8u);
        EXPECT_EQ(getMemo(), "first");
        close();
    }
}

// In a cached table a written record may still be only in the cache: its old
// run is freed once the table's blocks reached the file (DBFINFO 99, close).
TEST_F(GivenUpRuns, CachedTableFreesTheOldRunAfterTheTableFlush) {
    twoMemos();
    close();
    open(OPEN_EXCLUSIVE);
    go(1);
    ASSERT_EQ(putMemo(std::string(200, 'x')), 1);
    flush();
    appendBlank();
    putMemo("third");
    EXPECT_EQ(memoBlock(), 14u);
    DiskHeader h = header();
    EXPECT_EQ(h.freeList, (Runs{{8, 1}}));
    EXPECT_EQ(h.nextFree, 15u);
    close();
    open(OPEN_EXCLUSIVE);
    go(1);
    EXPECT_EQ(getMemo(), std::string(200, 'x'));
    go(3);
    EXPECT_EQ(getMemo(), "third");
}

}  // namespace

namespace {

// Runs of every reference and of the free list never overlap and lie below
// the next free block.
void expectDisjoint(std::vector<std::pair<uint32_t, uint32_t>> runs, uint32_t nextFree) {
    std::sort(runs.begin(), runs.end());
    for (size_t k = 1; k < runs.size(); ++k) {
        ASSERT_LE(runs[k - 1].first + runs[k - 1].second, runs[k].first) << "overlap at " << runs[k].first;
    }
    if (!runs.empty()) {
        ASSERT_LE(runs.back().first + runs.back().second, nextFree);
    }
}

TEST_F(Blocks, RandomRewritesMatchAModel) {
    constexpr uint32_t RECORDS = 20;
    create(16);
    for (uint32_t r = 0; r < RECORDS; ++r) appendBlank();
    std::vector<std::string> model(RECORDS);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int op = 1; op <= 600; ++op) {
        uint32_t r = next(RECORDS);
        uint32_t length = next(4) == 0 ? 0 : next(700) + 1;
        std::string text(length, static_cast<char>('A' + op % 26));
        if (length) text[0] = static_cast<char>('a' + r);
        go(r + 1);
        ASSERT_EQ(putMemo(text), 1);
        model[r] = text;
        if (op % 150 == 0) {
            flush();
            close();
            open(OPEN_EXCLUSIVE);
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t r = 0; r < RECORDS; ++r) {
        go(r + 1);
        if (model[r].empty()) {
            EXPECT_TRUE(getMemoIsNull()) << r;
            continue;
        }
        ASSERT_EQ(getMemo(), model[r]) << r;
        runs.emplace_back(memoBlock(), (memoLength() + 15) / 16);
    }
    DiskHeader h = header();
    for (const auto &run : h.freeList) runs.push_back(run);
    expectDisjoint(runs, h.nextFree);
    EXPECT_LE(h.fileSize, static_cast<size_t>(h.nextFree) * 16);
}

}  // namespace
