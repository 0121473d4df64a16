// Opening, creating, closing and choosing tables.
#include <cctype>
#include <vector>

#include "areas.h"
#include "filecheck.h"
#include "format.h"
#include "handlers.h"
#include "kvplatform.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

// KV_USE open modes.
enum { OPEN_SHARED = 0, OPEN_READONLY = 1, OPEN_EXCLUSIVE = 2 };
// Limits the derived alias; one typed after ALIAS is passed on at its full length.
const int ALIAS_MAX = 10;

// An alias is a name: a letter or '_', then letters, digits and '_', at
// most ten of them.
bool validAlias(const std::string &alias) {
    if (alias.empty() || static_cast<int>(alias.size()) > ALIAS_MAX) return false;
    if (!std::isalpha(static_cast<unsigned char>(alias[0])) && alias[0] != '_') return false;
    for (char c : alias)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

bool checkAlias(const std::string &alias) {
    if (validAlias(alias)) return true;
    shellError("Invalid alias : " + alias + " (a letter, then letters, digits or _, at most 10).");
    return false;
}

// The alias a table gets when none is given: its base name, upper-cased,
// with characters an alias may not hold turned into '_'.
std::string defaultAlias(const std::string &file) {
    std::size_t slash = file.find_last_of("/\\");
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    std::size_t dot = base.find('.');
    if (dot != std::string::npos) base.erase(dot);
    std::string alias;
    // A name must not start with a digit.
    if (!base.empty() && !std::isalpha(static_cast<unsigned char>(base[0]))) alias = "_";
    for (char c : base) {
        if (static_cast<int>(alias.size()) == ALIAS_MAX) break;
        alias += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(
                                                                   static_cast<unsigned char>(c)))
                                                             : '_';
    }
    return alias;
}

struct FieldDef {
    std::string name;
    std::string type;  // one letter
    int width = 0;
    int decimals = 0;
    bool sized = false;  // width given
};

std::string describe(const std::string &type, int width, int decimals, bool sized) {
    if (!sized) return type;
    std::string out = type + "(" + std::to_string(width);
    if (decimals) out += "," + std::to_string(decimals);
    return out + ")";
}

// The size is optional: without '(' nothing is consumed and the zeros stay. C(20) sets the width
// alone, N(10,2) the decimals too.
bool readSize(Cursor &args, FieldDef &def) {
    if (!args.symbol('(')) return true;
    std::optional<long> width = args.integer();
    if (!width) {
        shellError("Field width expected : " + def.name + ".");
        return false;
    }
    def.width = static_cast<int>(*width);
    if (args.symbol(',')) {
        std::optional<long> decimals = args.integer();
        if (!decimals) {
            shellError("Field decimals expected : " + def.name + ".");
            return false;
        }
        def.decimals = static_cast<int>(*decimals);
    }
    if (!args.symbol(')')) {
        shellError("')' expected after the size of " + def.name + ".");
        return false;
    }
    return true;
}

// A fixed size, with a warning when another one was asked for.
bool fixedSize(FieldDef &def, int width) {
    if (def.sized && (def.width != width || def.decimals != 0))
        warningLine(def.name + " " + describe(def.type, def.width, def.decimals, true) + " is created as " +
                    describe(def.type, width, 0, true) + ": a field of type " + def.type +
                    " has that size.");
    def.width = width;
    def.decimals = 0;
    return true;
}

// Fills in the fixed widths of D, L and M and checks the others have one.
bool completeSize(FieldDef &def, bool sized) {
    def.sized = sized;
    switch (def.type[0]) {
    case 'D': return fixedSize(def, 8);
    case 'L': return fixedSize(def, 1);
    case 'M': return fixedSize(def, 10);
    case 'N':
    case 'F':
        if (!sized) def.width = 10;
        return true;
    case 'C':
        if (sized) return true;
        shellError("Field width expected : " + def.name + ".");
        return false;
    default:
        shellError("Field type unknown : " + def.name + " " + def.type + ".");
        return false;
    }
}

// "(NAME C(20), AMOUNT N(10,2), BORN D, ...)".
bool readFieldDefs(Cursor &args, std::vector<FieldDef> &defs) {
    if (!args.symbol('(')) {
        shellError("Field list expected: CREATE file (name type, ...).");
        return false;
    }
    do {
        FieldDef def;
        def.name = args.word();
        std::string type = upper(args.word());
        if (def.name.empty() || type.empty()) {
            shellError("Field name and type expected.");
            return false;
        }
        // The first letter alone counts, so CHAR(20) and C(20) mean the same.
        def.type = type.substr(0, 1);
        // Comparing positions tells whether a size was written at all. The width could not tell,
        // as N(0) would look like a plain N.
        std::size_t before = args.position();
        if (!readSize(args, def)) return false;
        if (!completeSize(def, args.position() != before)) return false;
        defs.push_back(def);
    } while (args.symbol(','));
    if (!args.symbol(')')) {
        shellError("')' expected at the end of the field list.");
        return false;
    }
    return true;
}

// Warnings for every field the engine made otherwise than defined: a name
// cut, a width or decimals changed.
void warnAboutChanges(const std::vector<FieldDef> &defs) {
    const std::vector<Field> &fields = tableFields();
    for (std::size_t i = 0; i < defs.size() && i < fields.size(); ++i) {
        const FieldDef &d = defs[i];
        const Field &f = fields[i];
        if (upper(d.name) != f.name)
            warningLine("field name " + d.name + " is cut to " + f.name + ".");
        if (d.width != f.width || d.decimals != f.decimals)
            warningLine(f.name + " " + describe(d.type, d.width, d.decimals, true) + " is created as " +
                        describe(d.type, f.width, f.decimals, true) + ".");
    }
}

// Asks whether to replace an existing file; only a person can say yes.
bool confirmReplace(const std::string &what) {
    if (!state().interactive) return false;
    std::fflush(stdout);
    std::fprintf(stderr, "%s already exists. Overwrite it? (y/N) ", what.c_str());
    std::fflush(stderr);
    char answer[64];
    if (!std::fgets(answer, sizeof answer, stdin)) {
        std::clearerr(stdin);
        std::fputc('\n', stderr);
        return false;
    }
    return answer[0] == 'y' || answer[0] == 'Y';
}

// SET SAFETY: an existing table is replaced only when safety is off or the
// person agrees.
bool mayReplace(const std::string &file) {
    if (fileState(tableFileName(file)) == FileState::Missing) return true;
    if (!state().safety || confirmReplace(file)) return true;
    shellError("Table exists : " + file + " (SET SAFETY OFF replaces it).");
    return false;
}

// A table replaced takes its memo file and production index with it, so
// that nothing of the old table is taken for part of the new one.
bool removeCompanions(const std::string &file) {
    std::string memo = memoFileName(file);
    std::string index = memo.substr(0, memo.size() - 4) + ".QIX";
    for (const std::string &old : {memo, index}) {
        if (fileState(old) == FileState::Missing) continue;
        char resolved[KVP_PATH_MAX];
        if (kvp_resolve_path(old.c_str(), resolved, sizeof resolved, 0) != 0 ||
            kvp_remove_file(resolved) != 0) {
            shellError("Cannot remove " + old + " (is it in use?).");
            return false;
        }
    }
    return true;
}

// The engine builds the table in three steps that must keep this order: announce it with the
// number of fields, define that many fields, then execute. Field order in the table follows
// `defs`.
bool createTable(const std::string &file, const std::string &alias,
                 const std::vector<FieldDef> &defs) {
    unsigned before = state().errorsShown;
    if (!KV_CREATENEW(file.c_str(), alias.c_str(), KV_RDE_QIX, static_cast<int16_t>(defs.size())))
        return false;
    for (const FieldDef &def : defs) {
        // The engine gets separate writable buffers, which leaves the definition unchanged.
        // Copying the characters brings no terminator, so one is added by hand.
        std::vector<char> name(def.name.begin(), def.name.end());
        std::vector<char> type(def.type.begin(), def.type.end());
        name.push_back('\0');
        type.push_back('\0');
        KV_CREATEFIELD(name.data(), type.data(), static_cast<int16_t>(def.width),
                       static_cast<int16_t>(def.decimals));
        // A refused field abandons the whole creation in the engine.
        if (state().errorsShown != before) return false;
    }
    return KV_CREATEEXEC() != 0;
}

// Opens a table in the current work area (or a new one) and remembers it.
bool openTable(const std::string &file, const std::string &alias, int mode) {
    FileContext context(file);
    if (KV_USE(file.c_str(), alias.c_str(), static_cast<int16_t>(mode), KV_RDE_QIX) == 0) return false;
    rememberTable(KV_WORKAREA(nullptr), {file, mode == OPEN_SHARED, mode == OPEN_READONLY});
    return true;
}

int defaultMode() { return state().exclusiveDefault ? OPEN_EXCLUSIVE : OPEN_SHARED; }

}  // namespace

bool cmdUse(Cursor &args) {
    std::string file = args.fileName();
    std::string alias;
    int mode = defaultMode();
    bool readOnly = false, newArea = false;
    while (!args.atEnd()) {
        if (args.keyword("ALIAS")) {
            alias = args.fileName();
            if (alias.empty()) {
                shellError("Alias expected after ALIAS.");
                return false;
            }
            if (!checkAlias(alias)) return false;
        } else if (args.keyword("EXCLUSIVE")) {
            mode = OPEN_EXCLUSIVE;
        } else if (args.keyword("SHARED")) {
            mode = OPEN_SHARED;
        } else if (args.keyword("READONLY")) {
            readOnly = true;
        } else if (args.keyword("NEW")) {
            newArea = true;
        } else {
            shellError("Unknown USE clause : " + args.rest() + ".");
            return false;
        }
    }
    // The engine knows read-only opens only as shared ones.
    if (readOnly) mode = OPEN_READONLY;
    if (!newArea && tableInUse()) closeCurrentTable();
    if (file.empty()) return true;
    if (alias.empty()) alias = defaultAlias(file);
    if (!openTable(file, alias, mode)) return false;
    warnAboutFiles(file);
    return true;
}

// "[ALIAS alias] [NEW]", before or after the field list.
bool readCreateClauses(Cursor &args, std::string &alias, bool &newArea) {
    for (;;) {
        if (args.keyword("NEW")) {
            newArea = true;
        } else if (args.keyword("ALIAS")) {
            alias = args.fileName();
            if (alias.empty() || alias == "(") {
                shellError("Alias expected after ALIAS.");
                return false;
            }
            if (!checkAlias(alias)) return false;
        } else {
            return true;
        }
    }
}

bool cmdCreate(Cursor &args) {
    std::string file = args.fileName();
    if (file.empty()) {
        shellError("File name expected.");
        return false;
    }
    std::string alias = defaultAlias(file);
    bool newArea = false;
    std::vector<FieldDef> defs;
    if (!readCreateClauses(args, alias, newArea) || !readFieldDefs(args, defs) ||
        !readCreateClauses(args, alias, newArea))
        return false;
    if (!args.atEnd()) {
        shellError("Unexpected text after the field list : " + args.rest() + ".");
        return false;
    }
    if (!mayReplace(file)) return false;
    if (!newArea && tableInUse()) closeCurrentTable();
    if (!removeCompanions(file)) return false;
    {
        FileContext context(file);
        if (!createTable(file, alias, defs)) return false;
    }
    // A new table is left open for direct writes; it is opened again the way
    // USE would open it, exclusively (and so cached) unless SET EXCLUSIVE OFF.
    KV_CLOSE();
    if (!openTable(file, alias, defaultMode())) return false;
    warnAboutChanges(defs);
    return true;
}

bool cmdClose(Cursor &args) {
    if (args.keyword("ALL") || args.keyword("DATABASES")) {
        closeAllTables();
        return true;
    }
    if (!args.atEnd()) {
        shellError("Unknown CLOSE clause : " + args.rest() + ".");
        return false;
    }
    closeCurrentTable();
    return true;
}

bool cmdSelect(Cursor &args) {
    int area = 0;
    // A number is tried first and taken as a work area; other text is looked up as an alias.
    if (std::optional<long> n = args.integer()) {
        area = static_cast<int>(*n);
    } else {
        std::string alias = args.word();
        if (alias.empty()) {
            shellError("Work area or alias expected.");
            return false;
        }
        area = KV_WORKAREA(alias.c_str());
        // Zero means no area has this alias, so it must not go on to KV_SELECT.
        if (area == 0) {
            shellError("Alias not found : " + upper(alias) + ".");
            return false;
        }
    }
    // Success of KV_SELECT is read from the error count, as its result is not used.
    unsigned before = state().errorsShown;
    KV_SELECT(static_cast<int16_t>(area));
    return state().errorsShown == before;
}

bool cmdStructure(Cursor &) {
    if (!requireTable()) return false;
    printStructure();
    return true;
}

}  // namespace orq
