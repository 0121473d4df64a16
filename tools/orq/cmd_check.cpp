// CHECK [TABLE | MEMO | INDEX]: the engine's consistency check of the current
// table's files (KV_CHECK), one line per problem and a summary. The command
// fails (a batch run exits with status 1) when anything was found.
#include <string>

#include "handlers.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

// Problems shown in full; the rest are counted.
constexpr int SHOWN_PROBLEMS = 100;

// The tally that travels through KV_CHECK as its context pointer; a problem adds to exactly one of
// the two counts.
struct Findings {
    int shown = 0;
    int hidden = 0;
};

const char *partName(uint16_t part) {
    switch (part) {
    case KV_CHECK_TABLE: return "TABLE";
    case KV_CHECK_MEMO: return "MEMO";
    default: return "INDEX";
    }
}

// Passed to KV_CHECK as the sink, with cmdCheck's Findings as context. Given 103 problems it
// prints 100 and leaves `hidden` at 3, which cmdCheck reports as "... and 3 more problems."
void showProblem(void *context, const KVCHECKPROBLEM *problem) {
    Findings &findings = *static_cast<Findings *>(context);
    if (findings.shown == SHOWN_PROBLEMS) {
        ++findings.hidden;
        return;
    }
    ++findings.shown;
    std::string line = problem->severity == KV_CHECK_WARNING ? "Warning " : "Problem ";
    line += std::to_string(problem->code) + " " + partName(problem->part);
    // An empty tag or a negative offset is left out of the line; offset 0 is a real position and
    // is printed.
    if (problem->tag[0]) line += " " + std::string(problem->tag);
    if (problem->offset >= 0) line += " at " + std::to_string(problem->offset);
    line += ": " + std::string(problem->detail);
    printLine(line);
}

// Adds an "s" for any number but 1, so 0 gives "0 errors"; `what` must form its plural that way.
std::string count(int32_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

bool cmdCheck(Cursor &args) {
    // Stays 0 when no part is named; what was really covered is read from info.checked afterwards.
    uint16_t parts = 0;
    if (args.keyword("TABLE")) parts = KV_CHECK_TABLE;
    else if (args.keyword("MEMO")) parts = KV_CHECK_MEMO;
    else if (args.keyword("INDEX")) parts = KV_CHECK_INDEX;
    if (!args.atEnd()) {
        shellError("CHECK takes TABLE, MEMO or INDEX, not " + args.rest() + ".");
        return false;
    }
    if (!requireTable()) return false;
    Findings findings;
    DBCHECKINFO info = {};
    info.parts = parts;
    info.sink = showProblem;
    info.context = &findings;
    if (KV_CHECK(&info) < 0) return false;  // the engine has said why
    if (findings.hidden) printLine("... and " + count(findings.hidden, "more problem") + ".");
    std::string what;
    for (uint16_t part : {KV_CHECK_TABLE, KV_CHECK_MEMO, KV_CHECK_INDEX}) {
        if (!(info.checked & part)) continue;
        if (!what.empty()) what += ", ";
        what += part == KV_CHECK_TABLE ? "table" : part == KV_CHECK_MEMO ? "memo file" : "index files";
    }
    // Having nothing to check is no failure, so asking for MEMO on a table without a memo file
    // succeeds.
    if (what.empty()) {
        printLine(parts == KV_CHECK_MEMO ? "The table has no memo file to check." : "Nothing to check.");
        return true;
    }
    if (info.errors == 0 && info.warnings == 0) {
        printLine("Checked " + what + ": no problems.");
        return true;
    }
    printLine("Checked " + what + ": " + count(info.errors, "error") + ", " + count(info.warnings, "warning") + ".");
    // Reached with warnings alone too, so they also fail the command.
    return false;
}

}  // namespace orq
