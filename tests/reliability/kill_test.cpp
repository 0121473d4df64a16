// Processes killed while they write: a child appends and replaces records
// (shared or exclusive, with or without a memo field) and dies by SIGKILL,
// either at a chosen write call (just before or just after it) or when the
// parent has seen a chosen number of its commits. Every commit the child
// reported must survive; the table opens, counts its records by the file
// size, keeps its memos apart and takes new records afterwards.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

// One line of the child's journal, written to a pipe (atomic below PIPE_BUF).
struct Note {
    char kind;  // 'B' an operation begins, 'D' it was reported done
    char append;
    uint32_t id;
    uint32_t seq;
};

struct KillCase {
    int16_t mode;
    bool memo;
};

constexpr int kSeedRecords = 5;
constexpr int kOperations = 40;

class KillTest : public orqtest::EngineTest, public ::testing::WithParamInterface<KillCase> {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
    }
    std::string table() const { return dir.file("RELY.DBF"); }
    std::string memoFile() const { return dir.file("RELY.QMO"); }

    // A fresh table with seed records 1..kSeedRecords in version 0.
    void freshTable(Ledger &ledger) {
        ::unlink(table().c_str());
        ::unlink(memoFile().c_str());
        ASSERT_TRUE(createTable(table(), GetParam().memo));
        ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
        for (uint32_t id = 1; id <= kSeedRecords; ++id) {
            ledger.begin({id, 0}, true);
            KV_APPENDBLANK();
            putVersion({id, 0}, GetParam().memo);
            KV_COMMIT();
            ledger.end(true);
        }
        KV_CLOSE();
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }

    // The child: a fixed-seed mix of appends and replaces, each committed
    // and then journalled; exits 0 after closing, non-zero on any error.
    int child(int journal, uint32_t seed, FaultPlan *faults) {
        const bool memo = GetParam().memo;
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        if (GetParam().mode == kExclusive) KV_SYSPROP(1007, 1);  // commits write the caches
        if (!KV_USE(table().c_str(), kAlias, GetParam().mode, 3)) return 10;
        installFaults(faults);
        std::mt19937 rng(seed);
        std::vector<uint32_t> seqs(kSeedRecords, 0);  // by record number - 1
        auto say = [journal](char kind, bool append, const Version &v) {
            Note note{kind, append, v.id, v.seq};
            return write(journal, &note, sizeof note) == sizeof note;
        };
        for (int op = 0; op < kOperations; ++op) {
            const bool append = rng() % 100 < 35;
            Version v;
            if (append) {
                v = {static_cast<uint32_t>(seqs.size() + 1), 0};
                if (!say('B', true, v)) return 11;
                KV_APPENDBLANK();
                if (KV_RECNO() != v.id) return 12;
            } else {
                const uint32_t record = 1 + rng() % static_cast<uint32_t>(seqs.size());
                v = {record, seqs[record - 1] + 1};
                if (!say('B', false, v)) return 11;
                KV_GO(record);
            }
            putVersion(v, memo);
            KV_COMMIT();
            if (KV_ERRORTEST() != 0) return 13;
            if (append) seqs.push_back(0);
            else seqs[v.id - 1] = v.seq;
            if (!say('D', append, v)) return 11;
        }
        KV_CLOSE();
        return KV_ERRORTEST() == 0 ? 0 : 14;
    }

    // Runs one child to its death and rebuilds the ledger from its journal.
    // `killAfterDone` > 0: the parent kills it after that many commits.
    void runChild(Ledger &ledger, uint32_t seed, FaultPlan faults, int killAfterDone) {
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipes[0]);
            _exit(child(pipes[1], seed, &faults));
        }
        close(pipes[1]);
        Note note;
        int done = 0;
        while (read(pipes[0], &note, sizeof note) == sizeof note) {
            if (note.kind == 'B') ledger.begin({note.id, note.seq}, note.append != 0);
            if (note.kind == 'D') {
                ledger.end(true);
                if (++done == killAfterDone) kill(pid, SIGKILL);
            }
        }
        close(pipes[0]);
        ledger.end(false);  // an operation still in flight
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ASSERT_TRUE(killed || finished) << "child status " << status << " (exit " << WEXITSTATUS(status) << ")";
    }

    // The table after the death: it opens, its count follows the file size,
    // the ledger holds, memos are apart, the checker is content; then it takes new records, closes
    // cleanly and still agrees.
    void verifyAfterDeath(Ledger &ledger, const std::string &what) {
        SCOPED_TRACE(what);
        const bool memo = GetParam().memo;
        ASSERT_NE(KV_USE(table().c_str(), kAlias, kShared, 3), 0) << "code " << KV_ERRORTEST();
        ASSERT_EQ(KV_ERRORTEST(), 0);
        const DbfGeometry geometry = dbfGeometry(table());
        ASSERT_TRUE(geometry.valid);
        EXPECT_EQ(KV_RECCOUNT(), geometry.records());
        EXPECT_EQ(ledger.verify(memo), "");
        if (memo) {
            EXPECT_EQ(memoRunsClash(memoFile(), false), "");
        }
        // The checker finds the files as the death left them sound; the one
        // warning a death may leave is the part of a record an append had
        // begun to write behind the counted ones.
        std::string found;
        DBCHECKINFO check = {};
        check.context = &found;
        check.sink = [](void *context, const KVCHECKPROBLEM *problem) {
            if (problem->severity == KV_CHECK_WARNING && problem->code == KV_PROBLEM_FILE_SIZE) return;
            *static_cast<std::string *>(context) += std::to_string(problem->code) + ": " + problem->detail + "\n";
        };
        EXPECT_EQ(KV_CHECK(&check), 0);
        EXPECT_EQ(check.errors, 0);
        EXPECT_EQ(found, "");
        // New records after the crash, with memos that must not land on old ones.
        uint32_t next = 1;
        for (const auto &entry : ledger.durable()) next = std::max(next, entry.first + 1);
        next = std::max<uint32_t>(next, static_cast<uint32_t>(KV_RECCOUNT()) + 1) + 100;
        for (uint32_t id = next; id < next + 3; ++id) {
            ledger.begin({id, 7}, true);
            KV_APPENDBLANK();
            putVersion({id, 7}, memo);
            KV_COMMIT();
            ledger.end(KV_ERRORTEST() == 0);
        }
        KV_CLOSE();
        EXPECT_EQ(KV_ERRORTEST(), 0);
        ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
        EXPECT_EQ(ledger.verify(memo), "");
        if (memo) {
            EXPECT_EQ(memoRunsClash(memoFile(), true), "");
        }
        EXPECT_EQ(KV_RECCOUNT(), dbfGeometry(table()).records());
        KV_CLOSE();
    }
};

// Deaths at a write call: before it (nothing of it reached the file) or
// just after it (it did, the next did not), at points spread over the run.
TEST_P(KillTest, DeathAtAWriteCallLosesNoCommit) {
    std::mt19937 points(20261220u + static_cast<uint32_t>(GetParam().mode) * 2 + GetParam().memo);
    for (int run = 0; run < 14; ++run) {
        Ledger ledger;
        freshTable(ledger);
        FaultPlan faults;
        faults.kind = run % 2 ? FaultPlan::kKillAfter : FaultPlan::kKillBefore;
        faults.at = 1 + points() % (GetParam().memo ? 260 : 140);
        runChild(ledger, 7000u + static_cast<uint32_t>(run), faults, 0);
        verifyAfterDeath(ledger, "run " + std::to_string(run) + (run % 2 ? " after" : " before") + " write " +
                                     std::to_string(faults.at));
        if (HasFatalFailure() || HasFailure()) return;
    }
}

// Deaths from outside, wherever the child happens to be.
TEST_P(KillTest, KillFromOutsideLosesNoCommit) {
    std::mt19937 points(991u + static_cast<uint32_t>(GetParam().mode) * 2 + GetParam().memo);
    for (int run = 0; run < 10; ++run) {
        Ledger ledger;
        freshTable(ledger);
        FaultPlan none;
        const int after = 1 + static_cast<int>(points() % (kOperations - 5));
        runChild(ledger, 9100u + static_cast<uint32_t>(run), none, after);
        verifyAfterDeath(ledger, "run " + std::to_string(run) + " killed after " + std::to_string(after) + " commits");
        if (HasFatalFailure() || HasFailure()) return;
    }
}

std::string killName(const KillCase &c) {
    return std::string(c.mode == kShared ? "Shared" : "Exclusive") + (c.memo ? "Memo" : "Plain");
}
std::string caseName(const ::testing::TestParamInfo<KillCase> &info) { return killName(info.param); }
// The parameter as the test listing shows it: its name, not its bytes.
void PrintTo(const KillCase &c, std::ostream *os) { *os << killName(c); }

INSTANTIATE_TEST_SUITE_P(Plain, KillTest,
                         ::testing::Values(KillCase{kShared, false}, KillCase{kExclusive, false}), caseName);
INSTANTIATE_TEST_SUITE_P(Memo, KillTest,
                         ::testing::Values(KillCase{kShared, true}, KillCase{kExclusive, true}), caseName);

}  // namespace
