// Pictures and binary large objects: their marking, lengths and the way
// back out (clipboard, caller's buffer).
#include <cstring>
#include <string>

#include "memo/memotest.h"

using namespace memotest;

namespace {

using orqtest::bitmapFile;

// Stores pictures and binary objects in the memo field of a fresh record, then checks three views
// of each: the raw bytes on disk, the kind and length in the record's reference, and what the
// driver hands back. Tests write through putKind and read through describe or getBytes, while
// storedAtBlock bypasses the driver and looks in the file. SetUp leaves record 1 current with an
// empty memo, so a stored object starts from no reference.
class Objects : public MemoTest {
protected:
    void SetUp() override {
        MemoTest::SetUp();
        create(64);
        appendBlank();
        KV_SETERRORHOOK(1);
    }
    // What data points to depends on the kind: a file path for KV_VT_PICTURE and KV_VT_BLOB, the
    // bytes themselves for KV_VT_BLOBCOPY. Only the latter needs length, because a buffer may
    // contain zeros.
    uint16_t putKind(uint16_t kind, const void *data, uint32_t length = 0) {
        _VALUE_ v = {};
        v.type = kind;
        v.value.ptr = const_cast<void *>(data);
        v.length = length;
        return driver()->DBFPUTVALUE(area(), NOTES_FIELD, &v);
    }
    // Asks with a zeroed value and no buffer, so the type and length in the result are the
    // driver's own answer.
    _VALUE_ describe() {
        _VALUE_ v = {};
        driver()->DBFGETVALUE(area(), NOTES_FIELD, &v);
        return v;
    }
    // Length goes in as 0, which sets no limit on the copy, so the buffer must be larger than any
    // object stored here. It comes back as the object's size. The 0xEE filler makes bytes that
    // were never written show up in a comparison.
    std::vector<uint8_t> getBytes() {
        std::vector<uint8_t> buffer(70000, 0xEE);
        _VALUE_ v = {};
        v.type = KV_VT_BLOBCOPY;
        v.value.ptr = buffer.data();
        driver()->DBFGETVALUE(area(), NOTES_FIELD, &v);
        buffer.resize(v.length);
        return buffer;
    }
    std::vector<uint8_t> storedAtBlock(uint32_t length) {
        // The bytes are read from disk, so the driver's buffers must be written out first.
        flush();
        std::vector<uint8_t> file = readFile(memo);
        // The factor 64 must match the block size given to create() in SetUp.
        size_t at = static_cast<size_t>(memoBlock()) * 64;
        if (file.size() < at + length) return {};
        return std::vector<uint8_t>(file.begin() + at, file.begin() + at + length);
    }
};

TEST_F(Objects, PictureFromBitmapFileGoesToClipboardWithoutFileHeader) {
    std::vector<uint8_t> bmp = bitmapFile();
    std::string path = dir.file("pic.bmp");
    writeFile(path, bmp);
    ASSERT_EQ(putKind(KV_VT_PICTURE, path.c_str()), 1);
    EXPECT_EQ(memoKind(), 7);
    EXPECT_EQ(memoLength(), bmp.size() + 16);
    std::vector<uint8_t> stored = storedAtBlock(16);
    // The last four bytes are the length of the data behind the mark, low byte first: 70, so the
    // reference holds 70 + 16 = 86.
    const uint8_t mark[] = {'@', 'K', 'V', 'O', 'P', 'I', 'C', '@', 0, 0x1A, 0x0B, 0x0C, 70, 0, 0, 0};
    EXPECT_EQ(stored, std::vector<uint8_t>(mark, mark + 16));
    EXPECT_EQ(describe().type, KV_VT_PICTURE);

    // Emptied first, so that a bitmap found afterwards can only come from the get below.
    kvp_clipboard_clear();
    _VALUE_ v = {};
    v.type = KV_VT_PICTURE;
    ASSERT_EQ(driver()->DBFGETVALUE(area(), NOTES_FIELD, &v), 1);
    EXPECT_NE(v.value.u32, 0u);
    std::vector<uint8_t> dib(200, 0);
    size_t got = kvp_clipboard_get(KVP_CF_DIB, dib.data(), dib.size());
    dib.resize(got);
    // A DIB is the bitmap file without its 14-byte file header: 56 of the 70 bytes.
    EXPECT_EQ(dib, std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));

    // The picture as bytes is the bitmap file again.
    EXPECT_EQ(getBytes(), bmp);
    // A picture is no memo text and is not replaced by one.
    EXPECT_EQ(getMemo(), "<null>");
    EXPECT_EQ(putMemo("text"), 0);
    EXPECT_EQ(trappedError(), 3600);
    EXPECT_EQ(memoKind(), 7);
}

TEST_F(Objects, BitmapOfTextMemoIsRefused) {
    putMemo("plain text");
    _VALUE_ v = {};
    v.type = KV_VT_PICTURE;
    EXPECT_EQ(driver()->DBFGETVALUE(area(), NOTES_FIELD, &v), 0);
    EXPECT_EQ(trappedError(), 550);
}

TEST_F(Objects, FileErrors) {
    std::string empty = dir.file("empty.bin");
    writeFile(empty, {});
    // Both failures must leave the reference untouched, hence kind 0 at the end.
    EXPECT_EQ(putKind(KV_VT_BLOB, empty.c_str()), 0);
    EXPECT_EQ(trappedError(), 2300);
    std::string missing = dir.file("missing.bin");
    EXPECT_EQ(putKind(KV_VT_BLOB, missing.c_str()), 0);
    EXPECT_EQ(trappedError(), 1800);
    EXPECT_EQ(memoKind(), 0);
}

TEST_F(Objects, ObjectWithHeader) {
    KV_SYSPROP(1305, 1);
    std::vector<uint8_t> data(300);
    // The values wrap after 255, so zeros lie inside the data and a copy that stopped at one would
    // come back short.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(putKind(KV_VT_BLOBCOPY, data.data(), 300), 1);
    EXPECT_EQ(memoKind(), 8);
    // 300 data bytes plus the 16-byte header; describe() below reports the 300 alone.
    EXPECT_EQ(memoLength(), 316u);
    std::vector<uint8_t> stored = storedAtBlock(16);
    ASSERT_EQ(stored.size(), 16u);
    EXPECT_EQ(std::string(stored.begin(), stored.begin() + 8), "@R_BLOB@");
    EXPECT_EQ(le32(stored, 12), 300u);
    _VALUE_ d = describe();
    EXPECT_EQ(d.type, KV_VT_BLOB);
    EXPECT_EQ(d.length, 300u);
    EXPECT_EQ(getBytes(), data);
}

TEST_F(Objects, ObjectWithoutHeaderIsStoredBare) {
    KV_SYSPROP(1305, 0);
    std::vector<uint8_t> data = {'b', 'a', 'r', 'e', 0, 1, 2, 3};
    ASSERT_EQ(putKind(KV_VT_BLOBCOPY, data.data(), 8), 1);
    EXPECT_EQ(memoKind(), 8);
    EXPECT_EQ(memoLength(), 8u);
    EXPECT_EQ(storedAtBlock(8), data);
    // Kind 8 whose data does not begin with '@' reads as text.
    _VALUE_ d = describe();
    EXPECT_EQ(d.type, KV_VT_MEMO);
    EXPECT_EQ(d.length, 8u);
    EXPECT_EQ(getBytes(), data);
}

TEST_F(Objects, EmptyObjectDeletes) {
    KV_SYSPROP(1305, 1);
    uint8_t byte = 1;
    putKind(KV_VT_BLOBCOPY, &byte, 1);
    ASSERT_EQ(memoKind(), 8);
    ASSERT_EQ(putKind(KV_VT_BLOBCOPY, &byte, 0), 1);
    EXPECT_EQ(memoKind(), 0);
    // The 17 bytes took block 8 at the end of the file, so deleting them moves the next free block
    // back to 8.
    EXPECT_EQ(header().nextFree, 8u);
}

TEST_F(Objects, DataBeginningWithAtWithoutHeaderKeepsItsLength) {
    // A text memo is never taken for an object, whatever its first byte.
    putMemo("@home");
    _VALUE_ d = describe();
    EXPECT_EQ(d.type, KV_VT_MEMO);
    EXPECT_EQ(d.length, 5u);
    EXPECT_EQ(getBytes(), std::vector<uint8_t>({'@', 'h', 'o', 'm', 'e'}));
    // An object stored bare that begins with '@' reads as the object it is.
    KV_SYSPROP(1305, 0);
    // 18 bytes, more than a 16-byte header, so a header wrongly assumed from the '@' would shorten
    // the result.
    std::vector<uint8_t> data = {'@', 'x', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Length 0 removes the text memo first; the data pointer may then be null.
    ASSERT_EQ(putKind(KV_VT_BLOBCOPY, nullptr, 0), 1);
    ASSERT_EQ(putKind(KV_VT_BLOBCOPY, data.data(), static_cast<uint32_t>(data.size())), 1);
    d = describe();
    EXPECT_EQ(d.type, KV_VT_BLOB);
    EXPECT_EQ(d.length, data.size());
    EXPECT_EQ(getBytes(), data);
}

TEST_F(Objects, CallerCapacityBoundsTheCopy) {
    std::vector<uint8_t> data(100, 'z');
    putKind(KV_VT_BLOBCOPY, data.data(), 100);
    std::vector<uint8_t> buffer(10, 0);
    _VALUE_ v = {};
    v.type = KV_VT_BLOBCOPY;
    v.value.ptr = buffer.data();
    // On input length is the buffer's capacity, on return the number of bytes copied: 10 of 100.
    v.length = 10;
    driver()->DBFGETVALUE(area(), NOTES_FIELD, &v);
    EXPECT_EQ(v.length, 10u);
}

}  // namespace
