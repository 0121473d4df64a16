// The SET command: a table of options, each with its own small handler.
#include "commands.h"
#include "handlers.h"
#include "orq3016.h"
#include "state.h"

namespace orq {

namespace {

// "ON" or "OFF"; false after an error line.
bool readSwitch(Cursor &args, const char *option, bool &on) {
    // On an error `on` keeps its old value, which matters to setExclusive because it passes the
    // live setting itself.
    if (args.keyword("ON")) on = true;
    else if (args.keyword("OFF")) on = false;
    else {
        shellError(std::string("SET ") + option + " needs ON or OFF.");
        return false;
    }
    return true;
}

// The engine setter is a template argument, so one body serves every switch that differs only in
// the function called and the name in the error line.
template <void (*Setter)(int16_t)>
bool switchOption(Cursor &args, const char *option) {
    bool on = false;
    if (!readSwitch(args, option, on)) return false;
    Setter(on ? 1 : 0);
    return true;
}

bool setDeleted(Cursor &args) { return switchOption<KV_SETDELETED>(args, "DELETED"); }
bool setExact(Cursor &args) { return switchOption<KV_SETEXACT>(args, "EXACT"); }
bool setSoftseek(Cursor &args) { return switchOption<KV_SETSOFTSEEK>(args, "SOFTSEEK"); }
bool setCentury(Cursor &args) { return switchOption<KV_SETCENTURY>(args, "CENTURY"); }

// This setting lives in the shell and not in the engine: cmdUse reads it to choose the default
// open mode, so tables already open are not touched.
bool setExclusive(Cursor &args) {
    return readSwitch(args, "EXCLUSIVE", state().exclusiveDefault);
}

bool setSafety(Cursor &args) { return readSwitch(args, "SAFETY", state().safety); }

// Date format names and the engine's date format codes.
struct DateFormat {
    const char *name;
    int16_t code;
};
// Names are compared whole, unlike keywords. A new format also has to be added to the error line
// of setDate and to the help text in OPTIONS.
const DateFormat DATE_FORMATS[] = {
    {"AMERICAN", 0}, {"ANSI", 1}, {"BRITISH", 2}, {"FRENCH", 3},
    {"GERMAN", 4},   {"ITALIAN", 5}, {"DUTCH", 6},
};

bool setDate(Cursor &args) {
    // TO is optional; the result is ignored because keyword() passes over the word if it is there.
    args.keyword("TO");
    std::string name = upper(args.word());
    for (const DateFormat &f : DATE_FORMATS) {
        if (name == f.name) {
            KV_SETDATEFORMAT(f.code);
            return true;
        }
    }
    shellError("SET DATE needs AMERICAN, ANSI, BRITISH, FRENCH, GERMAN, ITALIAN or DUTCH.");
    return false;
}

// `value` is written on success alone, and range checks are left to the caller, since each option
// has its own limits.
bool readNumberAfterTo(Cursor &args, const char *option, long &value) {
    args.keyword("TO");
    std::optional<long> n = args.integer();
    if (!n) {
        shellError(std::string("SET ") + option + " TO needs a number.");
        return false;
    }
    value = *n;
    return true;
}

// The range is tested before the cast to 16 bits: 70000 would otherwise be cut to 4464 and look
// like a real year. It is passed as 0 instead, which the engine refuses.
bool setEpoch(Cursor &args) {
    long year = 0;
    if (!readNumberAfterTo(args, "EPOCH", year)) return false;
    // The engine refuses years outside its range with its own error.
    KV_SETEPOCH(static_cast<int16_t>(year < -32768 || year > 32767 ? 0 : year));
    return true;
}

const long TIMEOUT_MAX = 32767;

bool setTimeout(Cursor &args) {
    long seconds = 0;
    if (!readNumberAfterTo(args, "TIMEOUT", seconds)) return false;
    if (seconds < 0 || seconds > TIMEOUT_MAX) {
        shellError("SET TIMEOUT TO needs 0 to 32767 seconds.");
        return false;
    }
    KV_SETLOCKTIMEOUT(static_cast<int16_t>(seconds));
    return true;
}

// Memo texts wrap the engine's way, which needs lines of 10 or more.
const long MEMO_WIDTH_MIN = 10, MEMO_WIDTH_MAX = 255;

bool setMemoWidth(Cursor &args) {
    long width = 0;
    if (!readNumberAfterTo(args, "MEMOWIDTH", width)) return false;
    // The width goes to the shell state and not to an engine setter, so this check is what keeps
    // it within limits.
    if (width < MEMO_WIDTH_MIN || width > MEMO_WIDTH_MAX) {
        shellError("SET MEMOWIDTH TO needs a width from 10 to 255.");
        return false;
    }
    state().memoWidth = static_cast<int>(width);
    return true;
}

// Values are brought into 0 to 1024 before the engine sees them: -5 becomes 0 and is refused
// there, 5000 becomes 1024.
bool setBlockSize(Cursor &args) {
    long size = 0;
    if (!readNumberAfterTo(args, "BLOCKSIZE", size)) return false;
    // The engine rounds the size to one it can use and refuses 0.
    KV_SETMEMOBLOCKSIZE(static_cast<uint16_t>(size < 0 ? 0 : size > 1024 ? 1024 : size));
    return true;
}

const std::vector<Option> BUILT_IN = {
    {"DELETED", "SET DELETED ON | OFF", "Hides deleted records from LIST, COUNT, SKIP, GO TOP ...",
     setDeleted},
    {"EXACT", "SET EXACT ON | OFF", "Seeks need the whole key (a shorter one does not match).", setExact},
    {"SOFTSEEK", "SET SOFTSEEK ON | OFF", "A failed seek stops at the next key.", setSoftseek},
    {"CENTURY", "SET CENTURY ON | OFF", "Dates show four-digit years.", setCentury},
    {"DATE", "SET DATE [TO] AMERICAN | ANSI | BRITISH | FRENCH | GERMAN | ITALIAN | DUTCH",
     "The date picture: MM/DD/YY, YY.MM.DD, DD/MM/YY, DD/MM/YY, DD.MM.YY, DD-MM-YY, DD-MM-YY.",
     setDate},
    {"EPOCH", "SET EPOCH TO year", "Two-digit years count from this year on.", setEpoch},
    {"EXCLUSIVE", "SET EXCLUSIVE ON | OFF",
     "USE and CREATE open tables exclusively unless told SHARED (ON at start).", setExclusive},
    {"SAFETY", "SET SAFETY ON | OFF",
     "CREATE asks before it replaces a table (and refuses in a script); OFF replaces it (ON at start).",
     setSafety},
    {"TIMEOUT", "SET TIMEOUT TO seconds",
     "How long a busy lock is waited for (0 to 32767; 0 counts as 1).", setTimeout},
    {"MEMOWIDTH", "SET MEMOWIDTH TO width",
     "Memo texts named in LIST and DISPLAY wrap into lines of this width (10 to 255; 50 at start).",
     setMemoWidth},
    {"INDEX", "SET INDEX TO [file [, file ...]]",
     "Closes the open orders and opens the index files named; the first order of the first file "
     "becomes the controlling order.",
     setIndex},
    {"ORDER", "SET ORDER TO [n | TAG name]", "Chooses the controlling order; 0 or nothing for natural order.",
     setOrder},
    {"FILTER", "SET FILTER TO [condition]",
     "Shows only the records for which the condition holds; nothing clears the filter.", setFilter},
    {"QUERY", "SET QUERY TO [condition]",
     "Shows only the records for which the condition holds, answered from the open orders as far as "
     "they allow; prints how far and how many records pass. Nothing clears the query.",
     setQuery},
    {"RELATION", "SET RELATION TO [key INTO alias [, key INTO alias ...]]",
     "Relates tables: moving here positions each child on the first record whose key in its "
     "controlling order begins with the key's value. Nothing clears the relations.",
     setRelation},
    {"SCOPE", "SET SCOPE TO [low [, high]]",
     "Keeps the controlling order to the keys from low to high (with low alone: the keys that begin "
     "with it); nothing clears the scope.",
     setScope},
    {"BLOCKSIZE", "SET BLOCKSIZE TO bytes",
     "Block size of the memo files of tables created from now on (1, or a power of two from 16 to "
     "1024).",
     setBlockSize},
};

std::vector<Option> &addedOptions() {
    static std::vector<Option> added;
    return added;
}

}  // namespace

OptionRow::OptionRow(const Option &option) { addedOptions().push_back(option); }

const std::vector<Option> &setOptions() {
    static const std::vector<Option> options = withAddedRows(BUILT_IN, addedOptions());
    return options;
}

bool cmdSet(Cursor &args) {
    std::string word = args.peekWord();
    for (const Option &o : setOptions()) {
        if (args.keyword(o.name)) {
            return o.handler(args) && noMoreArguments(args);
        }
    }
    if (word.empty()) shellError("SET needs an option; HELP SET lists them.");
    else shellError("Unknown SET option : " + upper(word) + ".");
    return false;
}

}  // namespace orq
