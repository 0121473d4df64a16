// Tasks as threads and the recursive engine lock with release/reacquire.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/platform/fixture.h"

namespace {

// These tests compare task ids and lock depths across threads and across a fork. A second thread
// that takes the engine lock and can be joined serves as proof that the lock was free; otherwise
// the join would never return.
TEST(Tasks, ATaskIsItsThreadAndLivesWhileTheThreadRuns) {
    EXPECT_EQ(static_cast<uint32_t>(::syscall(SYS_gettid)), kvp_current_task());
    EXPECT_EQ(1, kvp_is_task(kvp_current_task()));
    EXPECT_EQ(0, kvp_is_task(0));

    // Zero can mean "not reported yet" because it is never a valid task id.
    std::atomic<uint32_t> other{0};
    std::atomic<bool> finish{false};
    std::thread thread([&] {
        other = kvp_current_task();
        while (!finish) std::this_thread::yield();
    });
    while (other == 0) std::this_thread::yield();
    EXPECT_NE(kvp_current_task(), other.load());
    EXPECT_EQ(1, kvp_is_task(other));
    finish = true;
    thread.join();
    EXPECT_EQ(0, kvp_is_task(other));
}

TEST(EngineLock, IsRecursiveAndExcludesOtherThreads) {
    kvp_engine_lock();
    kvp_engine_lock();
    std::atomic<bool> entered{false};
    std::thread thread([&] {
        kvp_engine_lock();
        entered = true;
        kvp_engine_unlock();
    });
    // Undoes one of the two locks. The pause that follows gives the other thread time to enter if
    // this had wrongly freed the lock.
    kvp_engine_unlock();
    ::usleep(20000);
    EXPECT_FALSE(entered);  // one level is still held
    kvp_engine_unlock();
    thread.join();
    EXPECT_TRUE(entered);
    kvp_engine_unlock();  // an unlock without a lock is ignored
}

TEST(EngineLock, ReleaseLetsOtherThreadsInAndReacquireRestoresTheDepth) {
    kvp_engine_lock();
    kvp_engine_lock();
    kvp_engine_lock();
    // Gives up all levels at once and returns their number, which the caller must keep for
    // kvp_engine_reacquire.
    int depth = kvp_engine_release();
    EXPECT_EQ(3, depth);
    std::thread thread([] {
        kvp_engine_lock();
        kvp_engine_unlock();
    });
    thread.join();  // would hang if anything were still held
    kvp_engine_reacquire(depth);
    EXPECT_EQ(3, kvp_engine_release());
    // The call before has already dropped everything, so no level is left to release.
    EXPECT_EQ(0, kvp_engine_release());
}

// The first thread to take the lock alone holds it by a bias, without
// atomic operations; a second thread revokes the bias. Exclusion must hold
// across the revocation: two threads increment one plain counter under the
// lock, and no increment is lost. Run in a child, whose lock starts afresh.
TEST(EngineLock, ExcludesAcrossTheRevocationOfTheFirstThreadsBias) {
    int status = platformtest::inChild([] {
        static long counter = 0;
        constexpr long kRounds = 300;
        auto work = [] {
            for (long i = 0; i < kRounds; ++i) {
                kvp_engine_lock();
                kvp_engine_lock();  // nested levels take nothing
                long seen = counter;
                kvp_engine_unlock();
                for (volatile int spin = 0; spin < 200000; ++spin) {
                }  // longer than the revoker's barrier: an overlap would show
                counter = seen + 1;
                kvp_engine_unlock();
            }
        };
        kvp_engine_lock();  // this thread gets the bias
        kvp_engine_unlock();
        std::atomic<bool> started{false};
        std::thread other([&] {
            started = true;
            work();
        });
        while (!started) {
        }
        work();
        other.join();
        if (counter != 2 * kRounds) return 1;
        // Released and taken back while the other thread waits for it.
        kvp_engine_lock();
        std::thread waiter([] {
            kvp_engine_lock();
            ++counter;
            kvp_engine_unlock();
        });
        int depth = kvp_engine_release();
        kvp_engine_reacquire(depth);
        kvp_engine_unlock();
        waiter.join();
        return counter == 2 * kRounds + 1 ? 0 : 2;
    });
    EXPECT_EQ(0, status);
}

TEST(Tasks, AForkedChildIsANewTaskAndKeepsAUsableEngineLock) {
    uint32_t parent = kvp_current_task();
    // The lock is held across the fork on purpose, so the child starts with a copy of a locked
    // state.
    kvp_engine_lock();
    int status = platformtest::inChild([parent] {
        uint32_t child = kvp_current_task();
        // An id remembered from before the fork would still be the parent's.
        if (child == parent || child != static_cast<uint32_t>(::syscall(SYS_gettid))) return 1;
        // The parent is still running, but its thread is not part of the child's process and so is
        // no task there.
        if (kvp_is_task(parent) || !kvp_is_task(child)) return 2;
        if (kvp_engine_release() != 1) return 3;  // the depth the forking thread held
        // A new thread has to get the lock, which shows that the release freed it for others in
        // the child.
        std::thread other([] {
            kvp_engine_lock();
            kvp_engine_unlock();
        });
        other.join();
        return 0;
    });
    // The child released only its own copy, so the parent still holds its level.
    kvp_engine_unlock();
    EXPECT_EQ(0, status);
}

}  // namespace
