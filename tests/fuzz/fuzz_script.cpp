// Fuzz target: the files and a script of calls mutated together. The input
// holds a table file, a memo file (each behind its 16-bit length) and then
// a script of one-byte calls with their arguments: moves, replaces of any
// field with any text, appends, deletes, recalls, commits, memo and object
// writes and reads, the checker, and closing and opening again.
#include <string>

#include "fuzz.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    std::vector<uint8_t> bytes(size_t count) {
        count = std::min(count, size - at);
        std::vector<uint8_t> out(data + at, data + at + count);
        at += count;
        return out;
    }
    std::string text() {
        const size_t length = byte() % 48;
        const std::vector<uint8_t> b = bytes(length);
        return std::string(b.begin(), b.end());
    }
};

std::string fieldName(Input &in) {
    const int16_t count = KV_FIELDCOUNT();
    if (count <= 0) return "NONE";
    const char *name = KV_FIELDNAME(static_cast<uint16_t>(in.byte() % count + 1));
    return name ? name : "NONE";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start();
    Input in{data, size};
    const std::vector<uint8_t> table = in.bytes(in.word());
    const std::vector<uint8_t> memo = in.bytes(in.word());
    memfs::put("S.DBF", table);
    memfs::put("S.QMO", memo);
    const std::string path = memfs::path("S.DBF");
    const int16_t mode = in.byte() % 3;
    bool open = KV_USE(path.c_str(), "S", mode, 3) != 0;
    for (int steps = 0; open && in.more() && steps < 96; ++steps) {
        switch (in.byte() % 14) {
        case 0: KV_GO(in.word()); break;
        case 1: KV_SKIP(static_cast<int8_t>(in.byte())); break;
        case 2: {
            const std::string field = fieldName(in), value = in.text();
            KV_REPLACE(field.c_str(), KV_VT_CHAR, value.c_str());
            break;
        }
        case 3: {
            const std::string field = fieldName(in);
            const std::string value(in.word() % 4000, static_cast<char>('a' + in.byte() % 26));
            KV_REPLACE(field.c_str(), KV_VT_MEMO, value.c_str());
            break;
        }
        case 4: {
            const std::string field = fieldName(in);
            const std::vector<uint8_t> blob = in.bytes(in.byte());
            KV_PUTBLOB(field.c_str(), blob.data(), static_cast<int32_t>(blob.size()));
            break;
        }
        case 5: KV_APPENDBLANK(); break;
        case 6: KV_DELETE(); break;
        case 7: KV_RECALL(); break;
        case 8: KV_COMMIT(); break;
        case 9: fuzz::readRecord(); break;
        case 10: {
            DBCHECKINFO info = {};
            info.parts = in.byte() % 4;
            KV_CHECK(&info);
            break;
        }
        case 11:
            KV_CLOSE();
            open = KV_USE(path.c_str(), "S", in.byte() % 3, 3) != 0;
            break;
        case 12: {
            const int32_t value = static_cast<int32_t>(in.word());
            const std::string field = fieldName(in);
            KV_REPLACE(field.c_str(), KV_VT_INT32, &value);
            break;
        }
        case 13: KV_GOBOTTOM(); break;
        }
        KV_ERRORTEST();
    }
    fuzz::finish();
    return 0;
}
