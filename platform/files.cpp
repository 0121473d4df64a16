/* Files by name: case-insensitive path resolution and the OpenFile styles.
 *
 * Paths. '\' counts as '/'. A relative name is taken from the current
 * directory; "." and ".." are folded lexically, so every resolved path is
 * absolute and one file always resolves to one text (the file layer compares
 * paths byte by byte). Each component is looked up in its directory: the
 * exact name wins; otherwise the first entry (in byte order) that equals it
 * ignoring case under code page 1252, the system's character set. That also
 * finds names stored in UTF-8 after the system upper-cased them byte by byte
 * (a lead byte 0xE6 turned into 0xC6 still matches). A last component that
 * matches nothing is kept as given, so a new file is created under the
 * caller's name but never beside an existing file that differs from it only
 * in case.
 *
 * Sharing modes. Two bytes far beyond any data or lock region carry them as
 * open-file-description locks, taken without waiting and held for the
 * descriptor's life (closing the descriptor drops them, nothing else does):
 *
 *   | Offset                   | Length | Held by                            |
 *   |--------------------------|--------|------------------------------------|
 *   | KVP_SHARING_SENTINEL     | 1      | every open: shared (read lock) for  |
 *   |                          |        | deny-none, exclusive (write lock)   |
 *   |                          |        | for exclusive and compatibility     |
 *   | KVP_SHARING_SENTINEL + 1 | 1      | exclusive opens through read-only   |
 *   |                          |        | descriptors (read lock)             |
 *
 * A read-only descriptor cannot hold a write lock, so a read-only exclusive
 * open holds both bytes shared and then checks that nobody else holds the
 * first; a deny-none open checks that nobody holds the second. Each side
 * places its lock before it checks, so of two racing opens at least one sees
 * the other. Deny-read and deny-write behave as exclusive. A lock call that
 * fails for any reason but a conflict (a file system without byte-range
 * locks) leaves the open unguarded rather than failing it. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"

namespace {

using kvplatform::dosErrorFromErrno;

constexpr size_t kNameMax = 255;
constexpr int64_t kShareByte = KVP_SHARING_SENTINEL;
constexpr int64_t kReadOnlyExclusiveByte = KVP_SHARING_SENTINEL + 1;

std::vector<std::string> splitComponents(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

bool isDirectory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string joinPath(const std::string &directory, const std::string &name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

/* The entry of `directory` named `wanted` ignoring case; among several,
 * the smallest in byte order. With `directoriesOnly`, only directories. */
bool findIgnoringCase(const std::string &directory, const std::string &wanted, bool directoriesOnly,
                      std::string &found) {
    DIR *dir = ::opendir(directory.c_str());
    if (!dir) return false;
    bool any = false;
    while (struct dirent *entry = ::readdir(dir)) {
        if (!kvplatform::sameNameIgnoringCase(entry->d_name, wanted.c_str())) continue;
        if (directoriesOnly && !isDirectory(joinPath(directory, entry->d_name))) continue;
        if (!any || std::strcmp(entry->d_name, found.c_str()) < 0) found = entry->d_name;
        any = true;
    }
    ::closedir(dir);
    return any;
}

/* Resolves `name` to an absolute path with the case found on disk; false
 * when a directory component does not exist. */
bool resolveOnDisk(const char *name, std::string &resolved) {
    std::string path(name);
    for (char &c : path)
        if (c == '\\') c = '/';
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return false;
        path = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> parts = splitComponents(path);
    std::string current = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::string exact = joinPath(current, parts[i]);
        std::string match;
        if (last ? exists(exact) : isDirectory(exact)) {
            current = exact;
        } else if (findIgnoringCase(current, parts[i], !last, match)) {
            current = joinPath(current, match);
        } else if (last) {
            current = exact;
        } else {
            return false;
        }
    }
    resolved = current;
    return true;
}

/* ---- Opening ---- */

struct OpenResult {
    int fd = -1;
    uint16_t error = 0;
};

OpenResult failWith(uint16_t error) {
    OpenResult result;
    result.error = error;
    return result;
}

OpenResult failClosing(int fd, uint16_t error) {
    kvp_os()->close(fd);
    return failWith(error);
}

/* Opens `path` with `flags`, refusing anything but a regular file (a
 * directory, FIFO or device is an access error). */
OpenResult openRegular(const std::string &path, int flags) {
    int fd = kvplatform::openRegularFile(path.c_str(), flags, 0666);
    if (fd < 0) return failWith(dosErrorFromErrno(-fd));
    OpenResult result;
    result.fd = fd;
    return result;
}

enum class Sharing { Shared, Exclusive };

Sharing sharingOf(uint16_t style) {
    return (style & 0x70) == KVP_OF_SHARE_DENY_NONE ? Sharing::Shared : Sharing::Exclusive;
}

/* -1 conflict, 0 placed (or the file system has no locks). */
int placeLock(int fd, int64_t offset, int kind) {
    int rc = kvp_os()->lock(fd, offset, 1, kind);
    return rc == -EAGAIN ? -1 : 0;
}

bool heldByOther(int fd, int64_t offset) { return kvp_os()->test_lock(fd, offset, 1, KVP_LOCK_WRITE) == 1; }

/* Takes the sentinel of `sharing` on `fd`; false on a sharing violation. */
bool takeSharing(int fd, Sharing sharing, bool writable) {
    if (sharing == Sharing::Shared) {
        if (placeLock(fd, kShareByte, KVP_LOCK_READ) != 0) return false;
        return !heldByOther(fd, kReadOnlyExclusiveByte);
    }
    if (writable) return placeLock(fd, kShareByte, KVP_LOCK_WRITE) == 0;
    if (placeLock(fd, kReadOnlyExclusiveByte, KVP_LOCK_READ) != 0) return false;
    if (placeLock(fd, kShareByte, KVP_LOCK_READ) != 0) return false;
    return !heldByOther(fd, kShareByte);
}

int accessFlags(uint16_t style) {
    switch (style & 0x3) {
    case KVP_OF_READ: return O_RDONLY;
    default: return O_RDWR; /* write-only opens read too, for the shared sentinel */
    }
}

OpenResult openExisting(const std::string &path, uint16_t style) {
    int flags = accessFlags(style);
    OpenResult result = openRegular(path, flags);
    if (result.fd < 0) return result;
    if (!takeSharing(result.fd, sharingOf(style), flags != O_RDONLY))
        return failClosing(result.fd, KVP_ERR_SHARING);
    return result;
}

OpenResult createNew(const std::string &path, uint16_t style) {
    OpenResult result = openRegular(path, O_RDWR | O_CREAT | O_EXCL);
    if (result.fd < 0) return result;
    if (!takeSharing(result.fd, sharingOf(style), true)) return failClosing(result.fd, KVP_ERR_SHARING);
    // Between the creation and the sentinel another program may have opened
    // the new file as existing, replaced it and closed it again: then it is
    // that program's file now, and this creation comes too late.
    if (kvp_os()->file_size(result.fd) != 0) return failClosing(result.fd, KVP_ERR_EXISTS);
    return result;
}

/* "Replace" never unlinks: another program may have the file open. It takes
 * the exclusive sentinel on the existing file, truncates it in place and
 * only then settles on the sharing the caller asked for. */
OpenResult replace(const std::string &path, uint16_t style) {
    OpenResult created = createNew(path, style);
    if (created.fd >= 0 || created.error != KVP_ERR_EXISTS) return created;
    OpenResult result = openRegular(path, O_RDWR);
    if (result.fd < 0) return result;
    if (!takeSharing(result.fd, Sharing::Exclusive, true)) return failClosing(result.fd, KVP_ERR_SHARING);
    int rc = kvp_os()->ftruncate(result.fd, 0);
    if (rc < 0) return failClosing(result.fd, dosErrorFromErrno(-rc));
    if (sharingOf(style) == Sharing::Shared) placeLock(result.fd, kShareByte, KVP_LOCK_READ);
    return result;
}

OpenResult openByStyle(const std::string &path, uint16_t style) {
    if (style & KVP_OF_EXIST) return openExisting(path, style);
    if (style & KVP_OF_CREATE_NEW) return createNew(path, style);
    if (style & KVP_OF_CREATE) return replace(path, style);
    return openExisting(path, style);
}

/* Runs `change` (a delete or rename) while holding the exclusive sentinel,
 * so that, as under DOS, a file that another open (of any process) holds
 * with a sharing mode is neither deleted nor renamed under it. A file this
 * process cannot open for writing is only tested. */
template <typename Change>
bool whileNobodyHasItOpen(const std::string &path, Change change) {
    int fd = kvplatform::openRetrying(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY, 0);
    bool writable = fd >= 0;
    if (!writable) fd = kvplatform::openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) return change();
    bool free = writable ? placeLock(fd, kShareByte, KVP_LOCK_WRITE) == 0 : !heldByOther(fd, kShareByte);
    bool done = free && change();
    kvp_os()->close(fd);
    return done;
}

bool validName(const char *name) { return name && *name && std::strlen(name) <= kNameMax; }

std::atomic<uint32_t> gTempCounter{0};

std::string tempName() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint32_t mix = static_cast<uint32_t>(::getpid()) * 2654435761u ^ static_cast<uint32_t>(ts.tv_nsec) ^
                   (gTempCounter.fetch_add(1) * 40503u);
    char text[16];
    std::snprintf(text, sizeof text, "ORQ%05X.TMP", mix & 0xFFFFFu);
    return text;
}

std::string directoryOf(const char *near) {
    std::string path(near && *near ? near : "./x");
    for (char &c : path)
        if (c == '\\') c = '/';
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

namespace kvplatform {

bool sameNameIgnoringCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (kvp_ansi_upper_char(static_cast<uint8_t>(*a)) != kvp_ansi_upper_char(static_cast<uint8_t>(*b)))
            return false;
    return *a == *b;
}

}  // namespace kvplatform

extern "C" {

KVP_API int kvp_resolve_path(const char *name, char *out, size_t size, int for_create) {
    (void)for_create; /* an existing case variant is reused either way, see above */
    std::string resolved;
    if (!validName(name) || !out || !resolveOnDisk(name, resolved)) return -1;
    return kvplatform::copyText(out, size, resolved.c_str()) ? 0 : -1;
}

KVP_API int kvp_open_file(const char *name, KVP_OFSTRUCT *of, uint16_t style) {
    KVP_OFSTRUCT scratch;
    if (!of) of = &scratch;
    std::memset(of, 0, sizeof *of);
    if (!name || !*name) {
        of->error = KVP_ERR_NOT_FOUND;
        return -1;
    }
    if (std::strlen(name) > kNameMax) {
        of->error = KVP_ERR_NAME;
        return -1;
    }
    std::string path;
    if (!resolveOnDisk(name, path)) {
        of->error = KVP_ERR_PATH_NOT_FOUND;
        return -1;
    }
    if (!kvplatform::copyText(of->path, sizeof of->path, path.c_str())) {
        of->error = KVP_ERR_NAME;
        return -1;
    }
    OpenResult result = openByStyle(path, style);
    if (result.fd < 0) {
        of->error = result.error;
        return -1;
    }
    if (style & KVP_OF_EXIST) {
        kvp_os()->close(result.fd);
        return 0;
    }
    return result.fd;
}

KVP_API int kvp_remove_file(const char *name) {
    std::string path;
    if (!validName(name) || !resolveOnDisk(name, path)) return -1;
    return whileNobodyHasItOpen(path, [&] { return kvp_os()->unlink(path.c_str()) == 0; }) ? 0 : -1;
}

/* Unlike rename(2), an existing target is never replaced. */
KVP_API int kvp_rename_file(const char *from, const char *to) {
    std::string source, target;
    if (!validName(from) || !validName(to)) return -1;
    if (!resolveOnDisk(from, source) || !resolveOnDisk(to, target)) return -1;
    if (target.size() > kNameMax || exists(target)) return -1;
    return whileNobodyHasItOpen(source, [&] { return kvp_os()->rename(source.c_str(), target.c_str()) == 0; })
               ? 0
               : -1;
}

KVP_API int64_t kvp_free_space(const char *path) {
    std::string resolved;
    if (!path || !*path || !resolveOnDisk(path, resolved)) return kvp_os()->free_space(".");
    int64_t space = kvp_os()->free_space(resolved.c_str());
    if (space >= 0) return space;
    return kvp_os()->free_space(resolved.substr(0, resolved.rfind('/') + 1).c_str());
}

KVP_API int kvp_create_temp(const char *near, char *out, size_t size) {
    std::string directory;
    if (!resolveOnDisk(directoryOf(near).c_str(), directory)) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = joinPath(directory, tempName());
        if (path.size() > kNameMax || !out || path.size() >= size) return -1;
        int fd = kvplatform::openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            kvplatform::copyText(out, size, path.c_str());
            return fd;
        }
        if (fd != -EEXIST) return -1;
    }
    return -1;
}

/* Every path answers "not a fixed disk": each process has its own block
 * cache, so a shared file must never be cached. */
KVP_API int kvp_is_fixed_disk(const char *path) {
    (void)path;
    return 0;
}

}  // extern "C"
