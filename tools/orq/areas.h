// What the shell remembers of each table it opened: the path as the person
// wrote it (errors name files that way, never as the engine resolved them)
// and how it was opened (whether changes must take record locks).
//
// Invariant: an entry exists for a work area exactly while the shell's own
// USE or CREATE left a table open there; every command that closes tables
// forgets their entries.
#ifndef ORQ_SHELL_AREAS_H
#define ORQ_SHELL_AREAS_H

#include <string>

namespace orq {

struct OpenTable {
    std::string path;   // as written in USE or CREATE
    bool shared = false;
    bool readOnly = false;
};

void rememberTable(int area, const OpenTable &table);
// Closes the current work area's table and forgets it.
void closeCurrentTable();
// Closes every table and forgets them all.
void closeAllTables();
// The current work area's entry, or null.
const OpenTable *currentTable();

// The table file a path names: ".DBF" added when its last component has no
// extension. The memo file beside it: the extension replaced by ".QMO".
std::string tableFileName(const std::string &path);
std::string memoFileName(const std::string &path);

// Whether a file exists (any case of its name, as the engine finds it) and
// whether another program holds it open exclusively.
enum class FileState { Missing, Held, Free, Other };
FileState fileState(const std::string &path);

// While it lives, errors about files that name no file of their own name
// this one, as written; the innermost context wins.
class FileContext {
public:
    explicit FileContext(const std::string &path);
    ~FileContext();
    FileContext(const FileContext &) = delete;
    FileContext &operator=(const FileContext &) = delete;

private:
    std::string saved_;
};
// The file errors should name now: the innermost context, else the current
// table's path; empty when there is none.
std::string contextFile();

}  // namespace orq

#endif
