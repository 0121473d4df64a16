// BUILD FILTER and BUILD QUERY: the Filter Builder dialog on the current
// table. The dialog needs a window system; without a display the commands
// say so and open nothing.
#include <cstdlib>
#include <string>

#include "handlers.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

bool displayNamed() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Runs the dialog in its query form (kind 1) or filter form (kind 0) with
// the rest of the line as the initial condition, and prints what it gave.
bool buildDialog(Cursor &args, int16_t kind) {
    if (!requireTable()) return false;
    const std::string command = kind ? "BUILD QUERY" : "BUILD FILTER";
    if (!displayNamed()) {
        shellError(command + " opens a window: no display is available (DISPLAY is not set).");
        return false;
    }
    std::string initial = trim(args.rest());
    const std::string text = engineText(KV_FILTERDLG(0, initial.empty() ? nullptr : initial.data(), nullptr, kind));
    if (text.empty()) {
        printLine("No condition chosen.");
        return true;
    }
    printLine(text);
    if (kind) printLine(recordCount(KV_QUERYRECCOUNT()) + " in the query.");
    return true;
}

}  // namespace

bool cmdBuildFilter(Cursor &args) { return buildDialog(args, 0); }
bool cmdBuildQuery(Cursor &args) { return buildDialog(args, 1); }

}  // namespace orq
