// The Filter Builder in a real window: the engine and the driver link no
// window toolkit (ldd), the GTK plugin sits beside the driver, and on a
// virtual X display the real dialog is driven with real key presses (typing,
// Alt+C for Count, Alt+E for Execute) while a screenshot is saved under
// build/artifacts/.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "include/orq3016.h"
#include "support/testenv.h"
#include "table/tablefixture.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::string output(const std::string &command) {
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

bool onPath(const char *program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

bool mentionsToolkit(const std::string &text) {
    return text.find("libgtk") != std::string::npos || text.find("libgdk") != std::string::npos;
}

TEST(WindowSurface, NeitherTheEngineNorTheDriverLinksTheToolkit) {
    for (const char *library : {"libORQ3016.so", "libQQIX3016.so"}) {
        const std::string path = std::string(ORQ_LIB_DIR) + "/" + library;
        ASSERT_TRUE(fs::exists(path)) << path;
        const std::string linked = output("ldd " + path + " 2>&1");
        EXPECT_FALSE(linked.empty());
        EXPECT_FALSE(mentionsToolkit(linked)) << library << " links:\n" << linked;
    }
#ifdef ORQ_GTK3_SURFACE
    // The plugin is found beside the driver, and it is what links GTK.
    const std::string plugin = std::string(ORQ_LIB_DIR) + "/libQQIXGTK.so";
    ASSERT_TRUE(fs::exists(plugin));
    EXPECT_TRUE(mentionsToolkit(output("ldd " + plugin + " 2>&1")));
#endif
}

// A virtual X display of our own, stopped by its process id. The server
// picks a free display number itself and writes it to a pipe, so tests that
// run at the same time never share a display.
class VirtualDisplay {
public:
    bool start() {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return false;
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        if (spawned != 0) {
            pid_ = 0;
            close(pipeEnds[0]);
            return false;
        }
        std::string number;
        char c;
        while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeEnds[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        display_ = ":" + number;
        return true;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    ~VirtualDisplay() { stop(); }
    const std::string &name() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// The user at the virtual display: waits for the Filter Builder window and
// gives it the keyboard; the window id, or empty when none appeared.
std::string focusDialog(const std::string &xdo) {
    const std::string window =
        output(xdo + "search --sync --onlyvisible --name 'Filter Builder' 2>/dev/null | head -n 1");
    if (window.empty()) return window;
    const std::string id = window.substr(0, window.find('\n'));
    std::system((xdo + "windowfocus --sync " + id + " 2>/dev/null").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return id;
}

class WindowDialogTest : public orqtest::EngineTest {};

TEST_F(WindowDialogTest, TheRealDialogCountsAndExecutes) {
#ifndef ORQ_GTK3_SURFACE
    GTEST_SKIP() << "GTK 3 is not installed (tools/install-deps installs libgtk-3-dev): no window surface built";
#else
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/install-deps installs xvfb)";
    if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (tools/install-deps installs xdotool)";
    VirtualDisplay display;
    ASSERT_TRUE(display.start()) << "Xvfb did not start";
    setenv("DISPLAY", display.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    ASSERT_NE(tabletest::createTable(dir.file("people"), "PEOPLE", {{"NAME", "C", 10, 0}, {"AGE", "N", 3, 0}}), 0);
    for (int i = 1; i <= 60; ++i) {
        KV_APPENDBLANK();
        KV_REPLACE("NAME", KV_VT_CHAR, ("P" + std::to_string(i)).c_str());
        KV_REPLACE("AGE", KV_VT_CHAR, std::to_string(i).c_str());
    }
    KV_COMMIT();
    ASSERT_GT(KV_INDEXTAG(nullptr, "AGE", "AGE", 0, 0, nullptr), 0);

    fs::create_directories(ORQ_ARTIFACT_DIR);
    const std::string shot = std::string(ORQ_ARTIFACT_DIR) + "/filter-builder.png";
    fs::remove(shot);
    std::atomic<bool> found{false}, snapped{false};
    // The user: finds the window, types, counts, looks, executes (or, when
    // the dialog stays open, closes it with Escape).
    std::thread user([&] {
        const std::string xdo = "DISPLAY=" + display.name() + " timeout 20 xdotool ";
        if (focusDialog(xdo).empty()) return;
        found = true;
        std::system((xdo + "type --delay 30 'AGE > 18'").c_str());
        std::system((xdo + "key alt+c").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        snapped = std::system(("DISPLAY=" + display.name() + " " ORQ_BIN_DIR "/ui_snapshot " + shot).c_str()) == 0;
        std::system((xdo + "key alt+e").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (!output(xdo + "search --onlyvisible --name 'Filter Builder' 2>/dev/null").empty())
            std::system((xdo + "key Escape").c_str());
    });
    const std::string result = KV_FILTERDLG(0, nullptr, nullptr, 1);
    user.join();

    EXPECT_TRUE(found) << "the dialog window never appeared";
    EXPECT_TRUE(snapped) << "no screenshot";
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_EQ(result, "AGE > 18");
    EXPECT_EQ(KV_QUERYRECCOUNT(), 42);  // Execute left the query set
    unsetenv("DISPLAY");
#endif
}

TEST(ShellBuild, BuildFilterPrintsTheConditionChosen) {
#ifndef ORQ_GTK3_SURFACE
    GTEST_SKIP() << "GTK 3 is not installed (tools/install-deps installs libgtk-3-dev): no window surface built";
#else
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/install-deps installs xvfb)";
    if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (tools/install-deps installs xdotool)";
    orqtest::TempDir dir;
    VirtualDisplay display;
    ASSERT_TRUE(display.start()) << "Xvfb did not start";
    std::thread user([&] {
        const std::string xdo = "DISPLAY=" + display.name() + " timeout 20 xdotool ";
        if (focusDialog(xdo).empty()) return;
        std::system((xdo + "type --delay 30 ' .AND. A > 1'").c_str());
        std::system((xdo + "key alt+g").c_str());
    });
    const std::string printed = output("cd " + dir.path() + " && DISPLAY=" + display.name() + " " ORQ_BIN_DIR
                                       "/orq -c \"CREATE t (A N(3)); BUILD FILTER A < 5\" 2>&1");
    user.join();
    EXPECT_EQ(printed, "A < 5 .AND. A > 1\n");
#endif
}

}  // namespace
