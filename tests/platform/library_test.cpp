// Loading libraries by system file name: the name mapping, the search of
// ORQ_RDE_PATH (and only it, when set), the default search beside the
// system's libraries, and failure handles below 32.
#include <cstdlib>
#include <string>

#include "tests/platform/fixture.h"

namespace {

// Each test sets ORQ_RDE_PATH to a directory list, or clears it, and then asks kvp_library_exists
// and kvp_load_library about the same names. The variable belongs to the whole process, so SetUp
// records its state and TearDown puts it back, even when a failed ASSERT leaves the test body
// early. A handle of 32 or more goes on to kvp_get_proc and then to kvp_free_library.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        const char *old = std::getenv("ORQ_RDE_PATH");
        hadPath = old != nullptr;
        // The text is copied because a later setenv may invalidate the pointer getenv returned.
        if (old) saved = old;
    }
    void TearDown() override {
        if (hadPath) ::setenv("ORQ_RDE_PATH", saved.c_str(), 1);
        else ::unsetenv("ORQ_RDE_PATH");
    }
    // Tells an unset variable from one set to an empty string; saved is empty in both cases.
    bool hadPath = false;
    std::string saved;
};

using StandInVersion = int (*)();

TEST_F(Library, FindsTheSharedObjectOfASystemFileNameInTheRdePath) {
    ::setenv("ORQ_RDE_PATH", ("/nonexistent:" + std::string(STANDIN_DIR)).c_str(), 1);
    // A bare name, one with a DOS directory and one in lower case must all lead to the same file,
    // past a first path entry that does not exist.
    for (const char *name : {"PSTAND16.DLL", "C:\\WINDOWS\\PSTAND16.DLL", "pstand16.dll"}) {
        EXPECT_EQ(1, kvp_library_exists(name)) << name;
        uintptr_t library = kvp_load_library(name);
        ASSERT_GE(library, 32u) << name;
        // The cast must match the signature of the entry point in standin.cpp, which is extern "C"
        // so that its plain name can be looked up.
        auto version = reinterpret_cast<StandInVersion>(kvp_get_proc(library, "StandInVersion"));
        ASSERT_NE(nullptr, version);
        EXPECT_EQ(16, version());
        EXPECT_EQ(nullptr, kvp_get_proc(library, "NoSuchEntry"));
        kvp_free_library(library);
    }
}

TEST_F(Library, WithTheRdePathSetNothingElseIsSearched) {
    ::setenv("ORQ_RDE_PATH", STANDIN_DIR, 1);
    EXPECT_EQ(0, kvp_library_exists("KVPLATFORM.DLL"));
    EXPECT_LT(kvp_load_library("KVPLATFORM.DLL"), 32u);
    EXPECT_LT(kvp_load_library("RSVCOMM.DLL"), 32u);
    // The failure handle goes straight into the lookup, which must answer null for it.
    EXPECT_EQ(nullptr, kvp_get_proc(kvp_load_library("RSVCOMM.DLL"), "x"));
}

TEST_F(Library, WithoutTheRdePathTheSystemDirectoryIsSearched) {
    ::unsetenv("ORQ_RDE_PATH");
    EXPECT_EQ(1, kvp_library_exists("kvplatform.dll"));
    uintptr_t library = kvp_load_library("KVPLATFORM.DLL");
    ASSERT_GE(library, 32u);
    // Equal addresses show that the load reached the copy already mapped into this process, not a
    // second one with its own state.
    EXPECT_EQ(reinterpret_cast<void *>(&kvp_current_task), kvp_get_proc(library, "kvp_current_task"));
    kvp_free_library(library);
    EXPECT_EQ(0, kvp_library_exists("PSTAND16.DLL"));
    EXPECT_LT(kvp_load_library("PSTAND16.DLL"), 32u);
}

TEST_F(Library, AFileThatIsNoLibraryFailsWithASmallHandle) {
    platformtest::TempDir dir;
    // BROKEN.DLL maps to this file name. The existence check accepts the file although its content
    // cannot be loaded, so only the load fails.
    dir.write("libBROKEN.so", "not an object");
    ::setenv("ORQ_RDE_PATH", dir.path().c_str(), 1);
    EXPECT_EQ(1, kvp_library_exists("BROKEN.DLL"));
    uintptr_t library = kvp_load_library("BROKEN.DLL");
    EXPECT_GT(library, 0u);
    EXPECT_LT(library, 32u);
    kvp_free_library(library);  // ignored
}

// The loader can be made to fail through the OS table.
void *refuseLoad(const char *) { return nullptr; }

TEST_F(Library, ALoaderFailureInjectedThroughTheOsTableIsAFailureHandle) {
    ::setenv("ORQ_RDE_PATH", STANDIN_DIR, 1);
    KVP_OS os = {};
    os.dlopen = refuseLoad;
    kvp_set_os(&os);
    uintptr_t library = kvp_load_library("PSTAND16.DLL");
    // The fixture restores only the environment variable, so the process-wide table has to be
    // reset here.
    kvp_set_os(nullptr);
    EXPECT_LT(library, 32u);
}

}  // namespace
