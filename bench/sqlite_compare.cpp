// sqlite_compare - the CUSTOMER workloads of customer_gen.h run on the engine
// and on SQLite, timed side by side, each result checked.
//
//   sqlite_compare [--records=N] [--dir=PATH] [--keep]
//
// N defaults to 100,000 (--records=1000000 for the full table). The tables
// are built in a fresh directory made under PATH (default $TMPDIR or /tmp) and
// removed afterwards unless --keep is given.
//
// SQLite runs twice, on two databases: synchronous=FULL (its default) and
// synchronous=OFF; every row times each of them and prints the engine's
// ratio against both. The workloads are the list in workloadList(): each
// names its quantities and gives one function per engine; adding a workload
// is adding an entry there. In this order:
//
//   load       N appends to an exclusive table, KV_COMMIT / one transaction
//   scan       natural order, summing AMOUNT
//   counts     CITY = 'FAIRPORT' and AMOUNT > 500 by a scan; the engine
//              through field calls, through KV_EVALLOGICAL per record (the
//              text compiled once per work area), and with the condition
//              as a filter compiled once (KV_SETFILTER)
//   orders     orders on NAME and on CITY / CREATE INDEX, the keys counted
//              from the written pages (the process's peak resident size
//              during each build printed beneath); 200,000 exact seeks by
//              NAME (cg_lookup_next) and the scan in NAME order, each with
//              the engine's system calls per seek or record beneath
//   queries    NAME >= 'K' .AND. NAME < 'L' and CITY = 'FAIRPORT' answered
//              from the orders (KV_QUERY, KV_COUNT) beside SQLite's indexed
//              count; AMOUNT > 500 as a filter counted by KV_COUNT beside
//              SQLite's unindexed count
//   updates    100,000 AMOUNT updates by record number with the NAME order
//              open / the indexes present; then the orders are closed and
//              the indexes dropped, and the same updates run on the bare
//              tables (they set the same values), then KV_COMMIT
//   rescan     natural order after the updates: AMOUNT sum, ACTIVE count
//   delete     every 10th record deleted, committed, the rest counted
//   pack       KV_PACK with a NAME order open / VACUUM with a name index
//   text       comma-delimited export and import / the sqlite3 program
//   close      KV_CLOSE / sqlite3_close
//   shells     the orq shell's GENERATE CUSTOMER N and COUNT FOR AMOUNT > 500
//              beside the sqlite3 shell's .import of the same rows and the
//              same count (when both programs are found)
//
// Then, on their own, the shared-table workloads (a table opened shared, so
// every record is locked and read from the file): their times and the
// engine's system calls per record through the platform's OS table.
//
// Every workload's answer must agree between the engines, and at
// N = 1,000,000 it must also equal the published reference values. Exit
// status: 0 all agreed, 1 a mismatch or an engine error, 2 a bad argument or
// a scratch directory that could not be made.
//
// Amounts are compared as whole cents (each value rounded to cents as it is
// read), so the sums are exact and independent of summation order.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "customer_gen.h"
#include "include/kvplatform.h"
#include "include/orq3016.h"

namespace {

// Builds the same generated CUSTOMER rows in the engine and in SQLite, runs paired workloads on
// both and marks the run failed when answers differ or an error is reported. main prepares the
// scratch directory and the connection, then runWorkloads wraps the workloads in timed and hands
// the paired results to Report, which prints and judges each row. The engine functions share the
// current work area that createTable leaves open, while the lite functions receive their
// connection as an argument. Order matters: load fills the tables everything else reads, the
// updates change the sum that rescan reports, and the deletions come last.
constexpr uint64_t kDefaultRecords = 100000;
constexpr uint64_t kReferenceRecords = 1000000;
// Fixed whatever the table size, so a table of 1,000 rows has some records updated repeatedly.
// Both sides replay the same sequence in the same order, so the last value written to a record is
// the same on each.
constexpr uint64_t kUpdates = 100000;
constexpr uint32_t kDeleteEvery = 10;
// The city is spelled out here, in kCityCondition and in the SQL text of lite::countCity. All
// three have to change together, or the counts stop describing the same rows.
constexpr const char *kCity = "FAIRPORT";
// 50,000 cents is the 500 of kAmountCondition and of the SQL text in lite::countAmount, so these
// three also change together.
constexpr int64_t kAmountLimitCents = 50000;
constexpr const char *kCityCondition = "CITY = 'FAIRPORT'";
constexpr const char *kAmountCondition = "AMOUNT > 500";

// ---- Answers and their presentation. ----

// One number of a workload's answer and how it is shown.
struct Quantity {
    const char *label;
    // Chooses money or grouped for display only; answers are compared as raw integers either way.
    bool cents;
};

// The numbers a workload answers, in the order of its quantities.
using Answer = std::vector<int64_t>;

std::string grouped(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in front of a digit when the digits still to come, itself included, are a
        // multiple of three. For 1234567 that holds at i = 1 (6 left) and i = 4 (3 left), giving
        // 1,234,567. The i > 0 test keeps 100000 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string money(int64_t cents) {
    // Room for the point, two digits and the terminator; a remainder of division by 100 has at
    // most two digits. 49982240221 cents comes out as 499,822,402.21.
    char fraction[4];
    std::snprintf(fraction, sizeof fraction, ".%02d", int(std::llabs(cents) % 100));
    return grouped(cents / 100) + fraction;
}

std::string describe(const std::vector<Quantity> &quantities, const Answer &answer) {
    std::string out;
    // Stops at the shorter of the two lists, so the empty answer of a failed workload is shown as
    // nothing instead of being read past its end.
    for (size_t i = 0; i < quantities.size() && i < answer.size(); ++i) {
        if (i > 0) out += ", ";
        out += quantities[i].label;
        out += ' ';
        out += quantities[i].cents ? money(answer[i]) : grouped(answer[i]);
    }
    return out;
}

// Rounding is needed because most cent values have no exact binary form: 0.29 * 100.0 comes out
// just below 29, and plain truncation would turn it into 28.
int64_t toCents(double amount) { return std::llround(amount * 100.0); }

// ---- Timing. ----

struct Timed {
    Answer answer;
    double seconds = 0;
    std::string error;  // empty when the engine reported nothing
    std::string note;   // printed beneath the row when not empty
};

using Work = std::function<Answer(std::string &error)>;

Timed timed(const Work &work) {
    Timed result;
    auto start = std::chrono::steady_clock::now();
    result.answer = work(result.error);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// ---- System calls of the engine, counted in the platform's OS table. ----

namespace calls {

uint64_t count = 0;
KVP_OS table;

template <class R, class... A>
struct Counted;
template <class R, class... A>
struct Counted<R (*)(A...)> {
    template <R (*const KVP_OS::*Entry)(A...)>
    static R call(A... args) {
        ++count;
        return (kvp_default_os()->*Entry)(args...);
    }
};
#define COUNTED(entry) Counted<decltype(KVP_OS::entry)>::call<&KVP_OS::entry>

// Counts every file, lock and clock call the engine makes from now on.
void start() {
    count = 0;
    table = *kvp_default_os();
    table.open = COUNTED(open);
    table.close = COUNTED(close);
    table.pread = COUNTED(pread);
    table.pwrite = COUNTED(pwrite);
    table.ftruncate = COUNTED(ftruncate);
    table.fdatasync = COUNTED(fdatasync);
    table.file_size = COUNTED(file_size);
    table.lock = COUNTED(lock);
    table.test_lock = COUNTED(test_lock);
    kvp_set_os(&table);
}

uint64_t stop() {
    kvp_set_os(nullptr);
    return count;
}

}  // namespace calls

// ---- The engine side: exported calls on one work area. ----

namespace engine {

constexpr int16_t kShared = 0, kExclusive = 2;

// The first error trapped since the last look, as text; empty when none.
std::string trappedError() {
    char text[81] = {};  // at most 80 characters and the terminator
    // The workloads do not test the return value of each per-record call; they ask here once after
    // their loop, so a failure on the way reaches the report as text.
    return KVERRORSTRING(text) ? std::string("engine: ") + text : std::string();
}

bool createTable(const std::string &path, int16_t mode) {
    if (!KV_CREATENEW(path.c_str(), "CUSTOMER", KV_RDE_QIX, 5)) return false;
    const struct { const char *name, *type; int16_t width, decimals; } fields[] = {
        {"NAME", "C", CG_NAME_LEN, 0}, {"CITY", "C", CG_CITY_LEN, 0}, {"AMOUNT", "N", 12, 2},
        {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0}};
    for (const auto &f : fields) {
        std::string name = f.name, type = f.type;
        KV_CREATEFIELD(name.data(), type.data(), f.width, f.decimals);
    }
    if (!KV_CREATEEXEC()) return false;
    KV_CLOSE();
    return KV_USE(path.c_str(), "CUSTOMER", mode, KV_RDE_QIX) != 0;
}

void appendRow(const cg_row &row) {
    // The blank record has to come first: KV_REPLACE takes no record number and writes to the
    // current record, which is now the new one. The type code passed with each value tells the
    // call what the pointer refers to, so the code and the C type of the variable must match.
    KV_APPENDBLANK();
    KV_REPLACE("NAME", KV_VT_CHAR, row.name);
    KV_REPLACE("CITY", KV_VT_CHAR, row.city);
    double amount = double(row.amount_cents) / 100.0;
    KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
    KV_REPLACE("BORN", KV_VT_CHAR, row.born);
    // True is stored here as -1, while SQLite receives row.active as it is. The two still agree
    // because both rescans count values that differ from zero.
    int16_t active = row.active ? -1 : 0;
    KV_REPLACE("ACTIVE", KV_VT_LOGICAL, &active);
}

// Creates the table, appends the rows and commits: the commit has put
// every record on disk when it returns.
Answer load(const std::string &path, uint64_t records, int16_t mode, std::string &error) {
    if (!createTable(path, mode)) {
        error = trappedError();
        if (error.empty()) error = "engine: the table was not created";
        return {};
    }
    cg_row row;
    for (uint64_t i = 0; i < records; ++i) {
        cg_row_make(i, &row);
        appendRow(row);
    }
    KV_COMMIT();
    error = trappedError();
    return {KV_RECCOUNT()};
}

// Visits every visible record in natural order.
template <class Visit>
void scan(Visit &&visit) {
    // End of file is tested before the first visit, so a table with no visible record causes no
    // visit. The visitor must leave the record position alone, because KV_SKIP moves on from
    // wherever it stands.
    for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) visit();
}

Answer scanSum(std::string &error) {
    int64_t rows = 0, cents = 0;
    scan([&] {
        ++rows;
        cents += toCents(KV_GETDOUBLE("AMOUNT"));
    });
    error = trappedError();
    return {rows, cents};
}

Answer countCityByFields(std::string &error) {
    int64_t count = 0;
    // CITY is a fixed-width field of CG_CITY_LEN characters, so the trimmed text is needed for a
    // whole-string comparison with kCity to match.
    scan([&] { count += std::strcmp(KV_GETTRIMSTRING("CITY"), kCity) == 0; });
    error = trappedError();
    return {count};
}

Answer countAmountByFields(std::string &error) {
    int64_t count = 0;
    // The comparison is strict, as in the condition text: 500.00 gives 50,000 and is not counted,
    // 500.01 gives 50,001 and is.
    scan([&] { count += toCents(KV_GETDOUBLE("AMOUNT")) > kAmountLimitCents; });
    error = trappedError();
    return {count};
}

Answer countByCondition(const char *condition, std::string &error) {
    int64_t count = 0;
    // The condition is passed as text for every record, so this time includes whatever the call
    // does with that text on each evaluation.
    scan([&] { count += KV_EVALLOGICAL(condition) != 0; });
    error = trappedError();
    return {count};
}

// The count `counter` makes with the condition set as the filter (compiled
// once); the filter is cleared again.
template <class Counter>
Answer withFilter(const char *condition, std::string &error, Counter &&counter) {
    KV_SETFILTER(condition);
    const int64_t count = counter();
    KV_SETFILTER("");
    error = trappedError();
    return {count};
}

// The visible records of the filter counted by a scan.
Answer countByFilter(const char *condition, std::string &error) {
    return withFilter(condition, error, [] {
        int64_t count = 0;
        scan([&] { ++count; });
        return count;
    });
}

// The visible records of the filter counted by KV_COUNT.
Answer countFiltered(const char *condition, std::string &error) {
    return withFilter(condition, error, [] { return int64_t(KV_COUNT()); });
}

// The condition answered from the open orders (KV_QUERY) and counted.
Answer countQuery(const char *condition, std::string &error) {
    KV_QUERY(condition);
    const int64_t count = KV_COUNT();
    KV_QUERY("");
    error = trappedError();
    return {count};
}

// `updates` updates of the update stream, then a commit.
Answer update(uint64_t records, uint64_t updates, std::string &error) {
    uint64_t stream = CG_SEED_UPDATE;
    for (uint64_t i = 0; i < updates; ++i) {
        uint64_t recno;
        int64_t cents;
        cg_update_next(&stream, records, &recno, &cents);
        KV_GO(uint32_t(recno));
        double amount = double(cents) / 100.0;
        KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
    }
    KV_COMMIT();
    error = trappedError();
    return {int64_t(updates)};
}

Answer rescan(std::string &error) {
    int64_t rows = 0, cents = 0, active = 0;
    scan([&] {
        ++rows;
        cents += toCents(KV_GETDOUBLE("AMOUNT"));
        active += KV_GETLOGICAL("ACTIVE") != 0;
    });
    error = trappedError();
    return {rows, cents, active};
}

Answer deleteEveryTenth(uint64_t records, std::string &error) {
    // Starts at record 10 and steps by 10, so 100,000 records lose 10,000 and a table of fewer
    // than 10 loses none. KV_GO comes before KV_DELETE because the deletion applies to the current
    // record.
    for (uint64_t recno = kDeleteEvery; recno <= records; recno += kDeleteEvery) {
        KV_GO(uint32_t(recno));
        KV_DELETE();
    }
    KV_COMMIT();
    // Hides deleted records from the scan that counts the rest, and is switched back only once
    // that scan is over. The subtraction below relies on KV_RECCOUNT still including the deleted
    // records.
    KV_SETDELETED(1);
    int64_t left = 0;
    scan([&] { ++left; });
    KV_SETDELETED(0);
    error = trappedError();
    return {KV_RECCOUNT() - left, left};
}

Answer close(std::string &error) {
    KV_CLOSE();
    error = trappedError();
    return {};
}

}  // namespace engine

// ---- The SQLite side: one connection per database, prepared statements. ----

namespace lite {

// A prepared statement, finalized when it goes out of scope.
class Statement {
public:
    // When preparation fails, the handle stays null and the reason is left in error, so callers
    // test the object before using it.
    Statement(sqlite3 *db, const char *sql, std::string &error) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            error = std::string("SQLite: ") + sqlite3_errmsg(db);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    // Two copies would both finalize the same handle, so ownership stays with a single object and
    // get only lends the pointer out.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return statement_; }
    explicit operator bool() const { return statement_ != nullptr; }

private:
    sqlite3_stmt *statement_ = nullptr;
};

bool exec(sqlite3 *db, const char *sql, std::string &error) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = std::string("SQLite: ") + (message ? message : sqlite3_errmsg(db));
    // SQLite allocates the message, so it has to be released with sqlite3_free, after its text has
    // been copied into error. Passing null is harmless.
    sqlite3_free(message);
    return false;
}

// Steps a statement that changes rows; false (with the error) when it fails.
bool stepChange(sqlite3 *db, sqlite3_stmt *statement, std::string &error) {
    bool done = sqlite3_step(statement) == SQLITE_DONE;
    if (!done) error = std::string("SQLite: ") + sqlite3_errmsg(db);
    // The reset makes the statement ready for new bindings and another step. The error text is
    // taken before it, while the failed step is still the latest call on the connection.
    sqlite3_reset(statement);
    return done;
}

// Visits every row of a query; false (with the error) when it fails.
template <class Visit>
bool query(sqlite3 *db, const char *sql, std::string &error, Visit &&visit) {
    Statement statement(db, sql, error);
    if (!statement) return false;
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) visit(statement.get());
    // Any code other than a row ends the loop, but only SQLITE_DONE means that the whole result
    // was read; everything else is reported as an error.
    if (rc == SQLITE_DONE) return true;
    error = std::string("SQLite: ") + sqlite3_errmsg(db);
    return false;
}

int64_t countWhere(sqlite3 *db, const char *sql, std::string &error) {
    // Stays at -1 when the query fails. No real count is negative, so a failure cannot pass for an
    // empty result.
    int64_t count = -1;
    query(db, sql, error, [&](sqlite3_stmt *row) { count = sqlite3_column_int64(row, 0); });
    return count;
}

void bindRow(sqlite3_stmt *insert, const cg_row &row) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so the row has to stay
    // alive and unchanged until the statement has been stepped. load ensures this by binding and
    // stepping before it generates the next row.
    sqlite3_bind_text(insert, 1, row.name, CG_NAME_LEN, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.city, -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, double(row.amount_cents) / 100.0);
    sqlite3_bind_text(insert, 4, row.born, 8, SQLITE_STATIC);
    sqlite3_bind_int(insert, 5, row.active);
}

constexpr const char *kCreate =
    "CREATE TABLE customer(name TEXT, city TEXT, amount REAL, born TEXT, active INTEGER);";

Answer load(sqlite3 *db, uint64_t records, std::string &error) {
    if (!exec(db, kCreate, error) || !exec(db, "BEGIN", error)) return {};
    {
        Statement insert(db, "INSERT INTO customer VALUES(?1, ?2, ?3, ?4, ?5)", error);
        if (!insert) return {};
        cg_row row;
        for (uint64_t i = 0; i < records; ++i) {
            cg_row_make(i, &row);
            bindRow(insert.get(), row);
            if (!stepChange(db, insert.get(), error)) return {};
        }
    }
    if (!exec(db, "COMMIT", error)) return {};
    return {countWhere(db, "SELECT count(*) FROM customer", error)};
}

Answer scanSum(sqlite3 *db, std::string &error) {
    int64_t rows = 0, cents = 0;
    query(db, "SELECT amount FROM customer", error, [&](sqlite3_stmt *row) {
        ++rows;
        cents += toCents(sqlite3_column_double(row, 0));
    });
    return {rows, cents};
}

Answer countCity(sqlite3 *db, std::string &error) {
    return {countWhere(db, "SELECT count(*) FROM customer WHERE city = 'FAIRPORT'", error)};
}

Answer countAmount(sqlite3 *db, std::string &error) {
    return {countWhere(db, "SELECT count(*) FROM customer WHERE amount > 500", error)};
}

Answer update(sqlite3 *db, uint64_t records, std::string &error) {
    if (!exec(db, "BEGIN", error)) return {};
    int64_t changed = 0;
    {
        // The table declares no integer primary key, so SQLite numbers the rows 1, 2, 3 and so on
        // as they are inserted into the empty table. That makes rowid equal to the engine's record
        // number for the same generated row.
        Statement change(db, "UPDATE customer SET amount = ?1 WHERE rowid = ?2", error);
        if (!change) return {};
        uint64_t stream = CG_SEED_UPDATE;
        for (uint64_t i = 0; i < kUpdates; ++i) {
            uint64_t recno;
            int64_t cents;
            cg_update_next(&stream, records, &recno, &cents);
            sqlite3_bind_double(change.get(), 1, double(cents) / 100.0);
            sqlite3_bind_int64(change.get(), 2, int64_t(recno));
            if (!stepChange(db, change.get(), error)) return {};
            // Adds 1 when the rowid exists and 0 when it does not, so a total below kUpdates
            // reveals rows that were not found.
            changed += sqlite3_changes(db);
        }
    }
    if (!exec(db, "COMMIT", error)) return {};
    return {changed};
}

Answer rescan(sqlite3 *db, std::string &error) {
    int64_t rows = 0, cents = 0, active = 0;
    query(db, "SELECT amount, active FROM customer", error, [&](sqlite3_stmt *row) {
        ++rows;
        cents += toCents(sqlite3_column_double(row, 0));
        active += sqlite3_column_int(row, 1) != 0;
    });
    return {rows, cents, active};
}

Answer deleteEveryTenth(sqlite3 *db, uint64_t records, std::string &error) {
    if (!exec(db, "BEGIN", error)) return {};
    int64_t deleted = 0;
    {
        Statement remove(db, "DELETE FROM customer WHERE rowid = ?1", error);
        if (!remove) return {};
        // Deleting a row does not renumber the others, so stepping through rowids 10, 20, 30 picks
        // the same rows as the engine's loop.
        for (uint64_t recno = kDeleteEvery; recno <= records; recno += kDeleteEvery) {
            sqlite3_bind_int64(remove.get(), 1, int64_t(recno));
            if (!stepChange(db, remove.get(), error)) return {};
            deleted += sqlite3_changes(db);
        }
    }
    if (!exec(db, "COMMIT", error)) return {};
    return {deleted, countWhere(db, "SELECT count(*) FROM customer", error)};
}

// Closes the connection (the caller forgets it).
Answer close(sqlite3 *db, std::string &error) {
    if (sqlite3_close(db) != SQLITE_OK) error = "SQLite: the database did not close";
    return {};
}

}  // namespace lite

// ---- The two shells, run as programs. ----

namespace shells {

// The path in single quotes for /bin/sh; empty when it holds one.
std::string quoted(const std::string &path) {
    return path.find('\'') == std::string::npos ? "'" + path + "'" : std::string();
}

// Runs a command line; its standard output, or nullopt when it failed.
std::optional<std::string> run(const std::string &command) {
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// The first whole number in a text, or -1.
int64_t firstNumber(const std::string &text) {
    size_t at = text.find_first_of("0123456789");
    return at == std::string::npos ? -1 : std::strtoll(text.c_str() + at, nullptr, 10);
}

bool found(const std::string &program) {
    return run("command -v " + program + " >/dev/null 2>&1 && echo yes").value_or("").rfind("yes", 0) == 0;
}

// The rows of customer_gen.h as the CSV that the sqlite3 shell imports.
bool writeCsv(const std::string &path, uint64_t records) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    cg_row row;
    for (uint64_t i = 0; i < records; ++i) {
        cg_row_make(i, &row);
        std::fprintf(out, "%s,%s,%lld.%02lld,%s,%d\n", row.name, row.city, (long long)(row.amount_cents / 100),
                     (long long)(row.amount_cents % 100), row.born, row.active ? 1 : 0);
    }
    return std::fclose(out) == 0;
}

}  // namespace shells

// ---- Comparing and reporting. ----

// One line of the results table.
struct Row {
    std::string name;
    std::vector<Quantity> quantities;
    Timed engine;
    Timed full;  // SQLite, synchronous=FULL
    Timed off;   // SQLite, synchronous=OFF
    std::optional<Answer> reference;  // only at the reference size
};

class Report {
public:
    explicit Report(uint64_t records) : records_(records) {
        std::printf("%-48s %9s %9s %9s %8s %8s  %s\n", "workload", "engine s", "FULL s", "OFF s", "/FULL",
                    "/OFF", "result");
    }

    // Prints the row; a disagreement or an error marks the run failed.
    void add(const Row &row) {
        std::vector<std::string> faults = faultsOf(row);
        std::printf("%-48s %9.3f %9.3f %9.3f %7.2fx %7.2fx  %s  %s\n", row.name.c_str(), row.engine.seconds,
                    row.full.seconds, row.off.seconds, ratio(row.engine, row.full), ratio(row.engine, row.off),
                    describe(row.quantities, row.engine.answer).c_str(),
                    faults.empty() ? (row.reference ? "ok (reference)" : "ok") : "MISMATCH");
        for (const std::string &fault : faults) std::printf("    %s\n", fault.c_str());
        if (!row.engine.note.empty()) std::printf("    %s\n", row.engine.note.c_str());
        std::fflush(stdout);
        failed_ = failed_ || !faults.empty();
    }

    void fail(const std::string &why) {
        std::printf("    %s\n", why.c_str());
        failed_ = true;
    }
    bool failed() const { return failed_; }
    uint64_t records() const { return records_; }

private:
    static double ratio(const Timed &engine, const Timed &sqlite) {
        return sqlite.seconds > 0 ? engine.seconds / sqlite.seconds : 0;
    }
    static std::vector<std::string> faultsOf(const Row &row) {
        std::vector<std::string> faults;
        for (const Timed *t : {&row.engine, &row.full, &row.off})
            if (!t->error.empty()) faults.push_back(t->error);
        for (const Timed *t : {&row.full, &row.off})
            if (row.engine.answer != t->answer)
                faults.push_back("engine " + describe(row.quantities, row.engine.answer) + " but SQLite " +
                                 describe(row.quantities, t->answer));
        // A reference may give the leading quantities only.
        if (row.reference && (row.engine.answer.size() < row.reference->size() ||
                              !std::equal(row.reference->begin(), row.reference->end(), row.engine.answer.begin())))
            faults.push_back("expected " + describe(row.quantities, *row.reference));
        return faults;
    }

    uint64_t records_;
    bool failed_ = false;
};

// The published values for N = 1,000,000.
namespace reference {
const Answer kLoad = {1000000};
const Answer kScan = {1000000, 49982240221};
const Answer kCity = {5045};
const Answer kAmount = {499633};
const Answer kUpdates = {100000};
const Answer kRescan = {1000000, 49969914349, 899779};
const Answer kDelete = {100000, 900000};
const Answer kKeys = {1000000};
const Answer kLookups = {200000, 99944304705};
const Answer kNameOrder = {1000000, 49982240221, 0};  // rows, AMOUNT sum, out of order
const Answer kNameRange = {38393};
const Answer kPack = {900000, 900000};  // rows, keys of the NAME order
}  // namespace reference

// ---- Maintenance: pack and delimited text, after the delete workload. ----
//
//   pack       the engine's PACK of the table with every 10th record deleted
//              / SQLite's VACUUM after its DELETEs (the workload list runs
//              it with a NAME order open, see orders::enginePackWithOrder)
//   export     KV_COPYFILETEXT comma-delimited / the sqlite3 program's
//              .mode csv output of SELECT *
//   import     KV_APPENDFROM of that text into an empty copy of the table /
//              the sqlite3 program's .import --csv into an empty table
// The text workloads run the sqlite3 program as SQLite's users do; without
// it they report an error.

namespace maintenance {

double importSeconds = 0;

constexpr const char *kImportSchema =
    "CREATE TABLE imported(name TEXT, city TEXT, amount REAL, born TEXT, active INTEGER)";

std::string quoted(const std::string &text) { return "'" + text + "'"; }

bool runSqliteProgram(const std::string &db, const std::string &arguments, std::string &error) {
    std::string command = "sqlite3 -batch " + quoted(db) + " " + arguments + " >/dev/null";
    if (std::system(command.c_str()) == 0) return true;
    error = "sqlite3: failed: " + command;
    return false;
}

int64_t lineCount(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    int64_t lines = 0;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        for (size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    std::fclose(file);
    return lines;
}

// The engine's table stays current throughout.
Answer enginePack(std::string &error) {
    KV_PACK();
    error = engine::trappedError();
    return {KV_RECCOUNT()};
}

Answer sqlitePack(sqlite3 *db, std::string &error) {
    if (!lite::exec(db, "VACUUM", error)) return {};
    return {lite::countWhere(db, "SELECT count(*) FROM customer", error)};
}

Answer engineExport(const std::string &text, std::string &error) {
    if (KV_COPYFILETEXT(text.c_str(), 21) != -1) error = engine::trappedError();
    return {};
}

Answer engineImport(const std::string &table, const std::string &text, std::string &error) {
    const int16_t source = KV_WORKAREA(nullptr);
    if (KV_COPYSTRUCTURE(table.c_str(), "IMPORTED") != -1 || !KV_USE(table.c_str(), "IMPORTED", 2, KV_RDE_QIX)) {
        error = engine::trappedError();
        return {};
    }
    auto started = std::chrono::steady_clock::now();
    KV_APPENDFROM(text.c_str(), 21, nullptr);
    KV_COMMIT();
    // Only the import itself counts: the clock restarts in the caller.
    importSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Answer answer = {KV_RECCOUNT()};
    error = engine::trappedError();
    KV_CLOSE();
    KV_SELECT(source);
    return answer;
}

std::string databasePath(sqlite3 *db) { return sqlite3_db_filename(db, "main"); }

Answer sqliteExport(sqlite3 *db, std::string &error) {
    const std::string text = databasePath(db) + ".csv";
    if (!runSqliteProgram(databasePath(db), "-cmd '.mode csv' -cmd " + quoted(".output " + text) +
                                                " 'SELECT * FROM customer;'",
                          error))
        return {};
    return {lineCount(text)};
}

Answer sqliteImport(sqlite3 *db, std::string &error) {
    if (!lite::exec(db, kImportSchema, error)) return {};
    const std::string text = databasePath(db) + ".csv";
    if (!runSqliteProgram(databasePath(db), quoted(".import --csv " + text + " imported"), error)) return {};
    return {lite::countWhere(db, "SELECT count(*) FROM imported", error)};
}

}  // namespace maintenance

// ---- Orders: builds, seeks, the ordered scan, and the pack with an order. ----
//
// The engine's orders on NAME and CITY live in the table's production index;
// SQLite's indexes are customer_name and customer_city. Both are built by the
// build workloads and closed / dropped after the updates with the NAME order
// open, so the later workloads run on the bare tables. The pack builds a NAME
// order (and index) of its own first, not timed.

namespace orders {

constexpr uint64_t kLookups = 200000;
constexpr const char *kNameRange = "NAME >= 'K' .AND. NAME < 'L'";

uint32_t le32(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
uint16_t le16(const uint8_t *at) { return uint16_t(at[0] | at[1] << 8); }

// Keys of the subtree at `page`: leaf key counts and branch entries.
int64_t keysUnder(std::FILE *file, uint32_t page, uint16_t keyLength, int depth) {
    uint8_t bytes[1024];
    if (depth > 40 || std::fseek(file, long(page), SEEK_SET) != 0 || std::fread(bytes, 1, 1024, file) != 1024)
        return -1;
    const uint16_t count = le16(bytes + 2);
    if (bytes[0] & 0x02) return count;
    int64_t keys = count;
    for (uint32_t i = 0; i <= count; ++i) {
        const uint32_t child = i == 0 ? le32(bytes + 4) : le32(bytes + 8 + (i - 1) * (keyLength + 8u));
        const int64_t under = keysUnder(file, child, keyLength, depth + 1);
        if (under < 0) return -1;
        keys += under;
    }
    return keys;
}

// The keys a tag of a QIX file holds, counted from its written pages; -1 when
// the file cannot be read or has no such tag.
int64_t countKeys(const std::string &path, const char *tag) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    uint8_t header[1024], tagHeader[1024];
    int64_t keys = -1;
    if (std::fread(header, 1, 1024, file) == 1024) {
        for (uint16_t i = 0; i < le16(header + 2); ++i) {
            const uint8_t *entry = header + 14 + 16 * i;
            if (std::strncmp(reinterpret_cast<const char *>(entry), tag, 12) != 0) continue;
            if (std::fseek(file, long(le32(entry + 12)), SEEK_SET) == 0 &&
                std::fread(tagHeader, 1, 1024, file) == 1024)
                keys = keysUnder(file, le32(tagHeader + 2), le16(tagHeader + 8), 0);
        }
    }
    std::fclose(file);
    return keys;
}

// The peak resident size is measured per build: reset before, read after.
void resetPeakResident() {
    if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A size line of /proc/self/status ("VmHWM:" the peak, "VmRSS:" the
// current resident size) in KiB, or -1.
long residentKiB(const char *key) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, length) == 0) kib = std::strtol(line + length, nullptr, 10);
    std::fclose(f);
    return kib;
}

// One order built in the table's production index; the answer is the number
// of keys its pages hold, the note the peak resident size of the process
// during the build beside its size before.
Timed engineBuild(const char *tag) {
    resetPeakResident();
    const long before = residentKiB("VmRSS:");
    int16_t order = 0;
    Timed result = timed([&](std::string &error) {
        order = KV_INDEXTAG(nullptr, tag, tag, 0, 0, nullptr);
        error = engine::trappedError();
        return Answer{};
    });
    char note[96];
    std::snprintf(note, sizeof note, "process peak resident during the build: %.1f MiB (%.1f MiB before it)",
                  double(residentKiB("VmHWM:")) / 1024.0, double(before) / 1024.0);
    result.note = note;
    result.answer = {order > 0 ? countKeys(KV_INDEXNAME(order), tag) : -1};
    return result;
}

std::string sqliteIndex(const char *column) { return std::string("customer_") + column; }

Answer sqliteBuild(sqlite3 *db, const char *column, std::string &error) {
    lite::exec(db, ("CREATE INDEX " + sqliteIndex(column) + " ON customer(" + column + ")").c_str(), error);
    return {};
}

// The keys of an index, counted through it (not timed).
void sqliteCountKeys(sqlite3 *db, const char *column, Timed &run) {
    run.answer.push_back(lite::countWhere(
        db, ("SELECT count(*) FROM customer INDEXED BY " + sqliteIndex(column)).c_str(), run.error));
}

// The lookup stream's names, padded to the field width: every one exists.
std::vector<std::string> lookupNames(uint64_t records) {
    std::vector<std::string> names;
    uint64_t stream = CG_SEED_LOOKUP;
    char name[CG_NAME_LEN + 1];
    for (uint64_t i = 0; i < kLookups; ++i) {
        cg_row_name(cg_lookup_next(&stream, records), name);
        std::string padded(name);
        padded.resize(CG_NAME_LEN, ' ');
        names.push_back(padded);
    }
    return names;
}

Answer engineSeeks(const std::vector<std::string> &names, std::string &error) {
    KV_SETORDER(KV_TAGAREA("NAME"));
    int64_t found = 0, rowids = 0;
    for (const std::string &name : names) {
        if (KV_SEEK(name.c_str())) {
            ++found;
            rowids += KV_RECNO();
        }
    }
    error = engine::trappedError();
    return {found, rowids};
}

Answer sqliteSeeks(sqlite3 *db, const std::vector<std::string> &names, std::string &error) {
    int64_t found = 0, rowids = 0;
    lite::Statement lookup(db, "SELECT rowid FROM customer WHERE name = ?1 LIMIT 1", error);
    if (!lookup) return {};
    for (const std::string &name : names) {
        const size_t length = name.find_last_not_of(' ') + 1;
        sqlite3_bind_text(lookup.get(), 1, name.data(), int(length), SQLITE_STATIC);
        if (sqlite3_step(lookup.get()) == SQLITE_ROW) {
            ++found;
            rowids += sqlite3_column_int64(lookup.get(), 0);
        }
        sqlite3_reset(lookup.get());
    }
    return {found, rowids};
}

// A walk in NAME order: rows, AMOUNT sum, the names out of ascending order,
// and an order-sensitive sum of position times record number.
struct Walked {
    int64_t rows = 0, cents = 0, descents = 0, order = 0;
    std::string previous;
    void add(int64_t rowid, double amount, std::string_view name) {
        ++rows;
        cents += toCents(amount);
        descents += name < previous;
        previous.assign(name);
        order = (order + rows % 1000 * rowid) % 1000000007;
    }
    Answer answer() const { return {rows, cents, descents, order}; }
};

Answer engineOrderedScan(std::string &error) {
    KV_SETORDER(KV_TAGAREA("NAME"));
    Walked walked;
    for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) {
        const double amount = KV_GETDOUBLE("AMOUNT");
        walked.add(KV_RECNO(), amount, KV_GETTRIMSTRING("NAME"));  // the text lives until the next call
    }
    error = engine::trappedError();
    return walked.answer();
}

Answer sqliteOrderedScan(sqlite3 *db, std::string &error) {
    Walked walked;
    lite::query(db, "SELECT rowid, amount, name FROM customer INDEXED BY customer_name ORDER BY name", error,
                [&](sqlite3_stmt *row) {
                    walked.add(sqlite3_column_int64(row, 0), sqlite3_column_double(row, 1),
                               reinterpret_cast<const char *>(sqlite3_column_text(row, 2)));
                });
    return walked.answer();
}

// A count with the orders open but none controlling: the count reads the
// table in record order. (With the NAME order controlling, KV_COUNT visits
// the records in key order, a read wherever the order leads.)
Timed inNaturalOrder(const Work &work) {
    KV_SETORDER(0);
    return timed(work);
}

// A run whose note gives the engine's system calls per record (or seek).
Timed countingCalls(const Work &work, uint64_t records) {
    calls::start();
    Timed result = timed(work);
    const uint64_t made = calls::stop();
    char note[96];
    std::snprintf(note, sizeof note, "engine system calls: %.2f per %s", double(made) / double(records),
                  records == kLookups ? "seek" : "record");
    result.note = note;
    return result;
}

// The update workload with the NAME order open; the orders close after it.
Timed engineUpdatesWithOrder(uint64_t records) {
    KV_SETORDER(KV_TAGAREA("NAME"));
    Timed result = timed([&](std::string &e) { return engine::update(records, kUpdates, e); });
    KV_CLOSEINDEXES();
    return result;
}

void sqliteDropIndexes(sqlite3 *db, Timed &run) {
    lite::exec(db, "DROP INDEX customer_name; DROP INDEX customer_city", run.error);
}

// The pack with a NAME order of its own open (built first, not timed); the
// answer is the rows left and the keys the rebuilt order holds.
Timed enginePackWithOrder(const std::string &directory) {
    Timed result;
    const int16_t order = KV_INDEXTAG((directory + "/packname").c_str(), "NAME", "NAME", 0, 0, nullptr);
    if (order <= 0) {
        result.error = engine::trappedError();
        return result;
    }
    const std::string file = KV_INDEXNAME(order);  // as the engine names it
    result = timed(maintenance::enginePack);
    KV_CLOSEINDEXES();
    result.answer.push_back(countKeys(file, "NAME"));
    return result;
}

void sqliteIndexName(sqlite3 *db) {
    std::string ignored;
    sqliteBuild(db, "name", ignored);
}

void sqliteKeysThenDrop(sqlite3 *db, Timed &run) {
    sqliteCountKeys(db, "name", run);
    lite::exec(db, "DROP INDEX customer_name", run.error);
}

}  // namespace orders

// What the workloads work on.
struct Setting {
    uint64_t records;
    std::string directory;
    sqlite3 *full = nullptr;  // synchronous=FULL
    sqlite3 *off = nullptr;   // synchronous=OFF
    std::string table() const { return directory + "/customer"; }
};

// One workload: its row name, its quantities, the engine's run and SQLite's
// run (called once for each database), and the reference answer at
// N = 1,000,000 (empty when there is none; it may give the leading
// quantities only). SQLite's run may have untimed steps before it (an index
// to build) and after it (an answer to read, an index to drop).
struct Workload {
    std::string name;
    std::vector<Quantity> quantities;
    std::function<Timed()> engine;
    std::function<Answer(sqlite3 *db, std::string &error)> sqlite;
    Answer reference;
    std::function<void(sqlite3 *db)> sqliteBefore = nullptr;
    std::function<void(sqlite3 *db, Timed &run)> sqliteAfter = nullptr;
};

Timed engineRun(Work work) { return timed(work); }

// The list of workloads, run in this order on the table the first one
// builds. To add a workload, add an entry.
std::vector<Workload> workloadList(const Setting &s) {
    const uint64_t n = s.records;
    const std::vector<Quantity> count = {{"count", false}};
    auto filterCount = [](const char *condition) {
        return [condition] {
            return engineRun([condition](std::string &e) { return engine::countByFilter(condition, e); });
        };
    };
    auto build = [](const char *tag, const char *column) {
        return Workload{std::string("index build on ") + tag, {{"keys", false}},
                        [tag] { return orders::engineBuild(tag); },
                        [column](sqlite3 *db, std::string &e) { return orders::sqliteBuild(db, column, e); },
                        reference::kKeys, nullptr,
                        [column](sqlite3 *db, Timed &run) { orders::sqliteCountKeys(db, column, run); }};
    };
    auto names = std::make_shared<const std::vector<std::string>>(orders::lookupNames(n));
    return {
        {"load " + grouped(int64_t(n)) + " customers, commit", {{"rows", false}},
         [&s, n] { return engineRun([&](std::string &e) { return engine::load(s.table(), n, engine::kExclusive, e); }); },
         [n](sqlite3 *db, std::string &e) { return lite::load(db, n, e); }, reference::kLoad},
        {"natural-order scan, sum AMOUNT", {{"rows", false}, {"AMOUNT sum", true}},
         [] { return engineRun(engine::scanSum); }, lite::scanSum, reference::kScan},
        {"count CITY = 'FAIRPORT' (field calls)", count, [] { return engineRun(engine::countCityByFields); },
         lite::countCity, reference::kCity},
        {"count CITY = 'FAIRPORT' (KV_EVALLOGICAL)", count,
         [] { return engineRun([](std::string &e) { return engine::countByCondition(kCityCondition, e); }); },
         lite::countCity, reference::kCity},
        {"count CITY = 'FAIRPORT' (filter, compiled once)", count, filterCount(kCityCondition), lite::countCity,
         reference::kCity},
        {"count AMOUNT > 500 (field calls)", count, [] { return engineRun(engine::countAmountByFields); },
         lite::countAmount, reference::kAmount},
        {"count AMOUNT > 500 (KV_EVALLOGICAL)", count,
         [] { return engineRun([](std::string &e) { return engine::countByCondition(kAmountCondition, e); }); },
         lite::countAmount, reference::kAmount},
        {"count AMOUNT > 500 (filter, compiled once)", count, filterCount(kAmountCondition), lite::countAmount,
         reference::kAmount},
        build("NAME", "name"),
        build("CITY", "city"),
        {grouped(int64_t(orders::kLookups)) + " exact seeks by NAME", {{"found", false}, {"rowid sum", false}},
         [names] {
             return orders::countingCalls([&](std::string &e) { return orders::engineSeeks(*names, e); },
                                          orders::kLookups);
         },
         [names](sqlite3 *db, std::string &e) { return orders::sqliteSeeks(db, *names, e); }, reference::kLookups},
        {"scan in NAME order, sum AMOUNT",
         {{"rows", false}, {"AMOUNT sum", true}, {"out of order", false}, {"order sum", false}},
         [n] { return orders::countingCalls(orders::engineOrderedScan, n); }, orders::sqliteOrderedScan,
         reference::kNameOrder},
        {std::string("optimised count ") + orders::kNameRange, count,
         [] {
             return orders::inNaturalOrder([](std::string &e) { return engine::countQuery(orders::kNameRange, e); });
         },
         [](sqlite3 *db, std::string &e) {
             return Answer{
                 lite::countWhere(db, "SELECT count(*) FROM customer WHERE name >= 'K' AND name < 'L'", e)};
         },
         reference::kNameRange},
        {std::string("optimised count ") + kCityCondition, count,
         [] { return orders::inNaturalOrder([](std::string &e) { return engine::countQuery(kCityCondition, e); }); },
         lite::countCity, reference::kCity},
        {std::string("filtered count ") + kAmountCondition + " (no index)", count,
         [] {
             return orders::inNaturalOrder([](std::string &e) { return engine::countFiltered(kAmountCondition, e); });
         },
         lite::countAmount, reference::kAmount},
        {grouped(int64_t(kUpdates)) + " updates with the NAME order open", {{"updated", false}},
         [n] { return orders::engineUpdatesWithOrder(n); },
         [n](sqlite3 *db, std::string &e) { return lite::update(db, n, e); }, reference::kUpdates, nullptr,
         orders::sqliteDropIndexes},
        {grouped(int64_t(kUpdates)) + " updates by record number, commit", {{"updated", false}},
         [n] { return engineRun([n](std::string &e) { return engine::update(n, kUpdates, e); }); },
         [n](sqlite3 *db, std::string &e) { return lite::update(db, n, e); }, reference::kUpdates},
        {"scan after updates, sum AMOUNT, count ACTIVE", {{"rows", false}, {"AMOUNT sum", true}, {"ACTIVE", false}},
         [] { return engineRun(engine::rescan); }, lite::rescan, reference::kRescan},
        {"delete every 10th record, commit, count", {{"deleted", false}, {"left", false}},
         [n] { return engineRun([n](std::string &e) { return engine::deleteEveryTenth(n, e); }); },
         [n](sqlite3 *db, std::string &e) { return lite::deleteEveryTenth(db, n, e); }, reference::kDelete},
        {"pack with the NAME order open / VACUUM", {{"rows", false}, {"keys", false}},
         [&s] { return orders::enginePackWithOrder(s.directory); }, maintenance::sqlitePack, reference::kPack,
         orders::sqliteIndexName, orders::sqliteKeysThenDrop},
        {"export comma-delimited text / sqlite3 .mode csv", {{"lines", false}},
         [&s] {
             const std::string text = s.directory + "/customer.txt";
             Timed t = engineRun([&](std::string &e) { return maintenance::engineExport(text, e); });
             t.answer = {maintenance::lineCount(text)};
             return t;
         },
         maintenance::sqliteExport, {reference::kDelete[1]}},
        {"import comma-delimited text / sqlite3 .import --csv", {{"rows", false}},
         [&s] {
             const std::string text = s.directory + "/customer.txt";
             Timed t = engineRun(
                 [&](std::string &e) { return maintenance::engineImport(s.directory + "/imported", text, e); });
             t.seconds = maintenance::importSeconds;
             return t;
         },
         maintenance::sqliteImport, {reference::kDelete[1]}},
        {"close", {}, [] { return engineRun(engine::close); }, lite::close, {}},
    };
}

void runWorkloads(Report &report, Setting &s) {
    const bool atReference = s.records == kReferenceRecords;
    for (const Workload &w : workloadList(s)) {
        Row row{w.name, w.quantities, {}, {}, {}, std::nullopt};
        row.engine = w.engine();
        for (auto [db, run] : {std::pair{s.full, &row.full}, std::pair{s.off, &row.off}}) {
            if (w.sqliteBefore) w.sqliteBefore(db);
            *run = timed([&, db = db](std::string &e) { return w.sqlite(db, e); });
            if (w.sqliteAfter) w.sqliteAfter(db, *run);
        }
        if (atReference && !w.reference.empty()) row.reference = w.reference;
        report.add(row);
    }
    s.full = s.off = nullptr;  // closed by the last workload
}

// The shells: the orq shell (beside this program) against the sqlite3 shell
// on the same rows, each in a directory of its own.
void runShells(Report &report, const Setting &s, const std::string &orq) {
    if (!shells::found("sqlite3") || access(orq.c_str(), X_OK) != 0) {
        std::printf("%-48s (the orq or the sqlite3 shell is missing)\n", "shells");
        return;
    }
    const std::string dir = s.directory + "/shell";
    const std::string csv = s.directory + "/customer.csv";
    std::filesystem::create_directory(dir);
    if (!shells::writeCsv(csv, s.records)) {
        report.fail("shells: the CSV file was not written");
        return;
    }
    const std::string cd = "cd " + shells::quoted(dir) + " && ";
    const std::string n = std::to_string(s.records);
    auto sqliteShell = [&](const char *db, const char *synchronous, const std::string &sql) {
        return shells::run(cd + "sqlite3 -batch " + db + " " + shells::quoted(std::string("PRAGMA synchronous=") +
                                                                            synchronous + ";") +
                           " " + shells::quoted(sql));
    };
    auto timedShell = [](const std::function<std::optional<std::string>()> &command) {
        Timed result;
        auto start = std::chrono::steady_clock::now();
        std::optional<std::string> out = command();
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!out) result.error = "shell: the command failed";
        else result.answer = {shells::firstNumber(*out)};
        return result;
    };
    const std::string create = "CREATE TABLE customer(name TEXT, city TEXT, amount REAL, born TEXT, active INTEGER);";
    Row generate{"shell: GENERATE CUSTOMER " + grouped(int64_t(s.records)), {{"rows", false}}, {}, {}, {}, std::nullopt};
    generate.engine = timedShell([&] {
        return shells::run(cd + shells::quoted(orq) +
                           " -c 'SET EXCLUSIVE ON; CREATE customer (NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, "
                           "ACTIVE L); GENERATE CUSTOMER " + n + "; CLOSE ALL'");
    });
    for (auto [db, synchronous, timing] :
         {std::tuple{"full.db", "FULL", &generate.full}, std::tuple{"off.db", "OFF", &generate.off}}) {
        *timing = timedShell([&, db = db, synchronous = synchronous] {
            std::optional<std::string> made = sqliteShell(db, synchronous, create);
            if (!made) return made;
            std::optional<std::string> imported = shells::run(
                cd + "sqlite3 -batch " + db + " " + shells::quoted(std::string("PRAGMA synchronous=") + synchronous) +
                " " + shells::quoted(".import --csv " + csv + " customer") + " 'SELECT count(*) FROM customer'");
            return imported;
        });
    }
    report.add(generate);
    Row countFor{"shell: COUNT FOR AMOUNT > 500", {{"count", false}}, {}, {}, {}, std::nullopt};
    countFor.engine = timedShell([&] {
        return shells::run(cd + shells::quoted(orq) + " -c 'SET EXCLUSIVE ON; USE customer; COUNT FOR AMOUNT > 500'");
    });
    countFor.full = timedShell([&] { return sqliteShell("full.db", "FULL", "SELECT count(*) FROM customer WHERE amount > 500"); });
    countFor.off = timedShell([&] { return sqliteShell("off.db", "OFF", "SELECT count(*) FROM customer WHERE amount > 500"); });
    if (s.records == kReferenceRecords) countFor.reference = reference::kAmount;
    report.add(countFor);
}

// The shared-table workloads: a table opened shared locks every record and
// reads it from the file. Times and system calls per record.
void runShared(const Setting &s) {
    std::printf("\nshared table (every record locked and read from the file):\n");
    std::printf("%-48s %9s %12s\n", "workload", "engine s", "calls/record");
    const uint64_t n = std::min<uint64_t>(s.records, 100000);
    const std::string table = s.directory + "/shared";
    struct Step {
        std::string name;
        uint64_t records;
        Work work;
    };
    const Step steps[] = {
        {"load " + grouped(int64_t(n)) + " customers, commit", n,
         [&](std::string &e) { return engine::load(table, n, engine::kShared, e); }},
        {"natural-order scan, sum AMOUNT", n, engine::scanSum},
        {grouped(int64_t(std::min<uint64_t>(kUpdates, n))) + " updates by record number, commit",
         std::min<uint64_t>(kUpdates, n),
         [&](std::string &e) { return engine::update(n, std::min<uint64_t>(kUpdates, n), e); }},
    };
    for (const Step &step : steps) {
        calls::start();
        Timed t = timed(step.work);
        const uint64_t made = calls::stop();
        std::printf("%-48s %9.3f %12.2f  %s\n", step.name.c_str(), t.seconds, double(made) / double(step.records),
                    t.error.empty() ? "ok" : t.error.c_str());
    }
    KV_CLOSE();
}

// ---- Command line and scratch directory. ----

struct Options {
    uint64_t records = kDefaultRecords;
    std::string parent;
    bool keep = false;
};

bool parseCount(std::string_view text, uint64_t &out) {
    // Ten digits give at most 9,999,999,999, which cannot overflow 64 bits. Signs, blanks and
    // other characters are refused, and out is left unchanged on failure.
    if (text.empty() || text.size() > 10) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
    }
    out = n;
    return true;
}

// The largest table: record numbers stay 32-bit and the file below 2 GB.
constexpr uint64_t kMaxRecords = 20000000;

std::optional<Options> parseOptions(int argc, char **argv) {
    Options options;
    const char *tmp = std::getenv("TMPDIR");
    options.parent = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--records=")) {
            // Zero and anything above kMaxRecords are refused as well as malformed numbers. When a
            // flag is repeated, the last one wins.
            if (!parseCount(arg.substr(10), options.records) || options.records == 0 ||
                options.records > kMaxRecords)
                return std::nullopt;
        } else if (arg.starts_with("--dir=") && arg.size() > 6) {
            options.parent = std::string(arg.substr(6));
        } else if (arg == "--keep") {
            options.keep = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::optional<std::string> makeScratchDirectory(const std::string &parent) {
    std::string pattern = parent + "/orq-sqlite-compare-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return std::nullopt;
    std::string made(buffer.data());
    if (made.find('\'') != std::string::npos) return std::nullopt;  // the shells quote it
    return made;
}

sqlite3 *openDatabase(const std::string &path, const char *synchronous) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    std::string ignored;
    lite::exec(db, (std::string("PRAGMA synchronous=") + synchronous).c_str(), ignored);
    return db;
}

void printSetting(const Options &options, const std::string &directory) {
    std::printf("records %s, updates %s, scratch %s\n", grouped(int64_t(options.records)).c_str(),
                grouped(int64_t(kUpdates)).c_str(), directory.c_str());
    std::printf("SQLite %s (FULL: synchronous=FULL, OFF: synchronous=OFF); engine %s\n\n", sqlite3_libversion(),
                KV_VERSION());
}

// The orq shell beside this program.
std::string orqBeside(const char *argv0) {
    std::error_code ignored;
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ignored);
    if (self.empty()) self = argv0;
    return (self.parent_path() / "orq").string();
}

}  // namespace

int main(int argc, char **argv) {
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--records=N (1..%llu)] [--dir=PATH] [--keep]\n", argv[0],
                     static_cast<unsigned long long>(kMaxRecords));
        return 2;
    }
    std::optional<std::string> directory = makeScratchDirectory(options->parent);
    if (!directory) {
        std::fprintf(stderr, "%s: cannot make a scratch directory in %s\n", argv[0], options->parent.c_str());
        return 2;
    }
    KV_SETSTRINGTYPE(1);
    KV_SETERRORHOOK(1);
    Setting setting{options->records, *directory};
    setting.full = openDatabase(*directory + "/customer-full.db", "FULL");
    setting.off = openDatabase(*directory + "/customer-off.db", "OFF");
    bool failed = true;
    if (setting.full && setting.off) {
        printSetting(*options, *directory);
        Report report(options->records);
        runWorkloads(report, setting);
        runShells(report, setting, orqBeside(argv[0]));
        runShared(setting);
        failed = report.failed();
    }
    if (setting.full) sqlite3_close(setting.full);
    if (setting.off) sqlite3_close(setting.off);
    KV_CLOSEALL();
    if (!options->keep) {
        std::error_code ignored;
        std::filesystem::remove_all(*directory, ignored);
    }
    std::printf("\n%s\n", failed ? "FAILED: the engines disagree or a result is wrong" : "all results agree");
    return failed ? 1 : 0;
}
