// WATCH: a window registered for a field, as a data-aware control would be,
// that prints every notice the engine sends it, so a person can see the
// protocol work as the record moves, changes and the table closes.
//
// Each watch is one platform window. A closing table (notice 1127) ends its
// watches; their windows go at the next WATCH command.
#include <memory>
#include <string>
#include <vector>

#include "common/kvdataaware.h"
#include "handlers.h"
#include "kvplatform.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

struct Watch {
    KVP_HWND window = 0;
    std::string field;    // as given, upper case
    int16_t area = 0;     // the work area current when it was made
    bool alive = true;
};

std::vector<std::unique_ptr<Watch>> watches;

// The watched field of the current record, blanks trimmed. The notice is
// sent while the area holding the field is current.
// Dates show in the date picture.
std::string watchedValue(const Watch &w) {
    const char *name = w.field.c_str();
    const bool date = engineText(KV_FIELDTYPE(name)) == "D";
    std::string text = trim(engineText(date ? KV_GETDATESTRING(name) : KV_GETTRIMSTRING(name)));
    return text.empty() || text == "/  /" ? "(blank)" : text;
}

std::string noticeText(Watch &w, uint16_t message, uintptr_t wParam) {
    switch (message) {
    case KV_DTA_POSITIONED:
        return "record " + std::to_string(KV_RECNO()) + " = " + watchedValue(w);
    case KV_DTA_AT_BOF: return "beginning of file";
    case KV_DTA_CLOSING: w.alive = false; return "table closing";
    case KV_DTA_EMPTY: return "no records";
    case KV_DTA_AT_EOF: return "end of file";
    case KV_DTA_FAILED: w.alive = false; return "registration failed (" + std::to_string(wParam) + ")";
    case KV_DTA_REQUEST: return "asked for pending edits";
    default: return "message";
    }
}

intptr_t watchProc(KVP_HWND window, uint16_t message, uintptr_t wParam, intptr_t) {
    auto *w = static_cast<Watch *>(kvp_window_user(window));
    if (!w) return 0;
    const std::string text = noticeText(*w, message, wParam);
    printLine("WATCH " + w->field + ": " + std::to_string(message) + " " + text);
    return 0;
}

// Windows of watches that ended.
void sweep() {
    for (auto it = watches.begin(); it != watches.end();) {
        if ((*it)->alive) {
            ++it;
            continue;
        }
        kvp_destroy_window((*it)->window);
        it = watches.erase(it);
    }
}

bool watchOff() {
    const int16_t area = KV_WORKAREA(nullptr);
    int removed = 0;
    for (auto &w : watches) {
        if (!w->alive || w->area != area) continue;
        KV_DTAKILL(w->window);
        w->alive = false;
        ++removed;
    }
    sweep();
    printLine(std::to_string(removed) + (removed == 1 ? " watch" : " watches") + " removed.");
    return true;
}

}  // namespace

bool cmdWatch(Cursor &args) {
    sweep();
    if (!requireTable()) return false;
    if (args.keyword("OFF")) {
        if (!args.atEnd()) {
            shellError("Unexpected text : " + args.rest() + ".");
            return false;
        }
        return watchOff();
    }
    const std::string field = upper(trim(args.rest()));
    if (field.empty()) {
        shellError("Field name expected: WATCH field or WATCH OFF.");
        return false;
    }
    auto w = std::make_unique<Watch>();
    w->field = field;
    w->area = KV_WORKAREA(nullptr);
    w->window = kvp_create_window(watchProc, w.get());
    if (w->window == 0) {
        shellError("No window for the watch.");
        return false;
    }
    Watch &made = *w;
    watches.push_back(std::move(w));
    KV_DTAREGISTER(made.window, made.field.c_str(), 0);
    return made.alive;
}

}  // namespace orq
