// The host tests' fixture (see hosttest.h).
#include "host/hosttest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "table/tablefixture.h"

namespace hosttest {

namespace {

// The host table holds plain function pointers, which cannot carry a fixture, so they reach the
// running test's state through this pointer. It is null outside SetUp and TearDown.
Host *current = nullptr;

const Variant &asVariant(const void *variant) { return *static_cast<const Variant *>(variant); }

// Whole text as a number; false when it is not one.
bool parseNumber(const std::string &text, double *out) {
    char *end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12.5x" fails on the 'x'. Empty text
    // leaves end on the terminator and would pass as 0, hence the separate test.
    return !text.empty() && end && *end == '\0';
}

std::string numberText(double value) {
    char buffer[40];
    // %g keeps six significant digits and drops trailing zeros: 12.5 gives "12.5", 1000000 gives
    // "1e+06".
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The host's conversions: numbers and texts into each other; null and date
// variants convert to nothing. 0 when done.
int convert(const void *variant, int16_t type, void *destination) {
    const Variant &v = asVariant(variant);
    double number = 0;
    // Works in two steps: the source becomes a double here, then the second switch writes it in
    // the requested type. On a result of 1 the destination is left untouched.
    switch (v.type) {
    case 0: number = 0; break;
    case 2: number = v.integer; break;
    case 5: number = v.number; break;
    case 8:
        // Text to text skips the number step, so "abc" can be copied although it would fail as a
        // number.
        if (type == 8) {
            *static_cast<KVP_HSTR *>(destination) = current->make(v.text);
            return 0;
        }
        if (!parseNumber(v.text, &number)) return 1;
        break;
    default: return 1;
    }
    switch (type) {
    // lround takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    case 2: *static_cast<int16_t *>(destination) = int16_t(std::lround(number)); return 0;
    case 5: *static_cast<double *>(destination) = number; return 0;
    // An empty variant turns into empty text here, though it counts as 0 for the two number types.
    case 8:
        *static_cast<KVP_HSTR *>(destination) = current->make(v.type == 0 ? "" : v.type == 2 ? std::to_string(v.integer) : numberText(number));
        return 0;
    default: return 1;
    }
}

// Hands out the value in its own type without converting, so the destination must suit the
// variant's type. Unlike convert, it refuses an empty variant.
int value(const void *variant, void *destination) {
    const Variant &v = asVariant(variant);
    switch (v.type) {
    case 2: *static_cast<int16_t *>(destination) = v.integer; return 0;
    case 5: *static_cast<double *>(destination) = v.number; return 0;
    case 8: *static_cast<KVP_HSTR *>(destination) = current->make(v.text); return 0;
    default: return 1;
    }
}

KVP_HOST table() {
    KVP_HOST host{};
    host.version = [] { return uint16_t(0x0200); };
    host.create_string = [](const char *text, uint16_t length) { return current->make(std::string(text, length)); };
    host.create_string2 = host.create_string;
    host.string_text = [](KVP_HSTR handle, uint16_t *length) {
        const std::string &text = current->text(handle);
        *length = uint16_t(text.size());
        return text.data();
    };
    // Only marks the entry: the text stays readable, so a test can still look up a handle that the
    // engine has destroyed.
    host.destroy_string = [](KVP_HSTR handle) { current->strings.at(handle - 1).destroyed = true; };
    host.error_message = [](int32_t, const char *) {};
    host.runtime_error = [](int32_t number) { current->raised.push_back(number); };
    host.variant_type = [](const void *variant) { return asVariant(variant).type; };
    host.convert_variant = convert;
    host.variant_value = value;
    return host;
}

intptr_t recordingProc(KVP_HWND handle, uint16_t message, uintptr_t wParam, intptr_t lParam) {
    auto *w = static_cast<Window *>(kvp_window_user(handle));
    // The message is recorded before anything reacts to it, so messages caused by onMessage stand
    // after the one that set them off.
    w->received.push_back(message);
    w->messages.push_back({handle, message, wParam, lParam});
    // Plays a control with an unsaved edit; for this message lParam is the window's node. The edit
    // stays set, so a later request makes another string.
    if (message == KV_DTA_REQUEST && w->edit && current)
        reinterpret_cast<KVDTANODE *>(lParam)->pending = current->make(w->edit);
    if (w->onMessage) w->onMessage(message);
    return 0;
}

Host theHost;

}  // namespace

// The members are type, integer, number and text in that order; the type code decides which of
// them convert and value read.
Variant emptyVariant() { return {}; }
Variant nullVariant() { return {1, 0, 0, {}}; }
Variant integerVariant(int16_t v) { return {2, v, 0, {}}; }
Variant doubleVariant(double v) { return {5, 0, v, {}}; }
Variant dateVariant(double v) { return {7, 0, v, {}}; }
Variant stringVariant(const std::string &v) { return {8, 0, 0, v}; }

KVP_HSTR Host::make(const std::string &text) {
    strings.push_back({text, false});
    // A handle is the position plus one, so the first string is 1 and 0 remains free to mean no
    // string, as in a node's pending member.
    return KVP_HSTR(strings.size());
}

const std::string &Host::text(KVP_HSTR handle) const { return strings.at(handle - 1).text; }

bool Host::destroyed(KVP_HSTR handle) const { return strings.at(handle - 1).destroyed; }

// Entries are never taken out of the list, so a string the engine failed to destroy keeps
// counting.
size_t Host::live() const {
    size_t n = 0;
    for (const String &s : strings) n += !s.destroyed;
    return n;
}

std::string Host::result(const char *handle) const {
    // Under string_type 0 the engine's string results are handles carried in a pointer, so the
    // pointer is turned back into a number and not followed.
    return handle ? text(reinterpret_cast<KVP_HSTR>(handle)) : "(no string)";
}

void HostTest::SetUp() {
    theHost = Host{};
    current = &theHost;
    // Static, because the engine is given its address and uses it after SetUp has returned.
    static const KVP_HOST hostTable = table();
    kvp_register_host(&hostTable);
    task = TASKPTR();
    task->string_type = 0;
    KV_SETERRORHOOK(1);
}

void HostTest::TearDown() {
    // The base teardown runs first, while host and windows still exist, so engine calls made there
    // can reach them.
    EngineTest::TearDown();
    kvp_register_host(nullptr);
    current = nullptr;
    task->string_type = 0;
    for (Window &w : windows) kvp_destroy_window(w.handle);
}

Host &HostTest::host() { return theHost; }

// Makes the table the tests share and returns its area. Bob's row has a negative amount and an
// empty date and memo; the area is left on that record, 2, with a neighbour on either side.
int16_t HostTest::createPeople(const char *name, const char *alias) {
    const int16_t area = tabletest::createTable(dir.file(name), alias,
                                                {{"NAME", "C", 8, 0}, {"AMOUNT", "N", 8, 2}, {"BORN", "D", 8, 0},
                                                 {"OK", "L", 1, 0}, {"NOTES", "M", 10, 0}});
    EXPECT_NE(area, 0);
    struct Row {
        const char *name;
        double amount;
        const char *born;
        int16_t ok;
        const char *notes;
    } rows[] = {{"Ann", 12.5, "01/31/24", 1, "first"}, {"Bob", -3, "", 0, ""}, {"Cy", 1000, "12/24/99", 0, "third"}};
    for (const Row &row : rows) {
        KV_APPENDBLANK();
        KV_REPLACE("NAME", KV_VT_CHAR, row.name);
        KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &row.amount);
        KV_REPLACE("BORN", KV_VT_DATETEXT, row.born);
        KV_REPLACE("OK", KV_VT_LOGICAL, &row.ok);
        KV_REPLACE("NOTES", KV_VT_MEMO, row.notes);
    }
    KV_COMMIT();
    KV_GO(2);
    return area;
}

Window &HostTest::window() {
    Window &w = windows.emplace_back();
    // The window keeps the address of w, so elements must not move when further windows are added.
    w.handle = kvp_create_window(recordingProc, &w);
    return w;
}

// Drops what was recorded but keeps edit and onMessage, so a window goes on behaving as it was set
// up.
void HostTest::forget() {
    for (Window &w : windows) {
        w.received.clear();
        w.messages.clear();
    }
}

std::string HostTest::field(const char *name) {
    const int16_t saved = task->string_type;
    // Switches the engine to plain text results for this one call. The text is copied before the
    // old setting returns, and it keeps the field's padding: "Bob" comes back with five blanks.
    task->string_type = 1;
    std::string text = KV_GETSTRING(name);
    task->string_type = saved;
    return text;
}

std::string HostTest::memo(const char *name) {
    const int16_t saved = task->string_type;
    task->string_type = 1;
    std::string text = KV_GETMEMO(name, 0);
    task->string_type = saved;
    return text;
}

_WORKAREA_ *HostTest::areaRecord(int16_t area) { return task->area_table[area].area; }

// Collects the engine's own nodes from head to tail, not copies, so a pointer is good only until
// its window is removed or the area is closed.
std::vector<KVDTANODE *> HostTest::nodes(int16_t area) {
    std::vector<KVDTANODE *> list;
    for (auto *node = static_cast<KVDTANODE *>(areaRecord(area)->data_aware); node; node = node->next)
        list.push_back(node);
    return list;
}

}  // namespace hosttest
