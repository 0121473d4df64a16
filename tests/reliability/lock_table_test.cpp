// Lock semantics as a table: another process holds one kind of lock, this
// one asks for another. A conflict must be refused after the lock time-out
// T, within [T, T + 1) seconds and without spinning; no conflict must be
// granted at once; and a conflicting lock released meanwhile must be taken
// within 100 ms of its release. Then the sharing modes of opens across
// processes, replacing a table another process has open, and two
// processes creating one table at the same moment.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

uint64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

enum class Kind { Record1, Record2, File, Append, MemoWrite, MemoHeld };
const char *kindName(Kind k) {
    switch (k) {
    case Kind::Record1: return "Record1";
    case Kind::Record2: return "Record2";
    case Kind::File: return "File";
    case Kind::Append: return "Append";
    case Kind::MemoWrite: return "MemoWrite";
    case Kind::MemoHeld: return "MemoHeld";
    }
    return "?";
}

struct Pair {
    Kind held;
    bool heldReadOnly;
    Kind asked;
    bool askedReadOnly;
    bool conflict;
};
void PrintTo(const Pair &p, std::ostream *os) { *os << kindName(p.held) << " / " << kindName(p.asked); }

constexpr uint64_t kReleaseDelayMs = 300;
constexpr int16_t kTimeout = 1;

// The holder: another process that takes `kind`, says so, and on the word
// releases it after kReleaseDelayMs, noting the moment in `released`.
pid_t startHolder(const std::string &table, const std::string &memo, Kind kind, bool readOnly, int ready, int go,
                  volatile uint64_t *released) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    KV_SETERRORHOOK(1);
    KV_SETSTRINGTYPE(1);
    if (!KV_USE(table.c_str(), kAlias, readOnly ? kReadOnly : kShared, 3)) _exit(1);
    int fd = -1;
    bool held = false;
    switch (kind) {
    case Kind::Record1: held = KV_RLOCK(1) == -1; break;
    case Kind::Record2: held = KV_RLOCK(2) == -1; break;
    case Kind::File: held = KV_FLOCK() == -1; break;
    case Kind::MemoHeld: {
        // In the middle of a memo change: its lock byte held.
        KVP_OFSTRUCT of = {};
        fd = kvp_open_file(memo.c_str(), &of, KVP_OF_READWRITE | KVP_OF_SHARE_DENY_NONE);
        held = fd >= 0 && kvp_lock_region(fd, 1073741824, 1) == 0;
        break;
    }
    default: break;
    }
    char token = held ? 'r' : 'x';
    (void)!write(ready, &token, 1);
    if (read(go, &token, 1) != 1) _exit(2);
    usleep(kReleaseDelayMs * 1000);
    *released = nowMs();
    if (kind == Kind::MemoHeld) kvp_unlock_region(fd, 1073741824, 1);
    else KV_UNLOCK(0);
    KV_CLOSE();
    _exit(0);
}

class LockTable : public orqtest::EngineTest, public ::testing::WithParamInterface<Pair> {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        ui.answer = KVP_IDCANCEL;  // a wait that would ask gives up
    }
    std::string table() const { return dir.file("RELY.DBF"); }
    std::string memo() const { return dir.file("RELY.QMO"); }

    void build() {
        ASSERT_TRUE(createTable(table(), true));
        ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
        for (uint32_t id = 1; id <= 3; ++id) {
            KV_APPENDBLANK();
            putVersion({id, 0}, true);
        }
        KV_CLOSE();
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }

    // Asks for `kind` with the time-out set; true when it was granted.
    bool ask(Kind kind) {
        switch (kind) {
        case Kind::Record1: return KV_RLOCK(1) == -1;
        case Kind::Record2: return KV_RLOCK(2) == -1;
        case Kind::File: return KV_FLOCK() == -1;
        case Kind::Append: {
            const int32_t before = KV_RECCOUNT();
            KV_APPENDBLANK();
            const bool added = KV_ERRORTEST() == 0 && KV_RECCOUNT() == before + 1;
            ui.clear();
            return added;
        }
        case Kind::MemoWrite: {
            if (KV_RLOCK(2) != -1) return false;
            KV_GO(2);
            KV_REPLACE("NOTE", KV_VT_MEMO, "a memo written while another holds what it asks");
            const bool written = KV_ERRORTEST() == 0;
            KV_COMMIT();
            KV_UNLOCK(2);
            return written;
        }
        case Kind::MemoHeld: break;
        }
        return false;
    }
    void release() {
        KV_UNLOCK(0);
        KV_ERRORTEST();
        ui.clear();
    }
};

TEST_P(LockTable, ConflictsWaitTheTimeOutAndFreeLocksComeAtOnce) {
    const Pair &pair = GetParam();
    build();
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    auto *released = static_cast<volatile uint64_t *>(
        mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    const pid_t holder = startHolder(table(), memo(), pair.held, pair.heldReadOnly, ready[1], go[0], released);
    char token = 0;
    ASSERT_EQ(read(ready[0], &token, 1), 1);
    ASSERT_EQ(token, 'r') << "the holder could not take its lock";

    ASSERT_NE(KV_USE(table().c_str(), kAlias, pair.askedReadOnly ? kReadOnly : kShared, 3), 0);
    KV_SETLOCKTIMEOUT(kTimeout);
    const uint64_t start = nowMs();
    const double cpu = cpuSeconds();
    const bool granted = ask(pair.asked);
    const uint64_t waited = nowMs() - start;
    const double spent = cpuSeconds() - cpu;
    if (pair.conflict) {
        EXPECT_FALSE(granted);
        EXPECT_GE(waited, kTimeout * 1000u);
        EXPECT_LT(waited, kTimeout * 1000u + 1000u);
        EXPECT_LT(spent, 0.25) << "the wait spun";
        const int code = KV_ERRORTEST();
        for (int shown : shownCodes(ui)) EXPECT_TRUE(knownCode(shown));
        EXPECT_TRUE(code == 0 || knownCode(code)) << code;
        ui.clear();
        // Released while this process waits: taken within 100 ms.
        KV_SETLOCKTIMEOUT(10);
        (void)!write(go[1], "g", 1);
        EXPECT_TRUE(ask(pair.asked));
        const uint64_t taken = nowMs();
        EXPECT_LE(taken - *released, 100u) << "taken " << (taken - *released) << " ms after its release";
    } else {
        EXPECT_TRUE(granted) << "code " << KV_ERRORTEST();
        EXPECT_LT(waited, 100u);
        (void)!write(go[1], "g", 1);
    }
    release();
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    KV_CLOSE();
    munmap(const_cast<uint64_t *>(released), sizeof(uint64_t));
}

using K = Kind;
const Pair kPairs[] = {
    {K::Record1, false, K::Record1, false, true},
    {K::Record1, false, K::Record2, false, false},
    {K::Record1, false, K::File, false, true},
    {K::Record1, false, K::Append, false, false},
    {K::File, false, K::Record2, false, true},
    {K::File, false, K::File, false, true},
    {K::File, false, K::Append, false, true},
    {K::MemoHeld, false, K::MemoWrite, false, true},
    {K::MemoHeld, false, K::Record2, false, false},
    {K::Record1, true, K::Record1, false, true},   // a read-only holder keeps writers out
    {K::Record1, false, K::Record1, true, true},
    {K::Record1, true, K::Record1, true, false},   // two read-only holders share a read lock
    {K::File, true, K::Record2, false, true},
};

INSTANTIATE_TEST_SUITE_P(Pairs, LockTable, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair> &info) {
                             const Pair &p = info.param;
                             return std::string(kindName(p.held)) + (p.heldReadOnly ? "ReadOnly" : "") + "_" +
                                    kindName(p.asked) + (p.askedReadOnly ? "ReadOnly" : "");
                         });

// ---- Sharing modes, replacing and creating. ----

struct Sharing {
    int16_t held, asked;
    bool opens;
    const char *name;
};

class SharingModes : public LockTable {};

TEST_F(SharingModes, OpensAcrossProcessesFollowTheirModes) {
    build();
    const Sharing rows[] = {
        {kShared, kShared, true, "SharedShared"},       {kShared, kReadOnly, true, "SharedReadOnly"},
        {kReadOnly, kShared, true, "ReadOnlyShared"},   {kShared, kExclusive, false, "SharedExclusive"},
        {kExclusive, kShared, false, "ExclusiveShared"}, {kExclusive, kExclusive, false, "ExclusiveExclusive"},
        {kExclusive, kReadOnly, false, "ExclusiveReadOnly"}, {kReadOnly, kExclusive, false, "ReadOnlyExclusive"},
    };
    for (const Sharing &row : rows) {
        SCOPED_TRACE(row.name);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            KV_SETERRORHOOK(1);
            const char token = KV_USE(table().c_str(), kAlias, row.held, 3) ? 'r' : 'x';
            (void)!write(ready[1], &token, 1);
            char done;
            (void)!read(go[0], &done, 1);
            _exit(0);
        }
        char token = 0;
        ASSERT_EQ(read(ready[0], &token, 1), 1);
        ASSERT_EQ(token, 'r');
        const int16_t area = KV_USE(table().c_str(), kAlias, row.asked, 3);
        EXPECT_EQ(area != 0, row.opens);
        EXPECT_EQ(KV_ERRORTEST(), row.opens ? 0 : KVE_FILE_OPEN);
        if (area) KV_CLOSE();
        // Replacing a table another process has open is refused, and leaves
        // the table as it was.
        const std::vector<uint8_t> before = readFile(table());
        EXPECT_NE(KV_CREATENEW(table().c_str(), "NEWONE", 3, 1), 0) << "the structure is built first";
        char a[] = "A", c[] = "C";
        KV_CREATEFIELD(a, c, 5, 0);
        EXPECT_EQ(KV_CREATEEXEC(), 0);
        EXPECT_NE(KV_ERRORTEST(), 0);
        EXPECT_EQ(readFile(table()), before);
        KV_CLOSEALL();
        KV_ERRORTEST();
        ui.clear();
        (void)!write(go[1], "g", 1);
        int status = 0;
        waitpid(pid, &status, 0);
        close(ready[0]), close(ready[1]), close(go[0]), close(go[1]);
    }
}

// Fault: a file that another program opened as existing, replaced and closed
// between its creation and the creator's sharing sentinel was taken by the
// creator as new and empty, and both wrote one table over the other. The
// window is made here by the OS table: right behind the creating open, an
// intruder writes the file.
const char *intruded = nullptr;
int intrudingOpen(const char *path, int flags, int mode) {
    const int fd = kvp_default_os()->open(path, flags, mode);
    if (fd >= 0 && (flags & O_EXCL) && intruded && std::strcmp(path, intruded) == 0) {
        const int other = ::open(path, O_WRONLY);
        (void)!::write(other, "INTRUDER", 8);
        ::close(other);
    }
    return fd;
}

TEST_F(SharingModes, AFileWrittenBeforeItsCreatorsSentinelIsNotTakenAsNew) {
    std::string path;
    {
        char resolved[KVP_PATH_MAX];
        ASSERT_EQ(kvp_resolve_path(dir.file("WINDOW.DBF").c_str(), resolved, sizeof resolved, 1), 0);
        path = resolved;
    }
    intruded = path.c_str();
    KVP_OS os = *kvp_default_os();
    os.open = intrudingOpen;
    kvp_set_os(&os);
    KVP_OFSTRUCT of = {};
    // Creating a new file: the intruder's file exists by then.
    EXPECT_EQ(kvp_open_file(path.c_str(), &of, KVP_OF_READWRITE | KVP_OF_CREATE_NEW), -1);
    EXPECT_EQ(of.error, KVP_ERR_EXISTS);
    EXPECT_EQ(readFile(path).size(), 8u);
    ::unlink(path.c_str());
    // Replacing: the intruder's file is replaced, not written over.
    const int fd = kvp_open_file(path.c_str(), &of, KVP_OF_READWRITE | KVP_OF_CREATE);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(readFile(path).size(), 0u);
    kvp_set_os(nullptr);
    intruded = nullptr;
    if (fd >= 0) kvp_os()->close(fd);
}

// Two processes create the same table at the same moment, again and again:
// afterwards it is always one of the two tables, whole.
TEST_F(SharingModes, RacingCreatorsLeaveOneWholeTable) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> creators;
        std::fflush(nullptr);
        for (int who = 1; who <= 2; ++who) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(start[1]);
                char go;
                (void)!read(start[0], &go, 1);
                KV_SETERRORHOOK(1);
                if (!KV_CREATENEW(table().c_str(), who == 1 ? "ONE" : "TWO", 3, who)) _exit(1);
                char a[] = "A", b[] = "B", c[] = "C", n[] = "N";
                KV_CREATEFIELD(a, c, 8, 0);
                if (who == 2) KV_CREATEFIELD(b, n, 6, 0);
                const bool made = KV_CREATEEXEC() == -1;
                if (made) {
                    KV_APPENDBLANK();
                    KV_REPLACE("A", KV_VT_CHAR, who == 1 ? "one" : "two");
                    KV_CLOSE();
                }
                _exit(made && KV_ERRORTEST() == 0 ? 0 : 3);
            }
            creators.push_back(pid);
        }
        close(start[0]);
        close(start[1]);  // both go
        int made = 0;
        std::string statuses;
        for (pid_t pid : creators) {
            int status = 0;
            waitpid(pid, &status, 0);
            made += WIFEXITED(status) && WEXITSTATUS(status) == 0;
            statuses += std::to_string(status) + " ";
        }
        EXPECT_GE(made, 1) << "creator statuses " << statuses;
        ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0) << KV_ERRORTEST();
        const int16_t fields = KV_FIELDCOUNT();
        EXPECT_TRUE(fields == 1 || fields == 2) << fields << " fields; creator statuses " << statuses;
        EXPECT_EQ(KV_RECCOUNT(), 1) << "creator statuses " << statuses;
        KV_GO(1);
        const char *a = KV_GETTRIMSTRING("A");
        EXPECT_STREQ(a, fields == 1 ? "one" : "two");
        DBCHECKINFO info = {};
        EXPECT_EQ(KV_CHECK(&info), 0);
        KV_CLOSE();
        ::unlink(table().c_str());
    }
}

}  // namespace
