/*
 * Helpers for the memo tests, working on two levels. The fixture methods call the table driver
 * directly on the current work area, while the file functions decode the bytes on disk without the
 * engine. header() joins the two: it pushes pending changes out before it reads the file. A test
 * calls create() or open() before any method that needs an area.
 */
#include "memo/memotest.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace memotest {

std::vector<uint8_t> readFile(const std::string &path) {
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    // The top byte is widened to unsigned before the shift, as a value like 0xF0 would not fit a
    // signed int. There is no bounds check; callers make sure that four bytes follow.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

DiskHeader diskHeader(const std::string &memoPath) {
    std::vector<uint8_t> b = readFile(memoPath);
    DiskHeader h;
    h.fileSize = b.size();
    // Too short for a header: only fileSize is filled in.
    if (b.size() < 512) return h;
    h.nextFree = le32(b, 0);
    h.blockSize = le16(b, 4);
    h.signature = std::string(reinterpret_cast<const char *>(&b[8]));
    // Entries are 6 bytes, a 16-bit length and then a 32-bit first block, and are returned as
    // (first block, length): 3,0,9,0,0,0 gives {9, 3}. The limit keeps a damaged count inside the
    // header, since 20 + 82 * 6 = 512.
    for (uint16_t i = 0, n = le16(b, 18); i < n && i < 82; ++i)
        h.freeList.emplace_back(le32(b, 20 + 6 * i + 2), le16(b, 20 + 6 * i));
    return h;
}

void MemoTest::SetUp() {
    table = dir.file("NOTES.DBF");
    memo = dir.file("NOTES.QMO");
    KV_SETSTRINGTYPE(1);
}

// The field order matters: reference() relies on NOTES starting at byte 11 of the record, behind
// the deletion flag and the 10 bytes of NAME.
void MemoTest::create(uint16_t blockSize) {
    KV_SETMEMOBLOCKSIZE(blockSize);
    ASSERT_NE(KV_CREATENEW(table.c_str(), "NOTES", 3, 3), 0);
    char n1[] = "NAME", t1[] = "C", n2[] = "NOTES", t2[] = "M", n3[] = "VAL", t3[] = "V";
    KV_CREATEFIELD(n1, t1, 10, 0);
    KV_CREATEFIELD(n2, t2, 10, 0);
    KV_CREATEFIELD(n3, t3, 4, 0);
    ASSERT_EQ(KV_CREATEEXEC(), -1);
}

void MemoTest::open(int16_t mode) { ASSERT_NE(KV_USE(table.c_str(), "NOTES", mode, 3), 0); }

void MemoTest::close() { KV_CLOSE(); }

// Looked up on every call, so it follows the current area after a close() and open().
_WORKAREA_ *MemoTest::area() {
    KVTASK *task = TASKPTR();
    return task->area_table[task->current_area].area;
}

void MemoTest::appendBlank() { ASSERT_EQ(driver()->DBFAPPEND(area(), 0), 1); }
void MemoTest::go(uint32_t record) { driver()->DBFGO(area(), record); }
void MemoTest::flush() { driver()->DBFFLUSH(area()); }

// Returns the driver's result, 1 when stored and 0 when the write failed. An empty text deletes
// the memo.
uint16_t MemoTest::putMemo(const std::string &text) {
    _VALUE_ v = {};
    v.type = KV_VT_MEMO;
    v.value.text = const_cast<char *>(text.c_str());
    return driver()->DBFPUTVALUE(area(), NOTES_FIELD, &v);
}

std::string MemoTest::getMemo(uint16_t lineWidth) {
    _VALUE_ v = {};
    v.type = KV_VT_MEMO;
    v.width = lineWidth;
    driver()->DBFGETVALUE(area(), NOTES_FIELD, &v);
    // No text pointer means no memo. Otherwise the driver hands over a block, which is copied and
    // then released here.
    if (!v.value.text) return "<null>";
    std::string text = v.value.text;
    KV_MEMDEALLOC(v.value.text);
    return text;
}

bool MemoTest::getMemoIsNull() { return getMemo() == "<null>"; }

namespace {
// Field 0 read as characters gives the whole record, from which the 10 raw bytes of the NOTES
// reference are cut: kind at 0, length at 2, block at 6.
std::vector<uint8_t> reference(_WORKAREA_ *wa) {
    _VALUE_ v = {};
    v.type = KV_VT_CHAR;
    std::vector<char> bytes(1100, 0);
    v.value.text = bytes.data();
    wa->methods->DBFGETVALUE(wa, 0, &v);
    return std::vector<uint8_t>(bytes.begin() + 11, bytes.begin() + 21);
}
}  // namespace

namespace {
// An unused reference is filled with spaces. Decoded as a number, four of them would give
// 538,976,288 instead of 0.
bool blank(const std::vector<uint8_t> &r, size_t at, size_t count) {
    for (size_t i = at; i < at + count; ++i)
        if (r[i] != ' ') return false;
    return true;
}
}  // namespace

uint32_t MemoTest::memoBlock() {
    std::vector<uint8_t> r = reference(area());
    return blank(r, 6, 4) ? 0 : le32(r, 6);
}
uint16_t MemoTest::memoKind() {
    std::vector<uint8_t> r = reference(area());
    return blank(r, 0, 2) ? 0 : le16(r, 0);
}
uint32_t MemoTest::memoLength() {
    std::vector<uint8_t> r = reference(area());
    return blank(r, 2, 4) ? 0 : le32(r, 2);
}

// Works on a copy, so the caller's value keeps its own type.
void MemoTest::putValKind(uint16_t kind, const _VALUE_ &value) {
    _VALUE_ v = value;
    v.type = kind;
    driver()->DBFPUTVALUE(area(), VAL_FIELD, &v);
}

void MemoTest::putVal(const std::string &text) {
    _VALUE_ v = {};
    v.value.text = const_cast<char *>(text.c_str());
    putValKind(KV_VT_CHAR, v);
}

std::string MemoTest::getVal() {
    char buffer[1100] = {};
    _VALUE_ v = {};
    v.type = KV_VT_CHAR;
    v.value.text = buffer;
    driver()->DBFGETVALUE(area(), VAL_FIELD, &v);
    return std::string(buffer);
}

void MemoTest::setName(const std::string &text) {
    _VALUE_ v = {};
    v.type = KV_VT_CHAR;
    v.value.text = const_cast<char *>(text.c_str());
    driver()->DBFPUTVALUE(area(), NAME_FIELD, &v);
}

std::string MemoTest::name() {
    char buffer[1100] = {};
    _VALUE_ v = {};
    v.type = KV_VT_CHAR;
    v.value.text = buffer;
    driver()->DBFGETVALUE(area(), NAME_FIELD, &v);
    std::string text = buffer;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Has side effects: the record is written first, then the table's cached blocks, and only after
// that may old runs show up in the free list. Use diskHeader() to see the file without forcing
// this.
DiskHeader MemoTest::header() {
    flush();
    _VALUE_ v = {};
    driver()->DBFINFO(area(), KV_INFO_COMMIT, &v);
    return diskHeader(memo);
}

int16_t MemoTest::trappedError() { return KV_ERRORTEST(); }

}  // namespace memotest
