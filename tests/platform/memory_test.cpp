// Memory blocks and the address probes.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/platform/fixture.h"

namespace {

// The Blocks tests follow addresses through allocation, resizing and freeing, and check that only
// the exact start of a live block counts as one; allZero scans their memory byte by byte.
// kvp_block_free answers 0 for a block it freed and 1 for a pointer it ignored. The Probes tests
// set up pages with different protection and ask whether ranges within and across them can be read
// or written.
bool allZero(const void *block, size_t size) {
    const unsigned char *bytes = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i]) return false;
    return true;
}

TEST(Blocks, AreZeroFilledRememberedAndFreedOnce) {
    char *block = static_cast<char *>(kvp_block_alloc(100));
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(allZero(block, 100));
    EXPECT_EQ(1, kvp_is_block(block));
    EXPECT_EQ(0, kvp_is_block(block + 2));
    EXPECT_EQ(1, kvp_block_free(block + 2));  // not a block start: ignored
    EXPECT_EQ(1, kvp_block_free(nullptr));
    EXPECT_EQ(0, kvp_block_free(block));
    EXPECT_EQ(1, kvp_block_free(block));  // a second free is recognised too
    // A stack address was never handed out as a block and has to be ignored like the others.
    int local = 0;
    EXPECT_EQ(1, kvp_block_free(&local));
}

TEST(Blocks, ZeroBytesIsARealBlock) {
    void *a = kvp_block_alloc(0);
    void *b = kvp_block_alloc(0);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // Both blocks are live, so they need distinct addresses; otherwise freeing one would also end
    // the other.
    EXPECT_NE(a, b);
    EXPECT_EQ(0, kvp_block_free(a));
    EXPECT_EQ(0, kvp_block_free(b));
}

TEST(Blocks, ResizeKeepsTheContentsAndZeroFillsTheGrowth) {
    char *block = static_cast<char *>(kvp_block_alloc(8));
    std::memcpy(block, "abcdefgh", 8);
    // The block may move, so from here on only bigger is valid. The 8 old bytes stay and the
    // remaining 4096 - 8 = 4088 must be zero.
    char *bigger = static_cast<char *>(kvp_block_realloc(block, 4096));
    ASSERT_NE(nullptr, bigger);
    EXPECT_EQ(0, std::memcmp(bigger, "abcdefgh", 8));
    EXPECT_TRUE(allZero(bigger + 8, 4088));
    EXPECT_EQ(1, kvp_is_block(bigger));
    EXPECT_EQ(nullptr, kvp_block_realloc(bigger + 1, 10));  // not a block
    EXPECT_EQ(nullptr, kvp_block_realloc(bigger, SIZE_MAX / 2));  // refused: the old one stays
    EXPECT_EQ(1, kvp_is_block(bigger));
    EXPECT_EQ(0, kvp_block_free(bigger));
}

TEST(Probes, AnswerFromTheKernelPageByPage) {
    long page = ::sysconf(_SC_PAGESIZE);
    char *area = static_cast<char *>(::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, area);
    ASSERT_EQ(0, ::mprotect(area + page, page, PROT_NONE));
    ASSERT_EQ(0, ::mprotect(area + 2 * page, page, PROT_READ));
    area[page - 1] = 7;

    EXPECT_EQ(1, kvp_is_readable(area, page));
    EXPECT_EQ(1, kvp_is_writable(area, page));
    EXPECT_EQ(0, kvp_is_readable(area + page - 1, 2));  // reaches the inaccessible page
    EXPECT_EQ(0, kvp_is_readable(area + page, 1));
    EXPECT_EQ(0, kvp_is_writable(area + page - 1, 2));
    EXPECT_EQ(1, kvp_is_readable(area + 2 * page, page));
    EXPECT_EQ(0, kvp_is_writable(area + 2 * page, 1));  // read-only page
    EXPECT_EQ(7, area[page - 1]);                         // probing changed nothing

    EXPECT_EQ(0, kvp_is_readable(nullptr, 4));
    EXPECT_EQ(0, kvp_is_writable(nullptr, 4));
    EXPECT_EQ(0, kvp_is_readable(reinterpret_cast<void *>(~uintptr_t(0) - 2), 8));  // wraps
    int local = 1;
    EXPECT_EQ(1, kvp_is_readable(&local, sizeof local));
    EXPECT_EQ(1, kvp_is_writable(&local, sizeof local));
    // A page proved readable is remembered: unmapped afterwards by the
    // application, it still answers 1 (what the header says a remembered
    // page cannot catch) until 16 other pages took its place.
    ::munmap(area, 3 * page);
    EXPECT_EQ(1, kvp_is_readable(area, 1));
    std::vector<char> others(17 * page);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(1, kvp_is_readable(others.data() + i * page, 1));
    EXPECT_EQ(0, kvp_is_readable(area, 1));  // asked again: unmapped
}

TEST(Probes, KnowTheirOwnStackAndReadOnlySegmentsAndOneRangeIsOneAnswer) {
    static const char literal[] = "a text in a read-only segment";
    EXPECT_EQ(1, kvp_is_readable(literal, sizeof literal));
    char local[3 * 4096] = {};
    EXPECT_EQ(1, kvp_is_readable(local, sizeof local));
    // A range of many pages whose middle page is not readable.
    long page = ::sysconf(_SC_PAGESIZE);
    char *area = static_cast<char *>(::mmap(nullptr, 40 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, area);
    ASSERT_EQ(0, ::mprotect(area + 25 * page, page, PROT_NONE));
    EXPECT_EQ(0, kvp_is_readable(area, 40 * page));
    EXPECT_EQ(1, kvp_is_readable(area, 25 * page));
    EXPECT_EQ(0, kvp_is_readable(area + 25 * page + 7, 1));
    EXPECT_EQ(1, kvp_is_readable(area + 26 * page, 14 * page));
    ::munmap(area, 40 * page);
    // A large block freed by this library is forgotten at once.
    char *block = static_cast<char *>(kvp_block_alloc(256 * 1024));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(1, kvp_is_readable(block + 128 * 1024, 1));
    EXPECT_EQ(0, kvp_block_free(block));
    (void)kvp_is_readable(block + 128 * 1024, 1);  // asks the kernel again: no crash either way
}

TEST(Probes, StillAnswerWhenNoDescriptorIsLeft) {
    long page = ::sysconf(_SC_PAGESIZE);
    char *area = static_cast<char *>(::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, area);
    // A forked child takes the lowered limit, so the test process keeps its own descriptors
    // usable.
    int status = platformtest::inChild([area] {
        // With a limit of 0 no new descriptor can be opened, so a probe that needs a fresh pipe or
        // file would fail here.
        struct rlimit none = {0, 0};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return 1;
        int local = 0;
        // Each step returns its own code, since a failed expectation inside the child would not
        // reach the parent's test result. A crash in a probe shows up as -1 from inChild.
        if (kvp_is_readable(&local, sizeof local) != 1) return 2;
        if (kvp_is_readable(area, 1) != 0) return 3;
        return 0;
    });
    ::munmap(area, page);
    EXPECT_EQ(0, status);
}

}  // namespace
