// The index part of the checker through KV_CHECK: sound orders pass after
// builds and maintenance in every mode, each kind of damage to a QIX file is
// found with its code, and REINDEX leaves the orders clean again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "reliability/reliability.h"
#include "table/tablefixture.h"

namespace {

using namespace reltest;

// Builds a small table with index orders, runs KV_CHECK over it and compares the reported problems
// with the expected ones. A sink gathers the problems into a Found, whose text form also explains
// a failed expectation. One test checks the built orders, changes records and checks again, going
// through the open modes on the same table. The parameterized test edits the closed files as raw
// bytes, looks for the matching code and tag, then reindexes and expects a clean result. The table
// must be closed before such an edit and opened only after the edited bytes are back on disk.
struct Found {
    std::vector<KVCHECKPROBLEM> problems;
    int32_t errors = 0, warnings = 0;
    bool has(uint16_t code) const {
        for (const KVCHECKPROBLEM &p : problems)
            if (p.code == code) return true;
        return false;
    }
    std::string list() const {
        std::string text;
        for (const KVCHECKPROBLEM &p : problems)
            text += std::to_string(p.code) + " [" + p.tag + "] @" + std::to_string(p.offset) + " " + p.detail + "\n";
        return text;
    }
};

// The cast is unchecked, so the context has to be a Found. Only the problems are gathered here;
// the totals come from the info structure once the check has returned.
void collect(void *context, const KVCHECKPROBLEM *problem) {
    static_cast<Found *>(context)->problems.push_back(*problem);
}

// Uses EXPECT, not ASSERT, because a fatal gtest assertion can only stand in a function returning
// void. A failed check therefore still returns what was collected. Whatever parts are asked for,
// the index part must be among those checked, even for parts = 0.
Found checkIndex(uint16_t parts = KV_CHECK_INDEX) {
    Found found;
    DBCHECKINFO info = {};
    info.parts = parts;
    info.sink = collect;
    info.context = &found;
    EXPECT_GE(KV_CHECK(&info), 0);
    EXPECT_TRUE(info.checked & KV_CHECK_INDEX);
    found.errors = info.errors;
    found.warnings = info.warnings;
    return found;
}

// The bytes of a file, read and written whole.
struct Bytes {
    std::string path;
    std::vector<uint8_t> b;
    explicit Bytes(std::string p) : path(std::move(p)) {
        FILE *f = std::fopen(path.c_str(), "rb");
        int c;
        while (f && (c = std::fgetc(f)) != EOF) b.push_back(uint8_t(c));
        if (f) std::fclose(f);
    }
    // Edits reach the disk only here, so the object has to go out of scope before the engine opens
    // the file.
    ~Bytes() {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    }
    // Little-endian. The top byte is widened to unsigned before its shift, since a byte of 0x80 or
    // more shifted by 24 would not fit a signed int.
    uint32_t u32(size_t at) const { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
    uint16_t u16(size_t at) const { return uint16_t(b[at] | b[at + 1] << 8); }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }
    void put16(size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
    // The first tag's header page, its root and the root's first child.
    uint32_t tagHeader() const { return u32(14 + 12); }
    // Page links are byte offsets into the file, not page numbers, so they index the buffer
    // directly.
    uint32_t root() const { return u32(tagHeader() + 2); }
    uint32_t firstLeaf() const { return u32(root() + 4); }
};

// Table IDX: NAME C 20, N N 6. Records 1..600 with NAME "K" + a scrambled
// number (distinct), N = record number. Orders NAME (its header page at
// 1,024, its tree from 2,048) and HIGH (N FOR N > 300).
constexpr int kRecords = 600;
constexpr int kKeyLength = 20;
// The header is 32 bytes, plus 32 for each of the two fields and one terminator, 97 in all. A
// record is the deletion flag, NAME and N, 27 bytes, so record r starts at 97 + (r - 1) * 27.
constexpr int64_t kTableHeader = 32 * 2 + 33, kRecordLength = 1 + 20 + 6;

class IndexCheckTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
    }
    std::string table() const { return dir.file("IDX.DBF"); }
    std::string qix() const { return dir.file("IDX.QIX"); }

    void build(bool moreTags) {
        ASSERT_NE(tabletest::createTable(table(), "IDX", {{"NAME", "C", 20, 0}, {"N", "N", 6, 0}}), 0);
        for (int i = 1; i <= kRecords; ++i) {
            KV_APPENDBLANK();
            char name[16];
            // 10007 is prime and exceeds kRecords, so the names are distinct but out of record
            // order: record 1 gets K07919, record 2 gets K05831.
            std::snprintf(name, sizeof name, "K%05d", i * 7919 % 10007);
            KV_REPLACE("NAME", KV_VT_CHAR, name);
            KV_REPLACE("N", KV_VT_CHAR, std::to_string(i).c_str());
        }
        // NAME has to be the first tag created, because the damage functions reach its tree
        // through the first tag entry.
        ASSERT_GT(KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr), 0);
        ASSERT_GT(KV_INDEXTAG(nullptr, "HIGH", "N", 0, 0, "N > 300"), 0);
        if (moreTags) {
            // The names start with K00 to K10, so this unique order keeps at most 11 keys for the
            // 600 records.
            ASSERT_GT(KV_INDEXTAG(nullptr, "FIRST", "LEFT(NAME,3)", 1, 0, nullptr), 0);
            ASSERT_GT(KV_INDEXTAG(nullptr, "EVEN", "N", 0, 1, "N > 300"), 0);
        }
        ASSERT_EQ(KV_ERRORTEST(), 0);
        KV_CLOSEALL();
    }
};

// Built orders, then changed ones (keys rewritten, records appended and
// deleted), pass in each mode; a unique order's dropped duplicates and a FOR
// condition's excluded records are no problems.
TEST_F(IndexCheckTest, SoundOrdersPassInEveryMode) {
    build(true);
    for (int16_t mode : {kExclusive, kShared, kReadOnly}) {
        SCOPED_TRACE(mode);
        ASSERT_NE(KV_USE(table().c_str(), "IDX", mode, 3), 0);
        Found found = checkIndex(0);
        EXPECT_EQ(found.errors, 0) << found.list();
        // Only the unique order's records left unkeyed when the record
        // holding their key took another (the first pass sees a fresh build).
        if (mode == kExclusive) {
            EXPECT_EQ(found.warnings, 0) << found.list();
        }
        for (const KVCHECKPROBLEM &p : found.problems)
            EXPECT_TRUE(p.code == KV_PROBLEM_RECORD_MISSING && std::strcmp(p.tag, "FIRST") == 0) << found.list();
        if (mode != kReadOnly) {
            for (int r = 1; r <= kRecords; r += 7) {
                KV_GO(uint32_t(r));
                // In shared mode the record is locked before it is changed and stays locked until
                // the commit is done.
                if (mode == kShared) {
                    ASSERT_NE(KV_RLOCK(uint32_t(r)), 0);
                }
                KV_REPLACE("NAME", KV_VT_CHAR, ("Z" + std::to_string(r * 31 % 977)).c_str());
                KV_REPLACE("N", KV_VT_CHAR, std::to_string(r + 1).c_str());
                if (r % 3 == 0) KV_DELETE();
                KV_COMMIT();
                if (mode == kShared) KV_UNLOCK(uint32_t(r));
            }
            for (int i = 0; i < 40; ++i) {
                KV_APPENDBLANK();
                KV_REPLACE("NAME", KV_VT_CHAR, ("A" + std::to_string(i)).c_str());
                KV_REPLACE("N", KV_VT_CHAR, std::to_string(i).c_str());
                KV_COMMIT();
                if (mode == kShared) KV_UNLOCK(0);
            }
            found = checkIndex();
            EXPECT_EQ(found.errors, 0) << found.list();
        }
        KV_CLOSE();
    }
}

struct Damage {
    const char *name;
    std::function<void(Bytes &qix, Bytes &table)> apply;
    uint16_t code;
    const char *tag = "NAME";  // the tag named, "" for the file's own parts
};

using B = Bytes &;

// The offsets spell out the page layout. In a page, byte 0 holds flags and the count is at 2. A
// branch has its first child at 4 and entries from 8, each a 4-byte child offset followed by 24
// bytes with the key, 28 in all. In a leaf, byte 1 is the record width and entries start at 6. In
// the file header, the free list is at 6 and the end offset at 10. The root must be a branch with
// at least two entries, which the 600 records provide.
const Damage kDamages[] = {
    {"SwappedBranchKeys",
     [](B q, B) {
         // With the root at R, a is R + 12 and b is R + 40. The 24 bytes swapped from each leave
         // the child offset at R + 36 alone, so the pages stay linked and only the separators are
         // out of order.
         const size_t a = q.root() + 8 + 4, b = a + kKeyLength + 8;
         for (size_t i = 0; i < kKeyLength + 4; ++i) std::swap(q.b[a + i], q.b[b + i]);
     },
     KV_PROBLEM_SEPARATOR},
    {"PageCycle", [](B q, B) { q.put32(q.root() + 8 + kKeyLength + 8, q.root()); }, KV_PROBLEM_PAGE_TWICE},
    {"MissingKey",
     [](B q, B) {
         const uint32_t leaf = q.firstLeaf();
         // Byte 2 of a leaf entry is the distance to the next one. Giving the first entry the
         // second's record number leaves one record without a key, while the entry count still
         // agrees.
         const size_t second = leaf + 6 + q.b[leaf + 6 + 2];
         q.b[leaf + 6] = q.b[second];
         q.b[leaf + 7] = q.b[second + 1];
     },
     KV_PROBLEM_RECORD_MISSING},
    {"RecordChangedBehindTheIndex",
     [](B, B t) { std::memcpy(&t.b[kTableHeader + 5 * kRecordLength + 1], "ZZZZ", 4); }, KV_PROBLEM_KEY_WRONG},
    {"LeafCountTooHigh", [](B q, B) { q.put16(q.firstLeaf() + 2, q.u16(q.firstLeaf() + 2) + 1); },
     KV_PROBLEM_ENTRY_COUNT},
    {"LeafUsedBytesShort", [](B q, B) { q.put16(q.firstLeaf() + 4, q.u16(q.firstLeaf() + 4) + 3); },
     KV_PROBLEM_USED_BYTES},
    {"LeafRecordWidth", [](B q, B) { q.b[q.firstLeaf() + 1] = 5; }, KV_PROBLEM_RECORD_WIDTH},
    {"LeafEntryOverlong", [](B q, B) { q.b[q.firstLeaf() + 6 + 3] = kKeyLength + 5; }, KV_PROBLEM_LEAF_ENTRY},
    {"RootFlagOnALeaf", [](B q, B) { q.b[q.firstLeaf()] |= 0x01; }, KV_PROBLEM_PAGE_FLAGS},
    {"ChildOutsideTheFile", [](B q, B) { q.put32(q.root() + 4, 4096 * 1024); }, KV_PROBLEM_PAGE_OFFSET},
    {"BranchCountTooHigh", [](B q, B) { q.put16(q.root() + 2, 500); }, KV_PROBLEM_ENTRY_COUNT},
    {"FreeListIntoTheTree", [](B q, B) { q.put32(6, q.firstLeaf()); }, KV_PROBLEM_FREE_IN_USE, ""},
    {"FreeListOutsideTheFile", [](B q, B) { q.put32(6, 4096 * 1024); }, KV_PROBLEM_FREE_LIST, ""},
    {"EndOffsetWrong", [](B q, B) { q.put32(10, q.u32(10) + 1024); }, KV_PROBLEM_INDEX_LENGTH, ""},
    {"StoredKeyTypeNumeric", [](B q, B) { q.put16(q.tagHeader() + 6, 0x0008); }, KV_PROBLEM_TAG_KEY_TYPE},
    {"UniqueFlagTwo", [](B q, B) { q.put16(q.tagHeader() + 10, 2); }, KV_PROBLEM_TAG_HEADER},
    {"RecordLeftItsForCondition",
     [](B, B t) { std::memcpy(&t.b[kTableHeader + 399 * kRecordLength + 21], "     1", 6); }, KV_PROBLEM_KEY_EXTRA,
     "HIGH"},
    {"LeakedPage",
     [](B q, B) {
         q.b.resize(q.b.size() + 1024, 0);
         // The stored end offset grows with the file. Otherwise the length would be wrong too, and
         // the case would not isolate a page that nothing refers to.
         q.put32(10, uint32_t(q.b.size()));
     },
     KV_PROBLEM_PAGE_LEAKED, ""},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Damage;
// without it the parameter would be printed as raw bytes.
void PrintTo(const Damage &damage, std::ostream *os) { *os << damage.name; }

class IndexDamage : public IndexCheckTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(IndexDamage, IsFoundWithItsCodeAndReindexRepairsIt) {
    const Damage &damage = GetParam();
    build(false);
    {
        // The inner block ends the life of both buffers, which writes the files before KV_USE
        // opens them.
        Bytes q(qix()), t(table());
        damage.apply(q, t);
    }
    // The second pass must find the same damage, so neither opening nor checking may have mended
    // it.
    for (int16_t mode : {kExclusive, kShared}) {
        SCOPED_TRACE(mode);
        ASSERT_NE(KV_USE(table().c_str(), "IDX", mode, 3), 0) << KV_ERRORTEST();
        const Found found = checkIndex();
        EXPECT_TRUE(found.has(damage.code)) << found.list();
        for (const KVCHECKPROBLEM &p : found.problems) EXPECT_EQ(p.part, KV_CHECK_INDEX);
        bool named = false;
        // One damage can raise several problems, so it is enough that one of them carries both the
        // code and the tag.
        for (const KVCHECKPROBLEM &p : found.problems)
            named = named || (p.code == damage.code && std::strcmp(p.tag, damage.tag) == 0);
        EXPECT_TRUE(named) << found.list();
        KV_CLOSE();
    }
    ASSERT_NE(KV_USE(table().c_str(), "IDX", kExclusive, 3), 0);
    // The orders are rebuilt from the table as it now stands. Where the damage was made to a
    // record, its changed value becomes the one indexed.
    KV_REINDEX();
    const Found after = checkIndex();
    EXPECT_EQ(after.errors + after.warnings, 0) << after.list();
    KV_CLOSE();
}

// The damage names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, IndexDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &info) { return info.param.name; });

}  // namespace
