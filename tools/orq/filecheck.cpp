#include "filecheck.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "areas.h"
#include "kvplatform.h"
#include "state.h"

namespace orq {

namespace {

struct FileHead {
    uint8_t bytes[12] = {};
    long long size = 0;
};

// The first bytes and the size of a file named as the engine finds it.
bool readHead(const std::string &path, FileHead &head) {
    char resolved[KVP_PATH_MAX];
    if (kvp_resolve_path(path.c_str(), resolved, sizeof resolved, 0) != 0) return false;
    struct stat st {};
    if (stat(resolved, &st) != 0) return false;
    head.size = st.st_size;
    std::FILE *in = std::fopen(resolved, "rb");
    if (!in) return false;
    bool whole = std::fread(head.bytes, 1, sizeof head.bytes, in) == sizeof head.bytes;
    std::fclose(in);
    return whole;
}

uint32_t u32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

void warnAboutFiles(const std::string &path) {
    FileHead table;
    if (readHead(tableFileName(path), table)) {
        // DBF header: record count at 4, header length at 8, record length at 10.
        long long count = u32(table.bytes + 4), headerLength = u16(table.bytes + 8),
                  recordLength = u16(table.bytes + 10);
        if (recordLength > 0 && table.size >= headerLength) {
            long long held = (table.size - headerLength) / recordLength;
            if (held != count)
                warningLine(path + ": the header counts " + recordCount(static_cast<long>(count)) +
                            ", the file holds " + recordCount(static_cast<long>(held)) + ".");
        }
    }
    FileHead memo;
    if (readHead(memoFileName(path), memo)) {
        // Memo header: next free block at 0, block size at 4.
        // The last block in use may end early, but must have begun.
        long long nextFree = u32(memo.bytes), blockSize = u16(memo.bytes + 4);
        long long needed = (nextFree - 1) * blockSize + 1;
        if (blockSize > 0 && nextFree > 0 && memo.size < needed)
            warningLine(memoFileName(path) + ": the memo file is " + groupedNumber(static_cast<long>(memo.size)) +
                        " bytes long, its header says it holds at least " +
                        groupedNumber(static_cast<long>(needed)) + ".");
    }
}

}  // namespace orq
