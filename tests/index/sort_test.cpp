// The key sort of order creation, white-box: the statically linked driver
// copy with engine services made from the exports, except the error calls
// (recorded) and the memory service (counted, and failed on demand). Each
// test runs in a directory of its own, where the work file appears; the
// platform's OS table is wrapped to record work-file opens and to fail
// writes and reads.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/kvslots.h"
#include "driver/index/sort.h"
#include "include/orq3016.h"
#include "support/testenv.h"

// Drives a sort that spills sorted runs to a work file and merges them, and checks its order,
// errors and cleanup. A test typically opens a sort with a key length and a planned count, adds
// items, drains, reads them back one by one and compares them with a stable sort of the same
// input. The fixture routes memory, error and file calls through wrappers sharing one fault plan,
// which both triggers failures and counts calls. A pool budget set before the open decides how
// much stays in memory. After the close, frees must match allocations and closes must match opens.
extern "C" void LoadFuncTable(KVSERVICES *services);

namespace {

namespace fs = std::filesystem;

struct Item {
    std::string key;
    uint32_t recNo;
    bool operator==(const Item &o) const { return key == o.key && recNo == o.recNo; }
};

// Fault plan of the wrapped OS table and of the memory service.
struct Faults {
    int failWriteAt = 0;      // pwrite call (from 1) that fails, 0 = none
    int writeError = -EIO;
    bool shortWrite = false;  // the failing call writes half first
    int failReadAt = 0;       // pread call that fails
    bool readZero = false;    // ... by returning 0 after half the bytes
    bool failOpens = false;   // every open fails with EACCES
    int failAllocAt = 0;      // KV_MEMALLOC call that returns null
    // The wrappers increment these before comparing, so call numbers start at 1 and a plan value
    // of 0 matches no call. Assigning Faults{} starts the count again.
    int writes = 0, reads = 0, allocs = 0, frees = 0, opens = 0, closes = 0;
    std::vector<std::string> opened;  // every path passed to open
};

Faults *faults = nullptr;
KVSERVICES services;
std::vector<uint16_t> raised;
std::vector<std::string> raisedParameters;

int16_t recordError(uint16_t code, const char *parameter) {
    raised.push_back(code);
    raisedParameters.push_back(parameter ? parameter : "");
    return 0;
}
void recordShown(uint16_t) {}

// A refused call still raises allocs, which is why expectClean takes one off. With failAllocAt 3
// the third call returns null and the fourth goes through again.
void *countedAlloc(uint32_t size) {
    if (++faults->allocs == faults->failAllocAt) return nullptr;
    return KV_MEMALLOC(size);
}
int16_t countedFree(void *block) {
    if (block) ++faults->frees;
    return KV_MEMDEALLOC(block);
}

int wrappedOpen(const char *path, int flags, int mode) {
    // Recorded before the fault check, so refused attempts are listed too, while opens counts only
    // descriptors really obtained and can be matched with closes.
    faults->opened.push_back(path);
    if (faults->failOpens) return -EACCES;
    int fd = kvp_default_os()->open(path, flags, mode);
    if (fd >= 0) ++faults->opens;
    return fd;
}
int wrappedClose(int fd) {
    ++faults->closes;
    return kvp_default_os()->close(fd);
}
ssize_t wrappedPwrite(int fd, const void *buffer, size_t count, int64_t offset) {
    if (++faults->writes == faults->failWriteAt) {
        // Half is stored and reported as progress: 4096 bytes return 2048. A one-byte write cannot
        // be halved and gets the error at once.
        if (faults->shortWrite && count > 1) return kvp_default_os()->pwrite(fd, buffer, count / 2, offset);
        return faults->writeError;
    }
    // After the short write every later call fails, so a caller that retries the remaining half
    // meets the error instead of completing the write.
    if (faults->shortWrite && faults->failWriteAt && faults->writes > faults->failWriteAt)
        return faults->writeError;
    return kvp_default_os()->pwrite(fd, buffer, count, offset);
}
ssize_t wrappedPread(int fd, void *buffer, size_t count, int64_t offset) {
    if (++faults->reads == faults->failReadAt) {
        if (faults->readZero && count > 1) return kvp_default_os()->pread(fd, buffer, count / 2, offset);
        return -EIO;
    }
    // Later reads return 0, the end-of-file answer, so a loop asking for the rest cannot fill its
    // buffer.
    if (faults->readZero && faults->failReadAt && faults->reads > faults->failReadAt) return 0;
    return kvp_default_os()->pread(fd, buffer, count, offset);
}

// Byte order through the callback, counting its calls.
int callbackCalls = 0;
int byteCompare(const uint8_t *a, const uint8_t *b, uint16_t length, void *) {
    ++callbackCalls;
    return memcmp(a, b, length);
}
// Only the first byte counts: different keys compare equal.
int firstByteCompare(const uint8_t *a, const uint8_t *b, uint16_t, void *) {
    ++callbackCalls;
    return int(a[0]) - int(b[0]);
}
// Reversed byte order, through the weights given as context.
int weightedCompare(const uint8_t *a, const uint8_t *b, uint16_t length, void *context) {
    ++callbackCalls;
    const auto *w = static_cast<const uint8_t *>(context);
    // The first differing byte decides, through its weight. With the reversed table 'A' (65)
    // weighs 190 and 'B' (66) weighs 189, so B sorts before A.
    for (uint16_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return w[a[i]] < w[b[i]] ? -1 : 1;
    return 0;
}
// Filled in SetUp with 255 - i. No two bytes share a weight, so only identical keys compare equal.
uint8_t reversed[256];

// The Declared orders sort like Bytes and Reversed but also hand their weights to SORTKEYWEIGHTS,
// after which the callback must stay unused.
enum class Order { Bytes, BytesDeclared, FirstByte, Reversed, ReversedDeclared };

SORTCOMPARE compareOf(Order order) {
    switch (order) {
    case Order::FirstByte: return firstByteCompare;
    case Order::Reversed:
    case Order::ReversedDeclared: return weightedCompare;
    default: return byteCompare;
    }
}

// The reversed orders go through weightedCompare and so raise callbackCalls: a test that checks
// the counter must do it before calling expected. FirstByte needs keys that are not empty.
bool before(Order order, const std::string &a, const std::string &b) {
    const auto *x = reinterpret_cast<const uint8_t *>(a.data());
    const auto *y = reinterpret_cast<const uint8_t *>(b.data());
    if (order == Order::FirstByte) return x[0] < y[0];
    if (order == Order::Reversed || order == Order::ReversedDeclared)
        return weightedCompare(x, y, uint16_t(a.size()), reversed) < 0;
    return a.compare(b) < 0;
}

// The stable sort keeps equal keys in the order they were added, which is the tie rule the driver
// is held to.
std::vector<Item> expected(std::vector<Item> items, Order order) {
    std::stable_sort(items.begin(), items.end(),
                     [order](const Item &a, const Item &b) { return before(order, a.key, b.key); });
    return items;
}

// `count` keys of `length` bytes drawn from `distinct` values (0 = all
// random), record numbers 1, 2, ...
std::vector<Item> makeItems(uint32_t count, uint16_t length, uint32_t distinct, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> pool;
    auto randomKey = [&] {
        std::string key(length, ' ');
        for (char &c : key) c = char(random() % 256);
        return key;
    };
    for (uint32_t i = 0; i < distinct; ++i) pool.push_back(randomKey());
    std::vector<Item> items;
    for (uint32_t i = 0; i < count; ++i)
        items.push_back({distinct ? pool[random() % distinct] : randomKey(), i + 1});
    return items;
}

std::set<std::string> workFiles() {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind("66", 0) == 0) names.insert(entry.path().filename().string());
    return names;
}

class SortTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 256; ++i) reversed[i] = uint8_t(255 - i);
        faults = &plan;
        raised.clear();
        raisedParameters.clear();
        callbackCalls = 0;
        services = *orqtest::engineServicesFromExports();
        services.KVERROR = recordError;
        services.KVERRORMSG = recordShown;
        services.KV_MEMALLOC = countedAlloc;
        services.KV_MEMDEALLOC = countedFree;
        LoadFuncTable(&services);
        // A copy of the default table, so calls other than these four keep their normal behaviour.
        // The wrappers go on through kvp_default_os, because calling the installed table would
        // lead back to themselves.
        KVP_OS os = *kvp_default_os();
        os.open = wrappedOpen;
        os.close = wrappedClose;
        os.pwrite = wrappedPwrite;
        os.pread = wrappedPread;
        kvp_set_os(&os);
        home = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override {
        // The budget belongs to no single sort, so without this reset it would carry over into the
        // next test.
        SORTPOOLBUDGET(0);
        kvp_set_os(nullptr);
        fs::current_path(home);
        faults = nullptr;
    }

    KEYSORT *open(uint16_t length, uint32_t planned, Order order) {
        KEYSORT *sort = SORTOPEN(length, planned, compareOf(order), reversed);
        // Null weights declare plain byte order. EXPECT is used because ASSERT returns without a
        // value, which a function returning a pointer does not allow.
        if (sort && order == Order::BytesDeclared) {
            EXPECT_EQ(SORTKEYWEIGHTS(sort, nullptr), 0);
        }
        if (sort && order == Order::ReversedDeclared) {
            EXPECT_EQ(SORTKEYWEIGHTS(sort, reversed), 0);
        }
        return sort;
    }

    // Adds and drains; false at the first failure (the sort stays open).
    bool feed(KEYSORT *sort, const std::vector<Item> &items) {
        for (const Item &item : items)
            if (SORTADD(sort, reinterpret_cast<const uint8_t *>(item.key.data()), item.recNo) != 0) return false;
        return SORTDRAIN(sort) == 0;
    }

    // Drains into `out`; the last SORTNEXT result.
    int drain(KEYSORT *sort, uint16_t length, std::vector<Item> &out) {
        const uint8_t *key;
        uint32_t recNo;
        int result;
        while ((result = SORTNEXT(sort, &key, &recNo)) == 1)
            out.push_back({std::string(reinterpret_cast<const char *>(key), length), recNo});
        return result;
    }

    // Everything freed, every descriptor closed, no work file left.
    void expectClean() {
        // The refused allocation was counted but left nothing to free, so it is taken off once the
        // plan has reached it: failAllocAt 4 with 4 calls must show 3 frees.
        EXPECT_EQ(plan.allocs - (plan.failAllocAt && plan.failAllocAt <= plan.allocs ? 1 : 0), plan.frees);
        EXPECT_EQ(plan.opens, plan.closes);
        EXPECT_TRUE(workFiles().empty());
    }

    orqtest::TempDir dir;
    fs::path home;
    Faults plan;
};

struct SortCase {
    const char *name;
    uint32_t count;
    uint16_t keyLength;
    uint32_t distinct;  // 0 = random keys
    uint32_t budget;    // pool budget, 0 = default
    Order order;
    uint32_t planned;   // 0 = count
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SortCase &c, std::ostream *os) { *os << c.name; }

class SortOrderTest : public SortTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(SortOrderTest, ComesOutInKeyThenInsertionOrder) {
    const SortCase &c = GetParam();
    if (c.budget) SORTPOOLBUDGET(c.budget);
    std::vector<Item> items = makeItems(c.count, c.keyLength, c.distinct, c.count * 31u + c.keyLength);
    KEYSORT *sort = open(c.keyLength, c.planned ? c.planned : c.count, c.order);
    ASSERT_NE(sort, nullptr);
    ASSERT_TRUE(feed(sort, items));
    std::vector<Item> out;
    EXPECT_EQ(drain(sort, c.keyLength, out), 0);
    EXPECT_EQ(SORTNEXT(sort, nullptr, nullptr), 0) << "the end stays the end";
    // Checked before expected runs, because its reversed comparison counts callback calls as well.
    if (c.order == Order::BytesDeclared || c.order == Order::ReversedDeclared) {
        EXPECT_EQ(callbackCalls, 0) << "declared weights replace the callback";
    }
    SORTCLOSE(sort);
    EXPECT_TRUE(out == expected(items, c.order));
    EXPECT_TRUE(raised.empty());
    expectClean();
}

// An item takes its key length plus 4 bytes in the work file. In EqualKeysAcrossRuns 6000 items of
// 24 bytes make 144000 against a budget of 4096, so equal keys fall into different runs and the
// merge has to keep their order. FewerItemsThanPlanned plans 9000 and adds 3000, which must not
// count as a failure.
const SortCase kOrderCases[] = {
    {"Empty", 0, 10, 0, 0, Order::Bytes, 0},
    {"EmptyPlannedMany", 0, 10, 0, 2048, Order::BytesDeclared, 5000},
    {"OneItem", 1, 30, 0, 0, Order::Bytes, 0},
    {"OneRunInMemory", 3000, 30, 0, 0, Order::Bytes, 0},
    {"OneRunDeclared", 3000, 30, 0, 0, Order::BytesDeclared, 0},
    {"OneRunEqualKeys", 3000, 20, 5, 0, Order::BytesDeclared, 0},
    {"OneRunFirstByteTies", 3000, 12, 0, 0, Order::FirstByte, 0},
    {"EqualKeysAcrossRuns", 6000, 20, 3, 4096, Order::Bytes, 0},
    {"EqualKeysAcrossRunsDeclared", 6000, 20, 3, 4096, Order::BytesDeclared, 0},
    {"TiesAcrossRunsFirstByte", 6000, 12, 0, 4096, Order::FirstByte, 0},
    {"ManyRunsOwnMergeBuffers", 20000, 12, 0, 2048, Order::Bytes, 0},
    {"ManyRunsPoolMergeBuffers", 20000, 12, 0, 65536, Order::BytesDeclared, 0},
    {"ReversedCollation", 8000, 9, 50, 8192, Order::Reversed, 0},
    {"ReversedCollationDeclared", 8000, 9, 50, 8192, Order::ReversedDeclared, 0},
    {"ShortKeysDeclared", 8000, 3, 0, 8192, Order::ReversedDeclared, 0},
    {"OneByteKeys", 5000, 1, 0, 4096, Order::BytesDeclared, 0},
    {"LongKeys", 2000, 250, 40, 32768, Order::BytesDeclared, 0},
    {"FewerItemsThanPlanned", 3000, 16, 0, 4096, Order::Bytes, 9000},
    {"RunsExactlyFull", 4096, 8, 0, 4096, Order::BytesDeclared, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SortOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<SortCase> &info) { return info.param.name; });

// Strictly descending keys: every run boundary shows as a rise in the work
// file, so the runs can be found and checked one by one.
TEST_F(SortTest, WorkFileHoldsSortedRunsBackToBack) {
    SORTPOOLBUDGET(4096);
    const uint16_t length = 6;
    std::vector<Item> items;
    for (uint32_t i = 0; i < 1000; ++i) {
        char key[8];
        snprintf(key, sizeof key, "%06u", 999999 - i);
        items.push_back({key, i + 1});
    }
    KEYSORT *sort = open(length, 1000, Order::Bytes);
    ASSERT_NE(sort, nullptr);
    ASSERT_TRUE(feed(sort, items));
    // The file is examined between SORTDRAIN and SORTCLOSE, since closing the sort deletes it.
    std::set<std::string> files = workFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = *files.begin();
    EXPECT_EQ(name.size(), 8u);
    EXPECT_TRUE(std::all_of(name.begin() + 2, name.end(), ::isdigit)) << name;
    EXPECT_EQ(plan.opened.back(), name) << "created in the current directory";

    std::vector<uint8_t> bytes(fs::file_size(name));
    // Six key bytes and four for the record number make 10 per item, 10000 in all, with no header
    // or padding.
    ASSERT_EQ(bytes.size(), 1000u * (length + 4));
    // Opened by the system call itself, so this descriptor stays out of the counts that
    // expectClean compares.
    int fd = ::open(name.c_str(), O_RDONLY);
    ASSERT_EQ(::read(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    std::vector<Item> file;
    for (size_t at = 0; at < bytes.size(); at += length + 4) {
        // The record number follows the key, lowest byte first. The cast keeps the top byte from
        // being shifted into the sign bit of an int.
        uint32_t recNo = bytes[at + 6] | bytes[at + 7] << 8 | bytes[at + 8] << 16 | uint32_t(bytes[at + 9]) << 24;
        file.push_back({std::string(reinterpret_cast<char *>(&bytes[at]), length), recNo});
    }
    // Keys rise inside a run and drop where the next begins. With 100 items per run, the first
    // would end on 999999 and the second start at 999800.
    size_t runLength = 1;
    while (runLength < file.size() && file[runLength - 1].key < file[runLength].key) ++runLength;
    ASSERT_LT(runLength, file.size()) << "several runs";
    // Every run but the last is taken to be as long as the first, and min cuts the last one. Each
    // must equal the same slice of the input, sorted by itself.
    for (size_t start = 0; start < file.size(); start += runLength) {
        size_t end = std::min(file.size(), start + runLength);
        std::vector<Item> slice(items.begin() + start, items.begin() + end);
        EXPECT_TRUE(std::equal(file.begin() + start, file.begin() + end, expected(slice, Order::Bytes).begin()))
            << "run at item " << start;
    }
    std::vector<Item> out;
    EXPECT_EQ(drain(sort, length, out), 0);
    EXPECT_TRUE(out == expected(items, Order::Bytes));
    SORTCLOSE(sort);
    expectClean();
}

TEST_F(SortTest, RecordNumbersKeepAllThirtyTwoBits) {
    KEYSORT *sort = open(4, 3, Order::BytesDeclared);
    ASSERT_NE(sort, nullptr);
    // The equal keys are added with the larger number first, so insertion order must return
    // 0xFFFFFFFF before 0x01020304. A tie broken by record number would swap them.
    std::vector<Item> items = {{"BBBB", 0xFFFFFFFFu}, {"AAAA", 0x80000001u}, {"BBBB", 0x01020304u}};
    ASSERT_TRUE(feed(sort, items));
    std::vector<Item> out;
    EXPECT_EQ(drain(sort, 4, out), 0);
    EXPECT_TRUE(out == expected(items, Order::Bytes));
    SORTCLOSE(sort);
    expectClean();
}

TEST_F(SortTest, WeightsAreRefusedUnlessAPermutationBeforeTheFirstItem) {
    KEYSORT *sort = open(4, 10, Order::Bytes);
    ASSERT_NE(sort, nullptr);
    // All weights are zero, so the table is no permutation and is refused. The sort keeps its
    // callback and can go on.
    uint8_t flat[256] = {};
    EXPECT_NE(SORTKEYWEIGHTS(sort, flat), 0);
    ASSERT_EQ(SORTADD(sort, reinterpret_cast<const uint8_t *>("ABCD"), 1), 0);
    // Even null, which a new sort accepts, is refused once an item has been added.
    EXPECT_NE(SORTKEYWEIGHTS(sort, nullptr), 0);
    ASSERT_EQ(SORTADD(sort, reinterpret_cast<const uint8_t *>("ABCC"), 2), 0);
    ASSERT_EQ(SORTDRAIN(sort), 0);
    std::vector<Item> out;
    EXPECT_EQ(drain(sort, 4, out), 0);
    EXPECT_GT(callbackCalls, 0) << "the callback stays in use";
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].recNo, 2u);
    SORTCLOSE(sort);
    EXPECT_TRUE(raised.empty());
    expectClean();
}

TEST_F(SortTest, MoreItemsThanPlannedFailWithSortOutOfMemory) {
    for (uint32_t budget : {0u, 2048u}) {
        SORTPOOLBUDGET(budget);
        raised.clear();
        std::vector<Item> items = makeItems(300, 12, 0, budget);
        // One below the 300 items fed, so the last item breaks the plan.
        KEYSORT *sort = open(12, 299, Order::Bytes);
        ASSERT_NE(sort, nullptr);
        EXPECT_FALSE(feed(sort, items));
        EXPECT_EQ(raised, std::vector<uint16_t>{KVE_SORT_MEMORY}) << budget;
        EXPECT_NE(SORTDRAIN(sort), 0) << "a failed sort stays failed";
        EXPECT_EQ(SORTNEXT(sort, nullptr, nullptr), -1);
        EXPECT_EQ(raised.size(), 1u) << "raised once";
        SORTCLOSE(sort);
        expectClean();
    }
}

TEST_F(SortTest, PlanBeyondTheRunLimitFailsAtOpen) {
    // The budget is smaller than one item of 254 bytes, so 40000 items need too many runs.
    // SORTOPEN itself refuses, and whatever it had allocated by then must be freed.
    SORTPOOLBUDGET(64);
    EXPECT_EQ(SORTOPEN(250, 40000, byteCompare, nullptr), nullptr);
    EXPECT_EQ(raised, std::vector<uint16_t>{KVE_SORT_MEMORY});
    expectClean();
}

TEST_F(SortTest, MemoryRefusedAtOpenOrMergeFailsAndFreesEverything) {
    // The 5000 items of 16 bytes make 80000, far above this budget, so the drain has runs to merge
    // and reaches its own allocations.
    SORTPOOLBUDGET(2048);
    std::vector<Item> items = makeItems(5000, 12, 0, 7);
    // Allocations in order: the sort record, the pool, then at the drain the
    // run table, the tree and the separate merge buffers.
    const struct {
        int failAt;
        uint16_t code;
    } steps[] = {{1, KVE_SORT_MEMORY}, {2, KVE_SORT_MEMORY}, {3, KVE_ALLOC}, {4, KVE_ALLOC}, {5, KVE_ALLOC}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.failAt);
        plan = Faults{};
        plan.failAllocAt = step.failAt;
        raised.clear();
        KEYSORT *sort = open(12, 5000, Order::Bytes);
        // The first two refusals happen inside SORTOPEN, which must release what it holds, as the
        // caller gets no handle to close. The later ones surface in feed, and the sort still has
        // to be closed.
        if (step.failAt <= 2) {
            EXPECT_EQ(sort, nullptr);
        } else {
            ASSERT_NE(sort, nullptr);
            EXPECT_FALSE(feed(sort, items));
            SORTCLOSE(sort);
        }
        EXPECT_EQ(raised, std::vector<uint16_t>{step.code});
        expectClean();
    }
}

// Fails the n-th write of a many-run sort, n = 1, 2, ... until a sort meets
// no fault: each time 2500 once, failure returned, nothing left behind.
TEST_F(SortTest, FailingRunWritesRaiseWriteError) {
    SORTPOOLBUDGET(4096);
    std::vector<Item> items = makeItems(3000, 20, 0, 11);
    for (bool shortWrite : {false, true}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "write " << n << (shortWrite ? " short" : ""));
            plan = Faults{};
            plan.failWriteAt = n;
            plan.shortWrite = shortWrite;
            plan.writeError = shortWrite ? -ENOSPC : -EIO;
            raised.clear();
            KEYSORT *sort = open(20, 3000, Order::BytesDeclared);
            ASSERT_NE(sort, nullptr);
            bool fed = feed(sort, items);
            std::vector<Item> out;
            int end = fed ? drain(sort, 20, out) : -1;
            SORTCLOSE(sort);
            expectClean();
            // The planned write was not reached, so this sort ran without a fault: its output is
            // compared in full and the loop ends.
            if (plan.writes < n) {
                EXPECT_TRUE(fed);
                EXPECT_EQ(end, 0);
                EXPECT_TRUE(out == expected(items, Order::Bytes));
                EXPECT_GT(n, 2);
                break;
            }
            // Runs are written while adding or draining, so a write failure must show in feed and
            // not first in SORTNEXT.
            EXPECT_FALSE(fed);
            EXPECT_EQ(raised, std::vector<uint16_t>{KVE_WRITE});
        }
    }
}

// Fails the n-th read of the merge, either with an error or with a run that
// ends early: 2100 once, failure from SORTDRAIN or SORTNEXT.
TEST_F(SortTest, FailingRunReadsRaiseReadError) {
    std::vector<Item> items = makeItems(3000, 20, 0, 13);
    for (int variant = 0; variant < 4; ++variant) {
        // Bit 0 chooses between an error and an early end, bit 1 between the budgets. Even 65536
        // is below the 72000 bytes of the 3000 items, so all four variants read from a work file.
        const bool readZero = variant & 1;
        SORTPOOLBUDGET(variant & 2 ? 65536 : 4096);
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "read " << n << " variant " << variant);
            plan = Faults{};
            plan.failReadAt = n;
            plan.readZero = readZero;
            raised.clear();
            KEYSORT *sort = open(20, 3000, Order::Bytes);
            ASSERT_NE(sort, nullptr);
            bool fed = feed(sort, items);
            std::vector<Item> out;
            int end = fed ? drain(sort, 20, out) : -1;
            // The failure may come from SORTDRAIN or a later SORTNEXT. Either way a further call
            // returns -1 and raises no second error.
            if (!fed || end != 0) {
                EXPECT_EQ(SORTNEXT(sort, nullptr, nullptr), -1);
            }
            SORTCLOSE(sort);
            expectClean();
            if (plan.reads < n) {
                EXPECT_EQ(end, 0);
                EXPECT_TRUE(out == expected(items, Order::Bytes));
                EXPECT_GT(n, 2);
                break;
            }
            EXPECT_EQ(end, -1);
            EXPECT_EQ(raised, std::vector<uint16_t>{KVE_READ});
        }
    }
}

TEST_F(SortTest, WorkFileCutShortUnderTheMergeIsAReadError) {
    SORTPOOLBUDGET(65536);
    std::vector<Item> items = makeItems(3000, 20, 0, 17);
    KEYSORT *sort = open(20, 3000, Order::Bytes);
    ASSERT_NE(sort, nullptr);
    ASSERT_TRUE(feed(sort, items));
    std::string name = *workFiles().begin();
    // Of 72000 bytes 47993 remain, that is 1999 whole items and 17 bytes of the next, so the cut
    // falls inside an item. SORTDRAIN has already succeeded, which leaves the loss for SORTNEXT to
    // find.
    fs::resize_file(name, fs::file_size(name) - 24 * 1000 - 7);
    std::vector<Item> out;
    EXPECT_EQ(drain(sort, 20, out), -1);
    EXPECT_EQ(raised, std::vector<uint16_t>{KVE_READ});
    SORTCLOSE(sort);
    expectClean();
}

TEST_F(SortTest, WorkFileNameSkipsExistingFiles) {
    KVP_TIME now;
    kvp_local_time(&now);
    // The number in the name is the second of the day: 01:02:03 gives 3723 and the name 66003723.
    const int first = now.hour * 3600 + now.minute * 60 + now.second;
    std::set<std::string> existing;
    // Three names are taken, so a clock that moves on by up to two seconds before the file is
    // created still meets an existing one.
    for (int n = first; n < first + 3; ++n) {
        char name[16];
        snprintf(name, sizeof name, "66%06d", n);
        FILE *f = fopen(name, "w");
        fputs("keep", f);
        fclose(f);
        existing.insert(name);
    }
    SORTPOOLBUDGET(4096);
    std::vector<Item> items = makeItems(2000, 10, 0, 19);
    KEYSORT *sort = open(10, 2000, Order::Bytes);
    ASSERT_NE(sort, nullptr);
    ASSERT_TRUE(feed(sort, items));
    // With the clock unchanged there are four attempts. If it moved two seconds, only the third
    // name is in the way and two attempts remain.
    ASSERT_GE(plan.opened.size(), 2u);
    for (size_t i = 1; i < plan.opened.size(); ++i)
        EXPECT_EQ(std::stoi(plan.opened[i].substr(2)), std::stoi(plan.opened[i - 1].substr(2)) + 1);
    EXPECT_EQ(existing.count(plan.opened.back()), 0u);
    std::vector<Item> out;
    EXPECT_EQ(drain(sort, 10, out), 0);
    EXPECT_TRUE(out == expected(items, Order::Bytes));
    SORTCLOSE(sort);
    EXPECT_EQ(workFiles(), existing) << "the existing files stay, the work file goes";
    for (const std::string &name : existing) EXPECT_EQ(fs::file_size(name), 4u);
}

TEST_F(SortTest, NoCreatableNameAfterAHundredTriesIsACreationError) {
    SORTPOOLBUDGET(4096);
    plan.failOpens = true;
    std::vector<Item> items = makeItems(2000, 10, 0, 23);
    KEYSORT *sort = open(10, 2000, Order::Bytes);
    ASSERT_NE(sort, nullptr);
    EXPECT_FALSE(feed(sort, items));
    // The sort gives up after one series of a hundred names, and the error carries the last name
    // tried.
    EXPECT_EQ(plan.opened.size(), 100u);
    EXPECT_EQ(raised, std::vector<uint16_t>{KVE_FILE_CREATE});
    ASSERT_EQ(raisedParameters.size(), 1u);
    EXPECT_EQ(raisedParameters[0], plan.opened.back());
    SORTCLOSE(sort);
    expectClean();
}

TEST_F(SortTest, CloseAnywhereDeletesTheWorkFile) {
    SORTPOOLBUDGET(4096);
    std::vector<Item> items = makeItems(2000, 10, 0, 29);
    // Stage 0 closes after the adds, stage 1 after the drain and stage 2 after one item has been
    // read back.
    for (int stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE(stage);
        plan = Faults{};
        KEYSORT *sort = open(10, 2000, Order::Bytes);
        ASSERT_NE(sort, nullptr);
        for (const Item &item : items)
            ASSERT_EQ(SORTADD(sort, reinterpret_cast<const uint8_t *>(item.key.data()), item.recNo), 0);
        if (stage >= 1) {
            ASSERT_EQ(SORTDRAIN(sort), 0);
        }
        const uint8_t *key;
        uint32_t recNo;
        if (stage >= 2) {
            ASSERT_EQ(SORTNEXT(sort, &key, &recNo), 1);
        }
        // This holds even at stage 0: the items take 28000 bytes, above the budget, so a run is
        // written during the adds.
        EXPECT_EQ(workFiles().size(), 1u);
        SORTCLOSE(sort);
        expectClean();
    }
    // Closing a null handle must simply return.
    SORTCLOSE(nullptr);
}

}  // namespace
