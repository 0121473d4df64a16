// Shared helpers of the platform tests: a private directory per test and a
// child-process runner for cross-process behaviour.
#ifndef ORQ_TESTS_PLATFORM_FIXTURE_H
#define ORQ_TESTS_PLATFORM_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "include/kvplatform.h"

namespace platformtest {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/orqplat-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &text) const {
        std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string read(const std::string &name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// Runs `body` in a forked child; returns its exit status (or -1 when it
// did not exit normally).
inline int inChild(const std::function<int()> &body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A child that holds something until told to go: it signals readiness by
// writing one byte, and exits when the parent closes its end.
class Holder {
public:
    explicit Holder(const std::function<int()> &acquire) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char status = static_cast<char>(acquire());
            if (::write(ready[1], &status, 1) != 1) ::_exit(2);
            char ignored;
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char status = 1;
        if (::read(ready[0], &status, 1) == 1) status_ = status;
        ::close(ready[0]);
    }
    ~Holder() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    int status() const { return status_; }  // what acquire() returned

private:
    pid_t pid_ = -1;
    int release_ = -1;
    int status_ = -1;
};

}  // namespace platformtest

#endif
