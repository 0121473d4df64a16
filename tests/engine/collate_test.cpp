// Collation under English and German profiles (each in a process of its own,
// since the tables are built when the library loads), key stepping, LSTRCHR
// and the memory block service.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "include/orq3016.h"
#include "support/testenv.h"

namespace {

using orqtest::EngineTest;

// Its presence marks the process as the child. Without it the CollationChild tests skip
// themselves, even if disabled tests are switched on by hand.
constexpr const char *kChildVariable = "ORQ_COLLATION_CHILD";
// Differs from 0, which a test run also returns when its filter matches nothing, from 1 for a
// failed test and from 127 for a failed exec.
constexpr int kChildPassed = 42;

// Run one CollationChild test (disabled in the normal run) in a fresh
// process whose profile is `profile`.
int runWithProfile(const orqtest::TempDir &dir, const std::string &profile, const char *test) {
    dir.profile(profile);
    return orqtest::inChild([&] {
        // Set before execl, because the new program builds its collation tables while the library
        // loads.
        setenv("ORQ_WININI", dir.file("win.ini").c_str(), 1);
        setenv(kChildVariable, "1", 1);
        const std::string filter = std::string("--gtest_filter=CollationChild.DISABLED_") + test;
        execl("/proc/self/exe", "test_engine", filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char *>(nullptr));
        // Reached only if execl fails, since a successful call does not return.
        return 127;
    });
}

// The length comes from the first string, so the second must have at least as many bytes.
int16_t compare(const char *a, const char *b, int16_t oem, int16_t character, int16_t german) {
    return LMEMCMP(a, b, static_cast<uint16_t>(std::strlen(a)), oem, character, german);
}

class CollationChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only in its own process";
    }
    // Leaves at once with the child's own exit code instead of the test runner's, so only one of
    // these tests can run in a process. The variable is tested again because TearDown also follows
    // a skipped SetUp.
    void TearDown() override {
        if (std::getenv(kChildVariable)) _exit(HasFailure() ? 1 : kChildPassed);
    }
};

TEST_F(CollationChild, DISABLED_English) {
    // Byte order puts a (0x61) after B (0x42). The next line shows that asking for German
    // expansion changes nothing under this profile.
    EXPECT_EQ(compare("a", "B", 0, 1, 0), 1);
    EXPECT_EQ(compare("a", "B", 1, 1, 1), 1);
    EXPECT_EQ(compare("abc", "abc", 0, 1, 0), 0);
    uint8_t key[1] = {'a'};
    LNEXTCHAR(key, 1, 1);
    EXPECT_EQ(key[0], 'b');

    // A custom OEM collation (reversed) applies to OEM data only.
    uint8_t reversed[256];
    // Turns the order round: a (97) gets weight 158 and b (98) gets 157, so a sorts after b where
    // the table applies.
    for (int c = 0; c < 256; ++c) reversed[c] = static_cast<uint8_t>(255 - c);
    KV_SYSPROP(1101, reinterpret_cast<intptr_t>(reversed));
    EXPECT_EQ(compare("a", "b", 1, 1, 0), 1);
    EXPECT_EQ(compare("a", "b", 0, 1, 0), -1);
}

TEST_F(CollationChild, DISABLED_German) {
    // Locale order puts a before B, the opposite of the English case.
    EXPECT_EQ(compare("a", "B", 0, 1, 0), -1);
    EXPECT_EQ(compare("a", "B", 0, 0, 0), 1);  // character flag 0: raw bytes
    EXPECT_EQ(compare("b", "a", 0, 1, 0), 1);
    // The German expansion: "M\xFCller " equals "Mueller" over 7 bytes.
    EXPECT_EQ(compare("M\xFCller ", "Mueller", 0, 1, 1), 0);
    // The same umlaut in OEM encoding, 0x81 instead of 0xFC. Expanded to two letters it fills the
    // 7 bytes compared, and the trailing blank drops out.
    EXPECT_EQ(compare("M\x81ller ", "Mueller", 1, 1, 1), 0);
    EXPECT_NE(compare("M\xFCller ", "Mueller", 0, 1, 0), 0);

    // Collated stepping walks the collation order.
    uint8_t key[2] = {'A', 'a'};
    // The stepped key must sort after the original in collation order, whatever its bytes are;
    // stepping back must restore the exact bytes.
    LNEXTCHAR(key, 2, 1);
    EXPECT_EQ(LMEMCMP(key, "Aa", 2, 0, 1, 0), 1);
    LPREVCHAR(key, 2, 1);
    EXPECT_EQ(std::memcmp(key, "Aa", 2), 0);
}

TEST(Collation, EnglishProfileUsesByteOrder) {
    orqtest::TempDir dir;
    EXPECT_EQ(runWithProfile(dir, "[intl]\nsLanguage=enu\n", "English"), kChildPassed);
}

TEST(Collation, GermanProfileUsesLocaleOrderAndExpansion) {
    orqtest::TempDir dir;
    EXPECT_EQ(runWithProfile(dir, "[intl]\nsLanguage=deu\n", "German"), kChildPassed);
}

struct StepCase {
    bool next;
    std::string before;
    std::string after;
};

TEST(Collation, ByteModeStepping) {
    // Stepping works like counting with a carry: the last byte wraps and the one before it moves,
    // so A FF becomes B 00 and back. A key of nothing but FF has no successor; its first byte
    // stays put. Strings holding a zero byte are built with an explicit length, or they would end
    // there.
    const StepCase cases[] = {
        {true, "AB", "AC"},           {true, "A\xFF", std::string("B\0", 2)},
        {true, "\xFF", "\xFF"},       {true, "\xFF\xFF", std::string("\xFF\0", 2)},
        {false, std::string("B\0", 2), "A\xFF"}, {false, "\xFF", "\xFF"},
        {false, std::string("\0", 1), "\xFF"},   {false, "AB", "AA"},
    };
    for (const StepCase &c : cases) {
        std::string key = c.before;
        auto *bytes = reinterpret_cast<uint8_t *>(key.data());
        if (c.next)
            LNEXTCHAR(bytes, static_cast<uint16_t>(key.size()), 0);
        else
            LPREVCHAR(bytes, static_cast<uint16_t>(key.size()), 0);
        EXPECT_EQ(key, c.after) << (c.next ? "next " : "prev ") << testing::PrintToString(c.before);
    }
}

TEST(Collation, FindCharacter) {
    const char text[] = "a.b";
    EXPECT_EQ(LSTRCHR(text, '.'), text + 1);
    // Unlike the C library's strchr, a search for 0 does not find the terminator.
    EXPECT_EQ(LSTRCHR(text, 0), nullptr);
    EXPECT_EQ(LSTRCHR(text, 'z'), nullptr);
    const char accented[] = "\xE4x";
    // A byte above 0x7F counts as one character and does not swallow the x after it.
    EXPECT_EQ(LSTRCHR(accented, 'x'), accented + 1);
}

TEST_F(EngineTest, MemoryBlocks) {
    auto *block = static_cast<uint8_t *>(KV_MEMALLOC(100));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0);
    std::memset(block, 7, 100);

    // Not a block start: ignored, the block stays intact.
    EXPECT_EQ(KV_MEMDEALLOC(block + 2), 0);
    int onStack = 0;
    EXPECT_EQ(KV_MEMDEALLOC(&onStack), 0);
    EXPECT_EQ(KV_MEMDEALLOC(nullptr), 0);
    // A pointer that can be read but starts no block gives 0, just as a successful release does;
    // an unreadable address gives a nonzero result.
    EXPECT_NE(KV_MEMDEALLOC(reinterpret_cast<void *>(16)), 0);  // unreadable

    auto *grown = static_cast<uint8_t *>(KV_MEMREALLOC(block, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[99], 7);
    // A pointer into the block is refused, and the block remains valid, as the release on the next
    // line shows.
    EXPECT_EQ(KV_MEMREALLOC(grown + 1, 10), nullptr);
    EXPECT_EQ(KV_MEMDEALLOC(grown), 0);

    // A request for zero bytes still yields a block that has to be released.
    void *empty = KV_MEMALLOC(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(KV_MEMDEALLOC(empty), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace
