// The shell itself: HELP, QUIT, RUN, and GENERATE CUSTOMER for sample data.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "areas.h"
#include "commands.h"
#include "bench/customer_gen.h"
#include "handlers.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"
#include "ui.h"

namespace orq {

namespace {

void helpAll() {
    printLine("Commands (keywords may be cut to four letters, in any case):");
    for (const Command &c : commandTable()) printLine("  " + std::string(c.syntax));
    printLine("HELP command explains one; HELP SET lists the settings.");
}

// HELP SET, or HELP SET option for one setting alone.
bool helpSet(Cursor &args) {
    bool all = args.atEnd();
    std::string asked = args.peekWord();
    bool found = false;
    for (const Option &o : setOptions()) {
        if (!all && !keywordMatches(asked, o.name)) continue;
        printLine(o.syntax);
        printLine("  " + std::string(o.help));
        found = true;
    }
    if (found) return true;
    shellError("No help for : SET " + upper(args.rest()) + ".");
    return false;
}

// Row i of the sample goes to the fields it names that the table has.
struct CustomerFields {
    const Field *name = nullptr, *city = nullptr, *amount = nullptr, *born = nullptr,
                *active = nullptr;
};

// Writes into the current record, so the caller must append or move first. A null member means the
// table lacks that field and it is skipped; the row number alone decides the contents.
void putCustomer(const CustomerFields &f, uint64_t row) {
    cg_row r;
    cg_row_make(row, &r);
    if (f.name) KV_REPLACE(f.name->name.c_str(), KV_VT_CHAR, r.name);
    if (f.city) KV_REPLACE(f.city->name.c_str(), KV_VT_CHAR, r.city);
    if (f.amount) {
        // The sample row keeps the amount in whole cents, so 12345 is stored as 123.45.
        double amount = static_cast<double>(r.amount_cents) / 100.0;
        KV_REPLACE(f.amount->name.c_str(), KV_VT_DOUBLE, &amount);
    }
    if (f.born) KV_REPLACE(f.born->name.c_str(), KV_VT_CHAR, r.born);
    if (f.active) {
        // The type tag tells the engine what the pointer leads to, and a logical is handed over as
        // an int16_t, so the flag needs a variable of that type.
        int16_t flag = r.active ? 1 : 0;
        KV_REPLACE(f.active->name.c_str(), KV_VT_LOGICAL, &flag);
    }
}

}  // namespace

bool cmdHelp(Cursor &args) {
    if (args.atEnd()) {
        helpAll();
        return true;
    }
    if (args.keyword("SET")) return helpSet(args);
    std::string asked = args.rest();
    Cursor topic(asked);
    std::vector<const Command *> topics;
    if (const Command *c = findCommand(topic)) {
        topics.push_back(c);
    } else {
        // A first keyword alone ("HELP APPEND") explains all its forms.
        Cursor words(asked);
        std::string first = words.word();
        if (words.atEnd()) topics = commandsStartingWith(first);
    }
    if (topics.empty()) {
        shellError("No help for : " + upper(asked) + ".");
        return false;
    }
    for (const Command *c : topics) {
        printLine(c->syntax);
        printLine("  " + std::string(c->help));
    }
    return true;
}

bool cmdQuit(Cursor &) {
    closeAllTables();
    state().quit = true;
    return true;
}

bool cmdRun(Cursor &args) {
    std::string command = args.rest();
    if (command.empty()) {
        shellError("Command expected.");
        return false;
    }
    // Buffered shell output has to reach the screen before the command writes its own.
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) {
        shellError("Command failed : " + command + ".");
        return false;
    }
    return true;
}

bool cmdGenerate(Cursor &args) {
    if (!requireTable()) return false;
    std::optional<long> n = args.integer();
    if (!n || *n < 1) {
        shellError("GENERATE CUSTOMER needs a number of records.");
        return false;
    }
    const std::vector<Field> &fields = tableFields();
    CustomerFields f{findField(fields, "NAME"), findField(fields, "CITY"), findField(fields, "AMOUNT"),
                     findField(fields, "BORN"), findField(fields, "ACTIVE")};
    // Checked before the loop, so a table with none of these fields is not filled with blank
    // records.
    if (!f.name && !f.city && !f.amount && !f.born && !f.active) {
        shellError("The table has none of the fields NAME, CITY, AMOUNT, BORN, ACTIVE.");
        return false;
    }
    // Engine errors show up as a change in this counter, which is compared after each record and
    // after the commit.
    unsigned before = state().errorsShown;
    // Row i becomes record i + 1, also when a table is filled in steps.
    uint64_t first = static_cast<uint64_t>(std::max<int32_t>(KV_RECCOUNT(), 0));
    int shown = 0;
    // Drops an interrupt left over from before, which would otherwise stop the loop at its first
    // record.
    takeInterrupt();
    for (long i = 0; i < *n; ++i) {
        // At this point i records are finished; they stay appended, but the commit below is not
        // reached.
        if (takeInterrupt()) {
            shellError("Interrupted after " + std::to_string(i) + " records.");
            return false;
        }
        KV_APPENDBLANK();
        putCustomer(f, first + static_cast<uint64_t>(i));
        if (state().errorsShown != before) return false;
        // Reports when the whole percentage changes: with 1000 records the first nine give 0 and
        // print nothing, the tenth gives 1.
        int percent = static_cast<int>((i + 1) * 100 / *n);
        if (percent != shown) reportProgress(shown = percent);
    }
    KV_COMMIT();
    printLine(std::to_string(*n) + " records generated.");
    return state().errorsShown == before;
}

}  // namespace orq
