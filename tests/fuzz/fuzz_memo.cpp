// Fuzz target: a memo file and a sequence of memo writes and reads driven by
// the input, on the sample table.
//
// Input: a flag byte (bit 0: open shared, else exclusive; bit 1: the next
// byte n and n % 65 bytes after it overlay the start of the memo header),
// then operations of one byte each with their arguments. Started from a
// sound memo file (no overlay), the run is also an oracle: every value whose
// write was reported done must read back exactly, at once and after the
// table was closed and opened again, and the checker must find nothing.
// A broken promise aborts (a finding).
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>

#include "fuzz.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

struct Model {
    std::map<uint32_t, std::string> note, blob, var;
    bool sound = false;
};

std::string text(size_t length, uint8_t seed) {
    std::string t(length, ' ');
    for (size_t i = 0; i < length; ++i) t[i] = static_cast<char>('a' + (seed + i * 7) % 26);
    return t;
}

int lastCode = 0;

void broken(const char *what, uint32_t record) {
    std::fprintf(stderr, "memo promise broken: %s (record %u, last error %d)\n", what, record, lastCode);
    abort();
}

bool done() {
    lastCode = KV_ERRORTEST();
    return lastCode == 0;
}

std::string memoOf(uint32_t record) {
    KV_GO(record);
    char *value = KV_GETMEMO("NOTE", 0);
    std::string result = value ? value : "";
    fuzz::release(value);
    return result;
}

void verify(const Model &model) {
    if (!model.sound) return;
    for (const auto &[record, value] : model.note)
        if (memoOf(record) != value) broken("memo text", record);
    for (const auto &[record, value] : model.blob) {
        KV_GO(record);
        std::string bytes(value.size() + 1, '\0');
        if (KV_GETBLOBLENGTH("NOTE") != static_cast<int32_t>(value.size())) broken("object length", record);
        KV_GETBLOB("NOTE", bytes.data());
        if (bytes.compare(0, value.size(), value) != 0) broken("object bytes", record);
    }
    for (const auto &[record, value] : model.var) {
        KV_GO(record);
        const char *stored = KV_GETTRIMSTRING("VAR");
        if (value != (stored ? stored : "")) broken("V value", record);
    }
    DBCHECKINFO info = {};
    if (KV_CHECK(&info) != 0) broken("checker found a problem", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start();
    const fuzz::Sample &sample = fuzz::sample();
    Input in{data, size};
    const uint8_t flags = in.byte();
    std::vector<uint8_t> memo = sample.memo;
    Model model;
    model.sound = !(flags & 2);
    if (flags & 2) {
        const size_t overlay = in.byte() % 65;
        for (size_t i = 0; i < overlay && in.more() && i < memo.size(); ++i) memo[i] = in.byte();
    }
    memfs::put("F.DBF", sample.table);
    memfs::put("F.QMO", memo);
    const std::string table = memfs::path("F.DBF");
    const int16_t mode = flags & 1 ? 0 : 2;
    if (!KV_USE(table.c_str(), "F", mode, 3)) {
        if (model.sound) broken("sound table refused", 0);
        fuzz::finish();
        return 0;
    }
    for (uint32_t r = 1; r <= 8; ++r) {
        model.note[r] = std::string(static_cast<size_t>(r * r * 13 % 400), static_cast<char>('a' + r));
        model.var[r] = std::string(static_cast<size_t>(r * 5), 'v');
    }
    uint32_t records = 8, current = 1;
    KV_GO(current);
    for (int steps = 0; in.more() && steps < 64; ++steps) {
        const uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
            current = in.byte() % records + 1;
            KV_GO(current);
            break;
        case 1: {
            const std::string value = text(in.word() % 3000, in.byte());
            KV_REPLACE("NOTE", KV_VT_MEMO, value.c_str());
            if (done()) {
                model.note[current] = value;
                model.blob.erase(current);
            } else if (model.sound && !value.empty() && !(model.blob.count(current) && lastCode == 3600)) {
                broken("memo write refused", current);  // text goes over text only
            }
            break;
        }
        case 2:
            KV_REPLACE("NOTE", KV_VT_MEMO, "");
            if (done()) {
                model.note[current] = "";
                model.blob.erase(current);
            }
            break;
        case 3:
            if (model.sound && model.note.count(current) && memoOf(current) != model.note[current])
                broken("memo text read back", current);
            else if (!model.sound) fuzz::release(KV_GETMEMO("NOTE", in.byte() % 40));
            break;
        case 4: {
            const std::string bytes = text(in.word() % 2000 + 1, in.byte());
            if (KV_PUTBLOB("NOTE", bytes.data(), static_cast<int32_t>(bytes.size())) && done()) {
                model.blob[current] = bytes;
                model.note.erase(current);
            }
            KV_ERRORTEST();
            break;
        }
        case 5:
            KV_COMMIT();
            KV_ERRORTEST();
            break;
        case 6:
            KV_APPENDBLANK();
            if (done()) {
                current = ++records;
                model.note[current] = "";
                model.var[current] = "";
            } else {
                KV_GO(current);
            }
            break;
        case 7: {
            const std::string value = text(in.byte() % 60, in.byte());
            KV_REPLACE("VAR", KV_VT_CHAR, value.c_str());
            if (done()) model.var[current] = value;
            break;
        }
        }
        KV_ERRORTEST();
    }
    KV_COMMIT();
    verify(model);
    KV_CLOSE();
    if (!done() && model.sound) broken("close failed", 0);
    if (KV_USE(table.c_str(), "F", mode, 3)) {
        verify(model);
        KV_CLOSE();
    } else if (model.sound) {
        broken("table does not open again", 0);
    }
    fuzz::finish();
    return 0;
}
