// What a commit leaves on disk for an exclusive (cached) table with the
// default settings: after KV_COMMIT returns, a reader of the file that knows
// nothing of the engine finds every committed record and the right header
// count; and a process killed by SIGKILL at any moment leaves every record
// whose commit returned, and never a record of zero bytes.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "table/tablefixture.h"

namespace {

using tabletest::createTable;
using tabletest::readBytes;

constexpr int16_t kExclusive = 2;
constexpr int kNameWidth = 10;

uint16_t word(const std::vector<uint8_t> &bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
uint32_t dword(const std::vector<uint8_t> &bytes, size_t at) { return word(bytes, at) | uint32_t(word(bytes, at + 2)) << 16; }

// The table as the bytes on disk show it.
struct DiskTable {
    explicit DiskTable(const std::string &path) : bytes(readBytes(path)) {
        if (bytes.size() < 32) return;
        headerCount = dword(bytes, 4);
        headerLength = word(bytes, 8);
        recordLength = word(bytes, 10);
        if (recordLength && bytes.size() >= headerLength) records = (bytes.size() - headerLength) / recordLength;
    }
    std::string name(size_t record) const {  // from 1
        const size_t at = headerLength + (record - 1) * recordLength + 1;
        return std::string(bytes.begin() + at, bytes.begin() + at + kNameWidth);
    }
    // The first record holding a zero byte (every field is text), or 0.
    size_t firstRecordWithZeros() const {
        for (size_t r = 1; r <= records; ++r)
            for (size_t i = 0; i < recordLength; ++i)
                if (bytes[headerLength + (r - 1) * recordLength + i] == 0) return r;
        return 0;
    }
    std::vector<uint8_t> bytes;
    uint32_t headerCount = 0;
    size_t headerLength = 0, recordLength = 0, records = 0;
};

std::string nameOf(uint32_t id, uint32_t version) {
    char text[kNameWidth + 1];
    std::snprintf(text, sizeof text, "R%06uV%02u", id % 1000000, version % 100);
    return text;
}

class DurabilityTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        KV_SYSPROP(1007, 0);  // the default: commits do not ask for a cache flush
        ASSERT_NE(createTable(path(), "LEDGER", {{"NAME", "C", kNameWidth, 0}, {"AMOUNT", "N", 9, 2}}), 0);
        KV_CLOSE();
    }
    std::string path() const { return dir.file("LEDGER.DBF"); }
    static void append(uint32_t id) {
        KV_APPENDBLANK();
        KV_REPLACE("NAME", KV_VT_CHAR, nameOf(id, 0).c_str());
        double amount = id % 1000;
        KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
    }
};

TEST_F(DurabilityTest, AfterACommitAnIndependentReaderSeesEveryCommittedRecord) {
    ASSERT_EQ(KV_USE(path().c_str(), "LEDGER", kExclusive, 3), 1);
    // Far more records than the cache holds blocks, so that evictions and the
    // commit's write-back both play a part.
    constexpr uint32_t kRecords = 3000;
    for (uint32_t id = 1; id <= kRecords; ++id) append(id);
    KV_COMMIT();
    ASSERT_EQ(KV_ERRORTEST(), 0);
    {
        DiskTable disk(path());
        EXPECT_EQ(disk.headerCount, kRecords);
        ASSERT_EQ(disk.records, kRecords);
        for (uint32_t id = 1; id <= kRecords; id += 7) EXPECT_EQ(disk.name(id), nameOf(id, 0));
        EXPECT_EQ(disk.firstRecordWithZeros(), 0u);
    }
    // A change to an old record reaches the disk by the next commit too.
    KV_GO(5);
    KV_REPLACE("NAME", KV_VT_CHAR, nameOf(5, 1).c_str());
    KV_COMMIT();
    EXPECT_EQ(DiskTable(path()).name(5), nameOf(5, 1));
    EXPECT_EQ(KV_SYSPROP(1007, 0), 0) << "the commit-flush setting keeps its stored value";
    KV_CLOSE();
}

// The child: appends in batches of random size (evictions inside a batch)
// and replaces older records, committing after each batch and reporting the
// last committed id and the replaced record's version through the pipe,
// until it is killed.
[[noreturn]] void appendUntilKilled(const std::string &path, int journal, uint32_t seed) {
    KV_SETERRORHOOK(1);
    KV_SETSTRINGTYPE(1);
    KV_SYSPROP(1007, 0);
    if (KV_USE(path.c_str(), "LEDGER", kExclusive, 3) != 1) _exit(10);
    std::mt19937 rng(seed);
    uint32_t id = 0;
    for (uint32_t batch = 1;; ++batch) {
        const uint32_t size = 1 + rng() % 600;
        for (uint32_t i = 0; i < size; ++i) {
            KV_APPENDBLANK();
            KV_REPLACE("NAME", KV_VT_CHAR, nameOf(++id, 0).c_str());
        }
        const uint32_t old = 1 + rng() % id;
        KV_GO(old);
        KV_REPLACE("NAME", KV_VT_CHAR, nameOf(old, batch).c_str());
        KV_COMMIT();
        if (KV_ERRORTEST() != 0) _exit(11);
        const uint32_t note[3] = {id, old, batch};
        if (write(journal, note, sizeof note) != sizeof note) _exit(12);
    }
}

TEST_F(DurabilityTest, AKillAtAnyMomentKeepsEveryCommitAndNoZeroRecord) {
    std::mt19937 rng(20270101);
    for (int run = 0; run < 24; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ::unlink(path().c_str());
        SetUp();
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipes[0]);
            appendUntilKilled(path(), pipes[1], rng());
        }
        close(pipes[1]);
        // Let it commit a few times, then kill it at a random moment.
        uint32_t note[3] = {}, committed = 0;
        std::vector<std::pair<uint32_t, uint32_t>> replaced;  // record, version
        const int wanted = 1 + int(rng() % 6);
        for (int seen = 0; seen < wanted && read(pipes[0], note, sizeof note) == sizeof note; ++seen) {
            committed = note[0];
            replaced.emplace_back(note[1], note[2]);
        }
        const timespec pause{0, long(rng() % 3000000)};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
        while (read(pipes[0], note, sizeof note) == sizeof note) {
            committed = note[0];
            replaced.emplace_back(note[1], note[2]);
        }
        close(pipes[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << WEXITSTATUS(status);
        ASSERT_GT(committed, 0u);

        DiskTable disk(path());
        ASSERT_GE(disk.records, committed) << "a committed record was lost";
        EXPECT_EQ(disk.firstRecordWithZeros(), 0u) << "a record of zero bytes";
        std::vector<uint32_t> version(committed + 1, 0);
        for (auto [record, v] : replaced) version[record] = v;
        // Each record holds its committed version or a later one that the
        // batch in flight wrote before the kill.
        for (uint32_t id = 1; id <= committed; ++id) {
            const std::string name = disk.name(id);
            const bool later = name.compare(0, 8, nameOf(id, 0), 0, 8) == 0 &&
                               std::atoi(name.c_str() + 8) > int(version[id] % 100);
            if (name != nameOf(id, version[id]) && !later) {
                ADD_FAILURE() << "record " << id << " holds " << name << ", committed " << nameOf(id, version[id]);
                break;
            }
        }
        // The engine opens what is left and counts it by the file's size.
        ASSERT_EQ(KV_USE(path().c_str(), "LEDGER", kExclusive, 3), 1);
        EXPECT_EQ(uint32_t(KV_RECCOUNT()), disk.records);
        KV_CLOSE();
        EXPECT_EQ(KV_ERRORTEST(), 0);
        if (HasFailure()) return;
    }
}

}  // namespace
