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
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <new>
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

std::mutex gEngineMutex;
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
    new (&gEngineMutex) std::mutex();
    if (tEngineDepth > 0) gEngineMutex.lock();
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
    currentTask();
    gEngineMutex.lock();
}

KVP_API void kvp_engine_unlock(void) {
    int &depth = tEngineDepth;
    if (depth == 0) return;
    if (--depth == 0) gEngineMutex.unlock();
}

KVP_API int kvp_engine_release(void) {
    int depth = tEngineDepth;
    if (depth > 0) {
        tEngineDepth = 0;
        gEngineMutex.unlock();
    }
    return depth;
}

KVP_API void kvp_engine_reacquire(int depth) {
    if (depth <= 0) return;
    kvp_engine_lock();
    tEngineDepth = depth;
}

}  // extern "C"
