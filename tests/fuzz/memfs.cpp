#include "memfs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "include/kvplatform.h"

namespace memfs {

namespace {

// Empty until install() has run, which makes it both the "installed" flag and the reason inside()
// refuses paths before then.
std::string directory;
std::map<std::string, std::vector<uint8_t>> images;  // by stand-in path
std::map<int, std::string> descriptors;              // open stand-ins

std::vector<uint8_t> *imageOf(int fd) {
    auto d = descriptors.find(fd);
    if (d == descriptors.end()) return nullptr;
    // Looked up by path on each call, so a put() on a file already open shows through its
    // descriptor at once.
    return &images[d->second];
}

bool inside(const char *file) {
    // The slash test keeps a sibling such as "/tmp/ab2/F" from passing as a file in "/tmp/ab".
    return !directory.empty() && std::strncmp(file, directory.c_str(), directory.size()) == 0 &&
           file[directory.size()] == '/';
}

int memOpen(const char *file, int flags, int mode) {
    const KVP_OS *real = kvp_default_os();
    // The real open comes first, so a missing file or refused flags fail as on disk and leave no
    // image behind.
    const int fd = real->open(file, flags, mode);
    if (fd < 0 || !inside(file)) return fd;
    std::vector<uint8_t> &image = images[file];
    if (flags & O_TRUNC) image.clear();
    descriptors[fd] = file;
    return fd;
}

int memClose(int fd) {
    descriptors.erase(fd);
    return kvp_default_os()->close(fd);
}

ssize_t memPread(int fd, void *buffer, size_t count, int64_t offset) {
    std::vector<uint8_t> *image = imageOf(fd);
    if (!image) return kvp_default_os()->pread(fd, buffer, count, offset);
    if (offset < 0) return -EINVAL;
    if (static_cast<uint64_t>(offset) >= image->size()) return 0;
    // A read across the end is cut short: 8 bytes at offset 6 of a 10-byte image give 4.
    const size_t n = std::min(count, image->size() - static_cast<size_t>(offset));
    std::memcpy(buffer, image->data() + offset, n);
    return static_cast<ssize_t>(n);
}

ssize_t memPwrite(int fd, const void *buffer, size_t count, int64_t offset) {
    std::vector<uint8_t> *image = imageOf(fd);
    if (!image) return kvp_default_os()->pwrite(fd, buffer, count, offset);
    if (offset < 0) return -EINVAL;
    if (static_cast<uint64_t>(offset) + count > kMemfsLimit) return -ENOSPC;
    // A write past the end grows the image, and resize fills the gap with zero bytes, as a file on
    // disk would read.
    if (image->size() < offset + count) image->resize(offset + count);
    std::memcpy(image->data() + offset, buffer, count);
    return static_cast<ssize_t>(count);
}

int memFtruncate(int fd, int64_t size) {
    std::vector<uint8_t> *image = imageOf(fd);
    if (!image) return kvp_default_os()->ftruncate(fd, size);
    if (size < 0) return -EINVAL;
    if (static_cast<uint64_t>(size) > kMemfsLimit) return -ENOSPC;
    image->resize(static_cast<size_t>(size));
    return 0;
}

int memSync(int fd) { return imageOf(fd) ? 0 : kvp_default_os()->fdatasync(fd); }

int64_t memSize(int fd) {
    std::vector<uint8_t> *image = imageOf(fd);
    return image ? static_cast<int64_t>(image->size()) : kvp_default_os()->file_size(fd);
}

int memUnlink(const char *file) {
    if (inside(file)) images.erase(file);
    return kvp_default_os()->unlink(file);
}

int memRename(const char *from, const char *to) {
    const int result = kvp_default_os()->rename(from, to);
    if (result == 0 && inside(from) && inside(to)) {
        images[to] = std::move(images[from]);
        images.erase(from);
    }
    return result;
}

void standIn(const std::string &file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

void install() {
    if (!directory.empty()) return;
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orqfuzz-XXXXXX";
    // mkdtemp writes the final name into its argument, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) abort();
    directory = name.data();
    KVP_OS os = *kvp_default_os();
    os.open = memOpen;
    os.close = memClose;
    os.pread = memPread;
    os.pwrite = memPwrite;
    os.ftruncate = memFtruncate;
    os.fdatasync = memSync;
    os.file_size = memSize;
    os.unlink = memUnlink;
    os.rename = memRename;
    kvp_set_os(&os);
    // The stand-ins go when the process ends.
    atexit([] {
        clear();
        ::rmdir(directory.c_str());
    });
}

std::string path(const std::string &name) { return directory + "/" + name; }

void put(const std::string &name, const uint8_t *data, size_t size) {
    const std::string file = path(name);
    standIn(file);
    images[file].assign(data, data + size);
}

void put(const std::string &name, const std::vector<uint8_t> &bytes) { put(name, bytes.data(), bytes.size()); }

std::vector<uint8_t> get(const std::string &name) {
    // find() rather than [], so asking for an unknown name does not create an image.
    auto image = images.find(path(name));
    return image == images.end() ? std::vector<uint8_t>() : image->second;
}

void clear() {
    for (const auto &image : images) ::unlink(image.first.c_str());
    images.clear();
}

}  // namespace memfs
