// Memo text on the way out: soft returns, translation and word wrapping.
#include <string>

#include "memo/memotest.h"

using namespace memotest;

namespace {

class Text : public MemoTest {
protected:
    void SetUp() override {
        MemoTest::SetUp();
        create(64);
        appendBlank();
    }
};

TEST_F(Text, SoftReturnReadsAsOneSpace) {
    putMemo("one\x8d\ntwo\x8d\nthree");
    EXPECT_EQ(getMemo(), "one two three");
    // The file keeps the text as written.
    EXPECT_EQ(memoLength(), 15u);
}

TEST_F(Text, TranslatedTablesStoreOem) {
    static_cast<KVAREAHEAD *>(area()->driver_area)->translate = 1;
    putMemo("caf\xe9");  // e acute in ANSI
    flush();
    std::vector<uint8_t> file = readFile(memo);
    ASSERT_GE(file.size(), 8u * 64 + 4);
    EXPECT_EQ(file[8 * 64 + 3], 0x82);  // e acute in OEM
    EXPECT_EQ(getMemo(), "caf\xe9");
}

TEST_F(Text, SoftReturnIsFoundBeforeTranslation) {
    // Stored as OEM by a program that does not translate: e acute (0x82),
    // a soft return, more text. 0x8D alone would translate to another
    // letter, so the soft return must be seen first.
    putMemo("caf\x82\x8d\nbar");
    static_cast<KVAREAHEAD *>(area()->driver_area)->translate = 1;
    EXPECT_EQ(getMemo(), "caf\xe9 bar");
}

struct WrapCase {
    const char *name;
    const char *text;
    uint16_t width;
    const char *wrapped;
};

const WrapCase wrapCases[] = {
    {"below ten is not wrapped", "hello world foo bar", 9, "hello world foo bar"},
    {"cut at the last space", "hello world foo bar", 10, "hello\r\nworld foo\r\nbar\r\n"},
    {"long word is cut hard", "abcdefghijklmnop", 10, "abcdefghij\r\nklmnop\r\n"},
    {"space at the cut is dropped", "0123456789 abc", 10, "0123456789\r\nabc\r\n"},
    {"CR ends a line without a break", "ab\r\ncd", 10, "ab\r\ncd\r\n"},
    {"short text gets one break", "short", 20, "short\r\n"},
    {"lone LF ends a line like CR", "0123456\nabcdefgh", 10, "0123456\nabcdefgh\r\n"},
    {"lines of a Linux text file", "one two three\nfour five six seven\n", 10,
     "one two\r\nthree\nfour five\r\nsix seven\n"},
    {"CR LF and LF mixed", "ab\r\ncd\nef", 10, "ab\r\ncd\nef\r\n"},
    {"soft return wraps as a space", "aaaa\x8d\nbbbbbbbbbbb", 10, "aaaa\r\nbbbbbbbbbb\r\nb\r\n"},
};

TEST_F(Text, WrapsToTheLineWidth) {
    for (const WrapCase &c : wrapCases) {
        SCOPED_TRACE(c.name);
        putMemo(c.text);
        EXPECT_EQ(getMemo(c.width), c.wrapped);
    }
}

TEST_F(Text, LongMemoReadsWhole) {
    std::string text;
    for (int i = 0; text.size() < 65000; ++i) text += "word" + std::to_string(i) + ' ';
    text.resize(65000);
    ASSERT_EQ(putMemo(text), 1);
    EXPECT_EQ(getMemo(), text);
    std::string wrapped = getMemo(60);
    size_t line = 0;
    for (size_t at = 0; at < wrapped.size(); at = line + 2) {
        line = wrapped.find("\r\n", at);
        ASSERT_NE(line, std::string::npos);
        ASSERT_LE(line - at, 60u);
    }
}

TEST_F(Text, TooLongTextIsRefused) {
    KV_SETERRORHOOK(1);
    putMemo("kept");
    EXPECT_EQ(putMemo(std::string(65519, 'x')), 0);
    EXPECT_EQ(trappedError(), 3700);
    EXPECT_EQ(getMemo(), "kept");
    EXPECT_EQ(putMemo(std::string(65518, 'y')), 1);
    EXPECT_EQ(getMemo(), std::string(65518, 'y'));
}

TEST_F(Text, MemoKindsOnOtherFieldsAreRefused) {
    KV_SETERRORHOOK(1);
    _VALUE_ v = {};
    v.type = KV_VT_MEMO;
    v.value.text = const_cast<char *>("x");
    EXPECT_EQ(driver()->DBFPUTVALUE(area(), NAME_FIELD, &v), 0);
    EXPECT_EQ(trappedError(), 3600);
    EXPECT_EQ(driver()->DBFGETVALUE(area(), NAME_FIELD, &v), 0);
    EXPECT_EQ(trappedError(), 3600);
}

TEST_F(Text, VariantOverflowGoesToTheMemoFile) {
    // VAL is V of width 10: 4 bytes inline, a text above 8 overflows.
    auto putVal = [&](const std::string &text) {
        _VALUE_ v = {};
        v.type = KV_VT_CHAR;
        v.value.text = const_cast<char *>(text.c_str());
        driver()->DBFPUTVALUE(area(), VAL_FIELD, &v);
    };
    auto getVal = [&]() {
        char buffer[1100] = {};
        _VALUE_ v = {};
        v.type = KV_VT_CHAR;
        v.value.text = buffer;
        driver()->DBFGETVALUE(area(), VAL_FIELD, &v);
        return std::string(buffer);
    };
    putVal("ABCDEFGH");
    EXPECT_EQ(getVal(), "ABCDEFGH");
    EXPECT_EQ(header().nextFree, 8u);  // nothing in the memo file

    std::string longText(300, 'v');
    longText[299] = 'w';
    putVal(longText);
    EXPECT_EQ(getVal(), longText);
    EXPECT_EQ(header().nextFree, 13u);  // 296 bytes: blocks 8..12

    // A shorter overflow of the written record goes to new blocks (13..14),
    // so that a crash in the middle cannot tear the written one; its old
    // run is given back once the record is written.
    putVal(std::string(100, 's'));
    EXPECT_EQ(getVal(), std::string(100, 's'));
    DiskHeader h = header();
    EXPECT_EQ(h.nextFree, 15u);
    EXPECT_EQ(h.freeList, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 5}}));
    EXPECT_EQ(h.fileSize, 13u * 64 + 96);
    flush();
    close();
    open(OPEN_EXCLUSIVE);
    go(1);
    EXPECT_EQ(getVal(), std::string(100, 's'));
}

}  // namespace
