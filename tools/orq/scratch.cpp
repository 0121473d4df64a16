#include "scratch.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "orq3016.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

// Names no table of a person's would use: the field stays out of the way of
// expressions, which may name no field at all here.
const char SCRATCH_ALIAS[] = "ORQ_SCRTCH";
char SCRATCH_FIELD[] = "ORQ_SCRTCH";
char SCRATCH_TYPE[] = "C";

std::string temporaryDirectory() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orq-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

// The engine upper-cases the names it creates.
void removeScratchFiles(const std::string &dir) {
    unlink((dir + "/SCRATCH.DBF").c_str());
    rmdir(dir.c_str());
}

}  // namespace

ScratchArea::ScratchArea() {
    if (tableInUse()) {
        ready_ = true;
        return;
    }
    previous_ = KV_WORKAREA(nullptr);
    std::string dir = temporaryDirectory();
    if (dir.empty()) return;
    std::string file = dir + "/scratch";
    // A failure here is the engine's to report, and then `ready` stays false.
    int16_t level = KV_ERRORLEVEL(0);
    bool made = KV_CREATENEW(file.c_str(), SCRATCH_ALIAS, KV_RDE_QIX, 1) != 0;
    if (made) {
        KV_CREATEFIELD(SCRATCH_FIELD, SCRATCH_TYPE, 1, 0);
        made = KV_CREATEEXEC() != 0;
    }
    if (made) KV_APPENDBLANK();
    KV_ERRORLEVEL(level);
    removeScratchFiles(dir);
    opened_ = made;
    ready_ = made;
    forgetFields();
}

ScratchArea::~ScratchArea() {
    if (!opened_) return;
    int16_t level = KV_ERRORLEVEL(0);
    KV_CLOSE();
    KV_ERRORLEVEL(level);
    if (previous_ != 0) KV_SELECT(static_cast<int16_t>(previous_));
    forgetFields();
}

}  // namespace orq
