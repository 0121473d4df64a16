// Damaged memo files and references: nothing is read or written out of
// bounds, reads give nothing, and writes keep the file valid without
// overwriting memos that are still referenced.
#include <cstring>
#include <string>

#include "memo/memotest.h"

using namespace memotest;

namespace {

constexpr size_t HEADER_LENGTH = 32 * 3 + 33;
constexpr size_t RECORD_LENGTH = 31;
constexpr size_t NOTES_OFFSET = 11;

class Corrupt : public MemoTest {
protected:
    // Two memos: record 1 at blocks 8..9, record 2 at block 10.
    void SetUp() override {
        MemoTest::SetUp();
        create(64);
        appendBlank();
        putMemo(std::string(100, '1'));
        appendBlank();
        putMemo("second memo");
        flush();
        close();
    }
    size_t referenceAt(uint32_t record) { return HEADER_LENGTH + (record - 1) * RECORD_LENGTH + NOTES_OFFSET; }
    void patchTable(size_t at, const std::vector<uint8_t> &bytes) {
        std::vector<uint8_t> file = readFile(table);
        std::memcpy(&file[at], bytes.data(), bytes.size());
        writeFile(table, file);
    }
    void patchMemo(size_t at, const std::vector<uint8_t> &bytes) {
        std::vector<uint8_t> file = readFile(memo);
        std::memcpy(&file[at], bytes.data(), bytes.size());
        writeFile(memo, file);
    }
    // Both memos read back as written.
    void expectIntact() {
        go(1);
        EXPECT_EQ(getMemo(), std::string(100, '1'));
        go(2);
        EXPECT_EQ(getMemo(), "second memo");
    }
};

TEST_F(Corrupt, ReferenceBeyondTheFileReadsNothing) {
    patchTable(referenceAt(1) + 6, {0x00, 0x00, 0x10, 0x00});  // block 1,048,576
    open(OPEN_EXCLUSIVE);
    KV_SETERRORHOOK(1);
    go(1);
    EXPECT_EQ(getMemo(), "<null>");
    _VALUE_ d = {};
    driver()->DBFGETVALUE(area(), NOTES_FIELD, &d);
    EXPECT_EQ(d.length, 0u);
    // A new text for it goes to fresh blocks; the other memo is untouched.
    ASSERT_EQ(putMemo("replaced"), 1);
    EXPECT_EQ(memoBlock(), 11u);
    EXPECT_EQ(getMemo(), "replaced");
    go(2);
    EXPECT_EQ(getMemo(), "second memo");
    EXPECT_EQ(trappedError(), 0);
}

TEST_F(Corrupt, LengthLargerThanTheFileIsClamped) {
    patchTable(referenceAt(2) + 2, {0xFF, 0xFF, 0xFF, 0x7F});
    open(OPEN_EXCLUSIVE);
    go(2);
    EXPECT_EQ(getMemo(), "second memo");
    _VALUE_ d = {};
    driver()->DBFGETVALUE(area(), NOTES_FIELD, &d);
    EXPECT_EQ(d.length, 11u);
    // Rewriting it frees nothing: a run past the data area is leaked and
    // the new text goes to fresh blocks.
    ASSERT_EQ(putMemo("short"), 1);
    EXPECT_EQ(memoBlock(), 11u);
    DiskHeader h = header();
    EXPECT_EQ(h.nextFree, 12u);
    EXPECT_TRUE(h.freeList.empty());
    go(1);
    EXPECT_EQ(getMemo(), std::string(100, '1'));
}

TEST_F(Corrupt, MissingSignatureIsRepairedAtOpen) {
    // A free list entry of 1 block at 8 is dropped with the signature.
    patchMemo(8, {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 0, 0, 1, 0, 1, 0, 8, 0, 0, 0});
    // The repair zeroes offsets 8 to 503; the last 8 header bytes stay.
    patchMemo(500, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    open(OPEN_EXCLUSIVE);
    close();
    std::vector<uint8_t> bytes = readFile(memo);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 500, bytes.begin() + 512),
              (std::vector<uint8_t>{0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12}));
    DiskHeader h = diskHeader(memo);
    EXPECT_EQ(h.signature, "KvoMemo");
    EXPECT_TRUE(h.freeList.empty());
    EXPECT_EQ(h.nextFree, 11u);
    open(OPEN_EXCLUSIVE);
    expectIntact();
}

TEST_F(Corrupt, InconsistentFreeListIsDropped) {
    struct Case {
        const char *name;
        std::vector<uint8_t> countAndEntries;
    } cases[] = {
        {"count above 82", {200, 0}},
        {"run past the next free block", {1, 0, 5, 0, 9, 0, 0, 0}},
        {"runs out of order", {2, 0, 1, 0, 9, 0, 0, 0, 1, 0, 8, 0, 0, 0}},
        {"run inside the header", {1, 0, 2, 0, 2, 0, 0, 0}},
    };
    std::vector<uint8_t> original = readFile(memo), originalTable = readFile(table);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(memo, original);
        writeFile(table, originalTable);
        patchMemo(18, c.countAndEntries);
        open(OPEN_EXCLUSIVE);
        go(2);
        // The dropped list offers nothing: the text goes to the end of the
        // file (a run of the damaged list would have been taken).
        ASSERT_EQ(putMemo("x"), 1);
        EXPECT_EQ(memoBlock(), 11u);
        go(1);
        EXPECT_EQ(getMemo(), std::string(100, '1'));
        close();
        EXPECT_EQ(diskHeader(memo).signature, "KvoMemo");
        // Only record 2's old block, given back once the record was written.
        EXPECT_EQ(diskHeader(memo).freeList, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 1}}));
    }
}

TEST_F(Corrupt, NextFreeBehindTheDataIsMovedUp) {
    patchMemo(0, {8, 0, 0, 0});  // claims no data at all
    open(OPEN_EXCLUSIVE);
    appendBlank();
    putMemo("third");
    EXPECT_EQ(memoBlock(), 11u);
    expectIntact();
}

TEST_F(Corrupt, BlockSizeZeroOrHuge) {
    std::vector<uint8_t> original = readFile(memo);
    // 0 counts as 64: the memos read as written.
    patchMemo(4, {0, 0});
    open(OPEN_EXCLUSIVE);
    expectIntact();
    close();
    // 65,535 puts every reference beyond the file: nothing is read, and a
    // new text goes behind all the old data.
    writeFile(memo, original);
    patchMemo(4, {0xFF, 0xFF});
    open(OPEN_EXCLUSIVE);
    go(1);
    EXPECT_EQ(getMemo(), "<null>");
    ASSERT_EQ(putMemo("big blocks"), 1);
    EXPECT_EQ(getMemo(), "big blocks");
    close();
    std::vector<uint8_t> now = readFile(memo);
    ASSERT_GT(now.size(), original.size());
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 512, now.begin() + static_cast<long>(original.size())),
              std::vector<uint8_t>(original.begin() + 512, original.end()));
    open(OPEN_EXCLUSIVE);
    go(1);
    EXPECT_EQ(getMemo(), "big blocks");
}

TEST_F(Corrupt, NextFreeNoFileCouldReachIsMovedToTheEnd) {
    patchMemo(0, {0xF0, 0xFF, 0xFF, 0xFF});
    open(OPEN_EXCLUSIVE);
    appendBlank();
    ASSERT_EQ(putMemo("third"), 1);
    EXPECT_EQ(memoBlock(), 11u);
    expectIntact();
}

TEST_F(Corrupt, ObjectHeaderLengthsAreBoundedByTheFile) {
    open(OPEN_EXCLUSIVE);
    appendBlank();                       // record 3: an object at block 11
    std::vector<uint8_t> data(40, 'd');
    ASSERT_EQ(KV_PUTBLOB("NOTES", data.data(), 40), 40);
    std::string bmp = dir.file("p.bmp");
    writeFile(bmp, std::vector<uint8_t>(30, 'p'));
    appendBlank();                       // record 4: a picture at block 12
    KV_REPLACE("NOTES", KV_VT_PICTURE, bmp.c_str());
    close();
    patchMemo(11 * 64 + 12, {0xF0, 0xFF, 0xFF, 0xFF});
    patchMemo(12 * 64 + 12, {5, 0, 0, 0});  // shorter than a bitmap file header
    open(OPEN_EXCLUSIVE);
    go(3);
    // The object's data reaches to the end of the file: 40 bytes, then the
    // picture's block.
    int32_t length = KV_GETBLOBLENGTH("NOTES");
    EXPECT_EQ(length, 64 - 16 + 16 + 30);
    std::vector<uint8_t> back(static_cast<size_t>(length));
    EXPECT_EQ(KV_GETBLOB("NOTES", back.data()), length);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 40), data);
    go(4);
    EXPECT_EQ(KV_GETBITMAP("NOTES", 0), 0);
    expectIntact();
}

TEST_F(Corrupt, TruncatedHeaderIsRebuilt) {
    writeFile(memo, std::vector<uint8_t>(100, 0));
    open(OPEN_EXCLUSIVE);
    go(1);
    EXPECT_EQ(getMemo(), "<null>");  // its blocks are gone with the file
    ASSERT_EQ(putMemo("new"), 1);
    EXPECT_EQ(getMemo(), "new");
    close();
    DiskHeader h = diskHeader(memo);
    EXPECT_EQ(h.signature, "KvoMemo");
    EXPECT_EQ(h.blockSize, 64);
    // Record 1's new text went behind record 2's block 10, which the
    // rebuilt header must not hand out.
    EXPECT_EQ(h.nextFree, 12u);
}

// A memo file cut below its header: the rebuilt header hands out only
// blocks behind every run the records still name, so no two records end up
// sharing blocks.
TEST_F(Corrupt, CutMemoFileHandsOutNoBlockARecordStillNames) {
    const std::vector<uint8_t> tableBytes = readFile(table), memoBytes = readFile(memo);
    for (size_t cut : {size_t(0), size_t(100)}) {
        SCOPED_TRACE(cut);
        writeFile(table, tableBytes);
        writeFile(memo, std::vector<uint8_t>(memoBytes.begin(), memoBytes.begin() + cut));
        open(OPEN_EXCLUSIVE);
        appendBlank();
        ASSERT_EQ(putMemo(std::string(200, 'c')), 1);  // record 3: 4 blocks
        go(1);
        ASSERT_EQ(putMemo(std::string(150, 'x')), 1);  // 3 blocks: no longer fits 8..9
        flush();
        std::vector<std::pair<uint32_t, uint32_t>> runs;  // [first, end) per record
        for (uint32_t r = 1; r <= 3; ++r) {
            go(r);
            runs.push_back({memoBlock(), memoBlock() + (memoLength() + 63) / 64});
        }
        for (size_t a = 0; a < runs.size(); ++a)
            for (size_t b = a + 1; b < runs.size(); ++b)
                EXPECT_TRUE(runs[a].second <= runs[b].first || runs[b].second <= runs[a].first)
                    << "records " << a + 1 << " and " << b + 1 << " share blocks";
        go(3);
        EXPECT_EQ(getMemo(), std::string(200, 'c'));
        go(1);
        EXPECT_EQ(getMemo(), std::string(150, 'x'));
        close();
    }
}

// A reference whose length reaches past the data area (damaged in the
// file) is never freed or extended: rewriting or deleting its memo leaks
// its blocks, the file is not cut, and every other memo stays whole.
TEST_F(Corrupt, DamagedLengthNeverFreesOtherMemos) {
    const std::vector<uint8_t> tableBytes = readFile(table), memoBytes = readFile(memo);
    struct Case {
        std::vector<uint8_t> length;
        std::string text;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, "x"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, std::string(300, 'y')},
        {{0xFF, 0xFF, 0xFF, 0xFF}, ""},
        {{0x70, 0x11, 0x01, 0x00}, "x"},  // 70,000
        {{0x70, 0x11, 0x01, 0x00}, std::string(300, 'y')},
        {{0x70, 0x11, 0x01, 0x00}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length[0]) + " / " + std::to_string(c.text.size()));
        writeFile(table, tableBytes);
        writeFile(memo, memoBytes);
        patchTable(referenceAt(1) + 2, c.length);
        open(OPEN_EXCLUSIVE);
        go(1);
        ASSERT_EQ(putMemo(c.text), 1);
        flush();
        EXPECT_GE(readFile(memo).size(), memoBytes.size()) << "the file was cut";
        appendBlank();
        ASSERT_EQ(putMemo(std::string(130, 'n')), 1);  // takes whatever is free
        go(2);
        EXPECT_EQ(getMemo(), "second memo");
        go(1);
        EXPECT_EQ(getMemo(), c.text.empty() ? "<null>" : c.text);
        go(3);
        EXPECT_EQ(getMemo(), std::string(130, 'n'));
        close();
    }
}

TEST_F(Corrupt, RandomDamageKeepsTheFileUsable) {
    // Bytes of the memo header and of both records' NOTES and VAL fields
    // are overwritten at random; reading and rewriting every field must not
    // crash or reach outside the file, and the memo file must keep a
    // signed header.
    std::vector<uint8_t> tableBytes = readFile(table), memoBytes = readFile(memo);
    uint32_t seed = 777;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    KV_SETERRORHOOK(1);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> t = tableBytes, m = memoBytes;
        for (int k = 0; k < 6; ++k) m[next(512)] = static_cast<uint8_t>(next(256));
        for (int k = 0; k < 4; ++k) t[referenceAt(1 + next(2)) + next(20)] = static_cast<uint8_t>(next(256));
        writeFile(table, t);
        writeFile(memo, m);
        if (!KV_USE(table.c_str(), "NOTES", OPEN_EXCLUSIVE, 3)) continue;
        for (uint32_t r = 1; r <= 2; ++r) {
            go(r);
            getMemo(next(2) ? 0 : 12);
            getVal();
            KV_GETBLOBLENGTH("NOTES");
            putMemo(std::string(next(300) + 1, 'w'));
            putVal(std::string(next(40), 'v'));
        }
        close();
        while (int16_t code = trappedError())
            EXPECT_TRUE(code == 3600 || code == 3900 || code == 2103 || code == 1800) << code;
        EXPECT_EQ(diskHeader(memo).signature, "KvoMemo");
    }
}

TEST_F(Corrupt, MissingMemoFileFailsTheOpen) {
    std::remove(memo.c_str());
    KV_SETERRORHOOK(1);
    EXPECT_EQ(KV_USE(table.c_str(), "NOTES", OPEN_EXCLUSIVE, 3), 0);
    EXPECT_EQ(trappedError(), 1800);
}

}  // namespace
