// Task settings through the exported calls: date pictures derived from the
// profile, century and date formats, epoch, memo block size, lock and gauge
// settings, KV_SYSPROP, the default printer and the version text.
//
// A task's record is made at its first engine call from the profile in force
// then, so every case runs in a fresh thread (a fresh task) after the
// profile was written. Errors are trapped so that a case can read the code
// it raised.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/kverrors.h"
#include "driver/table/workarea.h"
#include "include/orq3016.h"
#include "support/testenv.h"

namespace {

// The join comes before the return, so a body may capture the case's locals by reference and tasks
// started here never overlap. An ASSERT inside a body leaves only that lambda, and the code after
// the call still runs.
void inFreshTask(const std::function<void()> &body) {
    std::thread task(body);
    task.join();
}

// First call of a fresh task: trap errors and clear any pending one.
KVTASK *startTask() {
    // The trap is set first so that errors from the calls that follow can be read with
    // KV_ERRORTEST. The returned record is the engine's own, which lets a case compare a call's
    // result with what was really stored.
    KV_SETERRORHOOK(1);
    KV_ERRORTEST();
    return TASKPTR();
}

// A file that can't be opened reads as an empty string, without an error. Binary mode keeps the
// bytes as they are, which the before and after comparison of the profile relies on.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsTest : public orqtest::EngineTest {};

// ---- Date pictures ----

struct ShortDateCase {
    const char *shortDate;   // null: no [intl] section at all
    const char *picture;
    int16_t century;
    int16_t code;
};

TEST_F(SettingsTest, DatePictureFollowsTheProfileShortDate) {
    // Each run of day or month letters becomes exactly two picture letters, so "d-M-yy" gives
    // "DD-MM-YY" and even "MMM" gives "MM". The year run decides the century flag: two letters
    // give "YY" and 0, three or four give "CCYY" and 1.
    const ShortDateCase cases[] = {
        {"M/d/yy", "MM/DD/YY", 0, 99},
        {"dd.MM.yyyy", "DD.MM.CCYY", 1, 99},
        {"yyyy-MM-dd", "CCYY-MM-DD", 1, 99},
        {"d-M-yy", "DD-MM-YY", 0, 99},
        {"dd/MM/yyyy", "DD/MM/CCYY", 1, 99},
        {"d MMM yyyy", "DD MM CCYY", 1, 99},
        {"yy.M.d", "YY.MM.DD", 0, 99},
        {"M/d/yyy", "MM/DD/CCYY", 1, 99},      // a run of three counts as century
        {"dd/MM", "MM/DD/YY", 0, 0},           // no year: no usable setting
        {"yyyy", "MM/DD/YY", 0, 0},
        {nullptr, "MM/DD/YY", 0, 99},          // the default M/D/Y setting
        // A picture letter as separator would make the picture unreadable.
        {"yyyyMMdd", "CCYY/MM/DD", 1, 99},
    };
    for (const ShortDateCase &c : cases) {
        SCOPED_TRACE(c.shortDate != nullptr ? c.shortDate : "(none)");
        // A null short date still writes a profile, but one without an [intl] section. That
        // separates a missing setting, which keeps code 99, from an unusable one such as "dd/MM",
        // which falls back to code 0.
        dir.profile(c.shortDate != nullptr
                        ? std::string("[intl]\nsShortDate=") + c.shortDate + "\n"
                        : std::string("[windows]\ndevice=\n"));
        inFreshTask([&] {
            KVTASK *task = startTask();
            ASSERT_NE(task, nullptr);
            EXPECT_STREQ(task->date_picture, c.picture);
            EXPECT_EQ(task->century, c.century);
            EXPECT_EQ(task->date_format, c.code);
        });
    }
}

TEST_F(SettingsTest, CenturyRebuildsTheProfilePicture) {
    dir.profile("[intl]\nsShortDate=dd/MM/yyyy\n");
    inFreshTask([&] {
        KVTASK *task = startTask();
        // Only the year part changes here: day, month and separators still come from the profile,
        // and the code stays 99. The 5 passed next is stored as 1, so any later comparison with
        // the field has to expect 0 or 1.
        KV_SETCENTURY(0);
        EXPECT_STREQ(task->date_picture, "DD/MM/YY");
        EXPECT_EQ(task->date_format, 99);
        KV_SETCENTURY(5);
        EXPECT_EQ(task->century, 1);
        EXPECT_STREQ(task->date_picture, "DD/MM/CCYY");

        // The profile is read afresh; once it has no usable setting code 0
        // takes over with "MM/DD/YY", whatever the century; later calls
        // follow code 0 and the century again.
        dir.profile("[intl]\nsShortDate=dd/MM\n");
        KV_SETCENTURY(1);
        EXPECT_EQ(task->date_format, 0);
        EXPECT_EQ(task->century, 1);
        EXPECT_STREQ(task->date_picture, "MM/DD/YY");
        KV_SETCENTURY(1);
        EXPECT_STREQ(task->date_picture, "MM/DD/CCYY");
        KV_SETCENTURY(0);
        EXPECT_STREQ(task->date_picture, "MM/DD/YY");
    });
}

TEST_F(SettingsTest, DateFormatCodesSelectFixedPictures) {
    // The stored code differs from the one given when that is not a fixed code: 7, -1 and also 99
    // end up as 0. Passing 99 therefore doesn't bring back the profile's picture, although a fresh
    // task may start with that code.
    struct Case { int16_t code; int16_t century; int16_t stored; const char *picture; };
    const Case cases[] = {
        {0, 0, 0, "MM/DD/YY"},   {0, 1, 0, "MM/DD/CCYY"},  {1, 0, 1, "YY.MM.DD"},
        {1, 1, 1, "CCYY.MM.DD"}, {2, 0, 2, "DD/MM/YY"},    {3, 1, 3, "DD/MM/CCYY"},
        {4, 0, 4, "DD.MM.YY"},   {4, 1, 4, "DD.MM.CCYY"},  {5, 0, 5, "DD-MM-YY"},
        {6, 1, 6, "DD-MM-CCYY"}, {99, 0, 0, "MM/DD/YY"},   {7, 1, 0, "MM/DD/CCYY"},
        {-1, 0, 0, "MM/DD/YY"},
    };
    // No case expects a picture in this profile's order with dashes, so a picture wrongly taken
    // from the profile can't pass for a fixed one.
    dir.profile("[intl]\nsShortDate=yyyy-MM-dd\n");
    inFreshTask([&] {
        KVTASK *task = startTask();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.code);
            // The century is set first so that the format call is the last one before the checks
            // and has to apply the century already stored. Code 1 with century 1 must give
            // "CCYY.MM.DD" at once, without a further century call.
            KV_SETCENTURY(c.century);
            KV_SETDATEFORMAT(c.code);
            EXPECT_EQ(task->date_format, c.stored);
            EXPECT_STREQ(task->date_picture, c.picture);
        }
        // Century changes keep the chosen code's pictures.
        KV_SETDATEFORMAT(4);
        // The last case left the century at 0, so code 4 has just produced the two-digit form.
        // This call must widen the year and keep the dots and the day-first order.
        KV_SETCENTURY(1);
        EXPECT_STREQ(task->date_picture, "DD.MM.CCYY");
    });
}

// ---- Epoch ----

TEST_F(SettingsTest, EpochRangeAndPreviousValue) {
    inFreshTask([&] {
        KVTASK *task = startTask();
        // A stored 0 means that no epoch was set yet, while the call reports the implied 1900 as
        // the previous value. Callers of KV_SETEPOCH thus don't see the 0 that the record holds.
        EXPECT_EQ(task->epoch, 0);
        EXPECT_EQ(KV_SETEPOCH(1950), 1900);
        EXPECT_EQ(KV_ERRORTEST(), 0);
        // A refused value still returns the epoch in force and leaves it unchanged, so the result
        // alone doesn't tell failure from success; the error code does. The accepted range is 100
        // to 2999, and both ends are tried below.
        EXPECT_EQ(KV_SETEPOCH(50), 1950);
        EXPECT_EQ(KV_ERRORTEST(), KVE_EPOCH);
        EXPECT_EQ(KV_SETEPOCH(3000), 1950);
        EXPECT_EQ(KV_ERRORTEST(), KVE_EPOCH);
        EXPECT_EQ(KV_SETEPOCH(-1), 1950);  // 65535 as unsigned
        EXPECT_EQ(KV_ERRORTEST(), KVE_EPOCH);
        EXPECT_EQ(task->epoch, 1950);
        EXPECT_EQ(KV_SETEPOCH(100), 1950);
        EXPECT_EQ(KV_SETEPOCH(2999), 100);
        EXPECT_EQ(task->epoch, 2999);
        EXPECT_EQ(KV_ERRORTEST(), 0);
    });
}

TEST_F(SettingsTest, InvalidEpochOnAFreshTaskLeavesTheImpliedBase) {
    inFreshTask([&] {
        KVTASK *task = startTask();
        // Even a refused call replaces the unset 0 by the implied 1900 in the record, so the field
        // reads 1900 afterwards and not 0.
        EXPECT_EQ(KV_SETEPOCH(99), 1900);
        EXPECT_EQ(KV_ERRORTEST(), KVE_EPOCH);
        EXPECT_EQ(task->epoch, 1900);
    });
}

// ---- Memo block size, lock settings, gauge, handles ----

TEST_F(SettingsTest, MemoBlockSizesAreRoundedToPowersOfTwo) {
    struct Case { uint16_t size; uint16_t stored; };
    // This is not rounding to the nearest power. From 16 up, the part below a multiple of 16 is
    // dropped and the rest goes up to the next power of two: 47 becomes 32 and stays 32, 48 goes
    // to 64, and 100 becomes 96 and then 128. A size of 1 is kept, 2 gives 16, and 1024 is the
    // ceiling.
    const Case cases[] = {
        {1, 1},      {2, 16},     {16, 16},     {31, 16},     {32, 32},   {47, 32},
        {48, 64},    {79, 64},    {80, 128},    {100, 128},   {143, 128}, {144, 256},
        {271, 256},  {272, 512},  {500, 512},   {527, 512},   {528, 1024}, {600, 1024},
        {1039, 1024}, {1040, 1024}, {5000, 1024}, {65535, 1024},
    };
    inFreshTask([&] {
        KVTASK *task = startTask();
        EXPECT_EQ(task->memo_block_size, 64);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.size);
            KV_SETMEMOBLOCKSIZE(c.size);
            EXPECT_EQ(task->memo_block_size, c.stored);
        }
        EXPECT_EQ(KV_ERRORTEST(), 0);
        // Zero is the one size refused here. The field must keep the 1024 left by the last case,
        // 65535.
        KV_SETMEMOBLOCKSIZE(0);
        EXPECT_EQ(KV_ERRORTEST(), KVE_MEMO_BLOCK_SIZE);
        EXPECT_EQ(task->memo_block_size, 1024);
    });
}

TEST_F(SettingsTest, LockTimeoutAndLockMode) {
    inFreshTask([&] {
        KVTASK *task = startTask();
        EXPECT_EQ(task->lock_timeout, 1);
        // The result is the timeout now in force, not the previous one as with KV_SETEPOCH:
        // setting 30 over 1 returns 30. Zero and negative values are raised to 1.
        EXPECT_EQ(KV_SETLOCKTIMEOUT(0), 1);
        EXPECT_EQ(KV_SETLOCKTIMEOUT(-5), 1);
        EXPECT_EQ(KV_SETLOCKTIMEOUT(30), 30);
        EXPECT_EQ(task->lock_timeout, 30);

        EXPECT_EQ(task->lock_mode[0], 0);
        EXPECT_EQ(task->lock_mode[1], 0);
        // For 9, 7 and 0 the result is the mode less 7, giving 2, 0 and -7, while 6 also gives 0.
        // Mode 6 sets the first value and 7 clears it; 9 sets the second and leaves the first
        // alone.
        EXPECT_EQ(KV_SETLOCKMODE(9), 2);
        EXPECT_EQ(task->lock_mode[0], 0);
        EXPECT_EQ(task->lock_mode[1], 1);
        EXPECT_EQ(KV_SETLOCKMODE(6), 0);
        EXPECT_EQ(task->lock_mode[0], 1);
        EXPECT_EQ(KV_SETLOCKMODE(0), -7);
        EXPECT_EQ(task->lock_mode[0], 1);  // other modes keep the first value
        EXPECT_EQ(KV_SETLOCKMODE(7), 0);
        EXPECT_EQ(task->lock_mode[0], 0);
    });
}

// The gauge case needs a live window handle but no behaviour behind it, so every message is
// answered with 0.
intptr_t ignoreMessages(KVP_HWND, uint16_t, uintptr_t, intptr_t) { return 0; }

TEST_F(SettingsTest, GaugeHookKeepsOnlyLiveWindows) {
    inFreshTask([&] {
        KVTASK *task = startTask();
        KVP_HWND window = kvp_create_window(ignoreMessages, nullptr);
        ASSERT_NE(window, 0);
        EXPECT_EQ(KV_SETGAUGEHOOK(window), window);
        EXPECT_EQ(task->gauge_window, window);
        EXPECT_EQ(KV_SETGAUGEHOOK(0), 0);
        EXPECT_EQ(task->gauge_window, 0);
        // After this the variable still holds the old handle number, which is no longer a window.
        // The hook call must notice that itself and answer 0, the same result as for clearing the
        // hook.
        kvp_destroy_window(window);
        EXPECT_EQ(KV_SETGAUGEHOOK(window), 0);
        EXPECT_EQ(task->gauge_window, 0);
    });
}

TEST_F(SettingsTest, HandleCountIsAtLeastTwenty) {
    inFreshTask([&] {
        startTask();
        // The result is the count after limiting it to 20 through 255, so a caller asking for 1000
        // learns that it got 255.
        EXPECT_EQ(KV_SETHANDLES(5), 20);
        EXPECT_EQ(KV_SETHANDLES(-3), 20);
        EXPECT_EQ(KV_SETHANDLES(100), 100);
        EXPECT_EQ(KV_SETHANDLES(1000), 255);
    });
}

TEST_F(SettingsTest, SwitchesStoreZeroOrOne) {
    inFreshTask([&] {
        KVTASK *task = startTask();
        // Any non-zero value, negative ones included, is stored as 1. Setting the same fields
        // through KV_SYSPROP is different: there the low 16 bits are kept as given.
        KV_SETSOFTSEEK(7);
        KV_SETEXACT(-1);
        KV_SETDELETED(3);
        EXPECT_EQ(task->soft_seek, 1);
        EXPECT_EQ(task->exact, 1);
        EXPECT_EQ(task->deleted_filter, 1);
        KV_SETSOFTSEEK(0);
        KV_SETEXACT(0);
        KV_SETDELETED(0);
        EXPECT_EQ(task->soft_seek, 0);
        EXPECT_EQ(task->exact, 0);
        EXPECT_EQ(task->deleted_filter, 0);
    });
}

TEST_F(SettingsTest, AreaFlagsNeedACurrentArea) {
    inFreshTask([&] {
        startTask();
        // A fresh task has no area open, so there is nowhere to write the flag. Reading the error
        // after each call clears it, which ties the second report to KV_SETTRANSLATE.
        KV_SETTURBOREAD(1);
        EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
        KV_SETTRANSLATE(1);
        EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
    });
}

// ---- KV_SYSPROP ----

// String type 0 passes values by address, string type 1 by value.
intptr_t byAddress(const int32_t &value) { return reinterpret_cast<intptr_t>(&value); }

TEST_F(SettingsTest, SyspropValueByAddressThenByValue) {
    inFreshTask([&] {
        KVTASK *task = startTask();
        ASSERT_EQ(task->string_type, 0);
        int32_t one = 1;
        // A setting code returns the value it replaces, here the initial 0, and the matching read
        // code then shows the new one.
        EXPECT_EQ(KV_SYSPROP(1001, byAddress(one)), 0);
        EXPECT_EQ(task->soft_seek, 1);
        EXPECT_EQ(KV_SYSPROP(1000, 0), 1);
        // Switch to pointer results; the string type is stored as given.
        int32_t pointers = 1;
        // The string type in force when the call is made decides how its value is read, so this
        // switch itself still passes an address. The next call already passes a plain 1.
        EXPECT_EQ(KV_SYSPROP(1011, byAddress(pointers)), 0);
        EXPECT_EQ(KV_SYSPROP(1003, 1), 0);
        EXPECT_EQ(task->exact, 1);
        EXPECT_EQ(KV_SYSPROP(1011, 5), 1);
        EXPECT_EQ(KV_SYSPROP(1010, 0), 5);
        EXPECT_EQ(task->string_type, 5);
        EXPECT_EQ(KV_ERRORTEST(), 0);
    });
}

TEST_F(SettingsTest, SyspropUnreadableValueAddress) {
    inFreshTask([&] {
        KVTASK *task = startTask();
        // The bad address must end as a trapped error with the setting untouched, not as a crash
        // or a stored stray value.
        EXPECT_EQ(KV_SYSPROP(1001, 16), 0);  // string type 0: 16 is an address
        EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
        EXPECT_EQ(task->soft_seek, 0);
    });
}

TEST_F(SettingsTest, SyspropSettingsRoundTrip) {
    // The accessor reaches the stored field directly, so each pair is checked both through the
    // calls and in the record. Lambdas without captures convert to this plain function pointer.
    struct Pair { uint16_t read; uint16_t set; int16_t initial; int16_t *(*field)(KVTASK *); };
    const Pair pairs[] = {
        {1000, 1001, 0, [](KVTASK *t) { return &t->soft_seek; }},
        {1002, 1003, 0, [](KVTASK *t) { return &t->exact; }},
        {1008, 1009, 1, [](KVTASK *t) { return &t->system_properties[KV_SP_LOCAL_CACHING]; }},
        {1012, 1013, 0, [](KVTASK *t) { return &t->system_properties[KV_SP_NO_PRODUCTION]; }},
        {1104, 1105, 0, [](KVTASK *t) { return &t->system_properties[KV_SP_GERMAN]; }},
        {1200, 1201, 1, [](KVTASK *t) { return &t->property_1200; }},
        {1300, 1301, 0, [](KVTASK *t) { return &t->system_properties[KV_SP_ADDITIVE_QUERIES]; }},
        {1302, 1303, 0, [](KVTASK *t) { return &t->system_properties[KV_SP_SECOND_PASS]; }},
        {1306, 1307, 0, [](KVTASK *t) { return &t->system_properties[KV_SP_LOOSE_MATCHING]; }},
    };
    inFreshTask([&] {
        KVTASK *task = startTask();
        // The literal becomes a temporary that lives until the end of the full expression, which
        // covers the call. The address from byAddress must not be kept for a later statement when
        // it was given a literal.
        EXPECT_EQ(KV_SYSPROP(1011, byAddress(1)), 0);  // values by value from here
        for (const Pair &p : pairs) {
            SCOPED_TRACE(p.read);
            EXPECT_EQ(KV_SYSPROP(p.read, 0), p.initial);
            // The low 16 bits are stored as given; results are sign-extended.
            EXPECT_EQ(KV_SYSPROP(p.set, 0x1FFFF), p.initial);
            // The low half of 0x1FFFF is 0xFFFF, which a signed 16-bit field holds as -1. In the
            // same way 0x10002 below leaves 2, and its result is the -1 it replaced.
            EXPECT_EQ(*p.field(task), -1);
            EXPECT_EQ(KV_SYSPROP(p.read, 0), -1);
            EXPECT_EQ(KV_SYSPROP(p.set, 0x10002), -1);
            EXPECT_EQ(KV_SYSPROP(p.read, 0), 2);
        }
        // Codes that only set.
        EXPECT_EQ(KV_SYSPROP(1007, 1), 0);
        // With no read code for this setting, a second set is the way to see the first: it returns
        // the 1 stored just before.
        EXPECT_EQ(KV_SYSPROP(1007, 0), 1);
        EXPECT_EQ(KV_SYSPROP(1305, 0), 1);
        EXPECT_EQ(task->system_properties[KV_SP_OBJECT_HEADERS], 0);
        // 1006 only reads the deleted filter.
        KV_SETDELETED(1);
        EXPECT_EQ(KV_SYSPROP(1006, 0), 1);
        EXPECT_EQ(KV_ERRORTEST(), 0);
    });
}

TEST_F(SettingsTest, SyspropUnknownCodeReports960WithTheCode) {
    inFreshTask([&] {
        startTask();
        KV_SETERRORHOOK(0);
        // With the trap off the error appears as a message box, which the test's user interface
        // records. Clearing it first makes the count of one belong to this call; the trap goes
        // back on before the loop, which reads error codes instead.
        ui.clear();
        EXPECT_EQ(KV_SYSPROP(1234, 0), 0);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_NE(ui.boxes[0].text.find("960"), std::string::npos);
        EXPECT_NE(ui.boxes[0].text.find("Invalid SysProp Value : 1234"), std::string::npos);
        KV_SETERRORHOOK(1);
        for (uint16_t code : {0, 1004, 1005, 1102, 1304, 65535}) {
            SCOPED_TRACE(code);
            EXPECT_EQ(KV_SYSPROP(code, 0), 0);
            EXPECT_EQ(KV_ERRORTEST(), KVE_SYSPROP_VALUE);
        }
    });
}

TEST_F(SettingsTest, SyspropAreaCodesWithoutACurrentArea) {
    inFreshTask([&] {
        startTask();
        for (uint16_t code : {2000, 3000, 3002, 3004, 65000, 65002, 65006, 65008, 65012}) {
            SCOPED_TRACE(code);
            // The string type is still 0 here, yet a plain 0 is not reported as an unreadable
            // address. What is reported is the lack of a current work area.
            EXPECT_EQ(KV_SYSPROP(code, 0), 0);
            EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
        }
        // An area number that names no open area gives 0 without a report.
        for (uint16_t code : {2000, 65000, 65002, 65006}) {
            SCOPED_TRACE(code);
            EXPECT_EQ(KV_SYSPROP(code, byAddress(7)), 0);
            EXPECT_EQ(KV_SYSPROP(code, byAddress(250)), 0);
            EXPECT_EQ(KV_ERRORTEST(), 0);
        }
        // The size the driver allocates, which its record always fits.
        EXPECT_EQ(KV_SYSPROP(65010, 0), static_cast<intptr_t>(KV_QIX_AREA_SIZE));
        EXPECT_LE(sizeof(DBFAREA), size_t(KV_QIX_AREA_SIZE));
    });
}

TEST_F(SettingsTest, SyspropOemCollationTableMustBeReadable) {
    inFreshTask([&] {
        startTask();
        // An unreadable table is refused by the address check before any use, for null as well as
        // for a small non-null address.
        EXPECT_EQ(KV_SYSPROP(1101, 0), 0);
        EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
        EXPECT_EQ(KV_SYSPROP(1101, 16), 0);
        EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    });
}

TEST_F(SettingsTest, SyspropLoadsACustomOemCollation) {
    uint8_t reversed[256];
    // Each byte gets the weight 255 minus its code, so "A" (65) weighs 190 and "B" (66) weighs
    // 189. That puts "A" after "B" wherever the table is applied.
    for (int code = 0; code < 256; ++code) reversed[code] = static_cast<uint8_t>(255 - code);
    inFreshTask([&] {
        startTask();
        // The value is the table's own address, not the address of a variable holding it, even
        // though string type 0 is in force.
        EXPECT_EQ(KV_SYSPROP(1101, reinterpret_cast<intptr_t>(reversed)), 0);
        EXPECT_EQ(KV_ERRORTEST(), 0);
        EXPECT_GT(LMEMCMP("A", "B", 1, 1, 1, 0), 0);  // OEM keys now sort backwards
        EXPECT_LT(LMEMCMP("A", "B", 1, 0, 0, 0), 0);  // byte comparison unchanged
    });
}

TEST_F(SettingsTest, SyspropGivesTheRecordToAnotherTask) {
    uint32_t ended = 0;
    // Joining first makes the handle available here and ensures that its thread has ended. The
    // case needs this handle to differ from the one the next task gets, or the two ownership
    // checks below would contradict each other.
    std::thread([&] { ended = kvp_current_task(); }).join();
    inFreshTask([&] {
        KVTASK *task = startTask();
        uint32_t own = task->task_handle;
        // Handle 0 is refused and the record stays with its owner, so the valid transfer that
        // follows starts from an unchanged state.
        EXPECT_EQ(KV_SYSPROP(65005, byAddress(0)), 0);
        EXPECT_EQ(KV_ERRORTEST(), KVE_SYSPROP_VALUE);
        EXPECT_EQ(task->task_handle, own);
        EXPECT_EQ(KV_SYSPROP(65005, byAddress(static_cast<int32_t>(ended))), 0);
        EXPECT_EQ(KV_ERRORTEST(), 0);
        EXPECT_EQ(ISTASKYOURS(ended), 1);
        EXPECT_EQ(ISTASKYOURS(own), 0);
        // The caller is registered afresh at its next call.
        KVTASK *fresh = TASKPTR();
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->task_handle, own);
        // startTask switched the trap on in the old record, so a 0 here shows that this is a new
        // record and not the one given away. From the transfer on, the old pointer no longer
        // describes the caller.
        EXPECT_EQ(fresh->error_trap, 0);
    });
}

// ---- Printer and version ----

const char kPrinters[] =
    "[windows]\ndevice=Old,DRV,LPT1:\n"
    "[devices]\nOld=DRV,LPT1:\nP=D,LPT1:,FILE:\nQ=NOPORTS\n";

TEST_F(SettingsTest, SetPrinterMatchesAnInstalledPort) {
    dir.profile(kPrinters);
    // The variable must be set at this point, because a std::string can't be built from a null
    // pointer. It names the profile file whose bytes are compared below.
    const std::string profile = std::getenv("ORQ_WININI");
    inFreshTask([&] {
        startTask();
        EXPECT_EQ(KV_SYSPROP(1011, byAddress(1)), 0);
        EXPECT_STREQ(KV_GETPRINTER(), "Old,DRV,LPT1:");
        const std::string before = readFile(profile);
        // These fail for different reasons: no port given, a port that P doesn't list, a printer
        // not installed, an entry without ports, and an empty name. Each must return 0 and leave
        // the profile as it was.
        for (const char *name : {"P,D", "P,D,LPT2:", "Z,D,LPT1:", "Q,NOPORTS", "Q,NOPORTS,", ""}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(KV_SETPRINTER(name), 0);
        }
        EXPECT_EQ(readFile(profile), before);
        EXPECT_EQ(KV_SETPRINTER("old,drv,lpt1:"), -1);  // already the default
        // Matching ignores case, but what is stored takes the spelling of the installed entry, as
        // the next line shows. P lists two ports after its driver, and either can be chosen.
        EXPECT_EQ(KV_SETPRINTER("p,d,file:"), -1);
        EXPECT_STREQ(KV_GETPRINTER(), "P,D,FILE:");
        EXPECT_EQ(KV_SETPRINTER("P,D,LPT1:"), -1);
        EXPECT_STREQ(KV_GETPRINTER(), "P,D,LPT1:");
        EXPECT_EQ(KV_ERRORTEST(), 0);
    });
}

TEST_F(SettingsTest, GetPrinterWithoutADevice) {
    dir.profile("[intl]\nsShortDate=M/d/yy\n");
    inFreshTask([&] {
        startTask();
        EXPECT_EQ(KV_SYSPROP(1011, byAddress(1)), 0);
        EXPECT_STREQ(KV_GETPRINTER(), "");
        EXPECT_EQ(KV_SETPRINTER("P,D,FILE:"), 0);
    });
}

// A host that hands out numbered strings and remembers their texts.
std::vector<std::string> hostStrings;
uint16_t hostVersion() { return 0x0300; }
KVP_HSTR hostCreate(const char *text, uint16_t length) {
    // The text is built from pointer and length, so it needs no terminator. Handles count from
    // 0x1001 because the size is taken after the insertion, and hostText subtracts the same number
    // to get the index.
    hostStrings.emplace_back(text, length);
    return 0x1000 + hostStrings.size();
}
const char *hostText(KVP_HSTR string, uint16_t *length) {
    const std::string &text = hostStrings.at(string - 0x1001);
    if (length != nullptr) *length = static_cast<uint16_t>(text.size());
    // The pointer refers to the stored string, so it is good only until hostStrings is cleared or
    // grows.
    return text.c_str();
}
// Nothing is released, so the texts stay available for the checks after the call.
void hostDestroy(KVP_HSTR) {}
void hostErrorMessage(int32_t, const char *) {}
void hostRuntimeError(int32_t) {}

TEST_F(SettingsTest, VersionAsPointerAndAsHostString) {
    inFreshTask([&] {
        startTask();
        EXPECT_STREQ(KV_VERSION(), "ORQ 3.00.05 16 bit");  // no host: a pointer
        KVP_HOST host{};
        host.version = hostVersion;
        host.create_string = hostCreate;
        host.create_string2 = hostCreate;
        host.string_text = hostText;
        host.destroy_string = hostDestroy;
        host.error_message = hostErrorMessage;
        host.runtime_error = hostRuntimeError;
        hostStrings.clear();
        kvp_register_host(&host);
        char *result = KV_VERSION();
        // The host is a local of this lambda, so it is unregistered before the first ASSERT that
        // could leave the lambda early; otherwise the engine would keep a pointer to a dead
        // object.
        kvp_register_host(nullptr);
        ASSERT_EQ(hostStrings.size(), 1u);
        EXPECT_EQ(hostStrings[0], "ORQ 3.00.05 16 bit");
        // With a host the returned pointer is really a string handle, 0x1001 for the first string.
        // It must be compared as a number and never read as text.
        EXPECT_EQ(reinterpret_cast<KVP_HSTR>(result), 0x1000u + 1);
        EXPECT_EQ(KV_SYSPROP(1011, byAddress(1)), 0);
        EXPECT_STREQ(KV_VERSION(), "ORQ 3.00.05 16 bit");
    });
}

}  // namespace
