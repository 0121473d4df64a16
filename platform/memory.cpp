/* Memory blocks and address probes.
 *
 * Every live block is remembered with its size in one process-wide table, so
 * freeing or resizing a pointer that is not a block start is recognised
 * (and ignored) by a table lookup: nothing in front of the pointer is ever
 * read. Blocks are zero-filled, also the part a resize adds. A block of 0
 * bytes is a real, distinct, freeable block.
 *
 * The probes ask the kernel, one byte per page (protection is per page):
 * writing from an address into a pipe fails with EFAULT when it is not
 * readable; an atomic add of zero (below) fails with EFAULT when it is not
 * writable. Neither changes the memory, and both are raw system calls, so
 * no wrapper inspects the address first. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/internal.h"

namespace {

/* Far above any real request; refused before the allocator sees it. */
constexpr size_t kLargestBlock = static_cast<size_t>(PTRDIFF_MAX) / 2;

std::mutex gBlockMutex;
const bool gBlockMutexGuarded = kvplatform::guardAcrossFork(gBlockMutex);
/* Never destroyed: other libraries may free blocks from their own
 * destructors at process exit. */
std::unordered_map<const void *, size_t> &gBlocks = *new std::unordered_map<const void *, size_t>();

uintptr_t pageSize() {
    static const uintptr_t size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

/* [first, last] byte addresses of a range, false when it wraps. */
bool rangeOf(const void *pointer, size_t length, uintptr_t &first, uintptr_t &last) {
    first = reinterpret_cast<uintptr_t>(pointer);
    if (!pointer || length == 0) return false;
    last = first + (length - 1);
    return last >= first;
}

std::mutex gProbeMutex;
const bool gProbeMutexGuarded = kvplatform::guardAcrossFork(gProbeMutex);
int gProbe[2] = {-1, -1};
/* Bytes written into the pipe and not read back yet: the pipe is drained in
 * one read every kProbeDrainAt probes (or when it is full), so a probe costs
 * one system call. */
constexpr int kProbeDrainAt = 4096;
int gProbeUnread = 0;
/* Set in the child of fork(): the child makes a pipe of its own. */
bool gProbeInherited = false;
void markProbeInherited() { gProbeInherited = true; }
const int gProbeForkHook = ::pthread_atfork(nullptr, nullptr, markProbeInherited);

bool probePipeReady() {
    if (gProbe[0] >= 0 && !gProbeInherited) return true;
    if (gProbe[0] >= 0) {
        ::close(gProbe[0]);
        ::close(gProbe[1]);
    }
    gProbe[0] = gProbe[1] = -1;
    gProbeInherited = false;
    gProbeUnread = 0;
    return ::pipe2(gProbe, O_CLOEXEC | O_NONBLOCK) == 0;
}

void drainProbePipe() {
    char drained[kProbeDrainAt];
    ssize_t n;
    do {
        n = ::read(gProbe[0], drained, sizeof drained);
    } while (n > 0 || (n < 0 && errno == EINTR));
    gProbeUnread = 0;
}

/* Without a pipe (no descriptor left), a cross-memory read of one byte
 * from this process asks the same question. */
bool probeByteDirectly(uintptr_t address) {
    char byte;
    struct iovec local = {&byte, 1};
    struct iovec remote = {reinterpret_cast<void *>(address), 1};
    return ::syscall(SYS_process_vm_readv, ::getpid(), &local, 1UL, &remote, 1UL, 0UL) == 1 || errno != EFAULT;
}

/* Writing one byte from `address` into the pipe fails with EFAULT exactly
 * when the byte cannot be read. */
bool probeByte(uintptr_t address) {
    if (!probePipeReady()) return probeByteDirectly(address);
    if (gProbeUnread >= kProbeDrainAt) drainProbePipe();
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t n;
        do {
            /* the raw system call: a sanitizer's wrapper of write() would
             * inspect the buffer itself */
            n = ::syscall(SYS_write, gProbe[1], reinterpret_cast<const void *>(address), 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) {
            ++gProbeUnread;
            return true;
        }
        if (errno != EAGAIN) return false;
        drainProbePipe();  /* full: another process shares it, or a drain was missed */
    }
    return probeByteDirectly(address);
}

/* An atomic add of 0 to the aligned word holding `address` (the futex
 * call's wake-op): it needs write access, changes nothing even against a
 * concurrent writer, and faults with EFAULT where the page is not writable.
 * The aligned word never leaves the page of `address`. */
bool probeWritableWord(uintptr_t address) {
    static int wakeTarget = 0;
    uintptr_t word = address & ~uintptr_t(3);
    long rc = ::syscall(SYS_futex, &wakeTarget, FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG, 0, nullptr,
                        reinterpret_cast<void *>(word), FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, 0));
    return rc >= 0;
}

/* Probes one byte in every page of [first, last]. */
template <typename Probe>
bool everyPage(uintptr_t first, uintptr_t last, Probe probe) {
    uintptr_t mask = ~(pageSize() - 1);
    for (uintptr_t page = first & mask;; page += pageSize()) {
        if (!probe(page < first ? first : page)) return false;
        if (page >= (last & mask)) return true;
    }
}

}  // namespace

extern "C" {

KVP_API void *kvp_block_alloc(size_t size) {
    if (size > kLargestBlock) return nullptr;
    void *block = std::calloc(1, size ? size : 1);
    if (!block) return nullptr;
    std::lock_guard<std::mutex> guard(gBlockMutex);
    gBlocks[block] = size;
    return block;
}

KVP_API void *kvp_block_realloc(void *block, size_t size) {
    if (!block) return kvp_block_alloc(size);
    if (size > kLargestBlock) return nullptr;
    std::lock_guard<std::mutex> guard(gBlockMutex);
    auto found = gBlocks.find(block);
    if (found == gBlocks.end()) return nullptr;
    size_t old = found->second;
    void *moved = std::realloc(block, size ? size : 1);
    if (!moved) return nullptr;
    if (size > old) std::memset(static_cast<char *>(moved) + old, 0, size - old);
    gBlocks.erase(found);
    gBlocks[moved] = size;
    return moved;
}

KVP_API int kvp_block_free(void *block) {
    {
        std::lock_guard<std::mutex> guard(gBlockMutex);
        if (!block || gBlocks.erase(block) == 0) return 1;
    }
    std::free(block);
    return 0;
}

KVP_API int kvp_is_block(const void *block) {
    std::lock_guard<std::mutex> guard(gBlockMutex);
    return block && gBlocks.count(block) ? 1 : 0;
}

KVP_API int kvp_is_readable(const void *pointer, size_t length) {
    if (pointer && length == 0) return 1;
    uintptr_t first, last;
    if (!rangeOf(pointer, length, first, last)) return 0;
    std::lock_guard<std::mutex> guard(gProbeMutex);
    return everyPage(first, last, probeByte) ? 1 : 0;
}

KVP_API int kvp_is_writable(void *pointer, size_t length) {
    if (pointer && length == 0) return 1;
    uintptr_t first, last;
    if (!rangeOf(pointer, length, first, last)) return 0;
    return everyPage(first, last, probeWritableWord) ? 1 : 0;
}

}  // extern "C"
