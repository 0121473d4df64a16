// The host tests' fixture: a test host of the Visual Basic kind (host
// strings, variants, trapped run-time errors) registered with the platform
// layer, recording windows for the data-aware protocol, and a PEOPLE table
// (NAME C 8, AMOUNT N 8.2, BORN D, OK L, NOTES M) with three records.
#ifndef ORQ_TESTS_HOST_HOSTTEST_H
#define ORQ_TESTS_HOST_HOSTTEST_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/kvdataaware.h"
#include "include/orq3016.h"
#include "support/testenv.h"

namespace hosttest {

// A host variant as the test host keeps it.
struct Variant {
    int16_t type = 0;       // 0 empty, 1 null, 2 integer, 5 double, 7 date, 8 string
    int16_t integer = 0;
    double number = 0;
    std::string text;
};
Variant emptyVariant();
Variant nullVariant();
Variant integerVariant(int16_t value);
Variant doubleVariant(double value);
Variant dateVariant(double value);
Variant stringVariant(const std::string &value);

// The registered host. Strings are numbered from 1 and kept after they are
// destroyed, so a test can see what was made and what was given back.
struct Host {
    struct String {
        std::string text;
        bool destroyed = false;
    };
    std::deque<String> strings;
    std::vector<int32_t> raised;

    KVP_HSTR make(const std::string &text);
    const std::string &text(KVP_HSTR handle) const;
    bool destroyed(KVP_HSTR handle) const;
    size_t live() const;
    // The text of a call's result (a host string handle).
    std::string result(const char *handle) const;
};

struct Message {
    uint16_t window;
    uint16_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Message &) const = default;
};

// A window whose procedure records what it receives; it answers 1131 with
// `edit` (a new host string) while `edit` is set, and runs `onMessage`
// after recording.
struct Window {
    uint16_t handle = 0;
    std::vector<uint16_t> received;  // message numbers only
    std::vector<Message> messages;
    const char *edit = nullptr;
    std::function<void(uint16_t message)> onMessage;
};

class HostTest : public orqtest::EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // PEOPLE (or another name), three records, left on record 2.
    int16_t createPeople(const char *name = "people", const char *alias = "PEOPLE");
    Window &window();
    void forget();  // clears what every window received
    std::string field(const char *name);  // KV_GETSTRING under string type 1
    std::string memo(const char *name);
    // The work area's registrations, in list order.
    std::vector<KVDTANODE *> nodes(int16_t area);
    _WORKAREA_ *areaRecord(int16_t area);

    Host &host();
    KVTASK *task = nullptr;
    std::deque<Window> windows;
};

}  // namespace hosttest

#endif
