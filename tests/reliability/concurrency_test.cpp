// Several processes on one shared memo table at once: each appends records
// of its own, rewrites them (memo included) under record locks and reads
// anyone's records under a lock, for a bounded number of operations. What
// a process reads is always a whole version; at the end every record holds
// its owner's last version, the count adds up, no record number was handed
// out twice and no memo block belongs to two records.
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

constexpr int kProcesses = 4;
constexpr int kOperations = 80;
constexpr uint32_t kIdsPerProcess = 1000;

// What a process reports at its end, one per record it appended.
struct Owned {
    uint32_t record;
    uint32_t id;
    uint32_t seq;
};

class ConcurrencyTest : public orqtest::EngineTest {
protected:
    std::string table() const { return dir.file("RELY.DBF"); }
    std::string memoFile() const { return dir.file("RELY.QMO"); }

    // Takes a record lock, retrying a bounded number of lock time-outs.
    static bool lockRecord(uint32_t record) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (KV_RLOCK(record) == -1) return true;
            KV_ERRORTEST();
        }
        return false;
    }

    // One process: exit status 0 when every check held, else the number of
    // the first that failed; its records go to `report`.
    static int worker(const std::string &path, int who, int report) {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        if (!KV_USE(path.c_str(), kAlias, kShared, 3)) return 1;
        KV_SETLOCKTIMEOUT(1);
        std::mt19937 rng(4242u + static_cast<uint32_t>(who));
        std::vector<Owned> mine;
        for (int op = 0; op < kOperations; ++op) {
            const uint32_t dice = rng() % 100;
            if (mine.empty() || dice < 40) {
                const Version v{who * kIdsPerProcess + static_cast<uint32_t>(mine.size()), 0};
                KV_APPENDBLANK();
                const uint32_t record = KV_RECNO();
                putVersion(v, true);
                KV_COMMIT();
                if (KV_ERRORTEST() != 0) return 2;
                mine.push_back({record, v.id, 0});
            } else if (dice < 75) {
                Owned &own = mine[rng() % mine.size()];
                if (!lockRecord(own.record)) return 3;
                KV_GO(own.record);
                if (!readCurrent(true).holds({own.id, own.seq}, true)) return 4;  // nobody else writes it
                putVersion({own.id, own.seq + 1}, true);
                KV_COMMIT();
                if (KV_ERRORTEST() != 0) return 5;
                ++own.seq;
                KV_UNLOCK(own.record);
            } else {
                const int32_t count = KV_RECCOUNT();
                const uint32_t record = 1 + rng() % static_cast<uint32_t>(count);
                if (!lockRecord(record)) continue;  // its appender still holds it
                KV_GO(record);
                const Seen seen = readCurrent(true);
                const uint32_t owner = seen.id / kIdsPerProcess;
                if (!seen.blank() && (owner < 1 || owner > kProcesses || !seen.holds({seen.id, seen.seq}, true)))
                    return 6;
                KV_UNLOCK(record);
                if (KV_ERRORTEST() != 0) return 7;
            }
        }
        KV_CLOSE();
        if (KV_ERRORTEST() != 0) return 8;
        const size_t bytes = mine.size() * sizeof(Owned);
        return write(report, mine.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 9;
    }
};

TEST_F(ConcurrencyTest, AppendsRewritesAndReadsFromManyProcessesStayWhole) {
    KV_SETERRORHOOK(1);
    KV_SETSTRINGTYPE(1);
    ASSERT_TRUE(createTable(table(), true));
    struct Child {
        pid_t pid;
        int report;
    };
    std::vector<Child> children;
    int start[2];  // closed by the parent once all are forked: they begin together
    ASSERT_EQ(pipe(start), 0);
    std::fflush(nullptr);
    for (int who = 1; who <= kProcesses; ++who) {
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipes[0]);
            close(start[1]);
            char go;
            (void)!read(start[0], &go, 1);
            _exit(worker(table(), who, pipes[1]));
        }
        close(pipes[1]);
        children.push_back({pid, pipes[0]});
    }
    close(start[0]);
    close(start[1]);
    std::vector<Owned> all;
    for (const Child &child : children) {
        Owned owned;
        while (read(child.report, &owned, sizeof owned) == sizeof owned) all.push_back(owned);
        close(child.report);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    ASSERT_FALSE(HasFailure());

    ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
    ASSERT_EQ(KV_RECCOUNT(), static_cast<int32_t>(all.size()));
    EXPECT_EQ(KV_RECCOUNT(), dbfGeometry(table()).records());
    std::set<uint32_t> records;
    for (const Owned &owned : all) {
        EXPECT_TRUE(records.insert(owned.record).second) << "record " << owned.record << " handed out twice";
        KV_GO(owned.record);
        EXPECT_TRUE(readCurrent(true).holds({owned.id, owned.seq}, true))
            << "record " << owned.record << " lost id " << owned.id << " version " << owned.seq;
    }
    EXPECT_EQ(memoRunsClash(memoFile(), true), "");
    KV_CLOSE();
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

}  // namespace
