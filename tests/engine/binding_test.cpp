// Binding work areas to driver libraries through stand-in drivers: every
// failure code, loading once per task, releasing after the last area, the
// remote fallback and relation routing.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "include/orq3016.h"
#include "engine/standinfixture.h"
#include "support/testenv.h"

namespace {

using orqtest::StandinTest;
using orqtest::kStandinDir;
namespace fs = std::filesystem;
using BindingTest = StandinTest;

// The type is checked before the task gets any storage, so both pointers must still be null after
// each refusal.
TEST_F(BindingTest, InvalidRdeTypeAllocatesNothing) {
    for (uint16_t type : {0, 4, 10, 14}) {
        ui.clear();
        EXPECT_EQ(KV_USE("t.dbf", "T", 0, type), 0);
        EXPECT_EQ(lastBox(), "Error: 6100\nRDE type invalid") << type;
        EXPECT_EQ(task->area_table, nullptr);
        EXPECT_EQ(task->scratch_buffer, nullptr);
    }
}

// The limit depends on the type: the eleven letters of ELEVENCHARS are refused for type 11 but
// accepted for type 1, which takes up to 63. Acceptance does not mean the whole name is kept: the
// alias read back is cut to ten characters, ELEVENCHAR.
TEST_F(BindingTest, AliasLengthLimits) {
    install("libQNTX3016.so");
    const std::string error300 = "Error: 300\nALIAS name length range error (1-63 LOCAL/1-10 CS)";
    EXPECT_EQ(KV_USE("t.dbf", std::string(64, 'A').c_str(), 0, 1), 0);
    EXPECT_EQ(lastBox(), error300);
    ui.clear();
    EXPECT_EQ(KV_USE("t.dbf", "", 0, 1), 0);
    EXPECT_EQ(lastBox(), error300);
    ui.clear();
    EXPECT_EQ(KV_USE("t.dbf", "ELEVENCHARS", 0, 11), 0);
    EXPECT_EQ(lastBox(), error300);
    ui.clear();
    EXPECT_EQ(KV_USE("t.dbf", std::string(63, 'A').c_str(), 0, 1), 1);
    EXPECT_EQ(KV_USE("t.dbf", "ELEVENCHARS", 0, 1), 2);
    EXPECT_TRUE(ui.boxes.empty()) << lastBox();
    EXPECT_STREQ(KV_ALIAS(2), "ELEVENCHAR");
}

// A failed load must leave no trace, neither an area table nor a driver handle. The second half
// shows that the failure is not remembered either: the same call succeeds as soon as the library
// is in place.
TEST_F(BindingTest, MissingLibraryTakesNoSlotAndLoadsOnceInstalled) {
    EXPECT_EQ(KV_USE("t.dbf", "T", 0, 1), 0);
    EXPECT_EQ(lastBox(), "Error: 6000\nRDE DLL not found or incorrect version");
    EXPECT_EQ(task->area_table, nullptr);
    EXPECT_EQ(task->driver_handles[0], 0u);

    install("libQNTX3016.so");
    ui.clear();
    EXPECT_EQ(KV_USE("t.dbf", "T", 0, 1), 1);
    EXPECT_TRUE(ui.boxes.empty()) << lastBox();
    EXPECT_EQ(task->current_area, 1);
    EXPECT_EQ(task->area_table[1].rde_type, 1);
    EXPECT_NE(task->driver_handles[0], 0u);
}

// Error 5900 means that the library was found but gave no usable method table; 6000 means that it
// was not accepted as a driver at all. After the failure the library must be unloaded again.
TEST_F(BindingTest, LibraryWithoutMethodTableIsALoadError) {
    install("libQCDX3016.so");
    EXPECT_EQ(KV_USE("t.dbf", "T", 0, 2), 0);
    EXPECT_EQ(lastBox(), "Error: 5900\nRDE DLL load error");
    EXPECT_EQ(task->area_table, nullptr);
    EXPECT_EQ(task->driver_handles[1], 0u);
    EXPECT_FALSE(loaded("libQCDX3016.so"));
}

TEST_F(BindingTest, NullMethodTableIsALoadErrorAndSparesOtherAreas) {
    install("libQNTX3016.so");
    // The test keeps its own reference to the library. The refusal switch lives inside it, so the
    // switch and the pointer to it must outlast the engine's unloading after a failed bind.
    void *library = dlopen(libraryPath("libQNTX3016.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr);
    auto refuse = reinterpret_cast<void (*)(int)>(dlsym(library, "standinRefuseTable"));
    ASSERT_NE(refuse, nullptr);

    refuse(1);
    EXPECT_EQ(KV_USE("t.dbf", "T", 0, 1), 0);
    EXPECT_EQ(lastBox(), "Error: 5900\nRDE DLL load error");
    EXPECT_EQ(task->area_table, nullptr);
    EXPECT_EQ(task->driver_handles[0], 0u);

    // Now the table is refused while FIRST already uses the library. The cleanup after SECOND
    // fails must undo only what that call did: the handle stays the same and slot 2 stays empty.
    refuse(0);
    ASSERT_EQ(KV_USE("t.dbf", "FIRST", 0, 1), 1);
    const uintptr_t handle = task->driver_handles[0];
    refuse(1);
    ui.clear();
    EXPECT_EQ(KV_USE("u.dbf", "SECOND", 0, 1), 0);
    EXPECT_EQ(lastBox(), "Error: 5900\nRDE DLL load error");
    // The library stays bound for the area that uses it.
    EXPECT_EQ(task->driver_handles[0], handle);
    ASSERT_NE(task->area_table, nullptr);
    EXPECT_EQ(task->area_table[2].area, nullptr);
    EXPECT_STREQ(KV_ALIAS(1), "FIRST");
    refuse(0);
    dlclose(library);
}

TEST_F(BindingTest, LibraryWithoutLoadFuncTableCountsAsNotFound) {
    // The communication stand-in exports neither table entry.
    fs::copy_file(kStandinDir + "/libRSVCOMM.so", rdeDir + "/libQCDX3016.so");
    EXPECT_EQ(KV_USE("t.dbf", "T", 0, 2), 0);
    EXPECT_EQ(lastBox(), "Error: 6000\nRDE DLL not found or incorrect version");
    EXPECT_EQ(task->driver_handles[1], 0u);
    EXPECT_FALSE(loaded("libQCDX3016.so"));
}

// No library is installed, so both calls fail alike. The boxes are not cleared in between: a count
// still at one after the second call proves that level 0 showed nothing.
TEST_F(BindingTest, LoadFailuresShowAtLevelOneAndNotAtZero) {
    KV_ERRORLEVEL(1);
    EXPECT_EQ(KV_USE("t.dbf", "T", 0, 1), 0);
    EXPECT_EQ(ui.boxes.size(), 1u);
    KV_ERRORLEVEL(0);
    EXPECT_EQ(KV_USE("t.dbf", "T", 0, 1), 0);
    EXPECT_EQ(ui.boxes.size(), 1u);
}

// A thread is a task of its own, so it numbers its areas from 1 and binds the library separately.
// LoadFuncTable is therefore counted once for the two areas here and once more for the thread,
// which makes two.
TEST_F(BindingTest, LibraryLoadedOncePerTaskAndFreedAfterLastArea) {
    install("libQNTX3016.so");
    ASSERT_EQ(KV_USE("a.dbf", "A", 0, 1), 1);
    ASSERT_EQ(KV_USE("b.dbf", "B", 0, 1), 2);
    EXPECT_EQ(counter("libQNTX3016.so", "LoadFuncTable"), 1);

    // Another task loads it for itself and hands over the table again.
    std::thread([&] {
        setenv("ORQ_RDE_PATH", rdeDir.c_str(), 1);
        EXPECT_EQ(KV_USE("c.dbf", "C", 0, 1), 1);
        KV_CLOSE();
    }).join();
    EXPECT_EQ(counter("libQNTX3016.so", "LoadFuncTable"), 2);

    // Area 1 is closed first, which makes area 2 current for the second KV_CLOSE. The library has
    // to survive the first close and go with the second, together with the area table.
    KV_SELECT(1);
    KV_CLOSE();
    EXPECT_TRUE(loaded("libQNTX3016.so"));
    EXPECT_NE(task->driver_handles[0], 0u);
    KV_CLOSE();
    EXPECT_EQ(task->driver_handles[0], 0u);
    EXPECT_FALSE(loaded("libQNTX3016.so"));
    EXPECT_EQ(task->area_table, nullptr);
}

TEST_F(BindingTest, AreasByAliasAndNumber) {
    install("libQNTX3016.so");
    for (const char *alias : {"ONE", "TWO", "THREE", "FOUR", "FIVE"}) ASSERT_NE(KV_USE("t.dbf", alias, 0, 1), 0);
    // KV_SELECT returns the area that was current before, here 5, the last one opened. An alias
    // number of 0 and an empty alias both mean the current area.
    EXPECT_EQ(KV_SELECT(2), 5);
    EXPECT_STREQ(KV_ALIAS(5), "FIVE");
    EXPECT_STREQ(KV_ALIAS(0), "TWO");
    EXPECT_EQ(task->current_area, 2);
    EXPECT_EQ(KV_WORKAREA("three"), 3);
    // The search ignores case but takes no prefix for a match: FOURXXXXXXX is compared by its
    // first ten characters, which still differ from FOUR. Looking up an alias must not change the
    // current area.
    EXPECT_EQ(KV_WORKAREA("FOURXXXXXXX"), 0);
    EXPECT_EQ(KV_WORKAREA(""), 2);
    EXPECT_EQ(task->current_area, 2);

    // Closing the current area makes the highest open one current.
    KV_SELECT(5);
    KV_CLOSE();
    EXPECT_EQ(task->current_area, 4);
}

// The eleventh character, X, is dropped before comparing, so customers1X finds the ten-character
// alias CUSTOMERS1.
TEST_F(BindingTest, ElevenCharacterSearchComparesTenCharacters) {
    install("libQNTX3016.so");
    ASSERT_EQ(KV_USE("t.dbf", "CUSTOMERS1", 0, 1), 1);
    EXPECT_EQ(KV_WORKAREA("customers1X"), 1);
}

// The same alias is used for every area, so duplicates must be accepted for the loop to fill the
// table. Only the call after the last permitted area fails, and KV_CLOSEALL then returns the task
// to its empty state.
TEST_F(BindingTest, TwoHundredFiftiethAreaIsRefused) {
    install("libQNTX3016.so");
    for (int n = 1; n <= KV_MAX_WORKAREA; ++n) ASSERT_EQ(KV_USE("t.dbf", "T", 0, 1), n);
    EXPECT_EQ(KV_USE("t.dbf", "LAST", 0, 1), 0);
    EXPECT_EQ(lastBox(), "Error: 3400\nMaximum files exceeded (MAX 250) in current task");
    KV_CLOSEALL();
    EXPECT_EQ(task->area_table, nullptr);
    EXPECT_EQ(task->current_area, 0);
}

// With no server to answer, type 11 is opened as type 1. The area records the type really bound,
// not the one asked for, and callers get no box to tell them of the change.
TEST_F(BindingTest, RemoteTypeFallsBackSilentlyWithoutServer) {
    install("libQNTX3016.so");
    EXPECT_EQ(KV_SERVERLOADED("t.dbf"), 0);
    ASSERT_EQ(KV_USE("t.dbf", "T", 0, 11), 1);
    EXPECT_TRUE(ui.boxes.empty()) << lastBox();
    EXPECT_EQ(task->area_table[1].rde_type, 1);
    EXPECT_NE(task->driver_handles[0], 0u);
    EXPECT_EQ(task->driver_handles[3], 0u);
}

// The probe needs both the communication library and a remote driver. When the second is absent,
// it must also let go of the first.
TEST_F(BindingTest, CommunicationLibraryWithoutRemoteDriverIsUnloaded) {
    install("libRSVCOMM.so");
    EXPECT_EQ(KV_SERVERLOADED("t.dbf"), 0);
    EXPECT_FALSE(loaded("libRSVCOMM.so"));
}

TEST_F(BindingTest, RemoteDriverBindsWhileItsServerAnswers) {
    install("libQNTX3016.so");
    install("libRSVCOMM.so");
    install("libRNTX2016.so");
    EXPECT_EQ(KV_SERVERLOADED("down.dbf"), 0);
    EXPECT_EQ(KV_SERVERLOADED("t.dbf"), -1);
    EXPECT_FALSE(loaded("libRNTX2016.so"));  // the probe frees it again

    ASSERT_EQ(KV_USE("t.dbf", "R", 0, 11), 1);
    EXPECT_EQ(task->area_table[1].rde_type, 11);
    EXPECT_EQ(KV_SERVERLOADED("t.dbf"), -1);  // asks the task's library
    // The choice is made for each file, not once per task: this area falls back to type 1 although
    // the remote driver is already bound for area 1.
    ASSERT_EQ(KV_USE("down.dbf", "L", 0, 11), 2);
    EXPECT_EQ(task->area_table[2].rde_type, 1);

    // Area 1 was the only user of the remote driver, so closing it frees that library even though
    // area 2 stays open. The communication library is expected to be gone once WEP has run.
    KV_SELECT(1);
    KV_CLOSE();
    EXPECT_FALSE(loaded("libRNTX2016.so"));
    EXPECT_EQ(WEP(0), 1);
    EXPECT_FALSE(loaded("libRSVCOMM.so"));
}

TEST_F(BindingTest, RelationRoutingReachesTheCurrentAreasDriver) {
    install("libQNTX3016.so");
    ASSERT_EQ(KV_USE("child.dbf", "CHILD", 0, 1), 1);
    _DBRELINFO_ relation{};
    EXPECT_EQ(RDECHILDSTART(&relation), 1);
    EXPECT_EQ(RDECHILDSYNC(&relation), 1);
    EXPECT_EQ(RDERELEVAL(&relation), 1);
    EXPECT_EQ(RDECHILDEND(&relation), 1);
    for (const char *method : {"DBFCHILDSTART", "DBFCHILDSYNC", "DBFRELEVAL", "DBFCHILDEND"})
        EXPECT_EQ(counter("libQNTX3016.so", method), 1) << method;

    // An unreadable relation record never reaches the driver.
    ui.clear();
    // Address 16 is not null, so a plain null check would let it through. The driver's counter
    // staying at 1 shows that the engine stopped the call itself.
    EXPECT_EQ(RDECHILDSYNC(reinterpret_cast<_DBRELINFO_ *>(16)), 0);
    EXPECT_EQ(lastBox(), "Error: 3150\nInvalid address passed to ORQ function");
    EXPECT_EQ(counter("libQNTX3016.so", "DBFCHILDSYNC"), 1);

    // With no area open there is no driver to route to, so even a valid record is answered with
    // error 3200.
    KV_CLOSE();
    ui.clear();
    EXPECT_EQ(RDECHILDSTART(&relation), 0);
    EXPECT_EQ(lastBox(), "Error: 3200\nInvalid work area");
}

TEST_F(BindingTest, ServicesTableMatchesTheExports) {
    install("libQNTX3016.so");
    ASSERT_EQ(KV_USE("t.dbf", "T", 0, 1), 1);
    // RTLD_NOLOAD returns the copy that the engine already loaded and fails if there is none, so
    // the table read here is the one the engine handed over.
    void *handle = dlopen(libraryPath("libQNTX3016.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto handed = reinterpret_cast<KVSERVICES *(*)()>(dlsym(handle, "standinServices"));
    ASSERT_NE(handed, nullptr);
    const KVSERVICES *table = handed();
    // This drops only the test's reference. The open area still holds the library, so the table
    // stays readable for the comparison below.
    dlclose(handle);
    const auto *slots = reinterpret_cast<void *const *>(table);
    const auto *expected = reinterpret_cast<void *const *>(orqtest::engineServicesFromExports());
    for (int slot = 0; slot < KV_SERVICE_SLOTS; ++slot) EXPECT_EQ(slots[slot], expected[slot]) << slot;
}

}  // namespace
