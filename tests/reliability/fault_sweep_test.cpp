// A moving fault point over one fixed workload (create a memo table, open
// it, append, replace, delete a memo, close): write call n fails as a full
// disk, an I/O error (once or from then on) or a short write, for n = 1, 2,
// ... until a run meets no fault. Each run must report every failure by a
// known numbered code and crash nowhere; once the disk works again the table
// opens, everything reported done reads back, the memos stay apart and new
// records can be added.
#include "reliability/reliability.h"

namespace {

using namespace reltest;

struct SweepCase {
    FaultPlan::Kind kind;
    int16_t mode;
    bool commitFlush;  // exclusive: KV_COMMIT writes the caches
    bool memo;
    const char *name;
};

class FaultSweepTest : public orqtest::EngineTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
    }
    void TearDown() override {
        removeFaults();
        orqtest::EngineTest::TearDown();
    }
    std::string table() const { return dir.file("RELY.DBF"); }
    std::string memoFile() const { return dir.file("RELY.QMO"); }

    // The errors of the call just made: false when one was reported. A code
    // outside the message table fails the test.
    bool clean() {
        bool ok = true;
        const int trapped = KV_ERRORTEST();
        if (trapped != 0) {
            ok = false;
            EXPECT_TRUE(knownCode(trapped)) << "trapped code " << trapped;
        }
        for (int code : shownCodes(ui)) {
            ok = false;
            EXPECT_TRUE(knownCode(code)) << "shown code " << code;
        }
        for (const orqtest::Box &box : ui.boxes)
            EXPECT_EQ(box.text.rfind("Error: ", 0), 0u) << "box without a code: " << box.text;
        ui.clear();
        return ok;
    }

    // One operation of the workload; in a table whose commits only reach
    // the cache, its fate is settled by the close.
    struct Step {
        Version v;
        bool append;
        bool ok;
    };
    void settle(Ledger &ledger, const Step &step) {
        ledger.begin(step.v, step.append);
        ledger.end(step.ok);
    }

    // The workload under the faults; returns whether any failure was reported.
    bool workload(Ledger &ledger, bool &created) {
        const SweepCase &c = GetParam();
        const bool lazy = c.mode == kExclusive && !c.commitFlush;
        bool anyFailure = false;
        created = createTable(table(), c.memo);
        anyFailure |= !clean() || !created;
        if (!created) return anyFailure;
        KV_SYSPROP(1007, c.commitFlush ? 1 : 0);
        if (!KV_USE(table().c_str(), kAlias, c.mode, 3)) {
            clean();
            return true;
        }
        anyFailure |= !clean();
        std::vector<Step> steps;
        std::map<uint32_t, uint32_t> recordOf, seqOf;
        auto finish = [&](Step step) {
            step.ok = clean() && step.ok;
            anyFailure |= !step.ok;
            if (lazy) steps.push_back(step);
            else settle(ledger, step);
        };
        // Each step stops at its first reported failure, so that a record
        // never takes the fields of a version whose memo was refused.
        auto write = [&](Step &step) {
            if (c.memo) {
                const std::string note = noteOf(step.v);
                KV_REPLACE("NOTE", KV_VT_MEMO, note.c_str());
                step.ok = step.ok && clean();
                if (!step.ok) return;
            }
            putVersion(step.v, false);
            KV_COMMIT();
        };
        for (uint32_t id = 1; id <= 6; ++id) {
            Step step{{id, 0}, true, true};
            KV_APPENDBLANK();
            const uint32_t record = KV_RECNO();
            step.ok = clean();
            if (step.ok) {
                recordOf[id] = record;
                write(step);
            }
            seqOf[id] = 0;
            finish(step);
        }
        for (uint32_t id : {2u, 4u, 1u, 6u, 3u, 2u, 5u}) {
            if (!recordOf.count(id)) continue;
            Step step{{id, seqOf[id] + 1}, false, true};
            KV_GO(recordOf[id]);
            step.ok = clean();
            if (step.ok) write(step);
            seqOf[id] = step.v.seq;
            finish(step);
        }
        KV_CLOSE();
        const bool closed = clean();
        anyFailure |= !closed;
        for (Step &step : steps) {
            step.ok = step.ok && closed;
            settle(ledger, step);
        }
        return anyFailure;
    }

    // After the faults: the table opens and agrees with the ledger, before
    // and after new records.
    void verify(Ledger &ledger, bool created) {
        KV_CLOSEALL();
        clean();
        if (!created) {
            // A creation that failed leaves no table or one that opens.
            if (KV_USE(table().c_str(), kAlias, kExclusive, 3) == 0) {
                EXPECT_FALSE(clean());
                return;
            }
        } else {
            ASSERT_NE(KV_USE(table().c_str(), kAlias, kShared, 3), 0) << "code " << KV_ERRORTEST();
        }
        ASSERT_TRUE(clean());
        const bool memo = GetParam().memo;
        EXPECT_EQ(KV_RECCOUNT(), dbfGeometry(table()).records());
        EXPECT_EQ(ledger.verify(memo), "");
        if (memo) {
            EXPECT_EQ(memoRunsClash(memoFile(), false), "");
        }
        for (uint32_t id = 100; id < 103; ++id) {
            ledger.begin({id, 3}, true);
            KV_APPENDBLANK();
            putVersion({id, 3}, memo);
            KV_COMMIT();
            ledger.end(clean());
        }
        KV_CLOSE();
        EXPECT_TRUE(clean());
        ASSERT_NE(KV_USE(table().c_str(), kAlias, kExclusive, 3), 0);
        EXPECT_EQ(ledger.verify(memo), "");
        if (memo) {
            EXPECT_EQ(memoRunsClash(memoFile(), true), "");
        }
        KV_CLOSE();
        clean();
    }
};

TEST_P(FaultSweepTest, EveryWriteFailureIsNumberedAndLosesNothingReportedDone) {
    const SweepCase &c = GetParam();
    for (uint64_t at = 1; at <= 600; ++at) {
        SCOPED_TRACE("fault at write " + std::to_string(at));
        ::unlink(table().c_str());
        ::unlink(memoFile().c_str());
        Ledger ledger;
        FaultPlan plan;
        plan.kind = c.kind;
        plan.at = at;
        installFaults(&plan);
        bool created = false;
        const bool reported = workload(ledger, created);
        removeFaults();
        const bool met = plan.met();
        if (plan.refused > 0) {
            EXPECT_TRUE(reported) << "a failed write went unreported";
        }
        verify(ledger, created);
        if (HasFailure() || !met) return;
    }
    ADD_FAILURE() << "the workload never ran free of the fault";
}

using K = FaultPlan;
const SweepCase kPlain[] = {
    {K::kDiskFull, kShared, false, false, "DiskFullShared"},
    {K::kIoError, kShared, false, false, "IoErrorShared"},
    {K::kIoErrorOnce, kShared, false, false, "IoErrorOnceShared"},
    {K::kShortWrite, kShared, false, false, "ShortWriteShared"},
    {K::kDiskFull, kExclusive, true, false, "DiskFullExclusive"},
    {K::kIoError, kExclusive, true, false, "IoErrorExclusive"},
    {K::kIoErrorOnce, kExclusive, true, false, "IoErrorOnceExclusive"},
    {K::kShortWrite, kExclusive, true, false, "ShortWriteExclusive"},
    {K::kIoError, kExclusive, false, false, "IoErrorExclusiveCached"},
    {K::kIoErrorOnce, kExclusive, false, false, "IoErrorOnceExclusiveCached"},
};
const SweepCase kMemo[] = {
    {K::kDiskFull, kShared, false, true, "DiskFullShared"},
    {K::kShortWrite, kShared, false, true, "ShortWriteShared"},
    {K::kIoErrorOnce, kExclusive, true, true, "IoErrorOnceExclusive"},
    {K::kIoError, kExclusive, false, true, "IoErrorExclusiveCached"},
    {K::kIoError, kShared, false, true, "IoErrorShared"},
    {K::kIoErrorOnce, kShared, false, true, "IoErrorOnceShared"},
    {K::kDiskFull, kExclusive, true, true, "DiskFullExclusive"},
    {K::kIoError, kExclusive, true, true, "IoErrorExclusive"},
    {K::kShortWrite, kExclusive, true, true, "ShortWriteExclusive"},
    {K::kIoErrorOnce, kExclusive, false, true, "IoErrorOnceExclusiveCached"},
};

std::string sweepName(const ::testing::TestParamInfo<SweepCase> &info) { return info.param.name; }
// The parameter as the test listing shows it: its name, not its bytes.
void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Plain, FaultSweepTest, ::testing::ValuesIn(kPlain), sweepName);
INSTANTIATE_TEST_SUITE_P(Memo, FaultSweepTest, ::testing::ValuesIn(kMemo), sweepName);

}  // namespace
