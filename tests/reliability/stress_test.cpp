// Many processes on one shared memo table, every one changing anyone's
// records: appends that carry (process, sequence), updates of a random
// record under its lock that bump its version and resize its memo, deletes
// and recalls under the lock, and locked reads that verify what they see.
// Each process logs what it saw succeed; at the end the table must agree
// with all logs together: every append there once, every record's version
// equal to the number of updates logged for it (each version logged once,
// so no update was lost to another process), its deletion mark the parity
// of its toggles, its memo the one of its version, the checker clean, no
// two memo runs sharing a block, and no lock ever timed out.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

struct StressCase {
    int processes;
    int operations;
    bool twoAreas;   // each process works through two work areas on the table
    int sweepers;    // further processes that only read (and check) all along
    const char *name;
};
void PrintTo(const StressCase &c, std::ostream *os) { *os << c.name; }

// One line of a process's log.
struct Entry {
    enum Kind : uint32_t { kAppend, kUpdate, kToggle };
    uint32_t kind;
    uint32_t record;
    uint32_t value;  // append: the sequence; update: the version written
};

std::string noteFor(uint32_t process, uint32_t seq, uint32_t version) {
    const uint32_t mix = (process * 7919u + seq * 104729u + version * 1299709u) % 997u;
    if (mix % 11 == 0) return "";
    std::string text = std::to_string(process) + "/" + std::to_string(seq) + "/" + std::to_string(version) + ":";
    const size_t length = text.size() + mix % 700;
    while (text.size() < length) text += static_cast<char>('a' + (text.size() + version) % 26);
    return text;
}

struct Record {
    uint32_t process, seq, version;
    std::string note;
};

Record readRecord() {
    Record r;
    r.process = static_cast<uint32_t>(KV_GETLONG("PROC"));
    r.seq = static_cast<uint32_t>(KV_GETLONG("SEQ"));
    r.version = static_cast<uint32_t>(KV_GETLONG("VER"));
    char *note = KV_GETMEMO("NOTE", 0);
    r.note = note ? note : "";
    if (note && kvp_is_block(note)) KV_MEMDEALLOC(note);
    return r;
}

void writeVersion(uint32_t process, uint32_t seq, uint32_t version) {
    const int32_t p = static_cast<int32_t>(process), s = static_cast<int32_t>(seq), v = static_cast<int32_t>(version);
    KV_REPLACE("PROC", KV_VT_INT32, &p);
    KV_REPLACE("SEQ", KV_VT_INT32, &s);
    KV_REPLACE("VER", KV_VT_INT32, &v);
    KV_REPLACE("NOTE", KV_VT_MEMO, noteFor(process, seq, version).c_str());
}

class StressTest : public orqtest::EngineTest, public ::testing::WithParamInterface<StressCase> {
protected:
    std::string table() const { return dir.file("STRESS.DBF"); }
    std::string memo() const { return dir.file("STRESS.QMO"); }
    std::string logOf(int who) const { return dir.file("log." + std::to_string(who)); }

    bool create() {
        if (!KV_CREATENEW(table().c_str(), "STRESS", 3, 4)) return false;
        char proc[] = "PROC", seq[] = "SEQ", ver[] = "VER", note[] = "NOTE", n[] = "N", m[] = "M";
        KV_CREATEFIELD(proc, n, 3, 0);
        KV_CREATEFIELD(seq, n, 7, 0);
        KV_CREATEFIELD(ver, n, 7, 0);
        KV_CREATEFIELD(note, m, 10, 0);
        const bool made = KV_CREATEEXEC() == -1;
        KV_CLOSE();
        return made;
    }

    // A writing process; 0 when all it checked held, else where it failed.
    static int writer(const std::string &path, const std::string &log, int who, const StressCase &c) {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        KV_SETLOCKTIMEOUT(20);
        int16_t areas[2] = {KV_USE(path.c_str(), "A", kShared, 3), 0};
        if (!areas[0]) return 1;
        if (c.twoAreas && !(areas[1] = KV_USE(path.c_str(), "B", kShared, 3))) return 1;
        std::mt19937 rng(977u * static_cast<uint32_t>(who));
        std::vector<Entry> entries;
        uint32_t seq = 0;
        for (int op = 0; op < c.operations; ++op) {
            if (c.twoAreas) KV_SELECT(areas[rng() % 2]);
            const uint32_t dice = rng() % 100;
            const int32_t count = KV_RECCOUNT();
            if (dice < 45 || count == 0) {
                KV_APPENDBLANK();
                const uint32_t record = KV_RECNO();
                writeVersion(static_cast<uint32_t>(who), ++seq, 0);
                KV_GO(record);      // written back
                KV_UNLOCK(record);  // an append keeps its record locked
                if (KV_ERRORTEST() != 0) return 2;
                entries.push_back({Entry::kAppend, record, seq});
                continue;
            }
            const uint32_t record = 1 + rng() % static_cast<uint32_t>(count);
            if (KV_RLOCK(record) != -1) return 3;  // a lock time-out
            KV_GO(record);
            const Record seen = readRecord();
            if (seen.note != noteFor(seen.process, seen.seq, seen.version)) return 4;
            if (dice < 85) {
                writeVersion(seen.process, seen.seq, seen.version + 1);
                KV_GO(record);
                entries.push_back({Entry::kUpdate, record, seen.version + 1});
            } else if (dice < 95) {
                if (KV_DELETED()) KV_RECALL();
                else KV_DELETE();
                KV_GO(record);
                entries.push_back({Entry::kToggle, record, 0});
            }
            KV_UNLOCK(record);
            if (KV_ERRORTEST() != 0) return 5;
        }
        KV_CLOSEALL();
        if (KV_ERRORTEST() != 0) return 6;
        FILE *out = std::fopen(log.c_str(), "wb");
        if (!out) return 7;
        const size_t written = std::fwrite(entries.data(), sizeof(Entry), entries.size(), out);
        return std::fclose(out) == 0 && written == entries.size() ? 0 : 7;
    }

    // A reading process: scans of the table, each record read under its
    // lock and checked, and the checker, until the writers are done.
    static int sweeper(const std::string &path, const std::string &done) {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        KV_SETLOCKTIMEOUT(20);
        if (!KV_USE(path.c_str(), "S", kReadOnly, 3)) return 11;
        bool last = false;
        while (!last) {
            last = ::access(done.c_str(), F_OK) == 0;  // one more pass after the end
            for (int32_t r = 1, count = KV_RECCOUNT(); r <= count; r += 7) {
                if (KV_RLOCK(static_cast<uint32_t>(r)) != -1) return 12;
                KV_GO(static_cast<uint32_t>(r));
                const Record seen = readRecord();
                KV_UNLOCK(static_cast<uint32_t>(r));
                if (seen.note != noteFor(seen.process, seen.seq, seen.version)) return 13;
            }
            DBCHECKINFO info = {};
            info.sink = [](void *, const KVCHECKPROBLEM *p) {
                std::fprintf(stderr, "checker: %u at %lld: %s\n", p->code, static_cast<long long>(p->offset), p->detail);
            };
            if (KV_CHECK(&info) != 0) return 14;
            if (KV_ERRORTEST() != 0) return 15;
        }
        KV_CLOSE();
        return KV_ERRORTEST() == 0 ? 0 : 16;
    }
};

TEST_P(StressTest, EveryProcessesWorkIsThereOnceAndWhole) {
    const StressCase &c = GetParam();
    KV_SETERRORHOOK(1);
    KV_SETSTRINGTYPE(1);
    ASSERT_TRUE(create());
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> writers, sweepers;
    std::fflush(nullptr);
    for (int who = 1; who <= c.processes; ++who) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            char go;
            (void)!read(start[0], &go, 1);
            _exit(writer(table(), logOf(who), who, c));
        }
        writers.push_back(pid);
    }
    const std::string done = dir.file("writers.done");
    for (int n = 0; n < c.sweepers; ++n) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            _exit(sweeper(table(), done));
        }
        sweepers.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
    std::fclose(std::fopen(done.c_str(), "w"));
    for (const pid_t pid : sweepers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sweeper status " << status;
    }
    ASSERT_FALSE(HasFailure());

    // What the logs say the table must hold.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> appended;  // record -> (process, seq)
    std::map<uint32_t, std::set<uint32_t>> versions;              // record -> versions written
    std::map<uint32_t, uint32_t> toggles;
    size_t updates = 0;
    for (int who = 1; who <= c.processes; ++who) {
        const std::vector<uint8_t> bytes = readFile(logOf(who));
        ASSERT_EQ(bytes.size() % sizeof(Entry), 0u);
        for (size_t at = 0; at < bytes.size(); at += sizeof(Entry)) {
            Entry e;
            std::memcpy(&e, bytes.data() + at, sizeof e);
            if (e.kind == Entry::kAppend) {
                EXPECT_TRUE(appended.emplace(e.record, std::make_pair(uint32_t(who), e.value)).second)
                    << "record " << e.record << " appended twice";
            } else if (e.kind == Entry::kUpdate) {
                EXPECT_TRUE(versions[e.record].insert(e.value).second)
                    << "record " << e.record << " version " << e.value << " written twice: an update was lost";
                ++updates;
            } else {
                ++toggles[e.record];
            }
        }
    }
    ASSERT_NE(KV_USE(table().c_str(), "STRESS", kExclusive, 3), 0);
    EXPECT_EQ(KV_RECCOUNT(), static_cast<int32_t>(appended.size()));
    for (const auto &[record, owner] : appended) {
        KV_GO(record);
        const Record seen = readRecord();
        const std::set<uint32_t> &written = versions[record];
        const uint32_t expected = static_cast<uint32_t>(written.size());
        EXPECT_EQ(seen.process, owner.first) << "record " << record;
        EXPECT_EQ(seen.seq, owner.second) << "record " << record;
        EXPECT_EQ(seen.version, expected) << "record " << record;
        EXPECT_TRUE(written.empty() || *written.rbegin() == expected) << "record " << record << " skipped a version";
        EXPECT_EQ(seen.note, noteFor(owner.first, owner.second, expected)) << "record " << record;
        EXPECT_EQ(KV_DELETED() != 0, toggles[record] % 2 == 1) << "record " << record;
        if (HasFailure()) break;
    }
    DBCHECKINFO info = {};
    EXPECT_EQ(KV_CHECK(&info), 0);
    EXPECT_EQ(memoRunsClash(memo(), true), "");
    KV_CLOSE();
    EXPECT_EQ(KV_ERRORTEST(), 0);
    RecordProperty("appends", static_cast<int>(appended.size()));
    RecordProperty("updates", static_cast<int>(updates));
}

const StressCase kCases[] = {
    {8, 10000, false, 0, "EightProcesses"},
    {4, 2000, true, 0, "TwoAreasPerProcess"},
    {6, 2000, false, 2, "WithCheckingSweepers"},
};
INSTANTIATE_TEST_SUITE_P(Processes, StressTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StressCase> &info) { return info.param.name; });

}  // namespace
