// The task table (24 tasks, reclaiming ended threads) and the area calls
// that need no open table.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "include/orq3016.h"
#include "support/testenv.h"

namespace {

using orqtest::EngineTest;

// A thread that registers as a task and stays alive until released.
class HeldTask {
public:
    HeldTask() : thread_([this] { run(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    ~HeldTask() { finish(); }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    KVTASK *record() const { return record_; }

private:
    void run() {
        KVTASK *task = TASKPTR();
        if (task) {
            // Leave state behind that a reused record must not show.
            task->error_level = 0;
            task->string_type = 1;
            task->current_area = 7;
            task->epoch = 1950;
        }
        std::unique_lock lock(mutex_);
        record_ = task;
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    KVTASK *record_ = nullptr;
    std::thread thread_;
};

void expectFreshRecord(const KVTASK *task) {
    EXPECT_EQ(task->error_trap, 0);
    EXPECT_EQ(task->error_level, 2);
    EXPECT_EQ(task->string_type, 0);
    EXPECT_EQ(task->current_area, 0);
    EXPECT_EQ(task->lock_timeout, 1);
    EXPECT_EQ(task->memo_block_size, 64);
    EXPECT_EQ(task->property_1200, 1);
    EXPECT_EQ(task->epoch, 0);
    EXPECT_EQ(task->scratch_buffer, nullptr);
    EXPECT_EQ(task->area_table, nullptr);
    EXPECT_EQ(task->driver_block, nullptr);
    const int16_t properties[KV_SYSPROPS] = {1, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(task->system_properties, properties, sizeof properties), 0);
    for (uintptr_t handle : task->driver_handles) EXPECT_EQ(handle, 0u);
}

TEST_F(EngineTest, TaskRecordStartsWithDefaults) {
    KVTASK *task = TASKPTR();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(TASKPTR(), task);
    EXPECT_EQ(task->task_handle, kvp_current_task());
    EXPECT_EQ(ISTASKYOURS(kvp_current_task()), 1);
    EXPECT_EQ(ISTASKYOURS(0x7ffffff0u), 0);
    EXPECT_EQ(ISTASKYOURS(0), 0);
}

TEST_F(EngineTest, TwentyFifthTaskIsRefusedUntilOneEnds) {
    ASSERT_NE(TASKPTR(), nullptr);
    std::vector<std::unique_ptr<HeldTask>> held;
    // Fill the table: this thread plus 23 others (records of ended threads
    // of earlier tests are reclaimed on the way).
    for (int i = 0; i < KV_MAX_TASKS - 1; ++i) {
        held.push_back(std::make_unique<HeldTask>());
        ASSERT_NE(held.back()->record(), nullptr) << "task " << i + 2;
    }
    ui.clear();
    KVTASK *refused = reinterpret_cast<KVTASK *>(1);
    std::thread([&] { refused = TASKPTR(); }).join();
    EXPECT_EQ(refused, nullptr);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Error: 3500\nMaximum tasks exceeded (24)");

    KVTASK *freed = held[5]->record();
    held[5]->finish();
    KVTASK *reused = nullptr;
    uint32_t newHandle = 0;
    std::thread([&] {
        reused = TASKPTR();
        newHandle = kvp_current_task();
    }).join();
    ASSERT_EQ(reused, freed);
    EXPECT_EQ(reused->task_handle, newHandle);
    expectFreshRecord(reused);
}

TEST_F(EngineTest, ReusedThreadIdGetsAFreshRecord) {
    // An ended thread leaves its record behind until someone reclaims it.
    KVTASK *left = nullptr;
    std::thread([&] {
        left = TASKPTR();
        left->error_level = 0;
        left->current_area = 7;
        left->epoch = 1950;
    }).join();
    ASSERT_NE(left, nullptr);

    // A later thread that gets the same id (as the kernel does once ids
    // wrap) must not inherit that record's state.
    KVTASK *fresh = nullptr;
    std::thread([&] {
        left->task_handle = kvp_current_task();
        fresh = TASKPTR();
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(TASKPTR(), fresh);
        EXPECT_EQ(fresh->task_handle, kvp_current_task());
        expectFreshRecord(fresh);
    }).join();
}

TEST_F(EngineTest, SelectRefusesInvalidAreas) {
    KVTASK *task = TASKPTR();
    for (int16_t number : {0, 250, 5, -1}) {
        ui.clear();
        EXPECT_EQ(KV_SELECT(number), 0) << number;
        ASSERT_EQ(ui.boxes.size(), 1u) << number;
        EXPECT_EQ(ui.boxes[0].text, "Error: 3200\nInvalid work area");
        EXPECT_EQ(task->current_area, 0);
    }
}

TEST_F(EngineTest, AliasWithoutCurrentAreaShowsInvalidWorkArea) {
    KVTASK *task = TASKPTR();
    task->string_type = 1;
    KV_ERRORLEVEL(1);  // KVERRORMSG still shows at level 1
    char *alias = KV_ALIAS(0);
    ASSERT_NE(alias, nullptr);
    EXPECT_STREQ(alias, "");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Data Driver Error");
    EXPECT_STREQ(KV_ALIAS(9), "");
    EXPECT_EQ(KV_WORKAREA(nullptr), 0);
    EXPECT_EQ(KV_WORKAREA("NOTHING"), 0);
}

TEST_F(EngineTest, WepReturnsOne) { EXPECT_EQ(WEP(0), 1); }

}  // namespace
