// KV_COMMIT forces the table to disk: the record reaches the file first, the
// descriptor of the table is synchronised, and a failing synchronisation is
// a write error rather than a silent success.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "table/tablefixture.h"

namespace {

using tabletest::createTable;
using tabletest::readBytes;

// Runs KV_COMMIT with the fdatasync entry of the OS table replaced by SyncRecorder, which notes
// the path and contents of each file at the moment it is synchronised. The tests then look for the
// table among those entries, or make the call fail and check the reported error.
constexpr int16_t kShared = 0, kExclusive = 2;

// Records which files were synchronised, and what each held at that moment;
// fails every synchronisation while `failing` is set.
struct SyncRecorder {
    struct Sync {
        std::string path;
        std::vector<uint8_t> bytes;
    };
    // Static because the hook is a plain function with no context argument. Recorders therefore
    // share this state, and each constructor resets it.
    static inline std::vector<Sync> syncs;
    static inline bool failing = false;

    // Asks Linux for the name behind a descriptor. readlink adds no terminator, so the string is
    // built from the returned length; a failure gives an empty path.
    static std::string pathOf(int fd) {
        char link[4096];
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
        return n > 0 ? std::string(link, size_t(n)) : std::string();
    }
    static int fdatasync(int fd) {
        const std::string path = pathOf(fd);
        // Read before the real call, so the bytes show what had reached the file by then.
        syncs.push_back({path, readBytes(path)});
        return failing ? -5 /* EIO */ : kvp_default_os()->fdatasync(fd);
    }

    SyncRecorder() {
        syncs.clear();
        failing = false;
        // Starts from the default table, so every entry but fdatasync keeps its normal behaviour.
        os = *kvp_default_os();
        os.fdatasync = fdatasync;
        kvp_set_os(&os);
    }
    ~SyncRecorder() { kvp_set_os(nullptr); }
    KVP_OS os;
};

class CommitTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        ASSERT_NE(createTable(path(), "LEDGER", {{"NAME", "C", 8, 0}}), 0);
        KV_APPENDBLANK();
        KV_REPLACE("NAME", KV_VT_CHAR, "FIRST");
        KV_CLOSE();
    }
    std::string path() const { return dir.file("LEDGER.DBF"); }
    static bool holds(const std::vector<uint8_t> &bytes, const std::string &text) {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    }
};

TEST_F(CommitTest, SynchronisesTheTableAfterWritingTheRecord) {
    struct Case {
        const char *what;
        int16_t mode;
        int32_t commitFlush;  // exclusive tables write their caches only with it
    };
    // Each text fits the 8-character NAME field and differs from what the record held before, so a
    // match cannot come from old bytes.
    const Case cases[] = {{"SHARED", kShared, 0}, {"EXCLUSIV", kExclusive, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KV_SETSTRINGTYPE(1);
        KV_SYSPROP(1007, c.commitFlush);
        ASSERT_EQ(KV_USE(path().c_str(), "LEDGER", c.mode, 3), 1);
        KV_REPLACE("NAME", KV_VT_CHAR, c.what);
        // Installed after the replace, so only synchronisations from the commit onwards are
        // recorded.
        SyncRecorder recorder;
        KV_COMMIT();
        EXPECT_EQ(KV_ERRORTEST(), 0);
        bool tableSynced = false;
        for (const SyncRecorder::Sync &s : SyncRecorder::syncs) {
            // The recorded path has its symbolic links resolved, so the expected one must be
            // canonical too. Other files are skipped, and tableSynced catches the case where none
            // matched.
            if (s.path != std::filesystem::canonical(path()).string()) continue;
            tableSynced = true;
            EXPECT_TRUE(holds(s.bytes, c.what)) << "the record was written before the sync";
        }
        EXPECT_TRUE(tableSynced);
        KV_CLOSE();
    }
}

TEST_F(CommitTest, FailedSynchronisationIsAWriteError) {
    ASSERT_EQ(KV_USE(path().c_str(), "LEDGER", kShared, 3), 1);
    KV_REPLACE("NAME", KV_VT_CHAR, "SECOND");
    {
        // The inner scope restores the default OS table before KV_CLOSE, so closing does not run
        // into the forced failure.
        SyncRecorder recorder;
        SyncRecorder::failing = true;
        KV_COMMIT();
        EXPECT_EQ(KV_ERRORTEST(), KVE_WRITE);
    }
    KV_CLOSE();
    ASSERT_EQ(KV_USE(path().c_str(), "LEDGER", kShared, 3), 1);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "SECOND") << "the written record stays";
    KV_CLOSE();
}

}  // namespace
