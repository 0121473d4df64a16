// Opening, creating, closing and choosing tables.
#include <cctype>
#include <vector>

#include "format.h"
#include "handlers.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

// KV_USE open modes.
enum { OPEN_SHARED = 0, OPEN_READONLY = 1, OPEN_EXCLUSIVE = 2 };
const int ALIAS_MAX = 10;

// The alias a table gets when none is given: its base name, upper-cased,
// with characters an alias may not hold turned into '_'.
std::string defaultAlias(const std::string &file) {
    std::size_t slash = file.find_last_of("/\\");
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    std::size_t dot = base.find('.');
    if (dot != std::string::npos) base.erase(dot);
    std::string alias;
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
};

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

// Fills in the fixed widths of D, L and M and checks the others have one.
bool completeSize(FieldDef &def, bool sized) {
    switch (def.type[0]) {
    case 'D': def.width = 8; return true;
    case 'L': def.width = 1; return true;
    case 'M': def.width = 10; return true;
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
        def.type = type.substr(0, 1);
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

bool createTable(const std::string &file, const std::string &alias,
                 const std::vector<FieldDef> &defs) {
    unsigned before = state().errorsShown;
    if (!KV_CREATENEW(file.c_str(), alias.c_str(), KV_RDE_QIX, static_cast<int16_t>(defs.size())))
        return false;
    for (const FieldDef &def : defs) {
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

}  // namespace

bool cmdUse(Cursor &args) {
    std::string file = args.fileName();
    std::string alias;
    int mode = state().exclusiveDefault ? OPEN_EXCLUSIVE : OPEN_SHARED;
    bool readOnly = false, newArea = false;
    while (!args.atEnd()) {
        if (args.keyword("ALIAS")) {
            alias = args.word();
            if (alias.empty()) {
                shellError("Alias expected after ALIAS.");
                return false;
            }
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
    if (!newArea && tableInUse()) KV_CLOSE();
    if (file.empty()) return true;
    if (alias.empty()) alias = defaultAlias(file);
    return KV_USE(file.c_str(), alias.c_str(), static_cast<int16_t>(mode), KV_RDE_QIX) != 0;
}

// "[ALIAS alias] [NEW]", before or after the field list.
bool readCreateClauses(Cursor &args, std::string &alias, bool &newArea) {
    for (;;) {
        if (args.keyword("NEW")) {
            newArea = true;
        } else if (args.keyword("ALIAS")) {
            alias = args.word();
            if (alias.empty()) {
                shellError("Alias expected after ALIAS.");
                return false;
            }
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
    if (args.keyword("FROM")) {
        if (tableInUse()) KV_CLOSE();
        return createFromStructure(file, alias, args);
    }
    bool newArea = false;
    std::vector<FieldDef> defs;
    if (!readCreateClauses(args, alias, newArea) || !readFieldDefs(args, defs) ||
        !readCreateClauses(args, alias, newArea))
        return false;
    if (!args.atEnd()) {
        shellError("Unexpected text after the field list : " + args.rest() + ".");
        return false;
    }
    if (!newArea && tableInUse()) KV_CLOSE();
    return createTable(file, alias, defs);
}

bool cmdClose(Cursor &args) {
    if (args.keyword("ALL") || args.keyword("DATABASES")) {
        KV_CLOSEALL();
        return true;
    }
    if (!args.atEnd()) {
        shellError("Unknown CLOSE clause : " + args.rest() + ".");
        return false;
    }
    KV_CLOSE();
    return true;
}

bool cmdSelect(Cursor &args) {
    int area = 0;
    if (std::optional<long> n = args.integer()) {
        area = static_cast<int>(*n);
    } else {
        std::string alias = args.word();
        if (alias.empty()) {
            shellError("Work area or alias expected.");
            return false;
        }
        area = KV_WORKAREA(alias.c_str());
        if (area == 0) {
            shellError("Alias not found : " + upper(alias) + ".");
            return false;
        }
    }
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
