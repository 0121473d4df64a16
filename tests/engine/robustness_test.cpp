// Hostile arguments to the registry, error, collation, memory and settings
// calls: unreadable and unwritable pointers, numbers out of range, no current
// area and no task record. Every call must return its failure value with the
// numbered error and crash nowhere.
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/kverrors.h"
#include "include/orq3016.h"
#include "support/testenv.h"

namespace {

// Two adjacent pages: the first readable and writable, the second with no
// access at all, so a range can run off the end of good memory.
class GuardedPages {
public:
    GuardedPages() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = map == MAP_FAILED ? nullptr : static_cast<char *>(map);
        if (base_) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedPages() {
        if (base_) munmap(base_, 2 * page_);
    }
    char *bad() const { return base_ + page_; }
    // `n` good bytes that end where the bad page begins.
    char *beforeBad(size_t n) const { return base_ + page_ - n; }
    void makeReadOnly() const { mprotect(base_, page_, PROT_READ); }
    bool ready() const { return base_ != nullptr; }

private:
    size_t page_ = 0;
    char *base_ = nullptr;
};

class RobustnessTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(pages.ready());
        task = TASKPTR();
        task->string_type = 1;
        KV_SETERRORHOOK(1);
        KV_ERRORTEST();
    }
    GuardedPages pages;
    KVTASK *task = nullptr;
};

TEST_F(RobustnessTest, UnreadablePointersGive3150) {
    char *bad = pages.bad();
    const char good[] = "ABCD";

    EXPECT_EQ(KV_WORKAREA(bad), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(KV_SETPRINTER(bad), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(LSTRCHR(bad, 'x'), nullptr);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(KV_SERVERLOADED(bad), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(KV_USE("t.dbf", bad, 0, 3), 0);  // the alias, before any binding
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(task->area_table, nullptr);

    // Both sides of a comparison, also a range that runs into the bad page.
    EXPECT_EQ(LMEMCMP(bad, good, 4, 0, 1, 0), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(LMEMCMP(good, bad, 4, 0, 0, 0), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    char *edge = pages.beforeBad(2);
    std::memcpy(edge, "AB", 2);
    EXPECT_EQ(LMEMCMP(edge, good, 4, 0, 1, 1), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(LMEMCMP(edge, good, 2, 0, 1, 0), 0);  // the good part alone
    EXPECT_EQ(KV_ERRORTEST(), 0);

    LNEXTCHAR(reinterpret_cast<uint8_t *>(edge), 4, 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    LPREVCHAR(reinterpret_cast<uint8_t *>(bad), 1, 1);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(std::memcmp(edge, "AB", 2), 0);

    EXPECT_EQ(KV_MEMREALLOC(bad, 10), nullptr);
    EXPECT_NE(KV_MEMDEALLOC(bad), 0);

    // A parameter text that cannot be read is left out of the report.
    KVERROR(KVE_FIELD_NOT_FOUND, bad);
    EXPECT_EQ(KVERRORSTRING(bad), -1);  // reported and cleared, nothing written
    EXPECT_EQ(KV_ERRORTEST(), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(RobustnessTest, KeyStepRefusesReadOnlyMemory) {
    char *key = pages.beforeBad(2);
    std::memcpy(key, "AB", 2);
    pages.makeReadOnly();
    LNEXTCHAR(reinterpret_cast<uint8_t *>(key), 2, 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    EXPECT_EQ(std::memcmp(key, "AB", 2), 0);
}

TEST_F(RobustnessTest, NumbersOutOfRange) {
    for (int16_t number : {int16_t(-32768), int16_t(-1), int16_t(250), int16_t(32767)}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(KV_SELECT(number), 0);
        EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
        EXPECT_STREQ(KV_ALIAS(number), "");
    }
    // Area codes of KV_SYSPROP with numbers past 249 answer 0.
    for (uint16_t code : {2000, 65000, 65002, 65006}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(KV_SYSPROP(code, 250), 0);
        EXPECT_EQ(KV_SYSPROP(code, 65535), 0);
    }
    EXPECT_EQ(KV_ERRORTEST(), 0);
    EXPECT_EQ(KV_SYSPROP(65012, 0), 0);  // no current area
    EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);

    EXPECT_EQ(KV_SETEPOCH(-1), 1900);  // 65535 taken unsigned
    EXPECT_EQ(KV_ERRORTEST(), KVE_EPOCH);
    KV_SETMEMOBLOCKSIZE(65535);
    EXPECT_EQ(task->memo_block_size, 1024);
    EXPECT_EQ(KV_SETLOCKTIMEOUT(-32768), 1);
    EXPECT_EQ(KV_SETHANDLES(-5), 20);
    KV_SETDATEFORMAT(-32768);
    EXPECT_EQ(task->date_format, 0);
    LNEXTCHAR(nullptr, 0, 0);  // nothing to step
    EXPECT_EQ(LMEMCMP(nullptr, nullptr, 0, 0, 1, 1), 0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(RobustnessTest, NegativeErrorLevelShowsOnlyMessages) {
    KV_SETERRORHOOK(0);
    EXPECT_EQ(KV_ERRORLEVEL(-3), 2);
    EXPECT_EQ(task->error_level, -3);
    KVERROR(KVE_WORKAREA, nullptr);
    EXPECT_TRUE(ui.boxes.empty());
    KVERRORMSG(KVE_ALLOC);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Error: 4000\nMemory allocation error (Orq)");
}

// A thread that holds a task record until released.
class Holder {
public:
    Holder() : thread_([this] { run(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    ~Holder() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    bool registered() const { return registered_; }

private:
    void run() {
        registered_ = TASKPTR() != nullptr;
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    bool registered_ = false;
    std::thread thread_;
};

TEST_F(RobustnessTest, CallsWithoutATaskRecordFailQuietly) {
    KV_SETERRORHOOK(0);
    std::vector<std::unique_ptr<Holder>> held;
    for (int i = 0; i < KV_MAX_TASKS - 1; ++i) {
        held.push_back(std::make_unique<Holder>());
        ASSERT_TRUE(held.back()->registered()) << "task " << i + 2;
    }
    ui.clear();
    std::thread([] {
        EXPECT_EQ(TASKPTR(), nullptr);
        EXPECT_EQ(KV_WORKAREA("X"), 0);
        EXPECT_EQ(KV_SELECT(1), 0);
        EXPECT_STREQ(KV_ALIAS(1), "");
        EXPECT_STREQ(KV_VERSION(), "");
        EXPECT_STREQ(KV_GETPRINTER(), "");
        EXPECT_EQ(KV_SETPRINTER("P"), 0);
        EXPECT_EQ(KV_SYSPROP(1000, 0), 0);
        EXPECT_EQ(KV_ERRORLEVEL(1), 0);
        EXPECT_EQ(KV_SETEPOCH(1950), 0);
        KV_SETCENTURY(1);
        KV_SETDELETED(1);
        KV_SETTRANSLATE(1);
        EXPECT_EQ(KV_SERVERLOADED("x"), 0);
        EXPECT_EQ(LMEMCMP("a", "b", 1, 0, 1, 0), -1);  // needs no task
        EXPECT_EQ(KVERROR(KVE_WORKAREA, nullptr), 0);
    }).join();
    // Every refused registration reported 3500 at the default level 2.
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes[0].text, "Error: 3500\nMaximum tasks exceeded (24)");
    EXPECT_EQ(ui.boxes.back().text, "Error: 3200\nInvalid work area");
}

// Equal weights (here a custom OEM table of all zeros) must still give a
// consistent order, or index B-trees built on it fall apart. The table is
// engine-wide, so the case runs in a process of its own.
TEST(CollationOrder, EqualWeightsFallBackToByteOrder) {
    const int status = orqtest::inChild([] {
        KVTASK *task = TASKPTR();
        if (!task) return 1;
        task->string_type = 1;
        static const uint8_t zeros[256] = {};
        KV_SYSPROP(1101, reinterpret_cast<intptr_t>(zeros));
        const char a[] = "A", b[] = "B";
        for (int16_t german : {0, 1}) {
            if (LMEMCMP(a, b, 1, 1, 1, german) != -1) return 2;
            if (LMEMCMP(b, a, 1, 1, 1, german) != 1) return 3;
            if (LMEMCMP(a, a, 1, 1, 1, german) != 0) return 4;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
