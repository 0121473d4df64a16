// The profile: where it lives, reading with defaults, case-insensitive
// names, enumeration, in-place writes, removal, and atomic replacement.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/platform/fixture.h"

namespace {

using platformtest::TempDir;

// Each test works on its own win.ini in a fresh directory, reached through ORQ_WININI, and checks
// either the values read back or the exact bytes left in the file. SetUp sets only the path and
// creates no file, so a test that needs content writes it first. The get() helper turns the buffer
// interface into a string that can be compared.
class Profile : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ORQ_WININI", dir.file("win.ini").c_str(), 1); }
    void TearDown() override { ::unsetenv("ORQ_WININI"); }
    // At most 127 characters fit beside the terminator; longer values would be cut.
    std::string get(const char *section, const char *key, const char *fallback = "dflt") {
        char out[128];
        kvp_get_profile_string(section, key, fallback, out, sizeof out);
        return out;
    }
    TempDir dir;
};

TEST_F(Profile, ReadsValuesIgnoringCaseBlanksAndQuotes) {
    // The text mixes CRLF line ends, blanks around names and values, and a quoted value, so each
    // lookup below depends on a different part of the cleaning.
    dir.write("win.ini",
              "; settings\r\n[Intl]\r\n sLanguage = deu \r\nsDecimal=,\r\niCountry=49\r\n"
              "[windows]\r\ndevice=\"P,D,LPT1:\"\r\n");
    EXPECT_EQ("deu", get("intl", "SLANGUAGE"));
    EXPECT_EQ(",", get("INTL", "sDecimal"));
    EXPECT_EQ("P,D,LPT1:", get("windows", "device"));
    EXPECT_EQ("dflt", get("intl", "sThousand"));
    EXPECT_EQ("dflt", get("nosuch", "device"));
    EXPECT_EQ(49, kvp_get_profile_int("intl", "iCountry", 7));
    EXPECT_EQ(7, kvp_get_profile_int("intl", "missing", 7));
    // The fallback stands in only for an absent key. This key exists, and "deu" converts to 0.
    EXPECT_EQ(0, kvp_get_profile_int("intl", "sLanguage", 7));  // present but not a number
}

TEST_F(Profile, AMissingFileGivesDefaults) {
    // Nothing has been written at the path from SetUp, so the file does not exist.
    EXPECT_EQ("MM/DD/YY", get("intl", "sShortDate", "MM/DD/YY"));
    EXPECT_EQ(3, kvp_get_profile_int("intl", "iDate", 3));
}

TEST_F(Profile, CutsLongValuesToTheBuffer) {
    dir.write("win.ini", "[intl]\nsShortDate=dd.MM.yyyy\n");
    char out[6];
    // Six bytes hold five characters and the terminator, and the result counts only the
    // characters: "dd.MM.yyyy" becomes "dd.MM".
    EXPECT_EQ(5, kvp_get_profile_string("intl", "sShortDate", "", out, sizeof out));
    EXPECT_STREQ("dd.MM", out);
}

TEST_F(Profile, ListsTheKeysOfASection) {
    dir.write("win.ini", "[devices]\nP=D,LPT1:,FILE:\nQ=E,COM1:\n[other]\nR=1\n");
    char out[64];
    // A null key asks for the names in the section, each ended by a null byte: P and Q take 4
    // bytes in all.
    int length = kvp_get_profile_string("devices", nullptr, "", out, sizeof out);
    // Both strings are built with explicit lengths, because the embedded null bytes would
    // otherwise end them after the first name.
    EXPECT_EQ(std::string("P\0Q\0", 4), std::string(out, length));
    // One more null byte closes the list and is not part of the returned length.
    EXPECT_EQ('\0', out[length]);
    // A null section lists the section names instead: 7 + 1 bytes for devices and 5 + 1 for other
    // make 14.
    length = kvp_get_profile_string(nullptr, nullptr, "", out, sizeof out);
    EXPECT_EQ(std::string("devices\0other\0", 14), std::string(out, length));
}

TEST_F(Profile, WritesChangeOneEntryAndKeepTheRest) {
    dir.write("win.ini", "; keep me\n[windows]\nDevice=old\nload=\n\n[intl]\nsLanguage=enu\n");
    // The entry is found regardless of case, and the file keeps its own spelling, "Device".
    EXPECT_EQ(1, kvp_write_profile_string("WINDOWS", "device", "P,D,FILE:"));
    // A new key goes after the last entry of its section, ahead of the blank line that separates
    // it from the next one.
    EXPECT_EQ(1, kvp_write_profile_string("windows", "spooler", "yes"));
    // An unknown section is appended at the end of the file.
    EXPECT_EQ(1, kvp_write_profile_string("new", "key", "value"));
    EXPECT_EQ("; keep me\n[windows]\nDevice=P,D,FILE:\nload=\nspooler=yes\n\n[intl]\nsLanguage=enu\n"
              "[new]\nkey=value\n",
              dir.read("win.ini"));
    EXPECT_EQ("P,D,FILE:", get("windows", "device"));
}

TEST_F(Profile, NullValueRemovesTheKeyAndNullKeyTheSection) {
    dir.write("win.ini", "[a]\nx=1\ny=2\n[b]\nz=3\n");
    EXPECT_EQ(1, kvp_write_profile_string("a", "X", nullptr));
    // Removing a key that is not there counts as success, since the wanted state already holds.
    EXPECT_EQ(1, kvp_write_profile_string("a", "missing", nullptr));
    // With a null key the header line goes too, along with all entries of the section.
    EXPECT_EQ(1, kvp_write_profile_string("B", nullptr, nullptr));
    EXPECT_EQ("[a]\ny=2\n", dir.read("win.ini"));
}

TEST_F(Profile, CreatesTheFileAndItsDirectoryOnFirstWrite) {
    ::setenv("ORQ_WININI", dir.file("conf/orq/win.ini").c_str(), 1);
    // Neither conf nor conf/orq exists yet, so the write has to create both levels.
    EXPECT_EQ(1, kvp_write_profile_string("intl", "sLanguage", "fra"));
    EXPECT_EQ("[intl]\nsLanguage=fra\n", dir.read("conf/orq/win.ini"));
}

TEST_F(Profile, FallsBackToTheConfigurationDirectory) {
    ::unsetenv("ORQ_WININI");
    const char *oldXdg = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv replaces it; afterwards oldXdg serves only to tell whether
    // the variable was set.
    std::string saved = oldXdg ? oldXdg : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // Without ORQ_WININI the profile is looked up in this subdirectory of XDG_CONFIG_HOME.
    dir.write("orq3016/win.ini", "[intl]\nsLanguage=esp\n");
    EXPECT_EQ("esp", get("intl", "sLanguage"));
    if (oldXdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Profile, RefusesLineBreaksThatWouldForgeEntries) {
    dir.write("win.ini", "[a]\nx=1\n");
    // Written as it stands, this value would end the x entry and add a section b with an entry
    // y=3.
    EXPECT_EQ(0, kvp_write_profile_string("a", "x", "2\n[b]\ny=3"));
    // The line k=v=1 could not be told from a key k with the value v=1.
    EXPECT_EQ(0, kvp_write_profile_string("a", "k=v", "1"));
    EXPECT_EQ("[a]\nx=1\n", dir.read("win.ini"));
}

// A profile that names a FIFO or a directory is refused without blocking:
// reads give the defaults, writes fail and leave it as it is. The calls run
// in a child process so that a hanging open fails the test instead of
// stopping it.
TEST_F(Profile, NonRegularFilesAreRefusedWithoutBlocking) {
    const std::string fifo = dir.file("win.ini");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string directory = dir.file("dir.ini");
    std::filesystem::create_directory(directory);
    for (const std::string &path : {fifo, directory}) {
        SCOPED_TRACE(path);
        ::setenv("ORQ_WININI", path.c_str(), 1);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = get("intl", "sDecimal") == "dflt" && kvp_get_profile_int("intl", "iDate", 3) == 3 &&
                      kvp_write_profile_string("intl", "sDecimal", ",") == 0;
            ::_exit(ok ? 0 : 1);
        }
        int status = -1;
        for (int waited = 0; waited < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) ::usleep(10000);
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the profile call blocked";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A failing write of the new file leaves the old profile whole and no
// temporary file behind.
ssize_t failingWrite(int, const void *, size_t, int64_t) { return -ENOSPC; }

TEST_F(Profile, AFailedWriteKeepsTheOldFile) {
    dir.write("win.ini", "[a]\nx=1\n");
    KVP_OS os = *kvp_default_os();
    os.pwrite = failingWrite;
    kvp_set_os(&os);
    int rc = kvp_write_profile_string("a", "x", "2");
    // The fixture does not reset the OS table, so the defaults come back before the checks.
    kvp_set_os(nullptr);
    EXPECT_EQ(0, rc);
    EXPECT_EQ("[a]\nx=1\n", dir.read("win.ini"));
    // The directory must hold exactly one entry, win.ini; the empty braces stand for the end
    // iterator.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

}  // namespace
