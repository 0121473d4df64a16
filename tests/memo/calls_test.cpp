// The engine's memo, picture and object calls, end to end through the
// exported KV_ interface.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "memo/memotest.h"

using namespace memotest;

namespace {

// The tests store text, binary objects and pictures in the one NOTES field and read them back
// through the exported calls. SetUp leaves a new table open on one blank record, so a test can
// replace NOTES at once. Failure tests first call KV_SETERRORHOOK(1), then compare the code from
// trappedError() with the one expected.
class Calls : public MemoTest {
protected:
    void SetUp() override {
        MemoTest::SetUp();
        create(64);
        KV_APPENDBLANK();
    }
    void replaceMemo(const std::string &text) { KV_REPLACE("NOTES", KV_VT_MEMO, text.c_str()); }
};

TEST_F(Calls, ReplaceAndGetMemo) {
    replaceMemo("The quick brown fox jumps over the lazy dog");
    EXPECT_STREQ(KV_GETMEMO("NOTES", 0), "The quick brown fox jumps over the lazy dog");
    // Width 20 breaks at spaces, and the space gives way to the line break: "The quick brown fox"
    // is 19 characters and "jumps" no longer fits. A negative width leaves the text unwrapped.
    EXPECT_STREQ(KV_GETMEMO("notes->NOTES", 20), "The quick brown fox\r\njumps over the lazy\r\ndog\r\n");
    EXPECT_STREQ(KV_GETMEMO("NOTES", -20), "The quick brown fox jumps over the lazy dog");
    EXPECT_STREQ(KV_FIELDTYPE("NOTES"), "M");
    EXPECT_EQ(KV_GETBLOBLENGTH("NOTES"), 43);
    EXPECT_EQ(KV_EMPTY("NOTES"), 0);
    replaceMemo("");
    EXPECT_STREQ(KV_GETMEMO("NOTES", 0), "");
    EXPECT_EQ(KV_EMPTY("NOTES"), -1);
}

// Every memo entry point refuses a field that is not M with 3600 and
// changes nothing in it.
TEST_F(Calls, MemoCallsOnOtherFieldsRaise3600) {
    KV_SETERRORHOOK(1);
    const std::string bmp = dir.file("pic.bmp");
    {
        FILE *f = std::fopen(bmp.c_str(), "wb");
        std::fputs("BM0123456789abcdefghij", f);
        std::fclose(f);
    }
    struct Case {
        const char *name;
        std::function<void(const char *field)> call;
    } cases[] = {
        {"KV_GETMEMO", [](const char *f) { EXPECT_STREQ(KV_GETMEMO(f, 0), ""); }},
        {"KV_GETMEMO wrapped", [](const char *f) { EXPECT_STREQ(KV_GETMEMO(f, 20), ""); }},
        {"KV_GETBITMAP", [](const char *f) { EXPECT_EQ(KV_GETBITMAP(f, 0), 0); }},
        {"KV_GETBLOB",
         [](const char *f) {
             char buffer[64] = {};
             EXPECT_EQ(KV_GETBLOB(f, buffer), 0);
         }},
        {"KV_GETBLOBLENGTH", [](const char *f) { EXPECT_EQ(KV_GETBLOBLENGTH(f), 0); }},
        {"KV_BLOBTOFILE", [this](const char *f) { EXPECT_EQ(KV_BLOBTOFILE(f, dir.file("out.bin").c_str()), 0); }},
        {"KV_PUTBLOB", [](const char *f) { EXPECT_EQ(KV_PUTBLOB(f, "abc", 3), 0); }},
        {"KV_REPLACE memo", [](const char *f) { KV_REPLACE(f, KV_VT_MEMO, "text"); }},
        {"KV_REPLACE picture", [&bmp](const char *f) { KV_REPLACE(f, KV_VT_PICTURE, bmp.c_str()); }},
        {"KV_REPLACE object", [&bmp](const char *f) { KV_REPLACE(f, KV_VT_BLOB, bmp.c_str()); }},
    };
    KV_REPLACE("NAME", KV_VT_CHAR, "kept");
    const int32_t number = 1234;
    KV_REPLACE("VAL", KV_VT_INT32, &number);
    KV_COMMIT();
    ASSERT_EQ(KV_ERRORTEST(), 0);
    for (const char *field : {"NAME"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + field);
            c.call(field);
            EXPECT_EQ(KV_ERRORTEST(), 3600);
            EXPECT_EQ(KV_ERRORTEST(), 0);
        }
    }
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "kept");
    EXPECT_EQ(KV_GETLONG("VAL"), 1234);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
    // An M field without a memo answers 0 without an error.
    EXPECT_EQ(KV_GETBLOBLENGTH("NOTES"), 0);
    char buffer[8];
    EXPECT_EQ(KV_GETBLOB("NOTES", buffer), 0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(Calls, LongMemoIsTheCallersBlock) {
    // Wrapping to 10 adds a line break per 10 characters: past the shared
    // text buffer.
    std::string text;
    while (text.size() < 65000) text += "abcdefghi ";
    replaceMemo(text);
    char *shortText = KV_GETMEMO("NOTES", 0);
    EXPECT_EQ(std::string(shortText), text);
    EXPECT_FALSE(kvp_is_block(shortText));  // the shared text buffer
    char *wrapped = KV_GETMEMO("NOTES", 10);
    // 6500 lines of 10 characters become 9 characters plus CR LF each, so 65,000 bytes grow to
    // 71,501 with the last space. That result is a block of its own, which the caller has to
    // release.
    ASSERT_TRUE(kvp_is_block(wrapped));
    // The last line keeps its trailing space: the text ended there.
    EXPECT_EQ(std::strlen(wrapped), 6500u * 11 + 1);
    EXPECT_EQ(std::string(wrapped, 11), "abcdefghi\r\n");
    KV_MEMDEALLOC(wrapped);
}

TEST_F(Calls, UnknownFieldReportsAndReturnsNothing) {
    KV_SETERRORHOOK(1);
    EXPECT_STREQ(KV_GETMEMO("NOPE", 0), "");
    EXPECT_EQ(trappedError(), 1500);
    EXPECT_EQ(KV_GETBLOBLENGTH("NOPE"), 0);
    EXPECT_EQ(KV_PUTBLOB("NOPE", "x", 1), 0);
}

TEST_F(Calls, BlobRoundTripAndToFile) {
    std::vector<uint8_t> data(5000);
    // The pattern runs through all byte values, zeros included, so a copy that stopped at a zero
    // byte would show up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    EXPECT_EQ(KV_PUTBLOB("NOTES", data.data(), 5000), 5000);
    EXPECT_STREQ(KV_FIELDTYPE("NOTES"), "B");
    EXPECT_EQ(KV_GETBLOBLENGTH("NOTES"), 5000);
    std::vector<uint8_t> back(5000);
    EXPECT_EQ(KV_GETBLOB("NOTES", back.data()), 5000);
    EXPECT_EQ(back, data);
    std::string out = dir.file("out.bin");
    EXPECT_EQ(KV_BLOBTOFILE("NOTES", out.c_str()), -1);
    EXPECT_EQ(readFile(out), data);
}

TEST_F(Calls, EmptyBlobWritesNoFile) {
    std::string out = dir.file("none.bin");
    EXPECT_EQ(KV_BLOBTOFILE("NOTES", out.c_str()), 0);
    EXPECT_TRUE(readFile(out).empty());
    // readFile() gives an empty vector for a missing file as well as for an empty one; only
    // access() proves that none was created.
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
}

TEST_F(Calls, BlobToUncreatableFileReports1600) {
    KV_SETERRORHOOK(1);
    KV_PUTBLOB("NOTES", "data", 4);
    // The parent directories do not exist, so the output file cannot be created although the field
    // holds data.
    std::string out = dir.file("no/such/dir/out.bin");
    EXPECT_EQ(KV_BLOBTOFILE("NOTES", out.c_str()), 0);
    EXPECT_EQ(trappedError(), 1600);
}

TEST_F(Calls, FileIntoObjectFieldAndBackOut) {
    std::vector<uint8_t> content = {'P', 'K', 3, 4, 0, 0, 9, 9, 9};
    std::string in = dir.file("in.zip");
    writeFile(in, content);
    // For KV_VT_BLOB the value is a path, and the file's content is stored. The zeros at offsets 4
    // and 5 would cut a text copy to 4 bytes instead of 9.
    KV_REPLACE("NOTES", KV_VT_BLOB, in.c_str());
    EXPECT_EQ(KV_GETBLOBLENGTH("NOTES"), 9);
    std::string out = dir.file("copy.zip");
    EXPECT_EQ(KV_BLOBTOFILE("NOTES", out.c_str()), -1);
    EXPECT_EQ(readFile(out), content);
}

TEST_F(Calls, BitmapToClipboard) {
    std::vector<uint8_t> bmp(60, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    for (size_t i = 14; i < bmp.size(); ++i) bmp[i] = static_cast<uint8_t>(i);
    std::string path = dir.file("p.bmp");
    writeFile(path, bmp);
    KV_REPLACE("NOTES", KV_VT_PICTURE, path.c_str());
    EXPECT_STREQ(KV_FIELDTYPE("NOTES"), "P");
    // Emptied first, so that data left by an earlier copy cannot pass for this one.
    kvp_clipboard_clear();
    EXPECT_EQ(KV_GETBITMAP("NOTES", 0), -1);
    std::vector<uint8_t> dib(100);
    dib.resize(kvp_clipboard_get(KVP_CF_DIB, dib.data(), dib.size()));
    // The clipboard format has no 14-byte file header: of the 60 bytes in the file, the last 46
    // arrive.
    EXPECT_EQ(dib, std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
    KV_SETERRORHOOK(1);
    // Text is refused while the field holds a picture, and the picture stays.
    KV_REPLACE("NOTES", KV_VT_MEMO, "text");
    EXPECT_EQ(trappedError(), 3600);
    EXPECT_STREQ(KV_FIELDTYPE("NOTES"), "P");
}

}  // namespace

namespace {

// A host that keeps the strings it makes.
std::vector<std::string> hostStrings;
// The handle is the address of the kept string's characters, so it holds only while hostStrings
// neither drops nor relocates that element.
KVP_HSTR makeHostString(const char *text, uint16_t length) {
    hostStrings.emplace_back(text, length);
    return reinterpret_cast<KVP_HSTR>(hostStrings.back().c_str());
}

TEST_F(Calls, HostStringOfALongMemo) {
    std::string text;
    while (text.size() < 30000) text += "host string ";
    replaceMemo(text);
    KVP_HOST host = {};
    host.create_string = makeHostString;
    hostStrings.reserve(4);
    kvp_register_host(&host);
    KV_SETSTRINGTYPE(0);
    char *wrapped = KV_GETMEMO("NOTES", 12);
    // Unregistered before the assertions: a failing ASSERT leaves the test at once, and the engine
    // would keep a pointer to the local host.
    kvp_register_host(nullptr);
    ASSERT_EQ(hostStrings.size(), 1u);
    EXPECT_EQ(wrapped, hostStrings[0].c_str());
    EXPECT_EQ(hostStrings[0].substr(0, 13), "host string\r\n");
    // 2500 pieces of 12 characters become lines of 11 plus CR LF, 32,500 bytes, and the final
    // space makes 32,501.
    EXPECT_EQ(hostStrings[0].size(), 2500u * 13 + 1);
}

}  // namespace
