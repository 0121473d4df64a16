// Shared helpers of the table tests: creating tables through the exported
// calls, building DBF files byte by byte, reading files back, and the error
// codes the message boxes showed.
#ifndef ORQ_TESTS_TABLE_TABLEFIXTURE_H
#define ORQ_TESTS_TABLE_TABLEFIXTURE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/orq3016.h"
#include "support/testenv.h"

namespace tabletest {

struct FieldDef {
    const char *name;
    const char *type;
    int16_t width;
    int16_t decimals;
};

inline std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint16_t u16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline int32_t i32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// Create a table through KV_CREATENEW / KV_CREATEFIELD / KV_CREATEEXEC;
// the table stays open. Returns the area, or 0 when any step failed.
inline int16_t createTable(const std::string &path, const char *alias, const std::vector<FieldDef> &fields) {
    int16_t area = KV_CREATENEW(path.c_str(), alias, 3, static_cast<int16_t>(fields.size()));
    if (area == 0) return 0;
    for (const FieldDef &f : fields) {
        std::string name = f.name, type = f.type;
        KV_CREATEFIELD(name.data(), type.data(), f.width, f.decimals);
    }
    return KV_CREATEEXEC() == -1 ? area : 0;
}

// A DBF file made by hand: descriptors as given, `records` records of
// spaces, and `extra` bytes behind them.
struct DbfImage {
    uint8_t version = 0x03;
    std::vector<FieldDef> fields;   // type letter = type[0]; C widths 16-bit
    int32_t count = -2;              // -2: the true count
    int headerLength = -1;           // -1: 32 * n + 33
    int recordLength = -1;           // -1: the true sum
    int records = 0;
    int extra = 0;

    int trueRecordLength() const {
        int length = 1;
        for (const FieldDef &f : fields) length += f.width;
        return length;
    }

    std::vector<uint8_t> bytes() const {
        const int n = static_cast<int>(fields.size());
        const int hl = headerLength >= 0 ? headerLength : 32 * n + 33;
        const int rl = recordLength >= 0 ? recordLength : trueRecordLength();
        std::vector<uint8_t> b(std::max(32 * n + 33, hl), 0);
        b[0] = version;
        b[1] = 124;
        b[2] = 6;
        b[3] = 15;
        const int32_t c = count == -2 ? records : count;
        for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c) >> (8 * i));
        b[8] = static_cast<uint8_t>(hl);
        b[9] = static_cast<uint8_t>(hl >> 8);
        b[10] = static_cast<uint8_t>(rl);
        b[11] = static_cast<uint8_t>(rl >> 8);
        for (int i = 0; i < n; ++i) {
            uint8_t *d = b.data() + 32 + 32 * i;
            std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
            d[11] = static_cast<uint8_t>(fields[i].type[0]);
            d[16] = static_cast<uint8_t>(fields[i].width);
            d[17] = fields[i].type[0] == 'C' ? static_cast<uint8_t>(fields[i].width >> 8)
                                             : static_cast<uint8_t>(fields[i].decimals);
        }
        b[32 + 32 * n] = 0x0D;
        b.resize(hl);
        b.insert(b.end(), static_cast<size_t>(trueRecordLength()) * records, ' ');
        b.insert(b.end(), static_cast<size_t>(extra), 'x');
        return b;
    }
};

// The codes of the error boxes shown so far ("Error: <code>" first line).
inline std::vector<int> shownCodes(const orqtest::RecordingUi &ui) {
    std::vector<int> codes;
    for (const orqtest::Box &box : ui.boxes) {
        int code = 0;
        if (std::sscanf(box.text.c_str(), "Error: %d", &code) == 1) codes.push_back(code);
    }
    return codes;
}

inline bool wasShown(const orqtest::RecordingUi &ui, int code) {
    for (int c : shownCodes(ui))
        if (c == code) return true;
    return false;
}

}  // namespace tabletest

#endif
