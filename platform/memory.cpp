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
 * no wrapper inspects the address first.
 *
 * A read probe is asked of the kernel only for a page that is not already
 * known readable (see kvp_is_readable in include/kvplatform.h): the live part
 * of the calling thread's own stack, the read-only segments of the loaded
 * objects, and the pages this thread proved readable lately. All pages of a
 * range that need asking go in one system call (a gathered write). */
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"

namespace {

/* Far above any real request; refused before the allocator sees it. */
constexpr size_t kLargestBlock = static_cast<size_t>(PTRDIFF_MAX) / 2;

std::mutex gBlockMutex;
const bool gBlockMutexGuarded = kvplatform::guardAcrossFork(gBlockMutex);
/* Never destroyed: other libraries may free blocks from their own
 * destructors at process exit. */
std::unordered_map<const void *, size_t> &gBlocks = *new std::unordered_map<const void *, size_t>();

const uintptr_t gPageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
uintptr_t pageSize() { return gPageSize; }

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
/* Pages asked of the kernel in one gathered write at most. */
constexpr int kProbeBatch = 16;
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

/* Writing one byte from each address into the pipe, in one gathered write,
 * stops with EFAULT exactly at the first byte that cannot be read: true when
 * all of them can. */
bool probeBytes(const uintptr_t *addresses, int count) {
    if (!probePipeReady()) {
        for (int i = 0; i < count; ++i)
            if (!probeByteDirectly(addresses[i])) return false;
        return true;
    }
    struct iovec bytes[kProbeBatch];
    for (int i = 0; i < count; ++i) bytes[i] = {reinterpret_cast<void *>(addresses[i]), 1};
    int done = 0;
    for (int attempt = 0; done < count && attempt < 2 * kProbeBatch + 2; ++attempt) {
        if (gProbeUnread + (count - done) > kProbeDrainAt) drainProbePipe();
        ssize_t n;
        do {
            /* the raw system call: a sanitizer's wrapper of writev() would
             * inspect the buffers itself */
            n = ::syscall(SYS_writev, gProbe[1], bytes + done, count - done);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            gProbeUnread += static_cast<int>(n);
            done += static_cast<int>(n);
            continue;  /* a short count stops at the byte that faulted: ask again from there */
        }
        if (n == 0 || errno != EAGAIN) return false;
        drainProbePipe();  /* full: another process shares it, or a drain was missed */
    }
    if (done == count) return true;
    for (int i = done; i < count; ++i)
        if (!probeByteDirectly(addresses[i])) return false;
    return true;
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

/* ---- Memory known readable without asking the kernel. ---- */

/* Bumped whenever this library frees a block large enough to have been
 * unmapped: every thread then forgets the pages it remembered. */
std::atomic<uint64_t> gForgetGeneration{1};
constexpr size_t kUnmappedFreeSize = 64 * 1024;

constexpr int kRememberedPages = 16;

/* The calling thread's remembered pages (round robin) and stack bounds. */
struct KnownReadable {
    uintptr_t pages[kRememberedPages];
    unsigned next;
    uint64_t generation;
    uintptr_t stackLow, stackHigh;  /* 0, 0 until asked; 1, 1 when unknown */
    uintptr_t lastHit;              /* the page that answered last; 0 none */
};
/* Initial-exec: every probe reads it, and a dynamic lookup per call would
 * cost more than the probe's answer. */
__attribute__((tls_model("initial-exec"))) thread_local KnownReadable tKnown;

void forgetIfStale(KnownReadable &known) {
    const uint64_t generation = gForgetGeneration.load(std::memory_order_relaxed);
    if (known.generation == generation) return;
    std::memset(known.pages, 0, sizeof known.pages);
    known.next = 0;
    known.lastHit = 0;
    known.generation = generation;
}

/* Empty entries hold 0: page 0 is never readable and never remembered. */
bool remembered(const KnownReadable &known, uintptr_t page) {
    if (page == 0) return false;
    for (uintptr_t p : known.pages)
        if (p == page) return true;
    return false;
}

void remember(KnownReadable &known, uintptr_t page) {
    if (known.pages[known.next] == known.lastHit) known.lastHit = 0;
    known.pages[known.next] = page;
    known.next = (known.next + 1) % kRememberedPages;
}

/* [low, high) of the calling thread's stack. The live part, from the
 * caller's frame up, is mapped: the frames of the callers lie there. */
bool onOwnLiveStack(KnownReadable &known, uintptr_t first, uintptr_t last, uintptr_t frame) {
    if (known.stackLow == 0) {
        known.stackLow = known.stackHigh = 1;
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
            void *low = nullptr;
            size_t size = 0;
            if (::pthread_attr_getstack(&attributes, &low, &size) == 0 && low && size) {
                known.stackLow = reinterpret_cast<uintptr_t>(low);
                known.stackHigh = known.stackLow + size;
            }
            ::pthread_attr_destroy(&attributes);
        }
    }
    /* On another stack (a signal stack, a fiber) nothing is assumed. */
    if (frame < known.stackLow || frame >= known.stackHigh) return false;
    return first >= frame && last < known.stackHigh;
}

/* The read-only segments of the loaded objects, as of the last count of
 * loads and unloads; refreshed when either count changed. */
struct Segment {
    uintptr_t first, last;
};
std::mutex gSegmentMutex;
const bool gSegmentMutexGuarded = kvplatform::guardAcrossFork(gSegmentMutex);
std::vector<Segment> &gSegments = *new std::vector<Segment>();
unsigned long long gSegmentAdds = ~0ULL, gSegmentSubs = ~0ULL;

int countObjects(struct dl_phdr_info *info, size_t, void *data) {
    auto *counts = static_cast<unsigned long long *>(data);
    counts[0] = info->dlpi_adds;
    counts[1] = info->dlpi_subs;
    return 1;  /* the counts are the same in every entry */
}

int collectSegments(struct dl_phdr_info *info, size_t, void *) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) || !(header.p_flags & PF_R) || !header.p_memsz)
            continue;
        const uintptr_t first = info->dlpi_addr + header.p_vaddr;
        /* Only whole pages the segment maps from the file are sure. */
        gSegments.push_back({first, first + header.p_filesz - 1});
    }
    return 0;
}

bool inReadOnlySegment(uintptr_t first, uintptr_t last) {
    unsigned long long counts[2] = {0, 0};
    ::dl_iterate_phdr(countObjects, counts);
    std::lock_guard<std::mutex> guard(gSegmentMutex);
    if (counts[0] != gSegmentAdds || counts[1] != gSegmentSubs) {
        gSegments.clear();
        ::dl_iterate_phdr(collectSegments, nullptr);
        gSegmentAdds = counts[0];
        gSegmentSubs = counts[1];
    }
    for (const Segment &segment : gSegments)
        if (first >= segment.first && last <= segment.last) return true;
    return false;
}

/* Every page of [first, last] readable: known ones are not asked for, the
 * rest in as few system calls as a batch allows, then remembered. */
bool readableRange(uintptr_t first, uintptr_t last, uintptr_t frame) {
    KnownReadable &known = tKnown;
    forgetIfStale(known);
    const uintptr_t mask = ~(pageSize() - 1);
    /* A loop passing the same argument asks about the same page: that page
     * is compared first, then the stack's bounds, then the memo. */
    if ((first & mask) == (last & mask) && (first & mask) == known.lastHit && known.lastHit) return true;
    if (onOwnLiveStack(known, first, last, frame)) return true;
    if ((first & mask) == (last & mask) && remembered(known, first & mask)) {
        known.lastHit = first & mask;
        return true;
    }
    uintptr_t asked[kProbeBatch];
    int count = 0;
    bool segmentsTried = false, inSegment = false;
    for (uintptr_t page = first & mask;; page += pageSize()) {
        if (!remembered(known, page)) {
            if (!segmentsTried) {
                segmentsTried = true;
                inSegment = inReadOnlySegment(first, last);
            }
            if (!inSegment) asked[count++] = page < first ? first : page;
        }
        const bool lastPage = page >= (last & mask);
        if (count == kProbeBatch || (lastPage && count > 0)) {
            std::lock_guard<std::mutex> guard(gProbeMutex);
            if (!probeBytes(asked, count)) return false;
            count = 0;
        }
        if (lastPage) break;
    }
    for (uintptr_t page = first & mask;; page += pageSize()) {
        if (!remembered(known, page)) remember(known, page);
        if (page >= (last & mask) || page - (first & mask) >= kRememberedPages * pageSize()) break;
    }
    return true;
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
    if (moved != block && old >= kUnmappedFreeSize) gForgetGeneration.fetch_add(1, std::memory_order_relaxed);
    if (size > old) std::memset(static_cast<char *>(moved) + old, 0, size - old);
    gBlocks.erase(found);
    gBlocks[moved] = size;
    return moved;
}

KVP_API int kvp_block_free(void *block) {
    size_t size = 0;
    {
        std::lock_guard<std::mutex> guard(gBlockMutex);
        auto found = block ? gBlocks.find(block) : gBlocks.end();
        if (found == gBlocks.end()) return 1;
        size = found->second;
        gBlocks.erase(found);
    }
    std::free(block);
    if (size >= kUnmappedFreeSize) gForgetGeneration.fetch_add(1, std::memory_order_relaxed);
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
    /* The page that answered last, while nothing was forgotten since. */
    const KnownReadable &known = tKnown;
    const uintptr_t mask = ~(pageSize() - 1);
    if (known.lastHit && (first & mask) == known.lastHit && (last & mask) == known.lastHit &&
        known.generation == gForgetGeneration.load(std::memory_order_relaxed))
        return 1;
    return readableRange(first, last, reinterpret_cast<uintptr_t>(__builtin_frame_address(0))) ? 1 : 0;
}

KVP_API int kvp_is_writable(void *pointer, size_t length) {
    if (pointer && length == 0) return 1;
    uintptr_t first, last;
    if (!rangeOf(pointer, length, first, last)) return 0;
    return everyPage(first, last, probeWritableWord) ? 1 : 0;
}

}  // extern "C"
