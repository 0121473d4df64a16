// Long operations report their progress to the task's gauge window: rising
// percentages, each sent once, ending with 100.
#include <functional>
#include <string>

#include "maint/maintfixture.h"

namespace mainttest {
namespace {

std::vector<int> received;

intptr_t gauge(KVP_HWND, uint16_t message, uintptr_t wparam, intptr_t) {
    if (message == KVP_WM_KEYDOWN) received.push_back(-static_cast<int16_t>(static_cast<uint16_t>(wparam)));
    return 0;
}

struct Operation {
    const char *name;
    std::function<void(const std::string &directory)> run;
    size_t messages;  // at least; pack reports once per chunk of 64,512 bytes
};

class Progress : public MaintTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(Progress, RisesOncePerPercentToOneHundred) {
    create("T.DBF", {{"NAME", "C", 10, 0}, {"QTY", "N", 6, 0}});
    for (int i = 0; i < 500; ++i) {
        add({{"NAME", "n" + std::to_string(i)}, {"QTY", std::to_string(i)}});
        if (i % 3 == 0) KV_DELETE();
    }
    KV_COMMIT();
    ASSERT_EQ(KV_COPYFILETEXT(path("t.txt").c_str(), 21), -1);
    KVP_HWND window = kvp_create_window(gauge, nullptr);
    ASSERT_NE(window, 0);
    KV_SETGAUGEHOOK(window);
    received.clear();
    GetParam().run(dir.path() + "/");
    KV_SETGAUGEHOOK(0);
    kvp_destroy_window(window);
    EXPECT_EQ(error(), 0);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), 100);
    for (size_t i = 1; i < received.size(); ++i) EXPECT_LT(received[i - 1], received[i]) << i;
    EXPECT_GE(received.front(), 1);
    EXPECT_GE(received.size(), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Progress,
    ::testing::Values(Operation{"Pack", [](const std::string &) { KV_PACK(); }, 1},
                      Operation{"Encrypt",
                                [](const std::string &) {
                                    KV_SETPASSWORD("pw");
                                    KV_DBFENCRYPT();
                                },
                                100},
                      Operation{"Export", [](const std::string &d) { KV_COPYFILETEXT((d + "x.txt").c_str(), 22); }, 50},
                      Operation{"Import", [](const std::string &d) { KV_APPENDFROM((d + "t.txt").c_str(), 21, nullptr); }, 50},
                      Operation{"CopyFile", [](const std::string &d) { KV_COPYFILE((d + "C.DBF").c_str()); }, 50}),
    [](const auto &info) { return std::string(info.param.name); });

// A gauge that is no longer a window is forgotten.
class Gauge : public MaintTest {};

TEST_F(Gauge, ThatIsGoneIsForgotten) {
    create("T.DBF", {{"NAME", "C", 10, 0}});
    for (int i = 0; i < 50; ++i) add({{"NAME", "x"}});
    KVP_HWND window = kvp_create_window(gauge, nullptr);
    KV_SETGAUGEHOOK(window);
    kvp_destroy_window(window);
    KV_PACK();
    EXPECT_EQ(TASKPTR()->gauge_window, 0);
    EXPECT_EQ(error(), 0);
}

}  // namespace
}  // namespace mainttest
