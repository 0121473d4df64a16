// Table maintenance and bulk copy: PACK, ZAP, the password and whole-table
// encryption, copies to and from tables and text files, structure files.
// The engine draws the progress of each long operation on the gauge window
// the shell installed (ui.h).
//
// A FOR condition on a copy selects records through a work table beside
// the target: COPY TO copies the table into it, deletes and packs away the
// records for which the condition is false, and copies or exports the
// rest; APPEND FROM text imports the text into an empty copy of the
// current structure and appends from it with the engine's APPEND FROM ...
// FOR. The work table is removed afterwards.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "handlers.h"
#include "kvplatform.h"
#include "orq3016.h"
#include "scope.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

enum { OPEN_EXCLUSIVE = 2, APPEND_TABLE = 3, TEXT_DELIMITED = 21, TEXT_SDF = 22, TEXT_NONE = 0 };

bool noMoreArguments(Cursor &args) {
    if (args.atEnd()) return true;
    shellError("Unexpected text : " + args.rest() + ".");
    return false;
}

// A text file's name gets ".txt" when its last component has no extension.
void defaultTextExtension(std::string &file) {
    std::string::size_type slash = file.find_last_of("/\\");
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (base.find('.') == std::string::npos) file += ".txt";
}

// "[SDF | DELIMITED] [FOR condition]" behind a file name.
bool readCopyClauses(Cursor &args, std::string &file, int &format, std::string &condition) {
    format = TEXT_NONE;
    if (args.keyword("SDF")) format = TEXT_SDF;
    else if (args.keyword("DELIMITED")) format = TEXT_DELIMITED;
    if (format != TEXT_NONE) defaultTextExtension(file);
    if (args.keyword("FOR")) {
        condition = args.rest();
        if (condition.empty()) {
            shellError("FOR needs a condition.");
            return false;
        }
    }
    return noMoreArguments(args);
}

bool readFile(Cursor &args, std::string &file) {
    file = args.fileName();
    if (!file.empty()) return true;
    shellError("File name expected.");
    return false;
}

// "text" or text as given, for SET PASSWORD TO.
std::string unquoted(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// Succeeded when the call said so and no error line was written meanwhile.
bool succeeded(bool ok, unsigned before) { return ok && state().errorsShown == before; }

// A work table beside `near`: a copy of the current table (its records
// too when `withRecords`), open in a new work area, removed again by the
// destructor.
class WorkTable {
public:
    WorkTable(const std::string &near, bool withRecords) {
        std::string::size_type slash = near.find_last_of("/\\");
        std::string directory = slash == std::string::npos ? std::string() : near.substr(0, slash + 1);
        name_ = directory + "ORQW" + std::to_string(getpid()) + ".DBF";
        source_ = KV_WORKAREA(nullptr);
        bool made = withRecords ? KV_COPYFILE(name_.c_str()) == -1 : KV_COPYSTRUCTURE(name_.c_str(), "ORQWORK") == -1;
        if (!made) return;
        area_ = KV_USE(name_.c_str(), "ORQWORK", OPEN_EXCLUSIVE, KV_RDE_QIX);
        KV_SELECT(source_);
    }
    ~WorkTable() {
        close();
        kvp_remove_file(name_.c_str());
        std::string memo = name_.substr(0, name_.size() - 4) + ".QMO";
        kvp_remove_file(memo.c_str());
    }
    WorkTable(const WorkTable &) = delete;
    WorkTable &operator=(const WorkTable &) = delete;
    void close() {
        if (!area_) return;
        KV_SELECT(area_);
        KV_CLOSE();
        KV_SELECT(source_);
        area_ = 0;
    }
    bool ready() const { return area_ != 0; }
    const std::string &name() const { return name_; }
    int16_t area() const { return area_; }
    int16_t source() const { return source_; }

private:
    std::string name_;
    int16_t source_ = 0;
    int16_t area_ = 0;
};

// Copy or export the current table (format TEXT_NONE: to a table).
bool copyOut(const std::string &file, int format) {
    return format == TEXT_NONE ? KV_COPYFILE(file.c_str()) == -1
                               : KV_COPYFILETEXT(file.c_str(), int16_t(format)) == -1;
}

}  // namespace

bool cmdPack(Cursor &args) {
    if (!requireTable() || !noMoreArguments(args)) return false;
    const int32_t before = KV_RECCOUNT();
    const unsigned errors = state().errorsShown;
    KV_PACK();
    if (state().errorsShown != errors) return false;
    const int32_t kept = KV_RECCOUNT();
    printLine(std::to_string(kept) + " records kept, " + std::to_string(before - kept) + " removed.");
    return true;
}

bool cmdZap(Cursor &args) {
    if (!requireTable() || !noMoreArguments(args)) return false;
    const unsigned errors = state().errorsShown;
    KV_ZAP();
    if (state().errorsShown != errors) return false;
    printLine("All records removed.");
    return true;
}

bool cmdSetPassword(Cursor &args) {
    if (!requireTable()) return false;
    std::string password = unquoted(trim(args.rest()));
    KV_SETPASSWORD(password.empty() ? nullptr : password.c_str());
    printLine(password.empty() ? "Password cleared." : "Password set.");
    return true;
}

namespace {

bool convertTable(Cursor &args, int16_t (*convert)(), const char *done) {
    if (!requireTable() || !noMoreArguments(args)) return false;
    const unsigned errors = state().errorsShown;
    if (succeeded(convert() == -1, errors)) {
        printLine(done);
        return true;
    }
    if (state().errorsShown == errors) shellError("No password set (SET PASSWORD TO password).");
    return false;
}

}  // namespace

bool cmdEncrypt(Cursor &args) { return convertTable(args, KV_DBFENCRYPT, "Table enciphered."); }

bool cmdDecrypt(Cursor &args) { return convertTable(args, KV_DBFDECRYPT, "Table deciphered."); }

bool cmdCopyTo(Cursor &args) {
    std::string file, condition;
    int format;
    if (!requireTable() || !readFile(args, file) || !readCopyClauses(args, file, format, condition)) return false;
    KV_COMMIT();
    const unsigned errors = state().errorsShown;
    if (condition.empty()) {
        if (!succeeded(copyOut(file, format), errors)) return false;
    } else {
        WorkTable work(file, true);
        if (!work.ready()) return false;
        KV_SELECT(work.area());
        Scope others;
        others.range = Scope::Range::All;
        others.condition = ".NOT.(" + condition + ")";
        bool ok = walkScope(others, [] {
            KV_DELETE();
            return true;
        });
        if (ok) KV_PACK();
        if (!succeeded(ok && copyOut(file, format), errors)) return false;
    }
    // A text export of no records writes no file.
    printLine(format != TEXT_NONE && access(file.c_str(), F_OK) != 0 ? "No records to copy."
                                                                      : "Copied to " + file + ".");
    return true;
}

bool cmdAppendFrom(Cursor &args) {
    std::string file, condition;
    int format;
    if (!requireTable() || !readFile(args, file) || !readCopyClauses(args, file, format, condition)) return false;
    const int32_t before = KV_RECCOUNT();
    const unsigned errors = state().errorsShown;
    const char *cond = condition.empty() ? nullptr : condition.c_str();
    if (format == TEXT_NONE || !cond) {
        int16_t type = format == TEXT_NONE ? int16_t(APPEND_TABLE) : int16_t(format);
        if (!succeeded(KV_APPENDFROM(file.c_str(), type, cond) == -1, errors)) return false;
    } else {
        // Text with a condition: into a work table first, then the records
        // that pass.
        WorkTable work(file, false);
        if (!work.ready()) return false;
        KV_SELECT(work.area());
        bool imported = succeeded(KV_APPENDFROM(file.c_str(), int16_t(format), nullptr) == -1, errors);
        KV_SELECT(work.source());
        if (!imported) return false;
        work.close();
        bool appended = succeeded(KV_APPENDFROM(work.name().c_str(), APPEND_TABLE, cond) == -1, errors);
        if (!appended) return false;
    }
    printLine(std::to_string(KV_RECCOUNT() - before) + " records appended.");
    return true;
}

bool cmdCopyStructure(Cursor &args) {
    std::string file;
    if (!requireTable() || !readFile(args, file)) return false;
    const bool extended = args.keyword("EXTENDED");
    if (!noMoreArguments(args)) return false;
    const unsigned errors = state().errorsShown;
    // The new table is closed at once; its alias only has to be free.
    bool ok = extended ? KV_COPYSTRUCTUREEXTENDED(file.c_str()) == -1
                       : KV_COPYSTRUCTURE(file.c_str(), "ORQCOPY") == -1;
    if (!succeeded(ok, errors)) return false;
    printLine(std::string(extended ? "Structure extended" : "Structure") + " copied to " + file + ".");
    return true;
}

bool createFromStructure(const std::string &file, const std::string &alias, Cursor &args) {
    std::string structure;
    if (!readFile(args, structure) || !noMoreArguments(args)) return false;
    const unsigned errors = state().errorsShown;
    return succeeded(KV_CREATEFROM(file.c_str(), alias.c_str(), structure.c_str(), KV_RDE_QIX) != 0, errors);
}

}  // namespace orq
