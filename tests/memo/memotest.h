// Fixture of the memo tests: a table NOTES (NAME C 10, NOTES M, VAL V 10)
// created through the engine, its work area and driver, and readers of the
// memo file as it lies on disk.
#ifndef ORQ_TESTS_MEMO_MEMOTEST_H
#define ORQ_TESTS_MEMO_MEMOTEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/testenv.h"
#include "include/orq3016.h"
#include "common/kvarea.h"
#include "common/kvslots.h"

namespace memotest {

enum { NAME_FIELD = 1, NOTES_FIELD = 2, VAL_FIELD = 3 };
enum { OPEN_SHARED = 0, OPEN_READONLY = 1, OPEN_EXCLUSIVE = 2 };  // KV_USE modes

std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
uint16_t le16(const std::vector<uint8_t> &b, size_t at);
uint32_t le32(const std::vector<uint8_t> &b, size_t at);

// The memo file's header as it lies on disk.
struct DiskHeader {
    uint32_t nextFree = 0;
    uint16_t blockSize = 0;
    std::string signature;
    std::vector<std::pair<uint32_t, uint32_t>> freeList;  // (first block, count)
    size_t fileSize = 0;
};
DiskHeader diskHeader(const std::string &memoPath);

class MemoTest : public orqtest::EngineTest {
protected:
    void SetUp() override;
    // Create NOTES with the given memo block size; leaves it open.
    void create(uint16_t blockSize = 64);
    // Open NOTES with a KV_USE mode.
    void open(int16_t mode);
    void close();

    _WORKAREA_ *area();
    DBFMETHODS *driver() { return area()->methods; }

    // Driver calls on the current area.
    void appendBlank();
    void go(uint32_t record);
    void flush();
    uint16_t putMemo(const std::string &text);
    std::string getMemo(uint16_t lineWidth = 0);
    bool getMemoIsNull();
    uint32_t memoBlock();
    uint16_t memoKind();
    uint32_t memoLength();  // stored length in the reference
    // VAL (V of width 10: 4 bytes inline, overflow above 8 characters);
    // V puts report failure only through the error (trappedError).
    void putVal(const std::string &text);
    void putValKind(uint16_t kind, const _VALUE_ &value);
    std::string getVal();
    void setName(const std::string &name);
    std::string name();
    // Flush the driver's buffers to disk and read the memo header there.
    DiskHeader header();
    int16_t trappedError();

    std::string table;
    std::string memo;
};

}  // namespace memotest

#endif
