// Test support: temporary directories with their own profile, a recording
// message-box handler, the services table from the exports, child processes.
#include "support/testenv.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "include/orq3016.h"

namespace orqtest {

namespace {

// The context is the RecordingUi that installed the handler. A null caption or text is stored as
// an empty string, because a std::string cannot be built from a null pointer.
int recordBox(void *context, KVP_HWND, const char *text, const char *caption, uint16_t flags) {
    auto *ui = static_cast<RecordingUi *>(context);
    ui->boxes.push_back(Box{caption ? caption : "", text ? text : "", flags});
    return ui->answer;
}

void recordBeep(void *context, uint16_t) { ++static_cast<RecordingUi *>(context)->beeps; }

}  // namespace

RecordingUi::RecordingUi() {
    // The handler carries this object's address, so the recorder must stay where it is while
    // installed.
    KVP_UI_HANDLER handler{recordBox, recordBeep, this};
    kvp_set_ui_handler(&handler);
}

RecordingUi::~RecordingUi() { kvp_set_ui_handler(nullptr); }

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp fills in the X characters in place, so pattern then
    // holds the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orqtest-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    setenv("ORQ_WININI", file("win.ini").c_str(), 1);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::profile(const std::string &text) const {
    std::ofstream out(file("win.ini"), std::ios::binary | std::ios::trunc);
    out << text;
}

void EngineTest::TearDown() {
    // This runs before ui and dir are destroyed, so areas close while their files and the recorder
    // still exist.
    KV_SETERRORHOOK(1);
    KV_CLOSEALL();
    KV_SETERRORHOOK(0);
    KV_ERRORTEST();
    KV_ERRORLEVEL(2);
}

KVSERVICES *engineServicesFromExports() {
    // The entries are positional and must keep the member order of KVSERVICES.
    static KVSERVICES services = {
        KV_DTAREQUEST, LSTRCHR,          LNEXTCHAR,        LPREVCHAR,     LMEMCMP,
        KV_MEMALLOC,   KV_MEMREALLOC,    KV_FIELDTYPE,     KV_GETSTRING,  KV_QUERY,
        KV_FIELDNAME,  KV_INDEXKEY,      KV_INDEXKEYFIELD, KV_QUERYRECCOUNT, KV_GETLOGICAL,
        KV_INDEXOPEN,  KV_QUERYTEST,     KV_INDEXTYPE,     TASKPTR,       GETFIELDINDEX,
        KV_FIELDCOUNT, KV_FIELDDECIMALS, KV_FIELDWIDTH,    KV_WORKAREA,   KVERROR,
        RDECHILDEND,   RDECHILDSTART,    RDECHILDSYNC,     RDERELEVAL,    KV_DTADATAMESSAGE,
        KV_MEMDEALLOC, KV_SETFILTER,     KV_SETSTRINGTYPE, KVERRORMSG,    KV_GETMEMO,
    };
    return &services;
}

int inChild(const std::function<int()> &body) {
    // Flushing first keeps buffered output from being printed by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    // _exit skips the exit handlers and static destructors inherited from the test binary.
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<uint8_t> bitmapFile() {
    std::vector<uint8_t> b(70, 0);
    b[0] = 'B';
    b[1] = 'M';
    // 14 + 40 + 16 = 70 bytes; each row is 2 x 3 = 6 bytes, padded to 8.
    b[2] = 70;
    b[10] = 54;
    b[14] = 40;
    b[18] = 2;
    b[22] = 2;
    b[26] = 1;
    b[28] = 24;
    for (int i = 54; i < 70; ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

}  // namespace orqtest
