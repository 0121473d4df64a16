// Test support shared by every test binary: a private temporary directory and
// profile per test, a recording message-box handler, and the engine services
// table built from the engine's exports (for white-box driver tests).
#ifndef ORQ_TESTS_SUPPORT_TESTENV_H
#define ORQ_TESTS_SUPPORT_TESTENV_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/kvslots.h"
#include "include/kvplatform.h"

namespace orqtest {

struct Box {
    std::string caption;
    std::string text;
    uint16_t flags;
};

// Records every message box and beep while installed; answers `answer`.
class RecordingUi {
public:
    RecordingUi();
    ~RecordingUi();
    std::vector<Box> boxes;
    int beeps = 0;
    int answer = KVP_IDOK;
    void clear() { boxes.clear(); beeps = 0; }
};

// A fresh directory under the system temporary directory, removed at the end,
// with ORQ_WININI pointing at a profile inside it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Write the profile (WIN.INI) text.
    void profile(const std::string &text) const;
private:
    std::string path_;
};

// Base fixture: a TempDir, a RecordingUi, and a clean engine state for the
// calling thread (all areas closed, error level 2, trap mode off) at the end.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override;
    TempDir dir;
    RecordingUi ui;
};

// The engine services table made from the engine's exported calls.
KVSERVICES *engineServicesFromExports();

// Run `body` in a child process; returns its exit status (0 = success).
int inChild(const std::function<int()> &body);

// A 2 x 2 24-bit bitmap file: 14-byte file header, 40-byte information
// header, 16 bytes of bits.
std::vector<uint8_t> bitmapFile();

}  // namespace orqtest

#endif
