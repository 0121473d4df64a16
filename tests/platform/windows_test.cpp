// Windows and messages, message boxes and beeps, the clipboard and the
// host registration.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/fixture.h"

namespace {

// Drives the platform layer through its C functions and checks what comes back. Window tests go
// through recordingProc, which appends each call to the global gSeen, so a test that counts calls
// has to clear it first. Message box tests instead hand a local Recorder to the handler as its
// context pointer. The UI handler, the clipboard and the host registration outlive a single call,
// so the tests that set them clear them again.
struct Seen {
    KVP_HWND window;
    uint16_t message;
    uintptr_t wparam;
    intptr_t lparam;
};
std::vector<Seen> gSeen;

intptr_t recordingProc(KVP_HWND window, uint16_t message, uintptr_t wparam, intptr_t lparam) {
    gSeen.push_back({window, message, wparam, lparam});
    // Adding one makes the result differ from both the argument and the 0 a dead window gives: 41
    // comes back as 42.
    return static_cast<intptr_t>(wparam) + 1;
}

TEST(Windows, SendCallsTheProcedureAtOnceAndOnlyForLiveWindows) {
    gSeen.clear();
    int user = 0;
    KVP_HWND window = kvp_create_window(recordingProc, &user);
    ASSERT_NE(0, window);
    EXPECT_EQ(1, kvp_is_window(window));
    EXPECT_EQ(&user, kvp_window_user(window));
    EXPECT_EQ(42, kvp_send_message(window, KVP_WM_KEYDOWN, 41, -50));
    ASSERT_EQ(1u, gSeen.size());
    EXPECT_EQ(window, gSeen[0].window);
    EXPECT_EQ(KVP_WM_KEYDOWN, gSeen[0].message);
    EXPECT_EQ(-50, gSeen[0].lparam);  // progress: minus the percentage done
    EXPECT_EQ(1, kvp_destroy_window(window));
    EXPECT_EQ(0, kvp_is_window(window));
    // Had the procedure run, this would return 2 and gSeen would grow to two entries.
    EXPECT_EQ(0, kvp_send_message(window, KVP_WM_KEYDOWN, 1, 0));
    EXPECT_EQ(1u, gSeen.size());
    EXPECT_EQ(0, kvp_destroy_window(window));
    EXPECT_EQ(0, kvp_is_window(0));
}

TEST(Windows, HandlesAreDistinctAndNotReusedAtOnce) {
    KVP_HWND a = kvp_create_window(recordingProc, nullptr);
    // The first window must be gone before the second is created; two live windows would have
    // different handles anyway, and the test would prove nothing about reuse.
    kvp_destroy_window(a);
    KVP_HWND b = kvp_create_window(recordingProc, nullptr);
    EXPECT_NE(a, b);
    kvp_destroy_window(b);
}

TEST(Messages, PostAndPeekUseTheCallingThreadsQueueInOrder) {
    KVP_HWND a = kvp_create_window(recordingProc, nullptr);
    KVP_HWND b = kvp_create_window(recordingProc, nullptr);
    // Posts alternate between the windows and carry wparam 1, 2, 3, so a peek that ignores its
    // window filter or the posting order returns a recognisable wrong number.
    EXPECT_EQ(1, kvp_post_message(a, KVP_WM_USER, 1, 10));
    EXPECT_EQ(1, kvp_post_message(b, KVP_WM_USER, 2, 20));
    EXPECT_EQ(1, kvp_post_message(a, KVP_WM_USER, 3, 30));
    EXPECT_EQ(0, kvp_post_message(0xFFF0, KVP_WM_USER, 0, 0));  // no such window

    // Starts at -1, so the 0 expected below can come only from the peek itself.
    std::atomic<int> foundElsewhere{-1};
    std::thread([&] {
        KVP_MSG msg;
        foundElsewhere = kvp_peek_message(&msg, 0, KVP_PM_REMOVE);
    }).join();
    EXPECT_EQ(0, foundElsewhere);

    KVP_MSG msg;
    // With b as filter the peek passes over message 1, which is older but belongs to a. Flag 0
    // leaves message 2 queued, so the next call finds it again and the third finds nothing.
    ASSERT_EQ(1, kvp_peek_message(&msg, b, 0));  // peek without removing
    EXPECT_EQ(2u, msg.wparam);
    ASSERT_EQ(1, kvp_peek_message(&msg, b, KVP_PM_REMOVE));
    EXPECT_EQ(0, kvp_peek_message(&msg, b, KVP_PM_REMOVE));
    // Window 0 means no filter: the oldest message left is number 1, and number 3 stays queued for
    // the destroy below.
    ASSERT_EQ(1, kvp_peek_message(&msg, 0, KVP_PM_REMOVE));
    EXPECT_EQ(a, msg.window);
    EXPECT_EQ(1u, msg.wparam);
    EXPECT_EQ(10, msg.lparam);
    kvp_destroy_window(a);  // its remaining message is dropped
    EXPECT_EQ(0, kvp_peek_message(&msg, 0, KVP_PM_REMOVE));
    kvp_destroy_window(b);
}

struct Recorder {
    std::vector<std::string> lines;
    int beeps = 0;
    bool lockFreeDuringBox = false;
};

// Takes the engine lock from a second thread while the box is up. If the caller still held it,
// that thread would block and the join would never return, so a failure here shows as a hang. The
// answer is KVP_IDRETRY because the default handler gives other answers in these tests.
int recordBox(void *context, KVP_HWND, const char *text, const char *caption, uint16_t flags) {
    auto *recorder = static_cast<Recorder *>(context);
    recorder->lines.push_back(std::string(caption) + "|" + text + "|" + std::to_string(flags));
    std::atomic<bool> entered{false};
    std::thread([&] {
        kvp_engine_lock();
        entered = true;
        kvp_engine_unlock();
    }).join();
    recorder->lockFreeDuringBox = entered;
    return KVP_IDRETRY;
}

void recordBeep(void *context, uint16_t) { ++static_cast<Recorder *>(context)->beeps; }

TEST(MessageBox, GoesToTheHandlerWithTheEngineLockReleased) {
    Recorder recorder;
    KVP_UI_HANDLER handler = {recordBox, recordBeep, &recorder};
    kvp_set_ui_handler(&handler);
    // Locked twice, because a single level could not tell restoring the depth from merely taking
    // the lock again.
    kvp_engine_lock();
    kvp_engine_lock();
    int answer = kvp_message_box(0, "Error: 1500\nField not found : X.", "Data Driver Error",
                                 KVP_MB_OK | KVP_MB_ICONSTOP | KVP_MB_TASKMODAL);
    EXPECT_EQ(2, kvp_engine_release());  // retaken to the same depth
    kvp_message_beep(0);
    // The handler points at the local recorder, so it is removed before the recorder goes out of
    // scope.
    kvp_set_ui_handler(nullptr);
    EXPECT_EQ(KVP_IDRETRY, answer);
    ASSERT_EQ(1u, recorder.lines.size());
    // 8208 is 0x2010, the three flags combined, so the handler receives them unmasked.
    EXPECT_EQ("Data Driver Error|Error: 1500\nField not found : X.|8208", recorder.lines[0]);
    EXPECT_TRUE(recorder.lockFreeDuringBox);
    EXPECT_EQ(1, recorder.beeps);
}

TEST(MessageBox, TheDefaultWritesOneLineToStandardError) {
    kvp_set_ui_handler(nullptr);
    ::testing::internal::CaptureStderr();
    int answer = kvp_message_box(0, "Error: 6240\r\nWaiting for lock.\nPress", "Data Driver Lock Violation", 0);
    kvp_message_beep(0);
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(KVP_IDOK, answer);
    // Each line break becomes one space, "\r\n" included, and one newline ends the line. The beep
    // adds nothing to the output.
    EXPECT_EQ("Data Driver Lock Violation: Error: 6240 Waiting for lock. Press\n", written);
}

TEST(MessageBox, TheDefaultNeverChoosesToWait) {
    kvp_set_ui_handler(nullptr);
    ::testing::internal::CaptureStderr();
    // The icon bit is set both here and in the last call, yet the answers differ: only the buttons
    // decide. Wherever cancel is offered it is chosen, so a caller that loops on retry ends.
    EXPECT_EQ(KVP_IDCANCEL, kvp_message_box(0, "retry?", "Lock", KVP_MB_OKCANCEL | KVP_MB_ICONSTOP));
    EXPECT_EQ(KVP_IDCANCEL, kvp_message_box(0, "retry?", "Lock", KVP_MB_RETRYCANCEL));
    EXPECT_EQ(KVP_IDOK, kvp_message_box(0, "note", "Info", KVP_MB_OK | KVP_MB_ICONSTOP));
    ::testing::internal::GetCapturedStderr();
}

TEST(Clipboard, KeepsOneStorePerFormat) {
    kvp_clipboard_clear();
    char out[8] = {};
    EXPECT_EQ(0u, kvp_clipboard_get(KVP_CF_DIB, out, sizeof out));
    // Ten bytes go in and the buffer holds eight, which separates the returned length from the
    // number of bytes copied.
    ASSERT_EQ(1, kvp_clipboard_set(KVP_CF_DIB, "BMPDATA123", 10));
    EXPECT_EQ(0u, kvp_clipboard_get(1, out, sizeof out));
    EXPECT_EQ(10u, kvp_clipboard_get(KVP_CF_DIB, out, sizeof out));  // stored length
    EXPECT_EQ(std::string("BMPDATA1"), std::string(out, 8));        // only what fits
    // A null buffer of size 0 asks for the length alone.
    EXPECT_EQ(10u, kvp_clipboard_get(KVP_CF_DIB, nullptr, 0));
    EXPECT_EQ(0, kvp_clipboard_set(KVP_CF_DIB, nullptr, 4));
    kvp_clipboard_clear();
    EXPECT_EQ(0u, kvp_clipboard_get(KVP_CF_DIB, out, sizeof out));
}

uint16_t hostVersion() { return 0x0300; }

TEST(Host, RegistrationIsCopiedAndNullRemovesIt) {
    EXPECT_EQ(nullptr, kvp_host());
    KVP_HOST host = {};
    host.version = hostVersion;
    kvp_register_host(&host);
    // Changing the caller's struct after registering exposes a kept pointer: version would then be
    // null when called below.
    host.version = nullptr;
    ASSERT_NE(nullptr, kvp_host());
    EXPECT_EQ(0x0300, kvp_host()->version());
    kvp_register_host(nullptr);
    EXPECT_EQ(nullptr, kvp_host());
}

}  // namespace
