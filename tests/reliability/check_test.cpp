// The checker through KV_CHECK: a sound table passes in every mode, each
// kind of damage is found with its code and offset, and nothing is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

// Table CHK: ID N 5, DAY D, OK L, NAME C 8, NOTE M. Header 193 bytes,
// records of 33 bytes: flag 0, ID 1, DAY 6, OK 14, NAME 15, NOTE 23.
constexpr int64_t kHeader = 193, kRecord = 33, kNote = 23;
// Records count from 1: record 1 starts at 193, right behind the header, record 2 at 226 and
// record 3 at 259. recordAt(4) is 292, where the end mark sits in the three-record table.
constexpr int64_t recordAt(int r) { return kHeader + (r - 1) * kRecord; }

struct Found {
    std::vector<KVCHECKPROBLEM> problems;
    // The default offset is -2 and not -1, because -1 is an offset a problem can really carry: the
    // missing memo file is reported with it.
    bool has(uint16_t code, int64_t offset = -2) const {
        for (const KVCHECKPROBLEM &p : problems)
            if (p.code == code && (offset == -2 || p.offset == offset)) return true;
        return false;
    }
    std::string list() const {
        std::string text;
        for (const KVCHECKPROBLEM &p : problems)
            text += std::to_string(p.code) + "@" + std::to_string(p.offset) + " " + p.detail + "\n";
        return text;
    }
};

// The context must be the Found that check() put into info.context, as the cast takes it on faith.
// Problems are appended and never cleared, so a Found used for two checks holds the findings of
// both.
void collect(void *context, const KVCHECKPROBLEM *problem) {
    static_cast<Found *>(context)->problems.push_back(*problem);
}

// KV_CHECK of the current area: -1 when it could not run.
int32_t check(Found &found, uint16_t parts = 0, DBCHECKINFO *out = nullptr) {
    // Zeroed first, so that fields not set here reach the checker as 0. With parts 0 the checker
    // takes on the table and its memo; the caller's out is filled even when the run returns -1.
    DBCHECKINFO info = {};
    info.parts = parts;
    info.sink = collect;
    info.context = &found;
    const int32_t errors = KV_CHECK(&info);
    if (out) *out = info;
    return errors;
}

// Writes through a descriptor of its own, past the engine. The file must exist already, and bytes
// outside the range stay as they are. A write behind the end lengthens the file, which
// PartialRecord relies on.
void patch(const std::string &path, int64_t offset, const void *bytes, size_t count) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes, count, offset), static_cast<ssize_t>(count));
    ::close(fd);
}
void patchText(const std::string &path, int64_t offset, const char *text) { patch(path, offset, text, strlen(text)); }
void patchU16(const std::string &path, int64_t offset, uint16_t v) {
    // Low byte first whatever the host's order, as the files store their numbers: 99 becomes 63 00
    // in hex.
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    patch(path, offset, b, 2);
}
void patchU32(const std::string &path, int64_t offset, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    patch(path, offset, b, 4);
}

class CheckTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        // Must come before build() creates the memo file. The expected offsets are block numbers
        // times 64, and the 200-byte note fills four blocks only at this size.
        KV_SETMEMOBLOCKSIZE(64);
    }
    std::string table() const { return dir.file("CHK.DBF"); }
    std::string memo() const { return dir.file("CHK.QMO"); }

    // Three records: notes of 5 bytes (block 8) and 200 bytes (blocks 9 to
    // 12), the third without; the next free block is 13.
    void build() {
        ASSERT_NE(KV_CREATENEW(table().c_str(), "CHK", 3, 5), 0);
        char id[] = "ID", n[] = "N", day[] = "DAY", d[] = "D", ok[] = "OK", l[] = "L", name[] = "NAME", c[] = "C",
             note[] = "NOTE", m[] = "M";
        // The widths fix the offsets used throughout: the flag byte plus 5, 8, 1, 8 and 10 make
        // the 33-byte record, and 32 bytes of header, five descriptors of 32 and the terminator
        // make 193. Changing a field means changing kHeader, kRecord, kNote and the damage rows.
        KV_CREATEFIELD(id, n, 5, 0);
        KV_CREATEFIELD(day, d, 8, 0);
        KV_CREATEFIELD(ok, l, 1, 0);
        KV_CREATEFIELD(name, c, 8, 0);
        KV_CREATEFIELD(note, m, 10, 0);
        // Here -1 means success, as it does for KV_RLOCK and KV_LOCKED; from KV_CHECK the same
        // value means that the check could not run.
        ASSERT_EQ(KV_CREATEEXEC(), -1);
        const std::string notes[] = {"first", std::string(200, 'n'), ""};
        for (int r = 1; r <= 3; ++r) {
            KV_APPENDBLANK();
            const int32_t value = r;
            KV_REPLACE("ID", KV_VT_INT32, &value);
            KV_REPLACE("DAY", KV_VT_CHAR, "20240229");
            KV_REPLACE("OK", KV_VT_CHAR, "T");
            KV_REPLACE("NAME", KV_VT_CHAR, "name");
            // The third record never gets a NOTE value, so the sound table also covers a memo
            // field without a reference.
            if (!notes[r - 1].empty()) KV_REPLACE("NOTE", KV_VT_MEMO, notes[r - 1].c_str());
            KV_COMMIT();
        }
        KV_CLOSE();
        ASSERT_EQ(KV_ERRORTEST(), 0);
        // Three records end at 292 and the end mark makes 293 bytes. Measured after KV_CLOSE, so
        // the size is that of the finished file.
        ASSERT_EQ(readFile(table()).size(), size_t(recordAt(4)) + 1);  // and the end mark
    }
};

TEST_F(CheckTest, SoundFilesPassInEveryMode) {
    build();
    for (int16_t mode : {kShared, kReadOnly, kExclusive}) {
        SCOPED_TRACE(mode);
        ASSERT_NE(KV_USE(table().c_str(), "CHK", mode, 3), 0);
        Found found;
        DBCHECKINFO info;
        EXPECT_EQ(check(found, 0, &info), 0) << found.list();
        EXPECT_EQ(info.warnings, 0) << found.list();
        EXPECT_EQ(info.checked, KV_CHECK_TABLE | KV_CHECK_MEMO);
        // Asking for the memo alone must also be reported as the memo alone: checked names what
        // was examined, not what the table has.
        EXPECT_EQ(check(found, KV_CHECK_MEMO, &info), 0);
        EXPECT_EQ(info.checked, KV_CHECK_MEMO);
        KV_CLOSE();
    }
}

// A cached exclusive table is judged with its unwritten blocks, and the
// check writes none of them.
TEST_F(CheckTest, CachedChangesAreSeenAndNothingIsWritten) {
    build();
    ASSERT_NE(KV_USE(table().c_str(), "CHK", kExclusive, 3), 0);
    for (int i = 0; i < 120; ++i) {
        KV_APPENDBLANK();
        // Lengths are spread below 700 bytes to use differing numbers of blocks: i = 1 gives 37
        // bytes in one block, i = 18 gives 666 bytes in eleven. Only i = 0 gives an empty note,
        // and that record is left without one.
        const std::string note(static_cast<size_t>(i * 37 % 700), char('a' + i % 26));
        if (!note.empty()) KV_REPLACE("NOTE", KV_VT_MEMO, note.c_str());
    }
    KV_GO(2);
    // Eleven bytes need one block where the old note took four, so the memo also holds a shortened
    // value when it is checked.
    KV_REPLACE("NOTE", KV_VT_MEMO, "shorter now");
    // Leaves the changed record before the files are read, so that anything this move writes is
    // not blamed on the check.
    KV_GO(3);
    const std::vector<uint8_t> tableBefore = readFile(table()), memoBefore = readFile(memo());
    Found found;
    EXPECT_EQ(check(found), 0) << found.list();
    EXPECT_EQ(readFile(table()), tableBefore);
    EXPECT_EQ(readFile(memo()), memoBefore);
    KV_CLOSE();
    // Opened again after the close, the table must show 3 + 120 records and pass once more, this
    // time from what was really written.
    ASSERT_NE(KV_USE(table().c_str(), "CHK", kShared, 3), 0);
    EXPECT_EQ(KV_RECCOUNT(), 123);
    EXPECT_EQ(check(found), 0) << found.list();
    KV_CLOSE();
}

// One row of the damage table. The name becomes part of the test's name, so it must be unique and
// made of letters and digits. With warning set, the problem must be counted in info.warnings while
// KV_CHECK still returns 0.
struct Damage {
    const char *name;
    std::function<void(const std::string &table, const std::string &memo)> apply;
    uint16_t code;
    int64_t offset;  // -2: any
    bool warning;
    // Made while the table is open: opening repairs a memo header whose
    // free list or next free block is unusable, so such damage is only met
    // when it appears under a running program.
    bool whileOpen = false;
};
// GoogleTest finds this by argument type, so it has to stay in the namespace of Damage; without it
// a failing row would be printed as raw bytes.
void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class CheckDamage : public CheckTest, public ::testing::WithParamInterface<Damage> {};

// Builds a sound table, damages it before or after opening as the row says, then takes the
// snapshot and runs the check. The snapshot follows both the damage and the opening, so a repair
// made by KV_USE does not count as a write of the check.
TEST_P(CheckDamage, IsFoundWithItsCodeAndNothingIsWritten) {
    const Damage &damage = GetParam();
    build();
    if (!damage.whileOpen) damage.apply(table(), memo());
    ASSERT_NE(KV_USE(table().c_str(), "CHK", kShared, 3), 0) << KV_ERRORTEST();
    if (damage.whileOpen) damage.apply(table(), memo());
    const std::vector<uint8_t> tableBefore = readFile(table()), memoBefore = readFile(memo());
    Found found;
    DBCHECKINFO info;
    const int32_t errors = check(found, 0, &info);
    EXPECT_TRUE(found.has(damage.code, damage.offset)) << found.list();
    if (damage.warning) {
        EXPECT_EQ(errors, 0) << found.list();
        EXPECT_GE(info.warnings, 1);
    } else {
        // At least one and not exactly one, since a single patch may break several rules: the same
        // version byte serves two rows with different codes.
        EXPECT_GE(errors, 1);
    }
    // Codes below 100 belong to the table and the others to the memo; a new code has to keep to
    // this split.
    for (const KVCHECKPROBLEM &p : found.problems) EXPECT_EQ(p.part, p.code < 100 ? KV_CHECK_TABLE : KV_CHECK_MEMO);
    // For a table code both sides are the same expression and the line demands nothing; for a code
    // from 100 on the memo bit must be set.
    EXPECT_EQ(info.checked & KV_CHECK_MEMO, damage.code >= 100 ? KV_CHECK_MEMO : info.checked & KV_CHECK_MEMO)
        << "a memo problem is found only in a memo file checked";
    // Closed before the files are compared, so a write put off until closing would show as well.
    KV_CLOSE();
    EXPECT_EQ(readFile(table()), tableBefore);
    EXPECT_EQ(readFile(memo()), memoBefore);
}

using S = const std::string &;
// A note reference is 10 bytes: a 16-bit kind, the 32-bit length at 2 and the 32-bit first block
// at 6. The memo header has the next free block at 0, the number of free runs at 18 and, from 20
// on, 6 bytes a run: a 16-bit block count and a 32-bit first block. Data starts at block 8, byte
// 512. ReferencesOverlap moves the second note to blocks 8 to 11, onto the first note's block;
// FreeCount's 90 runs would end at byte 560, past the header.
const Damage kDamages[] = {
    {"FlagByte", [](S t, S) { patchText(t, recordAt(2), "X"); }, KV_PROBLEM_FLAG, recordAt(2), false},
    {"NumberText", [](S t, S) { patchText(t, recordAt(1) + 1, " 1a2 "); }, KV_PROBLEM_FIELD_VALUE, recordAt(1) + 1,
     false},
    {"DateOfNoDay", [](S t, S) { patchText(t, recordAt(3) + 6, "20230229"); }, KV_PROBLEM_FIELD_VALUE,
     recordAt(3) + 6, false},
    {"LogicalByte", [](S t, S) { patchText(t, recordAt(1) + 14, "Q"); }, KV_PROBLEM_FIELD_VALUE, recordAt(1) + 14,
     false},
    {"RecordLengthWord", [](S t, S) { patchU16(t, 10, 99); }, KV_PROBLEM_RECORD_LENGTH, 10, false},
    {"Terminator", [](S t, S) { patchText(t, 192, "A"); }, KV_PROBLEM_TERMINATOR, 192, false},
    // Behind every counted record: what a cut-short append leaves, a warning.
    {"PartialRecord", [](S t, S) { patchText(t, recordAt(4), "abc"); }, KV_PROBLEM_FILE_SIZE, recordAt(4), true},
    {"CountAboveSize", [](S t, S) { patchU32(t, 4, 1000); }, KV_PROBLEM_RECORD_COUNT, 4, true},
    {"DescriptorName", [](S t, S) { patchText(t, 32 + 32, "D-Y"); }, KV_PROBLEM_DESCRIPTOR, 64, false},
    {"VersionWithoutMemo", [](S t, S) { patch(t, 0, "\x03", 1); }, KV_PROBLEM_VERSION, 0, false},
    {"VersionUnopenedMemo", [](S t, S) { patch(t, 0, "\x03", 1); }, KV_PROBLEM_MEMO_MISSING, -1, false},
    {"ReferenceKind", [](S t, S) { patchU16(t, recordAt(1) + kNote, 5); }, KV_PROBLEM_REF_KIND,
     recordAt(1) + kNote, false},
    {"ReferencesOverlap", [](S t, S) { patchU32(t, recordAt(2) + kNote + 6, 8); }, KV_PROBLEM_REF_OVERLAP, -2,
     false},
    {"ReferenceBeyondData", [](S t, S) { patchU32(t, recordAt(1) + kNote + 6, 500); }, KV_PROBLEM_REF_RANGE,
     500 * 64, false},
    {"ReferenceIntoHeader", [](S t, S) { patchU32(t, recordAt(1) + kNote + 6, 2); }, KV_PROBLEM_REF_RANGE, 2 * 64,
     false},
    {"LengthBeyondFile",
     [](S t, S m) {
         patchU32(m, 0, 40);  // next free block far behind the file's end
         // 1500 bytes from block 9 take 24 blocks, 9 to 32. That is below the next free block 40
         // set above, so the reference can only be refused by the real size of the file.
         patchU32(t, recordAt(2) + kNote + 2, 1500);
     },
     KV_PROBLEM_REF_RANGE, 9 * 64, false},
    {"FreeRunReferenced",
     [](S, S m) {
         // One free run of two blocks, 10 and 11, inside the second note's 9 to 12. The run is in
         // range by itself, so the damage can be made before opening; the problem is placed at the
         // run's first block, byte 640.
         patchU16(m, 18, 1);
         patchU16(m, 20, 2);
         patchU32(m, 22, 10);
     },
     KV_PROBLEM_REF_FREE, 10 * 64, false},
    {"FreeCount", [](S, S m) { patchU16(m, 18, 90); }, KV_PROBLEM_FREE_COUNT, 18, false, true},
    {"FreeRunOutside",
     [](S, S m) {
         // A run of four blocks from 12 covers 12 to 15 and so passes the next free block 13. The
         // offset expected is that of the run's entry, 20.
         patchU16(m, 18, 1);
         patchU16(m, 20, 4);
         patchU32(m, 22, 12);
     },
     KV_PROBLEM_FREE_RANGE, 20, false, true},
    {"FreeListUnsorted",
     [](S t, S m) {
         // Raised to 20 so that both runs, block 16 and then block 14, lie below it and behind the
         // notes. What is left wrong is their order, reported at the second entry, 20 + 6 = 26.
         patchU32(m, 0, 20);
         patchU16(m, 18, 2);
         patchU16(m, 20, 1);
         patchU32(m, 22, 16);
         patchU16(m, 26, 1);
         patchU32(m, 28, 14);
         (void)t;
     },
     KV_PROBLEM_FREE_ORDER, 26, false, true},
    {"NextFreeInHeader", [](S, S m) { patchU32(m, 0, 3); }, KV_PROBLEM_NEXT_FREE, 0, false, true},
    {"PictureWithoutHeader", [](S t, S) { patchU16(t, recordAt(1) + kNote, 7); }, KV_PROBLEM_OBJECT_HEADER, 8 * 64,
     false},
    {"ObjectLengthDisagrees",
     [](S t, S m) {
         // An object header whose last four bytes give a length of 9, while the reference still
         // covers 200 bytes. The kind is changed to 8 below so that the block is read as an object
         // and not as text.
         const uint8_t header[16] = {'@', 'R', '_', 'B', 'L', 'O', 'B', '@', 0, 0x1A, 0x0B, 0x0C, 9, 0, 0, 0};
         patch(m, 9 * 64, header, sizeof header);
         patchU16(t, recordAt(2) + kNote, 8);
     },
     KV_PROBLEM_OBJECT_HEADER, 9 * 64, false},
};

INSTANTIATE_TEST_SUITE_P(Damage, CheckDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &info) { return info.param.name; });

TEST_F(CheckTest, RefusesWhatItCannotCheck) {
    DBCHECKINFO info = {};
    // Called before any table is open, so the missing work area is what gets reported.
    EXPECT_EQ(KV_CHECK(&info), -1);
    EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
    build();
    ASSERT_NE(KV_USE(table().c_str(), "CHK", kShared, 3), 0);
    Found found;
    // 0x40 is no part the checker knows; it must refuse the call instead of ignoring the bit.
    EXPECT_EQ(check(found, 0x40), -1);
    EXPECT_EQ(KV_ERRORTEST(), KVE_UNSUPPORTED);
    // An address that is not null but cannot be read: it must end in an error code, not in a
    // crash.
    EXPECT_EQ(KV_CHECK(reinterpret_cast<DBCHECKINFO *>(8)), -1);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    KV_CLOSE();
}

// A shared check reads while holding the file lock region for itself: a
// record another process holds (a write in progress) makes it wait, and the
// work area's own locks stay as they were.
TEST_F(CheckTest, SharedCheckWaitsForRecordWritesAndKeepsTheAreasLocks) {
    build();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // Empties the output buffers before the fork, so the child does not inherit pending text that
    // could be printed twice.
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        KV_SETERRORHOOK(1);
        // The child opens the table itself and reports "x" on failure, so the parent's read
        // returns either way.
        const bool locked = KV_USE(table().c_str(), "CHK", kShared, 3) && KV_RLOCK(1) == -1;
        (void)!write(ready[1], locked ? "r" : "x", 1);
        char token;
        (void)!read(done[0], &token, 1);
        // Ends the child without running the parent's test cleanup; its record lock goes with the
        // process.
        _exit(0);
    }
    char token = 0;
    ASSERT_EQ(read(ready[0], &token, 1), 1);
    ASSERT_EQ(token, 'r');
    ASSERT_NE(KV_USE(table().c_str(), "CHK", kShared, 3), 0);
    ASSERT_EQ(KV_RLOCK(2), -1);
    // Set after the parent has its own lock on record 2, so the check gives up on the held record
    // 1 instead of waiting for the child.
    KV_SETLOCKTIMEOUT(1);
    Found found;
    EXPECT_EQ(check(found), -1);
    EXPECT_EQ(KV_ERRORTEST(), KVE_LOCK);
    (void)!write(done[1], "g", 1);
    int status = 0;
    // Waiting for the child's end, not just sending the token, makes sure that record 1 is free
    // before the second check.
    waitpid(holder, &status, 0);
    EXPECT_EQ(check(found), 0) << found.list();
    EXPECT_EQ(KV_LOCKED(2), -1) << "the area's lock went with the check";
    // Asks from another process whether the locks are as they should be: 0 means record 2 was
    // refused and record 1 was granted. The latter shows that the check left no lock of its own
    // behind.
    const int other = orqtest::inChild([&] {
        KV_SETERRORHOOK(1);
        KV_SETLOCKTIMEOUT(1);
        if (!KV_USE(table().c_str(), "CHK", kShared, 3)) return 1;
        if (KV_RLOCK(2) == -1) return 2;  // still held here
        return KV_RLOCK(1) == -1 ? 0 : 3;
    });
    EXPECT_EQ(other, 0);
    KV_CLOSE();
}

// A driver whose method table has only the 76 frozen slots is never asked
// for the added one: the check is unsupported there.
TEST_F(CheckTest, DriversWithoutTheAddedSlotAreNotAsked) {
    const std::string rde = dir.file("rde");
    ASSERT_EQ(::mkdir(rde.c_str(), 0700), 0);
    const std::vector<uint8_t> standin = readFile(std::string(ORQ_LIB_DIR) + "/../standin/libQNTX3016.so");
    ASSERT_FALSE(standin.empty());
    FILE *out = std::fopen((rde + "/libQNTX3016.so").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(standin.data(), 1, standin.size(), out);
    std::fclose(out);
    setenv("ORQ_RDE_PATH", rde.c_str(), 1);
    const int16_t area = KV_USE("t.dbf", "T", kShared, 1);
    Found found;
    // -2 marks a failed opening, which KV_CHECK's own -1 could not be told from.
    const int32_t result = area ? check(found) : -2;
    // Fetched before KV_CLOSEALL, which could change the last error. The assertions wait until the
    // variable is removed, because a failing ASSERT returns at once and would leave it set for
    // later tests.
    const int code = KV_ERRORTEST();
    KV_CLOSEALL();
    unsetenv("ORQ_RDE_PATH");
    ASSERT_NE(area, 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, KVE_UNSUPPORTED);
}

// A shared check waits for the memo lock, so a writer holding it makes the
// check give up with 1700 rather than read a half-made change.
TEST_F(CheckTest, SharedCheckNeedsTheMemoLock) {
    build();
    // Runs in a child, so the lock and timeout end with it; the exit code tells which step failed.
    const int status = orqtest::inChild([&] {
        KV_SETERRORHOOK(1);
        if (!KV_USE(table().c_str(), "CHK", kShared, 3)) return 1;
        KVP_OFSTRUCT of = {};
        const int fd = kvp_open_file(memo().c_str(), &of, KVP_OF_READWRITE | KVP_OF_SHARE_DENY_NONE);
        // Plays the writer through a second descriptor in the same process, so the test needs
        // region locks that conflict between descriptors and not just between processes. The one
        // locked byte lies at 2 to the power of 30, far behind the small memo's data.
        if (fd < 0 || kvp_lock_region(fd, 1073741824, 1) != 0) return 2;
        KV_SETLOCKTIMEOUT(1);
        Found found;
        const int32_t result = check(found);
        const int code = KV_ERRORTEST();
        kvp_unlock_region(fd, 1073741824, 1);
        if (result != -1 || code != KVE_LOCK) return 3;
        // With the region unlocked the same check must pass, which shows that the lock alone had
        // stopped it.
        return check(found) == 0 ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
