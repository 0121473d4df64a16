// A moving fault point over every kind of I/O call: each workload of the
// list (now: create a memo table with C, N, D, L and M fields, appends,
// memo-resizing updates, reads, deletes and recalls, close) runs once per
// call index k of the calls on its files (opens, closes, reads, writes,
// truncations, syncs), with call k failing as an I/O error or a full disk (once, or from k on), cut short,
// or interrupted (EINTR). After each run, with the disk sound again:
// - an interrupted or short call was carried through: nothing failed;
// - every failure carried a numbered code, and a disk that stays broken
//   was reported;
// - no descriptor was left open;
// - the table opens, every operation reported done reads back, records
//   whose operation failed hold the old or the new version, and the
//   checker finds the table and memo file sound.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <strings.h>
#include <set>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

struct CallPlan {
    enum Kind { kIoError, kDiskFull, kShort, kInterrupt };
    Kind kind = kIoError;
    bool persistent = false;
    uint64_t at = 0;        // the call (from 1) that fails first
    uint64_t calls = 0;     // calls on the test's files so far
    uint64_t faults = 0;    // writing calls that failed (a failed read may
                            // be made good by a later one: the ledger judges)
    std::string directory;  // only files below it count
    std::set<int> fds;      // their open descriptors
    std::set<int> written;  // those written or cut through
    bool armed() { return ++calls >= at && (persistent || calls == at); }
};

CallPlan *plan = nullptr;

bool ours(int fd) { return plan && plan->fds.count(fd); }

// What a faulted call does: fail with a negative errno, be cut short
// (kCut, transfers only), or go through (kPass).
constexpr int kPass = 1, kCut = 0;
int failure(bool canBeShort) {
    switch (plan->kind) {
    case CallPlan::kIoError: return -EIO;
    case CallPlan::kDiskFull: return -ENOSPC;
    case CallPlan::kInterrupt: return -EINTR;
    case CallPlan::kShort: return canBeShort ? kCut : kPass;
    }
    return kPass;
}

// The table's own files: table, memo and index (not the profile).
bool tableFile(const char *path) {
    if (!plan || std::strncmp(path, plan->directory.c_str(), plan->directory.size()) != 0) return false;
    const size_t length = std::strlen(path);
    if (length < 4) return false;
    const char *extension = path + length - 4;
    return strcasecmp(extension, ".DBF") == 0 || strcasecmp(extension, ".QMO") == 0 ||
           strcasecmp(extension, ".QIX") == 0;
}

int faultyOpen(const char *path, int flags, int mode) {
    // A file that is not there fails to open anyway (the production index
    // probe): no fault is put on it.
    const bool inside = tableFile(path) && ((flags & O_CREAT) || ::access(path, F_OK) == 0);
    if (inside && plan->armed()) {
        const int error = failure(false);
        if (error < 0 && (plan->kind != CallPlan::kDiskFull || (flags & O_CREAT))) {
            ++plan->faults;
            return error;
        }
    }
    const int fd = kvp_default_os()->open(path, flags, mode);
    if (inside && fd >= 0) plan->fds.insert(fd);
    return fd;
}

int faultyClose(int fd) {
    const bool mine = ours(fd);
    const bool written = mine && plan->written.count(fd);
    if (mine) plan->fds.erase(fd), plan->written.erase(fd);
    const int result = kvp_default_os()->close(fd);  // the descriptor goes in any case
    if (mine && plan->armed() && (plan->kind == CallPlan::kIoError || plan->kind == CallPlan::kInterrupt)) {
        // A failed close of a descriptor that wrote nothing loses nothing.
        if (written && plan->kind == CallPlan::kIoError) ++plan->faults;
        return plan->kind == CallPlan::kIoError ? -EIO : -EINTR;
    }
    return result;
}

ssize_t faultyPread(int fd, void *buffer, size_t count, int64_t offset) {
    if (ours(fd) && plan->armed()) {
        const int error = failure(true);
        if (error < 0 && plan->kind != CallPlan::kDiskFull) return error;
        if (error == kCut && count > 1) {
            return kvp_default_os()->pread(fd, buffer, count / 2, offset);
        }
    }
    return kvp_default_os()->pread(fd, buffer, count, offset);
}

ssize_t faultyPwrite(int fd, const void *buffer, size_t count, int64_t offset) {
    if (ours(fd)) plan->written.insert(fd);
    if (ours(fd) && plan->armed()) {
        const int error = failure(true);
        if (error < 0) {
            ++plan->faults;
            return error;
        }
        if (error == kCut && count > 1) {
            ++plan->faults;
            return kvp_default_os()->pwrite(fd, buffer, count / 2, offset);
        }
    }
    return kvp_default_os()->pwrite(fd, buffer, count, offset);
}

int faultyFtruncate(int fd, int64_t size) {
    if (ours(fd)) plan->written.insert(fd);
    if (ours(fd) && plan->armed()) {
        const int error = failure(false);
        if (error < 0) {
            ++plan->faults;
            return error;
        }
    }
    return kvp_default_os()->ftruncate(fd, size);
}

int faultySync(int fd) {
    if (ours(fd) && plan->armed()) {
        const int error = failure(false);
        if (error < 0) {
            ++plan->faults;
            return error;
        }
    }
    return 0;  // power loss is not what this sweep is about
}

void install(CallPlan *p) {
    plan = p;
    KVP_OS os = *kvp_default_os();
    os.open = faultyOpen;
    os.close = faultyClose;
    os.pread = faultyPread;
    os.pwrite = faultyPwrite;
    os.ftruncate = faultyFtruncate;
    os.fdatasync = faultySync;
    kvp_set_os(&os);
}

void uninstall() {
    kvp_set_os(nullptr);
    plan = nullptr;
}

// A memo text longer than the shared buffer is the caller's block.
void releaseText(char *text) {
    if (text && kvp_is_block(text)) KV_MEMDEALLOC(text);
}

int openDescriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

// The platform's read probe keeps a pipe of its own, made at the first
// probe the kernel must answer: a fresh page, since pages of the own stack
// and pages proven lately answer without it.
void warmReadProbe() {
    void *page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    kvp_is_readable(page, 1);  // kept mapped: the probe may remember it
}

// What each open descriptor names, for the message of a leak.
std::string descriptorTargets() {
    std::string names;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
        names += std::string(entry->d_name) + "=" + target + " ";
    }
    closedir(dir);
    return names;
}

// What the workload saw: the version of each record reported done and the
// versions of operations that failed. A record must hold its done version
// or a failed one, fields and memo alike: a memo change never writes over
// the run the record on disk names, so no mix of old and new is allowed.
class Outcomes {
public:
    // A replace that fails leaves its field as it was, and the record is
    // written with the fields that were replaced by the next commit or move:
    // with failures inside the replaces themselves (memory), a failed
    // operation may leave each field of its own version or the last one.
    bool fieldwise = false;

    void begin(const Version &v) { flight_ = v; }
    void end(bool done) {
        if (done) {
            done_[flight_.id] = flight_.seq;
            failed_.erase(flight_.id);
        } else {
            failed_[flight_.id].insert(flight_.seq);
        }
    }
    std::string verify() const {
        std::set<uint32_t> seen;
        for (int32_t r = 1; r <= KV_RECCOUNT(); ++r) {
            KV_GO(static_cast<uint32_t>(r));
            const Seen s = readCurrent(true);
            if (s.blank()) continue;  // an append that failed
            if (!seen.insert(s.id).second) return "record " + std::to_string(r) + " repeats id " + std::to_string(s.id);
            std::set<uint32_t> allowed;
            if (done_.count(s.id)) allowed.insert(done_.at(s.id));
            if (failed_.count(s.id)) allowed.insert(failed_.at(s.id).begin(), failed_.at(s.id).end());
            bool held = false;
            for (uint32_t seq : allowed) held = held || s.holds({s.id, seq}, true);
            if (!held && fieldwise && failed_.count(s.id)) {
                bool seq = false, tag = false, note = false;
                for (uint32_t v : allowed) {
                    seq = seq || s.seq == v;
                    tag = tag || s.tag == tagOf({s.id, v});
                    note = note || s.note == noteOf({s.id, v});
                }
                held = seq && tag && note;
            }
            if (!held)
                return "record " + std::to_string(r) + " holds id " + std::to_string(s.id) + " seq " +
                       std::to_string(s.seq) + " with a note of " + std::to_string(s.note.size()) + " bytes";
        }
        for (const auto &[id, seq] : done_)
            if (!seen.count(id)) return "id " + std::to_string(id) + " seq " + std::to_string(seq) + " is gone";
        return "";
    }

private:
    Version flight_;
    std::map<uint32_t, uint32_t> done_;
    std::map<uint32_t, std::set<uint32_t>> failed_;
};

// One kind of fault, in one open mode.
struct Sweep {
    CallPlan::Kind kind;
    bool persistent;
    int16_t mode;
    const char *name;
};

// A workload: what it reported failed, and whether its table was created.
class FaultCalls;
using Workload = bool (FaultCalls::*)(Outcomes &ledger, bool &created);
struct NamedWorkload {
    const char *name;
    Workload run;
};

// Each workload of the list under each fault.
struct SweepRun {
    NamedWorkload workload;
    Sweep fault;
};
void PrintTo(const SweepRun &r, std::ostream *os) { *os << r.workload.name << r.fault.name; }
std::vector<SweepRun> everyWorkloadUnder(const std::vector<NamedWorkload> &workloads, const std::vector<Sweep> &faults) {
    std::vector<SweepRun> runs;
    for (const NamedWorkload &w : workloads)
        for (const Sweep &f : faults) runs.push_back({w, f});
    return runs;
}
std::string runName(const ::testing::TestParamInfo<SweepRun> &info) {
    return std::string(info.param.workload.name) + info.param.fault.name;
}

class FaultCalls : public orqtest::EngineTest, public ::testing::WithParamInterface<SweepRun> {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        KV_SETMEMOBLOCKSIZE(64);
    }
    void TearDown() override {
        uninstall();
        orqtest::EngineTest::TearDown();
    }
    std::string table() const { return dir.file("CALLS.DBF"); }
    std::string memo() const { return dir.file("CALLS.QMO"); }

    // The errors of the calls just made: false when one was reported.
    bool clean() {
        bool ok = true;
        if (const int trapped = KV_ERRORTEST()) {
            ok = false;
            EXPECT_TRUE(knownCode(trapped)) << "trapped code " << trapped;
        }
        for (int code : shownCodes(ui)) {
            ok = false;
            EXPECT_TRUE(knownCode(code)) << "shown code " << code;
        }
        ui.clear();
        return ok;
    }

    bool create() {
        if (KV_CREATENEW(table().c_str(), kAlias, 3, 6) == 0) return false;
        char id[] = "ID", n[] = "N", seq[] = "SEQ", n2[] = "N", tag[] = "TAG", c[] = "C", day[] = "DAY", d[] = "D",
             ok[] = "OK", l[] = "L", note[] = "NOTE", m[] = "M";
        KV_CREATEFIELD(id, n, 9, 0);
        KV_CREATEFIELD(seq, n2, 6, 0);
        KV_CREATEFIELD(tag, c, 16, 0);
        KV_CREATEFIELD(day, d, 8, 0);
        KV_CREATEFIELD(ok, l, 1, 0);
        KV_CREATEFIELD(note, m, 10, 0);
        const bool made = KV_CREATEEXEC() == -1;
        KV_CLOSE();
        return made;
    }

    // One version into the record: the ledger's fields, and a date and a
    // logical that follow it. Stops at the first reported failure.
    bool write(const Version &v) {
        const std::string note = noteOf(v);
        KV_REPLACE("NOTE", KV_VT_MEMO, note.c_str());
        if (!clean()) return false;
        putVersion(v, false);
        const std::string day = "2024" + std::string(v.seq % 2 ? "02" : "11") + "2" + std::to_string(v.seq % 9);
        KV_REPLACE("DAY", KV_VT_CHAR, day.c_str());
        KV_REPLACE("OK", KV_VT_CHAR, v.seq % 2 ? "T" : "F");
        KV_COMMIT();
        return clean();
    }

public:
    // The table and memo workload: whether any failure was reported.
    bool tableAndMemo(Outcomes &ledger, bool &created) {
        const int16_t mode = GetParam().fault.mode;
        bool failed = false;
        created = create();
        failed |= !clean() || !created;
        if (!created) return failed;
        KV_SYSPROP(1007, 1);  // exclusive commits reach the disk
        if (!KV_USE(table().c_str(), kAlias, mode, 3)) {
            clean();
            return true;
        }
        failed |= !clean();
        std::map<uint32_t, uint32_t> recordOf, seqOf;
        for (uint32_t id = 1; id <= 8; ++id) {
            ledger.begin({id, 0});
            KV_APPENDBLANK();
            const uint32_t record = KV_RECNO();
            bool ok = clean();
            if (ok) {
                recordOf[id] = record;
                ok = write({id, 0});
            }
            seqOf[id] = 0;
            ledger.end(ok);
            failed |= !ok;
        }
        for (uint32_t id : {2u, 5u, 1u, 8u, 2u, 3u, 7u, 5u}) {
            if (!recordOf.count(id)) continue;
            const Version v{id, seqOf[id] + 1};
            ledger.begin(v);
            KV_GO(recordOf[id]);
            const bool ok = clean() && write(v);
            seqOf[id] = v.seq;
            ledger.end(ok);
            failed |= !ok;
        }
        // Every record read back, memo and all: the reads are faulted too.
        for (const auto &entry : recordOf) {
            KV_GO(entry.second);
            releaseText(KV_GETMEMO("NOTE", 0));
            releaseText(KV_GETMEMO("NOTE", 30));
            KV_GETTRIMSTRING("TAG");
            KV_GETDATEJULIAN("DAY");
            failed |= !clean();
        }
        for (uint32_t id : {4u, 6u}) {
            if (!recordOf.count(id)) continue;
            KV_GO(recordOf[id]);
            KV_DELETE();
            KV_COMMIT();
            if (id == 6) {
                KV_RECALL();
                KV_COMMIT();
            }
            failed |= !clean();
        }
        KV_CLOSE();
        failed |= !clean();
        return failed;
    }

protected:
    bool workload(Outcomes &ledger, bool &created) { return (this->*GetParam().workload.run)(ledger, created); }

    // Every table the workload opened; a subclass may keep one of its own.
    virtual void closeTables() { KV_CLOSEALL(); }

    void verify(Outcomes &ledger, bool created) {
        closeTables();
        clean();
        const int16_t area = KV_USE(table().c_str(), kAlias, kShared, 3);
        if (!created) {
            // A failed creation leaves no table, or one that opens.
            clean();
            if (!area) return;
        }
        ASSERT_NE(area, 0) << "code " << KV_ERRORTEST();
        ASSERT_TRUE(clean());
        EXPECT_EQ(ledger.verify(), "");
        EXPECT_EQ(memoRunsClash(memo(), true), "");
        struct Sink {
            static void add(void *text, const KVCHECKPROBLEM *p) {
                *static_cast<std::string *>(text) += std::to_string(p->code) + " " + p->detail + "; ";
            }
        };
        std::string problems;
        DBCHECKINFO info = {};
        info.sink = Sink::add;
        info.context = &problems;
        EXPECT_EQ(KV_CHECK(&info), 0) << problems;
        KV_CLOSE();
        clean();
    }
};

TEST_P(FaultCalls, EveryCallFailureIsNumberedAndLosesNothingReportedDone) {
    const Sweep &sweep = GetParam().fault;
    const bool carriedThrough = sweep.kind == CallPlan::kShort || sweep.kind == CallPlan::kInterrupt;
    warmReadProbe();
    const int descriptors = openDescriptors();
    uint64_t at = 1;
    for (; at <= 2000; ++at) {
        SCOPED_TRACE("fault at call " + std::to_string(at));
        ::unlink(table().c_str());
        ::unlink(memo().c_str());
        Outcomes ledger;
        CallPlan p;
        p.kind = sweep.kind;
        p.persistent = sweep.persistent;
        p.at = at;
        p.directory = dir.path();
        install(&p);
        bool created = false;
        const bool failed = workload(ledger, created);
        KV_CLOSEALL();
        clean();
        uninstall();
        EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open: " << descriptorTargets();
        if (carriedThrough) {
            EXPECT_FALSE(failed) << "a call that was only interrupted or cut short failed the workload";
        } else if (p.faults > 0 && sweep.persistent) {
            // A disk that stays broken must show (a single failed write may
            // be one that nothing depends on; the ledger judges it).
            EXPECT_TRUE(failed) << "failing writes went unreported";
        }
        verify(ledger, created);
        if (HasFailure() || p.calls < at) break;
    }
    EXPECT_LT(at, 2000u) << "the workload never ran free of the fault";
    RecordProperty("runs", static_cast<int>(at));
}

// The workloads every fault is put on; the order and import modules add
// theirs here.
const std::vector<NamedWorkload> kWorkloads = {
    {"TableAndMemo", &FaultCalls::tableAndMemo},
};

const std::vector<Sweep> kSweeps = {
    {CallPlan::kIoError, false, kShared, "IoErrorOnceShared"},
    {CallPlan::kIoError, true, kShared, "IoErrorShared"},
    {CallPlan::kDiskFull, true, kShared, "DiskFullShared"},
    {CallPlan::kShort, false, kShared, "ShortOnceShared"},
    {CallPlan::kShort, true, kShared, "ShortShared"},
    {CallPlan::kInterrupt, false, kShared, "InterruptedOnceShared"},
    {CallPlan::kIoError, false, kExclusive, "IoErrorOnceExclusive"},
    {CallPlan::kIoError, true, kExclusive, "IoErrorExclusive"},
    {CallPlan::kDiskFull, true, kExclusive, "DiskFullExclusive"},
    {CallPlan::kShort, false, kExclusive, "ShortOnceExclusive"},
    {CallPlan::kInterrupt, false, kExclusive, "InterruptedOnceExclusive"},
};

// Fault: a record whose read failed kept the previous record's bytes in the
// buffer, marked loaded; deleting it then wrote them over the record read.
TEST_F(FaultCalls, AFailedReadLeavesNothingToWriteOverTheRecord) {
    CallPlan p;
    p.kind = CallPlan::kIoError;
    p.at = UINT64_MAX;
    p.directory = dir.path();
    install(&p);
    ASSERT_TRUE(create());
    ASSERT_NE(KV_USE(table().c_str(), kAlias, kShared, 3), 0);
    for (uint32_t id = 1; id <= 2; ++id) {
        KV_APPENDBLANK();
        ASSERT_TRUE(write({id, 0}));
    }
    p.at = p.calls + 1;
    KV_GO(1);  // the read fails once
    EXPECT_EQ(KV_ERRORTEST(), KVE_READ);
    KV_DELETE();
    KV_COMMIT();
    uninstall();
    ui.clear();
    KV_ERRORTEST();
    KV_GO(1);
    EXPECT_TRUE(readCurrent(true).holds({1, 0}, true));
    KV_GO(2);
    EXPECT_TRUE(readCurrent(true).holds({2, 0}, true));
    EXPECT_FALSE(KV_DELETED());
    KV_CLOSE();
}

// ---- The same workload with allocation k of the driver failing. ----

// The driver's memory service, wrapped: allocation `failAt` (from 1) and
// every later one fail as the engine's own does when memory is out
// (KVERRORMSG 3800 for KV_MEMALLOC, null for KV_MEMREALLOC); every block
// handed out is remembered until it is given back.
struct AllocPlan {
    uint64_t failAt = UINT64_MAX;
    uint64_t calls = 0;
    bool persistent = false;
    std::set<void *> live;
};
AllocPlan *allocPlan = nullptr;
KVSERVICES wrappedServices;

bool allocFails() {
    const uint64_t call = ++allocPlan->calls;
    return call >= allocPlan->failAt && (allocPlan->persistent || call == allocPlan->failAt);
}
void *wrappedAlloc(uint32_t size) {
    if (allocFails()) {
        KVERRORMSG(KVE_ALLOC);
        return nullptr;
    }
    void *block = KV_MEMALLOC(size);
    if (block) allocPlan->live.insert(block);
    return block;
}
void *wrappedRealloc(void *block, uint32_t size) {
    if (allocFails()) return nullptr;
    void *moved = KV_MEMREALLOC(block, size);
    if (moved) {
        allocPlan->live.erase(block);
        allocPlan->live.insert(moved);
    }
    return moved;
}
int16_t wrappedFree(void *block) {
    allocPlan->live.erase(block);
    return KV_MEMDEALLOC(block);
}

class AllocationFaults : public FaultCalls {
protected:
    // The driver stays bound to this task while the keeper table is open, so
    // the services handed to it stay the wrapped ones.
    void bindWrapped() {
        ASSERT_TRUE(createTable(dir.file("KEEPER.DBF"), false));
        ASSERT_NE(KV_USE(dir.file("KEEPER.DBF").c_str(), "KEEPER", kShared, 3), 0);
        driver = kvp_load_library("QQIX3016.DLL");
        ASSERT_GE(driver, 32u);
        auto load = reinterpret_cast<KV_LOADFUNCTABLE_FN>(kvp_get_proc(driver, "LoadFuncTable"));
        ASSERT_NE(load, nullptr);
        wrappedServices = *orqtest::engineServicesFromExports();
        wrappedServices.KV_MEMALLOC = wrappedAlloc;
        wrappedServices.KV_MEMREALLOC = wrappedRealloc;
        wrappedServices.KV_MEMDEALLOC = wrappedFree;
        load(&wrappedServices);
    }
    void closeTables() override {
        while (const int16_t area = KV_WORKAREA(kAlias)) {
            KV_SELECT(area);
            KV_CLOSE();
        }
        KV_SELECT(KV_WORKAREA("KEEPER"));
    }
    void TearDown() override {
        if (driver) {
            auto load = reinterpret_cast<KV_LOADFUNCTABLE_FN>(kvp_get_proc(driver, "LoadFuncTable"));
            load(orqtest::engineServicesFromExports());
            kvp_free_library(driver);
        }
        allocPlan = nullptr;
        FaultCalls::TearDown();
    }
    uintptr_t driver = 0;
};

TEST_P(AllocationFaults, EveryFailedAllocationIsNumberedAndLeaksNothing) {
    bindWrapped();
    warmReadProbe();
    const int descriptors = openDescriptors();
    uint64_t at = 1;
    for (; at <= 4000; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at) + " fails");
        ::unlink(table().c_str());
        ::unlink(memo().c_str());
        Outcomes ledger;
        ledger.fieldwise = true;
        AllocPlan plan;
        plan.failAt = at;
        plan.persistent = GetParam().fault.persistent;
        allocPlan = &plan;
        bool created = false;
        workload(ledger, created);
        closeTables();
        clean();
        // Every block the driver took for the table went back with it.
        size_t leaked = 0;
        for (void *block : plan.live) leaked += kvp_is_block(block) ? 1 : 0;
        EXPECT_EQ(leaked, 0u) << "blocks still held after the table closed";
        EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open: " << descriptorTargets();
        allocPlan = nullptr;
        AllocPlan none;
        allocPlan = &none;
        verify(ledger, created);
        allocPlan = nullptr;
        if (HasFailure() || plan.calls < at) break;
    }
    EXPECT_LT(at, 4000u) << "the workload never ran free of the fault";
    RecordProperty("runs", static_cast<int>(at));
}

const std::vector<Sweep> kAllocationSweeps = {
    {CallPlan::kIoError, false, kShared, "OnceShared"},
    {CallPlan::kIoError, true, kShared, "FromThenOnShared"},
    {CallPlan::kIoError, false, kExclusive, "OnceExclusive"},
    {CallPlan::kIoError, true, kExclusive, "FromThenOnExclusive"},
};
INSTANTIATE_TEST_SUITE_P(Memory, AllocationFaults,
                         ::testing::ValuesIn(everyWorkloadUnder(kWorkloads, kAllocationSweeps)), runName);

INSTANTIATE_TEST_SUITE_P(Calls, FaultCalls, ::testing::ValuesIn(everyWorkloadUnder(kWorkloads, kSweeps)), runName);

}  // namespace
