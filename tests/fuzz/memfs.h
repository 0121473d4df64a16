// Files in memory behind the platform's replaceable OS table, for the fuzz
// targets: a file in the memory directory has a real, empty stand-in (so
// that path resolution, the regular-file test and byte-range locks work as
// on disk), while every byte read or written goes to an image in memory. An
// input therefore never touches the disk, and a run costs no file I/O.
//
// Images grow to at most kMemfsLimit bytes; a write beyond is a full disk
// (-ENOSPC), so a hostile header cannot make a target exhaust memory.
#ifndef ORQ_TESTS_FUZZ_MEMFS_H
#define ORQ_TESTS_FUZZ_MEMFS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace memfs {

constexpr size_t kMemfsLimit = 8u << 20;

// Creates the memory directory and installs the OS table (once).
void install();
// The path of `name` inside the memory directory.
std::string path(const std::string &name);
// Sets the image of a file (creating its stand-in), or reads it back.
void put(const std::string &name, const uint8_t *data, size_t size);
void put(const std::string &name, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> get(const std::string &name);
// Removes every image and stand-in.
void clear();

}  // namespace memfs

// Runs every input file named on the command line (files or directories)
// through LLVMFuzzerTestOneInput: the replay of the seed corpus in builds
// without libFuzzer. Defined in replay.cpp.

#endif
