/* The replaceable operating-system table and the clock.
 *
 * kvp_os() is the table in force; its default entries are thin Linux calls
 * that retry EINTR and report failures as -errno. kvp_set_os() installs a
 * copy of the caller's table (entries left null fall back to the Linux ones),
 * so the caller's own storage need not outlive the call. Installed copies are
 * kept for the life of the process: a thread that loaded the previous table
 * pointer may still be calling through it. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/internal.h"

namespace {

// O_CLOEXEC is added whatever flags the caller passes, so the descriptor is not inherited by a
// program started with exec. A result of zero or more is the descriptor; a negative one is -errno.
int osOpen(const char *path, int flags, int mode) {
    for (;;) {
        int fd = ::open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return -errno;
    }
}

// EINTR is not retried here: Linux has already released the descriptor by then, and a second close
// could hit one that another thread has just been given.
int osClose(int fd) { return ::close(fd) == 0 ? 0 : -errno; }

/* Regular files return short counts only at end of file or on a signal;
 * both transfers loop so a short result always means end of file (read) or
 * a failure after some bytes (write). */
ssize_t osPread(int fd, void *buffer, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, static_cast<char *>(buffer) + done, count - done, offset + done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error is reported only if nothing was transferred. If 4096 of 8192 bytes arrived
            // first, the result is 4096 and the errno is dropped, so callers must compare the
            // count with what they asked for.
            if (done == 0) return -errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t osPwrite(int fd, const void *buffer, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, static_cast<const char *>(buffer) + done, count - done, offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return -errno;
            break;
        }
        // A write that makes no progress ends the loop, which would otherwise spin forever.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int osFtruncate(int fd, int64_t size) {
    for (;;) {
        if (::ftruncate(fd, size) == 0) return 0;
        if (errno != EINTR) return -errno;
    }
}

int osFdatasync(int fd) {
    for (;;) {
        if (::fdatasync(fd) == 0) return 0;
        if (errno != EINTR) return -errno;
    }
}

int64_t osFileSize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    return st.st_size;
}

int osUnlink(const char *path) { return ::unlink(path) == 0 ? 0 : -errno; }

int osRename(const char *from, const char *to) { return ::rename(from, to) == 0 ? 0 : -errno; }

short fcntlLockType(int kind) {
    switch (kind) {
    case KVP_LOCK_READ: return F_RDLCK;
    case KVP_LOCK_WRITE: return F_WRLCK;
    // Any kind other than read or write releases the range.
    default: return F_UNLCK;
    }
}

// A length of 0 covers everything from the offset to the end of the file, however far it grows.
struct flock lockRecord(int64_t offset, int64_t length, int kind) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = fcntlLockType(kind);
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    fl.l_pid = 0; /* required for open-file-description locks */
    return fl;
}

// These locks belong to the open file description, not the process: two separate opens in one
// process can conflict, and closing one does not drop the other's locks. The call never waits; a
// range held elsewhere gives -EAGAIN, with EACCES folded into it so callers test one value.
int osLock(int fd, int64_t offset, int64_t length, int kind) {
    struct flock fl = lockRecord(offset, length, kind);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EACCES) ? -EAGAIN : -errno;
    }
}

int osTestLock(int fd, int64_t offset, int64_t length, int kind) {
    // The query needs a real lock type, so every kind except read is tested as a write lock.
    struct flock fl = lockRecord(offset, length, kind == KVP_LOCK_READ ? KVP_LOCK_READ : KVP_LOCK_WRITE);
    for (;;) {
        // The kernel overwrites fl with a conflicting lock, or sets its type to F_UNLCK when the
        // lock could be placed. So 1 means blocked, 0 free and a negative value failure.
        if (::fcntl(fd, F_OFD_GETLK, &fl) == 0) return fl.l_type == F_UNLCK ? 0 : 1;
        if (errno != EINTR) return -errno;
    }
}

int64_t osFreeSpace(const char *path) {
    struct statvfs vs;
    // A null or empty path measures the file system of the current directory.
    if (::statvfs(path && *path ? path : ".", &vs) != 0) return -errno;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
}

uint64_t osMonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void osSleepMs(uint32_t ms) {
    struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the unslept time back into left, so a signal resumes the wait instead of
    // restarting it. A request of 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// RTLD_NOW resolves undefined functions during the load, so a missing one fails here and not at
// its first call.
void *osDlopen(const char *path) { return ::dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void *osDlsym(void *library, const char *name) { return ::dlsym(library, name); }
int osDlclose(void *library) { return ::dlclose(library); }

// The entries are positional and must follow the member order of KVP_OS. Swapping two of the same
// signature, such as osClose and osFdatasync, would still compile.
const KVP_OS kLinuxOs = {
    osOpen, osClose, osPread, osPwrite, osFtruncate, osFdatasync, osFileSize, osUnlink,
    osRename, osLock, osTestLock, osFreeSpace, osMonotonicMs, osSleepMs, osDlopen, osDlsym,
    osDlclose,
};

std::atomic<const KVP_OS *> gCurrentOs{&kLinuxOs};
std::mutex gInstallMutex;
const bool gInstallMutexGuarded = kvplatform::guardAcrossFork(gInstallMutex);
std::vector<std::unique_ptr<KVP_OS>> gInstalled; /* never shrinks, see above */

template <typename Entry>
void fillFrom(Entry &entry, Entry fallback) {
    if (!entry) entry = fallback;
}

}  // namespace

namespace kvplatform {

// Expects a positive errno, so results in the table's -errno form must be negated first; otherwise
// they fall through to KVP_ERR_ACCESS.
uint16_t dosErrorFromErrno(int error) {
    switch (error) {
    case ENOENT: return KVP_ERR_NOT_FOUND;
    case ENOTDIR: return KVP_ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return KVP_ERR_TOO_MANY_OPEN;
    case EEXIST: return KVP_ERR_EXISTS;
    case ENOSPC:
    case EDQUOT: return KVP_ERR_DISK_FULL;
    case ENAMETOOLONG: return KVP_ERR_NAME;
    case EAGAIN: return KVP_ERR_SHARING;
    default: return KVP_ERR_ACCESS;
    }
}

// The default open never returns -EINTR, but an installed one may.
int openRetrying(const char *path, int flags, int mode) {
    int fd;
    do fd = kvp_os()->open(path, flags, mode);
    while (fd == -EINTR);
    return fd;
}

int openRegularFile(const char *path, int flags, int mode) {
    const KVP_OS *os = kvp_os();
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type can only be checked once the descriptor
    // exists.
    int fd = openRetrying(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return fd;
    struct stat st;
    // fstat and fcntl bypass the table, so a replacement open must return genuine kernel
    // descriptors. Directories are refused here too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        os->close(fd);
        return -EINVAL;
    }
    int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

bool copyText(char *out, size_t size, const char *text) {
    size_t length = std::strlen(text);
    // The terminator needs room as well: 8 characters require a size of at least 9. On failure the
    // buffer is left untouched, never truncated.
    if (!out || length >= size) return false;
    std::memcpy(out, text, length + 1);
    return true;
}

}  // namespace kvplatform

extern "C" {

// The acquire load pairs with the release stores in kvp_set_os, so a thread that sees a new
// pointer also sees its filled entries.
KVP_API const KVP_OS *kvp_os(void) { return gCurrentOs.load(std::memory_order_acquire); }

KVP_API const KVP_OS *kvp_default_os(void) { return &kLinuxOs; }

KVP_API void kvp_set_os(const KVP_OS *os) {
    if (!os || os == &kLinuxOs) {
        gCurrentOs.store(&kLinuxOs, std::memory_order_release);
        return;
    }
    auto copy = std::make_unique<KVP_OS>(*os);
    // Every member of KVP_OS needs its line here; one left out would stay null and crash when
    // called.
    fillFrom(copy->open, kLinuxOs.open);
    fillFrom(copy->close, kLinuxOs.close);
    fillFrom(copy->pread, kLinuxOs.pread);
    fillFrom(copy->pwrite, kLinuxOs.pwrite);
    fillFrom(copy->ftruncate, kLinuxOs.ftruncate);
    fillFrom(copy->fdatasync, kLinuxOs.fdatasync);
    fillFrom(copy->file_size, kLinuxOs.file_size);
    fillFrom(copy->unlink, kLinuxOs.unlink);
    fillFrom(copy->rename, kLinuxOs.rename);
    fillFrom(copy->lock, kLinuxOs.lock);
    fillFrom(copy->test_lock, kLinuxOs.test_lock);
    fillFrom(copy->free_space, kLinuxOs.free_space);
    fillFrom(copy->monotonic_ms, kLinuxOs.monotonic_ms);
    fillFrom(copy->sleep_ms, kLinuxOs.sleep_ms);
    fillFrom(copy->dlopen, kLinuxOs.dlopen);
    fillFrom(copy->dlsym, kLinuxOs.dlsym);
    fillFrom(copy->dlclose, kLinuxOs.dlclose);
    std::lock_guard<std::mutex> guard(gInstallMutex);
    gInstalled.push_back(std::move(copy));
    // Published only after the vector owns the copy. Later growth moves the owning pointers, not
    // the tables, so addresses already handed out stay valid.
    gCurrentOs.store(gInstalled.back().get(), std::memory_order_release);
}

// Keeps the low 32 bits, which wrap after about 49.7 days. Unsigned subtraction still gives the
// right interval across a wrap: 5 - 4294967290 is 11.
KVP_API uint32_t kvp_tick_count(void) { return static_cast<uint32_t>(kvp_os()->monotonic_ms()); }

KVP_API void kvp_local_time(KVP_TIME *out) {
    if (!out) return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* The calendar parts change once a second: each thread keeps the last
     * second it converted (the conversion reads the time zone rules). */
    thread_local time_t convertedSecond = -1;
    thread_local struct tm converted;
    if (ts.tv_sec != convertedSecond) {
        localtime_r(&ts.tv_sec, &converted);
        convertedSecond = ts.tv_sec;
    }
    const struct tm &parts = converted;
    // tm_year counts from 1900 and tm_mon from 0, so December 2024 arrives as 124 and 11.
    out->year = parts.tm_year + 1900;
    out->month = parts.tm_mon + 1;
    out->day = parts.tm_mday;
    out->hour = parts.tm_hour;
    out->minute = parts.tm_min;
    out->second = parts.tm_sec;
    // Truncated to 0 through 99: 987654321 ns gives 98.
    out->hundredths = static_cast<int>(ts.tv_nsec / 10000000L);
    out->weekday = parts.tm_wday;
}

KVP_API void kvp_sleep_ms(uint32_t ms) { kvp_os()->sleep_ms(ms); }


}  // extern "C"
