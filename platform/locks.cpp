/* Byte-range locks on descriptors.
 *
 * Locks are open-file-description locks (F_OFD_SETLK through the OS table),
 * never classic POSIX record locks: those belong to the process, so two work
 * areas of one process holding separate descriptors would not exclude each
 * other, and closing any descriptor of the file would silently drop every
 * lock the process holds on it. An open-file-description lock belongs to the
 * descriptor's open file and goes away only with it.
 *
 * A read-only descriptor cannot hold a write lock, so the same range is taken
 * as a read lock there: it still excludes every writer; two read-only
 * holders no longer exclude each other, which cannot damage anything. Tests
 * ask with F_OFD_GETLK and place nothing.
 *
 * A file system without byte-range locks (EINVAL, EOPNOTSUPP) counts as
 * locked and free: the system then runs unguarded, as it always did there.
 * Every other failure, EBADF included, is reported. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>

#include "platform/internal.h"

namespace {

int lockKindFor(int fd) {
    int status = ::fcntl(fd, F_GETFL);
    if (status >= 0 && (status & O_ACCMODE) == O_RDONLY) return KVP_LOCK_READ;
    return KVP_LOCK_WRITE;
}

bool validRange(int fd, int64_t offset, int64_t length) {
    return fd >= 0 && offset >= 0 && length > 0 && offset <= INT64_MAX - length;
}

/* The answers of a file system without byte-range locks. */
bool unsupported(int rc) { return rc == -EINVAL || rc == -EOPNOTSUPP; }

}  // namespace

extern "C" {

KVP_API int kvp_lock_region(int fd, int64_t offset, int64_t length) {
    if (!validRange(fd, offset, length)) return -2;
    /* A write lock first: a read-only descriptor refuses it with EBADF and
     * then takes the read lock, so a read/write one needs one system call. */
    int rc = kvp_os()->lock(fd, offset, length, KVP_LOCK_WRITE);
    if (rc == -EBADF && lockKindFor(fd) == KVP_LOCK_READ) rc = kvp_os()->lock(fd, offset, length, KVP_LOCK_READ);
    if (rc == 0 || unsupported(rc)) return 0;
    return rc == -EAGAIN ? -1 : -2;
}

KVP_API int kvp_unlock_region(int fd, int64_t offset, int64_t length) {
    if (!validRange(fd, offset, length)) return -2;
    int rc = kvp_os()->lock(fd, offset, length, KVP_LOCK_UNLOCK);
    return rc == 0 || unsupported(rc) ? 0 : -2;
}

KVP_API int kvp_test_region(int fd, int64_t offset, int64_t length) {
    if (!validRange(fd, offset, length)) return -2;
    int rc = kvp_os()->test_lock(fd, offset, length, KVP_LOCK_WRITE);
    if (unsupported(rc)) return 0;
    return rc < 0 ? -2 : rc;
}

}  // extern "C"
