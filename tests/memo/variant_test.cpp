// The memo part of V fields: an overflow run lives exactly as long as the
// value that needs it, and a failed overflow write keeps the old value.
#include <string>

#include "common/kvqixarea.h"
#include "memo/memotest.h"

using namespace memotest;
using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

class Variant : public MemoTest {
protected:
    void SetUp() override {
        MemoTest::SetUp();
        create(64);
        appendBlank();
        KV_SETERRORHOOK(1);
    }
    static std::string longText(char c) { return std::string(300, c); }  // 296 bytes: 5 blocks
    // The first block of VAL's memo run, as the record buffer holds it.
    uint32_t valBlock() {
        auto *head = static_cast<KVQIXHEAD *>(static_cast<KVAREAHEAD *>(area()->driver_area));
        const KVFIELD &f = head->fields[VAL_FIELD - 1];
        const uint8_t *at = head->record + f.offset + f.width - 6;
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    }
};

// Whether `count` blocks from `block` are free in the header: inside a free
// run, or behind the next free block (the file was cut there).
bool isFree(const DiskHeader &h, uint32_t block, uint32_t count) {
    if (block >= h.nextFree) return true;
    for (const auto &run : h.freeList)
        if (run.first <= block && block + count <= run.first + run.second) return true;
    return false;
}

_VALUE_ integer(int32_t n) {
    _VALUE_ v = {};
    v.value.i32 = n;
    return v;
}
_VALUE_ logical(int16_t b) {
    _VALUE_ v = {};
    v.value.i16 = b;
    return v;
}
_VALUE_ number(double d) {
    _VALUE_ v = {};
    v.value.d = d;
    return v;
}

TEST_F(Variant, ReplacedOverflowGivesItsRunBack) {
    putVal(longText('a'));               // blocks 8..12
    putMemo("keeps the end of the file");  // block 13
    ASSERT_EQ(header().nextFree, 14u);
    struct Case {
        const char *name;
        uint16_t kind;
        _VALUE_ value;
    } cases[] = {
        {"short text", KV_VT_CHAR, {}},
        {"integer", KV_VT_INT32, integer(7)},
        {"logical", KV_VT_LOGICAL, logical(1)},
        {"date", KV_VT_DATE, integer(2451545)},
        {"other kind", KV_VT_NUMERIC, {}},
    };
    cases[0].value.value.text = const_cast<char *>("short");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putVal(longText('b'));
        ASSERT_EQ(getVal(), longText('b'));
        header();
        uint32_t run = valBlock();
        putValKind(c.kind, c.value);
        EXPECT_EQ(trappedError(), 0);
        EXPECT_TRUE(isFree(header(), run, 5)) << "the overflow's run " << run << " was not given back";
    }
    EXPECT_EQ(getMemo(), "keeps the end of the file");
}

TEST_F(Variant, ValueThatIsNotStoredKeepsTheOverflow) {
    putVal(longText('k'));
    putMemo("end");
    putValKind(KV_VT_DATE, integer(1));  // no calendar date: nothing stored
    EXPECT_EQ(getVal(), longText('k'));
    EXPECT_TRUE(header().freeList.empty());
}

TEST_F(Variant, NumberRecordRunIsReusedAndGivenBack) {
    // A width-10 field keeps its number record in an 11-byte run.
    putVal(longText('a'));               // 8..12
    putMemo("end");                      // 13
    putValKind(KV_VT_DOUBLE, number(12.5));
    _VALUE_ v = {};
    v.type = KV_VT_DOUBLE;
    driver()->DBFGETVALUE(area(), VAL_FIELD, &v);
    EXPECT_EQ(v.value.d, 12.5);
    // The text's run belongs to the written record (putMemo wrote the
    // appended record first): the number record goes to a new block (14) and
    // the old run is given back once the record is written.
    EXPECT_EQ(valBlock(), 14u);
    DiskHeader h = header();
    EXPECT_EQ(h.freeList, (Runs{{8, 5}}));
    EXPECT_EQ(h.nextFree, 15u);
    putVal("abc");
    h = header();
    EXPECT_EQ(h.freeList, (Runs{{8, 5}}));
    EXPECT_EQ(h.nextFree, 14u);  // the number's run ended the file
    EXPECT_EQ(getVal(), "abc ");
}

TEST_F(Variant, FailedOverflowWriteKeepsTheOldValue) {
    putVal("abc");
    appendBlank();
    putVal(longText('o'));
    flush();
    close();
    open(OPEN_SHARED);
    KV_SETLOCKTIMEOUT(1);
    // Another open of the memo file holds the memo lock.
    KVP_OFSTRUCT of = {};
    int other = kvp_open_file(memo.c_str(), &of, KVP_OF_READWRITE | KVP_OF_SHARE_DENY_NONE);
    ASSERT_GE(other, 0);
    ASSERT_EQ(kvp_lock_region(other, 0x40000000, 1), 0);
    std::vector<uint8_t> before = readFile(memo);

    go(1);
    putVal(longText('n'));               // a new overflow
    EXPECT_EQ(trappedError(), 3900);
    EXPECT_EQ(getVal(), "abc ");
    go(2);
    putVal("short");                     // giving the old run back
    EXPECT_EQ(trappedError(), 3900);
    EXPECT_EQ(getVal(), longText('o'));
    putVal(longText('m'));               // rewriting the old run
    EXPECT_EQ(trappedError(), 3900);
    EXPECT_EQ(getVal(), longText('o'));
    EXPECT_EQ(readFile(memo), before);

    kvp_unlock_region(other, 0x40000000, 1);
    kvp_os()->close(other);
    putVal("short");
    EXPECT_EQ(trappedError(), 0);
    EXPECT_EQ(getVal(), "short");
}

TEST_F(Variant, OverflowBlockBeyondTheFileReadsTheInlinePart) {
    putVal(longText('h'));
    flush();
    close();
    // Record 1's VAL: data at 1 + 10 + 10, block number behind 4 data bytes.
    std::vector<uint8_t> file = readFile(table);
    size_t blockAt = 32 * 3 + 33 + 21 + 4;
    file[blockAt + 3] = 0x10;            // block 268,435,464
    writeFile(table, file);
    open(OPEN_EXCLUSIVE);
    go(1);
    EXPECT_EQ(getVal(), "hhhh");
    putVal("x");                         // nothing of the file is given back
    EXPECT_EQ(trappedError(), 0);
    DiskHeader h = header();
    EXPECT_TRUE(h.freeList.empty());
    EXPECT_EQ(h.nextFree, 13u);
}

}  // namespace
