/* Tasks and the engine lock.
 *
 * A task is an OS thread; its handle is the kernel thread id. A thread
 * becomes a known task the first time it asks for its handle or takes the
 * engine lock, and stops being one when it exits (a thread-exit hook removes
 * it), so kvp_is_task answers "that thread still runs" without races against
 * /proc. Handles are 32 bits and never folded. A child of fork() is a new
 * task (see afterForkInChild).
 *
 * The engine lock is one process-wide mutex taken once per thread: each
 * thread counts its own depth, and only the outermost level locks or
 * unlocks the mutex, so a nested engine call costs no atomic operation. A
 * wait that must let other tasks run releases every level
 * (kvp_engine_release) and takes the same depth back afterwards. An unlock
 * by a thread holding nothing is ignored. */
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/internal.h"

namespace {

std::mutex gTaskMutex;
/* Never destroyed: a thread may still end while the process exits. */
std::unordered_set<uint32_t> &gLiveTasks = *new std::unordered_set<uint32_t>();

uint32_t kernelThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

/* Initial-exec: read on every engine call, and the platform layer is loaded
 * with the program or the engine (a few bytes of the static TLS reserve). */
#define KVP_HOT_TLS __attribute__((tls_model("initial-exec")))
thread_local uint32_t tTask KVP_HOT_TLS = 0;

/* Forgets the thread's task at thread exit. */
struct TaskExit {
    ~TaskExit() {
        std::lock_guard<std::mutex> guard(gTaskMutex);
        gLiveTasks.erase(tTask);
    }
};

uint32_t currentTask() {
    if (tTask == 0) {
        thread_local TaskExit exitHook;
        (void)exitHook;
        tTask = kernelThreadId();
        std::lock_guard<std::mutex> guard(gTaskMutex);
        gLiveTasks.insert(tTask);
    }
    return tTask;
}

/* The engine lock word: 0 free, 1 held, 2 held and another thread waits.
 * Taking it free costs one compare-and-swap, giving it back one exchange;
 * a waiter sleeps on the word (futex) and is woken by the exchange. */
std::atomic<int> gEngineWord{0};

void futexCall(int operation, int value) {
    ::syscall(SYS_futex, reinterpret_cast<int *>(&gEngineWord), operation, value, nullptr, nullptr, 0);
}

void engineWordTake() {
    int seen = 0;
    if (gEngineWord.compare_exchange_strong(seen, 1, std::memory_order_acquire)) return;
    /* Held: mark a waiter and sleep until the word is found free. */
    if (seen != 2) seen = gEngineWord.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        futexCall(FUTEX_WAIT_PRIVATE, 2);
        seen = gEngineWord.exchange(2, std::memory_order_acquire);
    }
}

void engineWordGive() {
    if (gEngineWord.exchange(0, std::memory_order_release) == 2) futexCall(FUTEX_WAKE_PRIVATE, 1);
}

/* A bias for the one thread that uses the engine. Atomic read-modify-write
 * operations cost tens of nanoseconds on a virtual machine, several per
 * record on the field calls, so the first thread to take the lock while no
 * other ever did is given the bias: it then enters by a plain store of
 * gBiasInside and a re-read of gBias, with no atomic operation. Another
 * thread that takes the word revokes the bias for good: it clears gBias,
 * forces a memory barrier on every thread of the process (membarrier), then
 * waits for gBiasInside to fall. Either the owner sees the cleared gBias
 * and takes the word instead, or the revoker sees the owner inside and
 * waits: never both inside (the asymmetric form of Dekker's exclusion). */
constexpr uint32_t kBiasUnset = 0xFFFFFFFFu;  /* never granted; 0: revoked */
std::atomic<uint32_t> gBias{kBiasUnset};
std::atomic<int> gBiasInside{0};
thread_local bool tBiasOwner KVP_HOT_TLS = false;
thread_local bool tHeldByBias KVP_HOT_TLS = false;

bool heavyBarrier() {
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

/* Called holding the word: grant the bias when it was never granted and
 * the kernel can give the barrier the revoker needs. */
void biasGrant() {
    if (gBias.load(std::memory_order_relaxed) != kBiasUnset) return;
    if (::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0) {
        gBias.store(0, std::memory_order_relaxed);
        return;
    }
    gBias.store(currentTask(), std::memory_order_relaxed);
    tBiasOwner = true;
}

/* Called holding the word: end another thread's bias, waiting while it is
 * inside. */
void biasRevoke() {
    const uint32_t owner = gBias.load(std::memory_order_relaxed);
    if (owner == 0 || owner == kBiasUnset) return;
    gBias.store(0, std::memory_order_relaxed);
    if (!heavyBarrier()) {
        /* Registered but refused now: a full fence here still orders this
         * side; the owner's side is then only ordered by time. */
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    while (gBiasInside.load(std::memory_order_acquire) != 0) ::sched_yield();
}

void engineTake() {
    if (tBiasOwner) {
        gBiasInside.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (gBias.load(std::memory_order_relaxed) == tTask) {
            std::atomic_thread_fence(std::memory_order_acquire);
            tHeldByBias = true;
            return;
        }
        gBiasInside.store(0, std::memory_order_release);
        tBiasOwner = false;
    }
    engineWordTake();
    biasRevoke();
    biasGrant();
}

void engineGive() {
    if (tHeldByBias) {
        tHeldByBias = false;
        gBiasInside.store(0, std::memory_order_release);
        return;
    }
    engineWordGive();
}

thread_local int tEngineDepth KVP_HOT_TLS = 0;

/* A child of fork() runs only the forking thread, under a new thread id:
 * every other task is gone there, and the engine lock is made anew and held
 * to the depth the forking thread held it (a lock another thread held dies
 * with that thread). */
void beforeFork() { gTaskMutex.lock(); }
void afterForkInParent() { gTaskMutex.unlock(); }
void afterForkInChild() {
    gTaskMutex.unlock();
    gLiveTasks.clear();
    if (tTask != 0) {
        tTask = kernelThreadId();
        gLiveTasks.insert(tTask);
    }
    /* The only thread left: what it holds stays held, by the word, and the
     * bias may be granted anew (no other thread can be inside). */
    gEngineWord.store(tEngineDepth > 0 ? 1 : 0, std::memory_order_relaxed);
    gBias.store(kBiasUnset, std::memory_order_relaxed);
    gBiasInside.store(0, std::memory_order_relaxed);
    tBiasOwner = tHeldByBias = false;
}

const int gForkHandlers = ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);

}  // namespace

extern "C" {

KVP_API uint32_t kvp_current_task(void) { return currentTask(); }

KVP_API int kvp_is_task(uint32_t task) {
    if (task == 0) return 0;
    std::lock_guard<std::mutex> guard(gTaskMutex);
    return gLiveTasks.count(task) ? 1 : 0;
}

KVP_API void kvp_engine_lock(void) {
    int &depth = tEngineDepth;
    if (depth++ > 0) return;
    if (tTask == 0) currentTask();
    engineTake();
}

KVP_API void kvp_engine_unlock(void) {
    int &depth = tEngineDepth;
    if (depth == 0) return;
    if (--depth == 0) engineGive();
}

KVP_API int kvp_engine_release(void) {
    int depth = tEngineDepth;
    if (depth > 0) {
        tEngineDepth = 0;
        engineGive();
    }
    return depth;
}

KVP_API void kvp_engine_reacquire(int depth) {
    if (depth <= 0) return;
    kvp_engine_lock();
    tEngineDepth = depth;
}

}  // extern "C"
