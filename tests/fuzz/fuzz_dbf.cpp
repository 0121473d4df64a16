// Fuzz target: a table file as input. It is opened (shared or exclusive by
// the input's length) beside a sound memo file, every field of the first
// records is read by every typed call, the record pointer is moved about,
// and the checker reads it all once more.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start();
    const fuzz::Sample &sample = fuzz::sample();
    memfs::put("F.DBF", data, size);
    memfs::put("F.QMO", sample.memo);
    const std::string table = memfs::path("F.DBF");
    if (KV_USE(table.c_str(), "F", size % 2 ? 0 : 2, 3)) {
        const int32_t count = KV_RECCOUNT();
        for (int32_t r = 1; r <= count && r <= 40; ++r) {
            KV_GO(static_cast<uint32_t>(r));
            fuzz::readRecord();
        }
        KV_GOBOTTOM();
        KV_SKIP(-3);
        KV_GOTOP();
        KV_SKIP(2);
        KV_GO(static_cast<uint32_t>(count) + 1);
        KV_BASEDATE();
        DBCHECKINFO info = {};
        KV_CHECK(&info);
        KV_CLOSE();
    }
    fuzz::finish();
    return 0;
}
