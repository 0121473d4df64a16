// sqlite_compare - the CUSTOMER workloads of customer_gen.h run on the engine
// and on SQLite, timed side by side, each result checked.
//
//   sqlite_compare [--records=N] [--dir=PATH] [--keep]
//
// N defaults to 100,000 (--records=1000000 for the full table). Both tables
// are built in a fresh directory made under PATH (default $TMPDIR or /tmp) and
// removed afterwards unless --keep is given. The workloads, in this order:
//
//   load       N appends to an exclusive table / one transaction of inserts
//   scan       natural order, summing AMOUNT
//   index      orders on NAME and on CITY / CREATE INDEX on each, the keys
//              counted from the built pages; the engine's peak resident size
//              during each build is printed beneath it
//   counts     CITY = 'FAIRPORT' and AMOUNT > 500 by a scan; the engine once
//              through field calls and once through KV_EVALLOGICAL per record
//   updates    100,000 AMOUNT updates by record number (cg_update_next)
//   rescan     natural order after the updates: AMOUNT sum, ACTIVE count
//   delete     every 10th record deleted, the rest counted
//
// Every workload's answer must agree between the two engines, and at
// N = 1,000,000 it must also equal the published reference values. Exit
// status: 0 all agreed, 1 a mismatch or an engine error, 2 a bad argument or
// a scratch directory that could not be made.
//
// Amounts are compared as whole cents (each value rounded to cents as it is
// read), so the sums are exact and independent of summation order.
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "customer_gen.h"
#include "include/orq3016.h"

namespace {

constexpr uint64_t kDefaultRecords = 100000;
constexpr uint64_t kReferenceRecords = 1000000;
constexpr uint64_t kUpdates = 100000;
constexpr uint32_t kDeleteEvery = 10;
constexpr const char *kCity = "FAIRPORT";
constexpr int64_t kAmountLimitCents = 50000;
constexpr const char *kCityCondition = "CITY = 'FAIRPORT'";
constexpr const char *kAmountCondition = "AMOUNT > 500";

// ---- Answers and their presentation. ----

// One number of a workload's answer and how it is shown.
struct Quantity {
    const char *label;
    bool cents;
};

// The numbers a workload answers, in the order of its quantities.
using Answer = std::vector<int64_t>;

std::string grouped(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string money(int64_t cents) {
    char fraction[4];
    std::snprintf(fraction, sizeof fraction, ".%02d", int(std::llabs(cents) % 100));
    return grouped(cents / 100) + fraction;
}

std::string describe(const std::vector<Quantity> &quantities, const Answer &answer) {
    std::string out;
    for (size_t i = 0; i < quantities.size() && i < answer.size(); ++i) {
        if (i > 0) out += ", ";
        out += quantities[i].label;
        out += ' ';
        out += quantities[i].cents ? money(answer[i]) : grouped(answer[i]);
    }
    return out;
}

int64_t toCents(double amount) { return std::llround(amount * 100.0); }

// ---- Timing. ----

struct Timed {
    Answer answer;
    double seconds = 0;
    std::string error;  // empty when the engine reported nothing
};

template <class Work>
Timed timed(Work &&work) {
    Timed result;
    auto start = std::chrono::steady_clock::now();
    result.answer = work(result.error);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// ---- The engine side: exported calls on one exclusive work area. ----

namespace engine {

// The first error trapped since the last look, as text; empty when none.
std::string trappedError() {
    char text[81] = {};  // at most 80 characters and the terminator
    return KVERRORSTRING(text) ? std::string("engine: ") + text : std::string();
}

bool createTable(const std::string &path) {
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
    return KV_USE(path.c_str(), "CUSTOMER", 2, KV_RDE_QIX) != 0;
}

void appendRow(const cg_row &row) {
    KV_APPENDBLANK();
    KV_REPLACE("NAME", KV_VT_CHAR, row.name);
    KV_REPLACE("CITY", KV_VT_CHAR, row.city);
    double amount = double(row.amount_cents) / 100.0;
    KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
    KV_REPLACE("BORN", KV_VT_CHAR, row.born);
    int16_t active = row.active ? -1 : 0;
    KV_REPLACE("ACTIVE", KV_VT_LOGICAL, &active);
}

Answer load(const std::string &path, uint64_t records, std::string &error) {
    if (!createTable(path)) {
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
    scan([&] { count += std::strcmp(KV_GETTRIMSTRING("CITY"), kCity) == 0; });
    error = trappedError();
    return {count};
}

Answer countAmountByFields(std::string &error) {
    int64_t count = 0;
    scan([&] { count += toCents(KV_GETDOUBLE("AMOUNT")) > kAmountLimitCents; });
    error = trappedError();
    return {count};
}

Answer countByCondition(const char *condition, std::string &error) {
    int64_t count = 0;
    scan([&] { count += KV_EVALLOGICAL(condition) != 0; });
    error = trappedError();
    return {count};
}

Answer update(uint64_t records, std::string &error) {
    uint64_t stream = CG_SEED_UPDATE;
    for (uint64_t i = 0; i < kUpdates; ++i) {
        uint64_t recno;
        int64_t cents;
        cg_update_next(&stream, records, &recno, &cents);
        KV_GO(uint32_t(recno));
        double amount = double(cents) / 100.0;
        KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
    }
    KV_COMMIT();
    error = trappedError();
    return {int64_t(kUpdates)};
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
    for (uint64_t recno = kDeleteEvery; recno <= records; recno += kDeleteEvery) {
        KV_GO(uint32_t(recno));
        KV_DELETE();
    }
    KV_COMMIT();
    KV_SETDELETED(1);
    int64_t left = 0;
    scan([&] { ++left; });
    KV_SETDELETED(0);
    error = trappedError();
    return {KV_RECCOUNT() - left, left};
}

}  // namespace engine

// ---- The SQLite side: one connection, prepared statements. ----

namespace lite {

// A prepared statement, finalized when it goes out of scope.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql, std::string &error) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            error = std::string("SQLite: ") + sqlite3_errmsg(db);
    }
    ~Statement() { sqlite3_finalize(statement_); }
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
    sqlite3_free(message);
    return false;
}

// Steps a statement that changes rows; false (with the error) when it fails.
bool stepChange(sqlite3 *db, sqlite3_stmt *statement, std::string &error) {
    bool done = sqlite3_step(statement) == SQLITE_DONE;
    if (!done) error = std::string("SQLite: ") + sqlite3_errmsg(db);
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
    if (rc == SQLITE_DONE) return true;
    error = std::string("SQLite: ") + sqlite3_errmsg(db);
    return false;
}

int64_t countWhere(sqlite3 *db, const char *sql, std::string &error) {
    int64_t count = -1;
    query(db, sql, error, [&](sqlite3_stmt *row) { count = sqlite3_column_int64(row, 0); });
    return count;
}

void bindRow(sqlite3_stmt *insert, const cg_row &row) {
    sqlite3_bind_text(insert, 1, row.name, CG_NAME_LEN, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.city, -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, double(row.amount_cents) / 100.0);
    sqlite3_bind_text(insert, 4, row.born, 8, SQLITE_STATIC);
    sqlite3_bind_int(insert, 5, row.active);
}

Answer load(sqlite3 *db, uint64_t records, std::string &error) {
    if (!exec(db, "CREATE TABLE customer(name TEXT, city TEXT, amount REAL, born TEXT, active INTEGER);"
                  "BEGIN", error))
        return {};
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
        for (uint64_t recno = kDeleteEvery; recno <= records; recno += kDeleteEvery) {
            sqlite3_bind_int64(remove.get(), 1, int64_t(recno));
            if (!stepChange(db, remove.get(), error)) return {};
            deleted += sqlite3_changes(db);
        }
    }
    if (!exec(db, "COMMIT", error)) return {};
    return {deleted, countWhere(db, "SELECT count(*) FROM customer", error)};
}

}  // namespace lite

// ---- Comparing and reporting. ----

// One line of the results table.
struct Row {
    std::string name;
    std::vector<Quantity> quantities;
    Timed engine;
    Timed sqlite;
    std::optional<Answer> reference;  // only at the reference size
};

class Report {
public:
    explicit Report(uint64_t records) : records_(records) {
        std::printf("%-44s %10s %10s %8s  %s\n", "workload", "engine s", "SQLite s", "ratio", "result");
    }

    // Prints the row; a disagreement or an error marks the run failed.
    void add(const Row &row) {
        std::vector<std::string> faults = faultsOf(row);
        double ratio = row.sqlite.seconds > 0 ? row.engine.seconds / row.sqlite.seconds : 0;
        std::printf("%-44s %10.3f %10.3f %7.2fx  %s  %s\n", row.name.c_str(), row.engine.seconds,
                    row.sqlite.seconds, ratio, describe(row.quantities, row.engine.answer).c_str(),
                    faults.empty() ? (row.reference ? "ok (reference)" : "ok") : "MISMATCH");
        for (const std::string &fault : faults) std::printf("    %s\n", fault.c_str());
        std::fflush(stdout);
        failed_ = failed_ || !faults.empty();
    }

    bool failed() const { return failed_; }
    uint64_t records() const { return records_; }

private:
    static std::vector<std::string> faultsOf(const Row &row) {
        std::vector<std::string> faults;
        if (!row.engine.error.empty()) faults.push_back(row.engine.error);
        if (!row.sqlite.error.empty()) faults.push_back(row.sqlite.error);
        if (row.engine.answer != row.sqlite.answer)
            faults.push_back("engine " + describe(row.quantities, row.engine.answer) + " but SQLite " +
                             describe(row.quantities, row.sqlite.answer));
        if (row.reference && row.engine.answer != *row.reference)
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
}  // namespace reference

// ---- Index builds: orders on NAME and CITY beside SQLite's CREATE INDEX. ----

namespace indexbuild {

uint32_t le32(const uint8_t *at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }
uint16_t le16(const uint8_t *at) { return uint16_t(at[0] | at[1] << 8); }

// Keys of the subtree at `page`: leaf key counts and branch entries.
int64_t keysUnder(std::FILE *file, uint32_t page, uint16_t keyLength, int depth) {
    uint8_t bytes[1024];
    if (depth > 40 || std::fseek(file, long(page), SEEK_SET) != 0 || std::fread(bytes, 1, 1024, file) != 1024) return -1;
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

// The keys a tag of a QIX file holds, counted from its pages; -1 when the
// file cannot be read or has no such tag.
int64_t countKeys(const std::string &path, const char *tag) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    uint8_t header[1024], tagHeader[1024];
    int64_t keys = -1;
    if (std::fread(header, 1, 1024, file) == 1024) {
        for (uint16_t i = 0; i < le16(header + 2); ++i) {
            const uint8_t *entry = header + 14 + 16 * i;
            if (std::strncmp(reinterpret_cast<const char *>(entry), tag, 12) != 0) continue;
            if (std::fseek(file, long(le32(entry + 12)), SEEK_SET) == 0 && std::fread(tagHeader, 1, 1024, file) == 1024)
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

long peakResidentKiB() {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

// One order built on the open CUSTOMER table (its production index); the
// answer is the number of keys its pages hold.
Timed engineBuild(const char *tag, const char *key, long &peakKiB) {
    resetPeakResident();
    int16_t order = 0;
    Timed result = timed([&](std::string &error) {
        order = KV_INDEXTAG(nullptr, tag, key, 0, 0, nullptr);
        error = engine::trappedError();
        return Answer{};
    });
    peakKiB = peakResidentKiB();
    result.answer = {order > 0 ? countKeys(KV_INDEXNAME(order), tag) : -1};
    return result;
}

Timed sqliteBuild(sqlite3 *db, const char *column) {
    const std::string index = std::string("customer_") + column;
    Timed result = timed([&](std::string &error) {
        lite::exec(db, ("CREATE INDEX " + index + " ON customer(" + column + ")").c_str(), error);
        return Answer{};
    });
    result.answer = {lite::countWhere(db, ("SELECT count(*) FROM customer INDEXED BY " + index).c_str(), result.error)};
    return result;
}

constexpr uint64_t kLookups = 200000;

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

// An order-sensitive sum of the record numbers met: position * rowid.
struct Walked {
    int64_t rows = 0, cents = 0, order = 0;
    void add(int64_t rowid, double amount) {
        ++rows;
        cents += toCents(amount);
        order = (order + rows % 1000 * rowid) % 1000000007;
    }
};

Answer engineSeeks(const std::vector<std::string> &names, std::string &error) {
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

Answer engineOrderedScan(std::string &error) {
    Walked walked;
    for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) walked.add(KV_RECNO(), KV_GETDOUBLE("AMOUNT"));
    error = engine::trappedError();
    return {walked.rows, walked.cents, walked.order};
}

Answer sqliteOrderedScan(sqlite3 *db, std::string &error) {
    Walked walked;
    lite::query(db, "SELECT rowid, amount FROM customer INDEXED BY customer_name ORDER BY name", error,
                [&](sqlite3_stmt *row) { walked.add(sqlite3_column_int64(row, 0), sqlite3_column_double(row, 1)); });
    return {walked.rows, walked.cents, walked.order};
}

// Both orders, the seeks, the ordered scan and the updates with the NAME
// order open; then the indexes go again so that the later workloads run on
// the bare tables. The updates set the values the later update workload
// sets again, so its results stay the reference ones.
void run(Report &report, sqlite3 *db) {
    const struct { const char *tag, *key, *column; } builds[] = {{"NAME", "NAME", "name"}, {"CITY", "CITY", "city"}};
    for (const auto &b : builds) {
        long peakKiB = 0;
        Timed engineSide = engineBuild(b.tag, b.key, peakKiB);
        report.add({std::string("index build on ") + b.tag, {{"keys", false}}, engineSide, sqliteBuild(db, b.column),
                    std::nullopt});
        std::printf("    engine peak resident during the build: %.1f MiB\n", double(peakKiB) / 1024.0);
    }
    KV_SETORDER(KV_TAGAREA("NAME"));
    const std::vector<std::string> names = lookupNames(report.records());
    report.add({grouped(int64_t(kLookups)) + " exact seeks by NAME", {{"found", false}, {"rowid sum", false}},
                timed([&](std::string &e) { return engineSeeks(names, e); }),
                timed([&](std::string &e) { return sqliteSeeks(db, names, e); }), std::nullopt});
    report.add({"scan in NAME order, sum AMOUNT", {{"rows", false}, {"AMOUNT sum", true}, {"order sum", false}},
                timed(engineOrderedScan), timed([&](std::string &e) { return sqliteOrderedScan(db, e); }),
                std::nullopt});
    report.add({grouped(int64_t(kUpdates)) + " updates with the NAME order open", {{"updated", false}},
                timed([&](std::string &e) { return engine::update(report.records(), e); }),
                timed([&](std::string &e) { return lite::update(db, report.records(), e); }), std::nullopt});
    KV_CLOSEINDEXES();
    std::string ignored;
    lite::exec(db, "DROP INDEX customer_name; DROP INDEX customer_city", ignored);
}

}  // namespace indexbuild

void runWorkloads(Report &report, const std::string &directory, sqlite3 *db) {
    const uint64_t n = report.records();
    auto ref = [&](const Answer &answer) {
        return n == kReferenceRecords ? std::optional<Answer>(answer) : std::nullopt;
    };
    const std::string table = directory + "/customer";

    report.add({"load " + grouped(int64_t(n)) + " customers", {{"rows", false}},
                timed([&](std::string &e) { return engine::load(table, n, e); }),
                timed([&](std::string &e) { return lite::load(db, n, e); }), ref(reference::kLoad)});
    report.add({"natural-order scan, sum AMOUNT", {{"rows", false}, {"AMOUNT sum", true}},
                timed(engine::scanSum), timed([&](std::string &e) { return lite::scanSum(db, e); }),
                ref(reference::kScan)});

    Timed sqliteCity = timed([&](std::string &e) { return lite::countCity(db, e); });
    report.add({"count CITY = 'FAIRPORT' (field calls)", {{"count", false}}, timed(engine::countCityByFields),
                sqliteCity, ref(reference::kCity)});
    report.add({"count CITY = 'FAIRPORT' (KV_EVALLOGICAL)", {{"count", false}},
                timed([](std::string &e) { return engine::countByCondition(kCityCondition, e); }), sqliteCity,
                ref(reference::kCity)});
    Timed sqliteAmount = timed([&](std::string &e) { return lite::countAmount(db, e); });
    report.add({"count AMOUNT > 500 (field calls)", {{"count", false}}, timed(engine::countAmountByFields),
                sqliteAmount, ref(reference::kAmount)});
    report.add({"count AMOUNT > 500 (KV_EVALLOGICAL)", {{"count", false}},
                timed([](std::string &e) { return engine::countByCondition(kAmountCondition, e); }),
                sqliteAmount, ref(reference::kAmount)});

    indexbuild::run(report, db);
    report.add({grouped(int64_t(kUpdates)) + " updates by record number", {{"updated", false}},
                timed([&](std::string &e) { return engine::update(n, e); }),
                timed([&](std::string &e) { return lite::update(db, n, e); }), ref(reference::kUpdates)});
    report.add({"scan after updates, sum AMOUNT, count ACTIVE",
                {{"rows", false}, {"AMOUNT sum", true}, {"ACTIVE", false}}, timed(engine::rescan),
                timed([&](std::string &e) { return lite::rescan(db, e); }), ref(reference::kRescan)});
    report.add({"delete every 10th record, count the rest", {{"deleted", false}, {"left", false}},
                timed([&](std::string &e) { return engine::deleteEveryTenth(n, e); }),
                timed([&](std::string &e) { return lite::deleteEveryTenth(db, n, e); }),
                ref(reference::kDelete)});
}

// ---- Command line and scratch directory. ----

struct Options {
    uint64_t records = kDefaultRecords;
    std::string parent;
    bool keep = false;
};

bool parseCount(std::string_view text, uint64_t &out) {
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
    return std::string(buffer.data());
}

void printSetting(const Options &options, const std::string &directory) {
    std::printf("records %s, updates %s, scratch %s\n", grouped(int64_t(options.records)).c_str(),
                grouped(int64_t(kUpdates)).c_str(), directory.c_str());
    std::printf("SQLite %s; engine %s\n\n", sqlite3_libversion(), KV_VERSION());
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
    sqlite3 *db = nullptr;
    bool opened = sqlite3_open((*directory + "/customer.db").c_str(), &db) == SQLITE_OK;
    bool failed = true;
    if (opened) {
        printSetting(*options, *directory);
        Report report(options->records);
        runWorkloads(report, *directory, db);
        failed = report.failed();
    } else {
        std::fprintf(stderr, "%s: SQLite: %s\n", argv[0], sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    KV_CLOSEALL();
    if (!options->keep) {
        std::error_code ignored;
        std::filesystem::remove_all(*directory, ignored);
    }
    std::printf("\n%s\n", failed ? "FAILED: the engines disagree or a result is wrong" : "all results agree");
    return failed ? 1 : 0;
}
