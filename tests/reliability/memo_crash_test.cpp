// Memos of committed records across a process that dies in the middle of
// changing one: the record on disk still names its old memo, so that memo's
// blocks must neither be overwritten nor handed to another record, and a
// commit must leave the memo file's header and data on disk before the
// record that refers to them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

class MemoCrashTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        ASSERT_TRUE(createTable(table(), true));
        ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
        for (uint32_t id = 1; id <= 3; ++id) {
            KV_APPENDBLANK();
            putVersion({id, 0}, false);
            KV_REPLACE("NOTE", KV_VT_MEMO, text(id, 0, 300).c_str());
        }
        KV_CLOSE();
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }
    std::string table() const { return dir.file("RELY.DBF"); }
    std::string memoFile() const { return dir.file("RELY.QMO"); }
    static std::string text(uint32_t id, uint32_t seq, size_t length) {
        std::string t = "memo " + std::to_string(id) + "." + std::to_string(seq) + " ";
        while (t.size() < length) t += static_cast<char>('a' + t.size() % 26);
        return t;
    }
    // Runs `body` in a process that then dies as a crash would: no close, no
    // exit handlers. Returns the child's signal or exit status.
    int crashingChild(int16_t mode, const std::function<void()> &body) {
        return orqtest::inChild([&] {
            KV_SETERRORHOOK(1);
            KV_SETSTRINGTYPE(1);
            KV_SYSPROP(1007, 1);
            if (!KV_USE(table().c_str(), kAlias, mode, 3)) return 10;
            body();
            if (KV_ERRORTEST() != 0) return 11;
            raise(SIGKILL);
            return 12;
        });
    }
    // Records 1..3 still hold their committed memos after new records were
    // written in a fresh process.
    void expectCommittedMemos(const std::vector<std::string> &memos) {
        ASSERT_NE(KV_USE(table().c_str(), kAlias, kShared, 3), 0);
        for (uint32_t id = 4; id <= 6; ++id) {
            KV_APPENDBLANK();
            putVersion({id, 0}, false);
            KV_REPLACE("NOTE", KV_VT_MEMO, text(id, 0, 200).c_str());
            KV_COMMIT();
        }
        ASSERT_EQ(KV_ERRORTEST(), 0);
        for (uint32_t id = 1; id <= 3; ++id) {
            KV_GO(id);
            EXPECT_EQ(std::string(KV_GETMEMO("NOTE", 0)), memos[id - 1]) << "record " << id;
        }
        EXPECT_EQ(memoRunsClash(memoFile(), false), "");
        KV_CLOSE();
    }
};

// A memo moved to another run keeps its old run allocated (in the header on
// disk too) until the record that names it is committed.
TEST_F(MemoCrashTest, MovedMemoKeepsItsOldBlocksUntilTheRecordIsCommitted) {
    ASSERT_EQ(crashingChild(kShared,
                            [] {
                                KV_GO(1);
                                KV_REPLACE("NOTE", KV_VT_MEMO, text(1, 1, 2000).c_str());  // moves to the end
                            }),
              128 + SIGKILL);
    expectCommittedMemos({text(1, 0, 300), text(2, 0, 300), text(3, 0, 300)});
}

// A shorter memo that would fit the committed one's run is not written over
// it: the record on disk still names the old run with the old length.
TEST_F(MemoCrashTest, ShorterMemoDoesNotOverwriteTheCommittedOne) {
    for (int16_t mode : {kShared, kExclusive}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(crashingChild(mode,
                                [] {
                                    KV_GO(2);
                                    KV_REPLACE("NOTE", KV_VT_MEMO, text(2, 1, 250).c_str());  // fits the old run
                                    KV_REPLACE("NOTE", KV_VT_MEMO, text(2, 2, 200).c_str());  // the change's own run
                                }),
                  128 + SIGKILL);
        expectCommittedMemos({text(1, 0, 300), text(2, 0, 300), text(3, 0, 300)});
    }
}

// A longer memo whose committed run has a free run behind it is not grown
// over the committed bytes: record 2's memo deleted and committed leaves a
// free run behind record 1's, which a grown record 1 would have extended
// into in place.
TEST_F(MemoCrashTest, LongerMemoDoesNotGrowOverTheCommittedOne) {
    ASSERT_EQ(crashingChild(kShared,
                            [] {
                                KV_GO(2);
                                KV_REPLACE("NOTE", KV_VT_MEMO, "");
                                KV_COMMIT();
                                KV_GO(1);
                                KV_REPLACE("NOTE", KV_VT_MEMO, text(1, 1, 600).c_str());
                            }),
              128 + SIGKILL);
    expectCommittedMemos({text(1, 0, 300), "", text(3, 0, 300)});
}

// In an exclusive table the memo header lives in the block cache too: the
// commit must write it, or its free list on disk still offers blocks that
// committed records now hold.
TEST_F(MemoCrashTest, CommitInAnExclusiveTableWritesTheMemoHeader) {
    // A clean open and close leave a free run on disk: record 2's memo is deleted.
    ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
    KV_GO(2);
    KV_REPLACE("NOTE", KV_VT_MEMO, "");
    KV_CLOSE();
    ASSERT_EQ(KV_ERRORTEST(), 0);
    // The process that dies fills that run and commits.
    ASSERT_EQ(crashingChild(kExclusive,
                            [] {
                                KV_GO(2);
                                KV_REPLACE("NOTE", KV_VT_MEMO, text(2, 1, 300).c_str());
                                KV_COMMIT();
                            }),
              128 + SIGKILL);
    expectCommittedMemos({text(1, 0, 300), text(2, 1, 300), text(3, 0, 300)});
}

// The commit of an exclusive table writes the memo file's blocks before the
// table's, so a death in between leaves the record as it was, naming its
// old memo, which was neither given up nor overwritten.
TEST_F(MemoCrashTest, CommitWritesTheMemoBeforeTheRecordThatNamesIt) {
    ASSERT_EQ(orqtest::inChild([&] {
                  KV_SETERRORHOOK(1);
                  KV_SETSTRINGTYPE(1);
                  KV_SYSPROP(1007, 1);
                  if (!KV_USE(table().c_str(), kAlias, kExclusive, 3)) return 10;
                  KV_GO(1);
                  KV_REPLACE("NOTE", KV_VT_MEMO, text(1, 1, 2000).c_str());
                  FaultPlan death;
                  death.kind = FaultPlan::kKillBefore;
                  death.at = 1;
                  death.suffix = ".QMO";  // dies at the first memo write of the commit
                  installFaults(&death);
                  KV_COMMIT();
                  return 11;
              }),
              128 + SIGKILL);
    ASSERT_NE(KV_USE(table().c_str(), kAlias, kShared, 3), 0);
    KV_GO(1);
    const std::string memo = KV_GETMEMO("NOTE", 0);
    EXPECT_TRUE(memo == text(1, 0, 300) || memo == text(1, 1, 2000)) << "memo of " << memo.size() << " bytes";
    KV_CLOSE();
}

// A record commit that fails after its memo moved leaves the committed
// record and its old memo as they were; the new run is lost, not shared.
TEST_F(MemoCrashTest, FailedCommitAfterAMoveKeepsTheCommittedMemo) {
    ASSERT_NE(KV_USE(table().c_str(), kAlias, kShared, 3), 0);
    KV_GO(1);
    KV_REPLACE("NOTE", KV_VT_MEMO, text(1, 1, 2000).c_str());
    FaultPlan failure;
    failure.kind = FaultPlan::kIoError;
    failure.at = 1;
    failure.suffix = ".DBF";
    installFaults(&failure);
    KV_COMMIT();
    removeFaults();
    EXPECT_EQ(KV_ERRORTEST(), 2500);
    ui.clear();
    KV_CLOSE();
    KV_ERRORTEST();
    ui.clear();
    expectCommittedMemos({text(1, 0, 300), text(2, 0, 300), text(3, 0, 300)});
}

// A commit flush whose memo write-back fails writes none of the table's
// blocks; they stay cached, and the next commit writes both files.
TEST_F(MemoCrashTest, FailedMemoFlushAtCommitHoldsTheTableBackUntilARetry) {
    KV_SYSPROP(1007, 1);
    ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
    const std::vector<uint8_t> before = readFile(table());
    KV_GO(1);
    KV_REPLACE("NOTE", KV_VT_MEMO, text(1, 1, 2000).c_str());
    FaultPlan failure;
    failure.kind = FaultPlan::kIoError;
    failure.at = 1;
    failure.suffix = ".QMO";
    installFaults(&failure);
    KV_COMMIT();
    removeFaults();
    EXPECT_EQ(KV_ERRORTEST(), 2500);
    ui.clear();
    EXPECT_EQ(readFile(table()), before);
    KV_COMMIT();
    EXPECT_EQ(KV_ERRORTEST(), 0);
    EXPECT_NE(readFile(table()), before);
    KV_CLOSE();
    KV_SYSPROP(1007, 0);
    expectCommittedMemos({text(1, 1, 2000), text(2, 0, 300), text(3, 0, 300)});
}

}  // namespace

namespace {

// When the memo file cannot be written back at close, the close reports it
// and writes none of the table's blocks either, so no record names a memo
// that never reached the file.
TEST_F(MemoCrashTest, FailedMemoWriteBackAtCloseLeavesNoHalfRecord) {
    ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
    KV_APPENDBLANK();
    putVersion({4, 0}, false);
    KV_REPLACE("NOTE", KV_VT_MEMO, text(4, 0, 700).c_str());
    KV_GO(1);
    FaultPlan failure;
    failure.kind = FaultPlan::kIoError;
    failure.at = 1;
    failure.suffix = ".QMO";
    installFaults(&failure);
    KV_CLOSE();
    removeFaults();
    EXPECT_NE(KV_ERRORTEST(), 0);
    ui.clear();
    ASSERT_NE(KV_USE(table().c_str(), kAlias, kShared, 3), 0);
    if (KV_RECCOUNT() >= 4) {
        KV_GO(4);
        const Seen seen = readCurrent(false);
        const std::string memo = KV_GETMEMO("NOTE", 0);
        EXPECT_TRUE(seen.blank() || memo == text(4, 0, 700))
            << "record 4 holds version " << seen.id << "." << seen.seq << " with a memo of " << memo.size() << " bytes";
    }
    KV_CLOSE();
}

}  // namespace
