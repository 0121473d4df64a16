// Fuzz target: an expression as input (its text up to the first zero byte),
// compiled and evaluated against a record of the sample table by every
// evaluating call.
#include <string>

#include "fuzz.h"

namespace {

// The sample table stays open across inputs: only the expression changes.
void openSample() {
    static bool open = false;
    if (open) return;
    const fuzz::Sample &sample = fuzz::sample();
    memfs::put("SAMPLE.DBF", sample.table);
    memfs::put("SAMPLE.QMO", sample.memo);
    if (!KV_USE(memfs::path("SAMPLE.DBF").c_str(), "SAMPLE", 2, 3)) abort();
    open = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start();
    openSample();
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *expression = text.c_str();  // cut at the first zero byte
    KV_GO(size % 8 + 1);
    const int16_t type = KV_EVALTEST(expression);
    KV_EVALSTRING(expression);
    KV_EVALNUMERIC(expression);
    KV_EVALLOGICAL(expression);
    (void)type;
    KV_ERRORTEST();
    return 0;
}
