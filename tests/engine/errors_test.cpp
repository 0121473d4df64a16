// KVERROR and KVERRORMSG at each error level, trap mode by string type, the
// host path and the message layout.
#include <cstring>
#include <string>
#include <vector>

#include "include/orq3016.h"
#include "support/testenv.h"

namespace {

using orqtest::EngineTest;

constexpr uint16_t kBoxFlags = KVP_MB_TASKMODAL | KVP_MB_ICONSTOP | KVP_MB_OK;

// A host of version 2.00 that records strings and errors.
struct TestHost {
    // The host table holds plain function pointers with no room for an object, so the records are
    // static. They outlast a test and need clear() before use.
    static inline std::vector<std::string> strings;
    static inline std::vector<std::pair<int32_t, std::string>> messages;
    static inline std::vector<int32_t> raised;
    // The major version is in the high byte, so 0x0200 is 2.00. It is read at the time of the call
    // and can be changed while the host is registered.
    static inline uint16_t version = 0x0200;

    static void clear() {
        strings.clear();
        messages.clear();
        raised.clear();
    }
    static KVP_HSTR create(const char *text, uint16_t length) {
        strings.emplace_back(text, length);
        // The handle is numbered after the string is stored, so the first one is 0x1001.
        return static_cast<KVP_HSTR>(0x1000 + strings.size());
    }
    static KVP_HOST table() {
        KVP_HOST host{};
        host.version = [] { return version; };
        host.create_string = create;
        host.create_string2 = create;
        host.error_message = [](int32_t number, const char *text) { messages.emplace_back(number, text); };
        host.runtime_error = [](int32_t number) { raised.push_back(number); };
        return host;
    }
};

class ErrorTest : public EngineTest {
protected:
    void SetUp() override { task = TASKPTR(); }
    // The host and the string type are put back before the base teardown, so neither affects later
    // tests.
    void TearDown() override {
        kvp_register_host(nullptr);
        task->string_type = 0;
        EngineTest::TearDown();
    }
    std::string trappedText() {
        char buffer[81];
        // Filling the buffer first makes the check depend on the terminator that KVERRORSTRING
        // writes: a missing one would leave x characters in the result. The -1 says that an error
        // had been recorded.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(KVERRORSTRING(buffer), -1);
        return buffer;
    }
    KVTASK *task = nullptr;
};

TEST_F(ErrorTest, RaisedErrorAtLevelTwoShowsFormattedText) {
    EXPECT_EQ(KVERROR(1500, "CUSTNAME"), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Data Driver Error");
    EXPECT_EQ(ui.boxes[0].text, "Error: 1500\nField not found : CUSTNAME.");
    EXPECT_EQ(ui.boxes[0].flags, kBoxFlags);
    EXPECT_STREQ(task->return_text, "Field not found : CUSTNAME.");
    EXPECT_EQ(KV_ERRORTEST(), 0);  // nothing recorded

    ui.clear();
    // Without a parameter the placeholder stays in the text as it is. Number 0 has no message and
    // gives question marks.
    KVERROR(1500, nullptr);
    KVERROR(0, nullptr);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Error: 1500\nField not found : %s.");
    EXPECT_EQ(ui.boxes[1].text, "Error: 0\n?????");
}

TEST_F(ErrorTest, LongParameterIsCutToTheReturnTextBuffer) {
    const std::string parameter(400, 'P');
    KVERROR(1500, parameter.c_str());
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The fixed part, "Field not found : ", takes 18 of the 255 characters, leaving 237 for the
    // parameter. The closing full stop is cut off as well.
    const std::string expected = "Field not found : " + std::string(255 - 18, 'P');
    EXPECT_EQ(ui.boxes[0].text, "Error: 1500\n" + expected);
}

TEST_F(ErrorTest, ErrorLevelDecidesWhichPathShows) {
    struct Case {
        int16_t level;
        size_t raisedBoxes;
        size_t shownBoxes;
    };
    // Level 2 shows errors from both functions, level 1 only those from KVERRORMSG and level 0
    // none. A negative level behaves like 1.
    for (const Case &c : {Case{2, 1, 1}, Case{1, 0, 1}, Case{0, 0, 0}, Case{-3, 0, 1}}) {
        KV_ERRORLEVEL(c.level);
        ui.clear();
        KVERROR(1500, "F");
        EXPECT_EQ(ui.boxes.size(), c.raisedBoxes) << "level " << c.level;
        ui.clear();
        KVERRORMSG(6000);
        ASSERT_EQ(ui.boxes.size(), c.shownBoxes) << "level " << c.level;
        if (c.shownBoxes) {
            EXPECT_EQ(ui.boxes[0].text, "Error: 6000\nRDE DLL not found or incorrect version");
        }
    }
}

TEST_F(ErrorTest, ErrorLevelReturnsPreviousAndIgnoresLargerValues) {
    EXPECT_EQ(KV_ERRORLEVEL(1), 2);
    // The value 5 is ignored, but the call still returns the current level, 1, which stays in
    // force.
    EXPECT_EQ(KV_ERRORLEVEL(5), 1);
    EXPECT_EQ(task->error_level, 1);
    EXPECT_EQ(KV_ERRORLEVEL(0), 1);
    EXPECT_EQ(KV_ERRORLEVEL(2), 0);
}

TEST_F(ErrorTest, ShownMessageKeepsPlaceholderAndLockWaitBeeps) {
    KVERRORMSG(1500);
    KVERRORMSG(6240);
    KVERRORMSG(0);
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[0].text, "Error: 1500\nField not found : %s.");
    EXPECT_EQ(ui.boxes[1].caption, "Data Driver Lock Violation");
    EXPECT_EQ(ui.boxes[1].text, "Error: 6240\nWaiting for lock. Press ENTER to retry.");
    EXPECT_EQ(ui.boxes[2].text, "Error: 0\n?????");
    // Three messages give one beep, which belongs to the lock wait, 6240.
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(ErrorTest, TrapModeRecordsWithoutShowing) {
    task->string_type = 1;
    KV_SETERRORHOOK(1);
    KVERROR(1500, "CUSTNAME");
    KVERRORMSG(4000);  // shown path ignores trap mode
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Error: 4000\nMemory allocation error (Orq)");
    // Reading the error number clears it, so the second call gives 0.
    EXPECT_EQ(KV_ERRORTEST(), 1500);
    EXPECT_EQ(KV_ERRORTEST(), 0);

    KVERROR(1500, "CUSTNAME");
    // The recorded text does not keep the parameter: a blank takes its place, hence two blanks
    // before the full stop.
    EXPECT_EQ(trappedText(), "Field not found :  .");
    char untouched[81] = "keep";
    // Fetching the text used up the record. With none left the call returns 0 and leaves the
    // caller's buffer alone.
    EXPECT_EQ(KVERRORSTRING(untouched), 0);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(KV_ERRORTEST(), 0);

    KVERROR(2100, nullptr);
    EXPECT_EQ(trappedText(), "File read error");
    KV_SETERRORHOOK(0);
    KVERROR(2100, nullptr);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(ErrorTest, TrappedErrorGoesToHostOnlyForHostStrings) {
    KVP_HOST host = TestHost::table();
    kvp_register_host(&host);
    TestHost::clear();
    KV_SETERRORHOOK(1);

    // String type 1 keeps the host out of it, even though one is registered and the hook is on.
    task->string_type = 1;
    KVERROR(1500, "X");
    EXPECT_TRUE(TestHost::raised.empty());

    task->string_type = 0;
    KVERROR(1500, "X");
    ASSERT_EQ(TestHost::messages.size(), 1u);
    // The host gets the number raised by 20000, so 1500 becomes 21500, while the task's own record
    // keeps 1500.
    EXPECT_EQ(TestHost::messages[0].first, 21500);
    EXPECT_EQ(TestHost::messages[0].second, "Field not found :  .");
    ASSERT_EQ(TestHost::raised.size(), 1u);
    EXPECT_EQ(TestHost::raised[0], 21500);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(KV_ERRORTEST(), 1500);

    TestHost::clear();
    TestHost::version = 0x0100;  // a 1.00 host only gets the record
    KVERROR(1500, "X");
    // Put back at once, because the version is static and would otherwise reach later tests.
    TestHost::version = 0x0200;
    EXPECT_TRUE(TestHost::raised.empty());
}

TEST_F(ErrorTest, TextResultsFollowStringTypeAndHost) {
    // No current area: KV_ALIAS gives empty text in the task's form.
    KV_ERRORLEVEL(0);
    KVP_HOST host = TestHost::table();
    kvp_register_host(&host);
    TestHost::clear();
    char *hostString = KV_ALIAS(0);
    ASSERT_EQ(TestHost::strings.size(), 1u);
    EXPECT_EQ(TestHost::strings[0], "");
    // With a host the returned pointer is really a string handle and must not be dereferenced;
    // 0x1001 is the first one the test host gives out.
    EXPECT_EQ(reinterpret_cast<KVP_HSTR>(hostString), 0x1001u);

    task->string_type = 1;
    EXPECT_STREQ(KV_ALIAS(0), "");
    // The count has not moved, so type 1 returned plain text without asking the host for a string.
    EXPECT_EQ(TestHost::strings.size(), 1u);

    kvp_register_host(nullptr);
    task->string_type = 0;  // without a host type 0 returns pointers too
    EXPECT_STREQ(KV_ALIAS(0), "");
}

}  // namespace
