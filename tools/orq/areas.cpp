/*
 * Keeps a map from work area number to the table the shell opened there, and one string naming the
 * file that errors should blame. Closing goes to the engine first and then drops the matching
 * entries, so a lookup by the engine's current area finds only tables still open. A context object
 * puts its path in the string and restores the previous one when it dies, which lets contexts
 * nest.
 */
#include "areas.h"

#include <map>

#include "kvplatform.h"
#include "orq3016.h"

namespace orq {

namespace {

std::map<int, OpenTable> &tables() {
    static std::map<int, OpenTable> open;
    return open;
}

std::string &explicitContext() {
    static std::string path;
    return path;
}

// Index where the last component starts, so a dot in a directory is not taken for an extension:
// "v1.2/cust" gives 5 and still becomes "v1.2/cust.DBF".
std::size_t lastComponent(const std::string &path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

void rememberTable(int area, const OpenTable &table) { tables()[area] = table; }

void closeCurrentTable() {
    // Read before KV_CLOSE, so the entry erased belongs to the area being closed.
    int area = KV_WORKAREA(nullptr);
    KV_CLOSE();
    tables().erase(area);
}

void closeAllTables() {
    KV_CLOSEALL();
    tables().clear();
}

const OpenTable *currentTable() {
    auto found = tables().find(KV_WORKAREA(nullptr));
    return found == tables().end() ? nullptr : &found->second;
}

std::string tableFileName(const std::string &path) {
    if (path.find('.', lastComponent(path)) != std::string::npos) return path;
    return path + ".DBF";
}

std::string memoFileName(const std::string &path) {
    std::string table = tableFileName(path);
    return table.substr(0, table.find('.', lastComponent(table))) + ".QMO";
}

FileState fileState(const std::string &path) {
    KVP_OFSTRUCT of{};
    if (kvp_open_file(path.c_str(), &of, KVP_OF_EXIST) != -1) return FileState::Free;
    if (of.error == KVP_ERR_SHARING) return FileState::Held;
    return of.error == KVP_ERR_NOT_FOUND || of.error == KVP_ERR_PATH_NOT_FOUND ? FileState::Missing
                                                                                 : FileState::Other;
}

FileContext::FileContext(const std::string &path) : saved_(explicitContext()) {
    explicitContext() = path;
}

FileContext::~FileContext() { explicitContext() = saved_; }

std::string contextFile() {
    if (!explicitContext().empty()) return explicitContext();
    const OpenTable *table = currentTable();
    return table ? table->path : std::string();
}

}  // namespace orq
