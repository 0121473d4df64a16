// Two programs on one shared table with several orders: one makes random
// appends, key changes, deletions and recalls while the other moves and
// seeks through the orders at the same time. The reader never sees an
// error, and at every checkpoint (the writer waits) each order it walks
// holds every record once, in key order, with the key of the record as the
// reader reads it; seeks find each record's key.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "index/indextest.h"

namespace {

constexpr int kBatches = 8, kBatchSize = 250;

std::string padded(std::string s) { return s + std::string(12 - std::min<size_t>(12, s.size()), ' '); }

// Walks the controlling order both ways and checks it against the records.
// 0 = sound, else a code naming the fault.
int checkOrder(const char *tag, bool numeric, bool descending) {
    KV_SETORDER(KV_TAGAREA(tag));
    struct Seen {
        std::string name;
        double amount;
        uint32_t rec;
    };
    std::vector<Seen> seen;
    for (KV_GOTOP(); !KV_EOF() && seen.size() < 100000; KV_SKIP(1))
        seen.push_back({padded(KV_GETTRIMSTRING("NAME")), KV_GETDOUBLE("AMOUNT"), KV_RECNO()});
    if (seen.size() != size_t(KV_RECCOUNT())) return 10;
    std::set<uint32_t> records;
    for (const Seen &s : seen) records.insert(s.rec);
    if (records.size() != seen.size()) return 11;
    for (size_t i = 1; i < seen.size(); ++i) {
        const Seen &a = descending ? seen[i] : seen[i - 1], &b = descending ? seen[i - 1] : seen[i];
        const bool ordered = numeric ? (a.amount < b.amount || (a.amount == b.amount && a.rec < b.rec))
                                     : (a.name < b.name || (a.name == b.name && a.rec < b.rec));
        if (!ordered) return 12;
    }
    size_t back = seen.size();
    for (KV_GOBOTTOM(); !KV_BOF() && back > 0; KV_SKIP(-1))
        if (KV_RECNO() != seen[--back].rec) return 13;
    if (back != 0) return 14;
    for (size_t i = 0; i < seen.size(); i += 37) {
        if (numeric) continue;
        if (KV_SEEK(seen[i].name.c_str()) != -1 || padded(KV_GETTRIMSTRING("NAME")) != seen[i].name) return 15;
    }
    return KV_ERRORTEST() == 0 ? 0 : 16;
}

// The reader: random moves until the writer asks for a check ('C') or says
// it is done ('Q'); its answer to each is one byte, then the move count.
int reader(const std::string &table, int in, int out) {
    int result = 1;
    std::thread program([&] {
        KV_SETERRORHOOK(1);
        if (KV_USE(table.c_str(), "R", 0, 3) == 0) return;
        uint32_t seed = 11, moves = 0;
        const char *tags[] = {"NAME", "AMOUNT", "DNAME"};
        for (;;) {
            pollfd p{in, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                char what = 0;
                if (read(in, &what, 1) != 1 || what == 'Q') break;
                int fault = checkOrder("NAME", false, false);
                if (!fault) fault = checkOrder("AMOUNT", true, false);
                if (!fault) fault = checkOrder("DNAME", false, true);
                const char answer = char(fault);
                if (write(out, &answer, 1) != 1 || fault) return;
                continue;
            }
            seed = seed * 1103515245u + 12345u;
            KV_SETORDER(KV_TAGAREA(tags[(seed >> 8) % 3]));
            switch ((seed >> 12) % 4) {
            case 0: KV_GOTOP(); break;
            case 1: KV_GOBOTTOM(); break;
            case 2: KV_SKIP(int32_t((seed >> 16) % 21) - 10); break;
            default: KV_SEEK(("K" + std::to_string((seed >> 16) % 500)).c_str()); break;
            }
            ++moves;
            if (KV_ERRORTEST() != 0) return;
        }
        if (write(out, &moves, sizeof moves) == sizeof moves) result = 0;
        KV_CLOSEALL();
    });
    program.join();
    return result;
}

TEST(SharedModel, AReaderMovesSafelyWhileAWriterChangesKeys) {
    orqtest::TempDir dir;
    KV_SETERRORHOOK(1);
    const std::string table = dir.file("M.DBF");
    ASSERT_NE(tabletest::createTable(table, "M", {{"NAME", "C", 12, 0}, {"AMOUNT", "N", 8, 0}}), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "AMOUNT", "AMOUNT", 0, 0, nullptr), 0);
    ASSERT_GT(KV_INDEXTAG(nullptr, "DNAME", "NAME", 0, 1, nullptr), 0);
    KV_CLOSEALL();
    ASSERT_GT(KV_USE(table.c_str(), "M", 0, 3), 0);
    int toReader[2], fromReader[2];
    ASSERT_EQ(pipe(toReader), 0);
    ASSERT_EQ(pipe(fromReader), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(reader(table, toReader[0], fromReader[1]));
    close(toReader[0]);
    close(fromReader[1]);
    uint32_t seed = 3;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int batch = 0; batch < kBatches && !HasFailure(); ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        for (int op = 0; op < kBatchSize; ++op) {
            const uint32_t roll = next() % 10;
            const std::string name = "K" + std::to_string(next() % 500);
            double amount = double(int(next() % 2000) - 1000);
            if (KV_RECCOUNT() < 50 || roll < 4) {
                KV_APPENDBLANK();
            } else {
                KV_GO(1 + next() % uint32_t(KV_RECCOUNT()));
                if (roll == 9) KV_DELETED() ? KV_RECALL() : KV_DELETE();
            }
            if (roll < 8) KV_REPLACE("NAME", KV_VT_CHAR, name.c_str());
            if (roll % 2 == 0) KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
            KV_COMMIT();
        }
        ASSERT_EQ(KV_ERRORTEST(), 0);
        ASSERT_EQ(write(toReader[1], "C", 1), 1);
        char fault = -1;
        ASSERT_EQ(read(fromReader[0], &fault, 1), 1);
        EXPECT_EQ(fault, 0) << "the reader's check of every order";
    }
    ASSERT_EQ(write(toReader[1], "Q", 1), 1);
    uint32_t moves = 0;
    EXPECT_EQ(read(fromReader[0], &moves, sizeof moves), ssize_t(sizeof moves));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(moves, 0u) << "the reader moved while the writer wrote";
    std::printf("reader moves during the writes: %u\n", moves);
    close(toReader[1]);
    close(fromReader[0]);
    KV_CLOSEALL();
}

}  // namespace
