// The key sort of order creation over the CUSTOMER keys (NAME C 30 and CITY
// C 20, record numbers ascending), with the sort's memory reported as the
// peak of its KV_MEMALLOC blocks. Each sort is timed from SORTOPEN through
// the last SORTNEXT, in the forms the order build can use: compared through
// the engine's collation callback, with the byte order learnt from that
// callback (SORTBYTEWISE), or declared as plain bytes (SORTKEYWEIGHTS). Beside it, SQLite's CREATE INDEX on the same columns and rows.
//
//   bench_key_sort --benchmark_filter=Name  (items are the Arg)
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/kvslots.h"
#include "customer_gen.h"
#include "driver/index/sort.h"
#include "include/orq3016.h"

#if __has_include(<sqlite3.h>) && defined(ORQ_BENCH_SQLITE)
#include <sqlite3.h>
#define HAVE_SQLITE 1
#endif

extern "C" void LoadFuncTable(KVSERVICES *services);

namespace {

uint64_t liveBytes = 0, peakBytes = 0;

// KV_MEMALLOC with the live total kept; the size sits in front of the block.
void *countingAlloc(uint32_t size) {
    auto *block = static_cast<uint64_t *>(KV_MEMALLOC(size + 16));
    if (!block) return nullptr;
    block[0] = size;
    liveBytes += size;
    if (liveBytes > peakBytes) peakBytes = liveBytes;
    return block + 2;
}
int16_t countingFree(void *data) {
    if (!data) return 0;
    auto *block = static_cast<uint64_t *>(data) - 2;
    liveBytes -= block[0];
    return KV_MEMDEALLOC(block);
}
int16_t reportError(uint16_t code, const char *parameter) {
    fprintf(stderr, "sort error %u %s\n", code, parameter ? parameter : "");
    return 0;
}
void showError(uint16_t code) { fprintf(stderr, "sort message %u\n", code); }

KVSERVICES services;
void bindDriver() {
    static bool bound = false;
    if (bound) return;
    services.LMEMCMP = LMEMCMP;
    services.KV_MEMALLOC = countingAlloc;
    services.KV_MEMDEALLOC = countingFree;
    services.KVERROR = reportError;
    services.KVERRORMSG = showError;
    LoadFuncTable(&services);
    bound = true;
}

// Character keys as the order build compares them: the collation service
// with the translate flag off, the character flag on and no German
// expansion.
int collatedCompare(const uint8_t *a, const uint8_t *b, uint16_t length, void *) {
    return services.LMEMCMP(a, b, length, 0, 1, 0);
}

enum Column { NAME, CITY };
const uint16_t kWidth[] = {CG_NAME_LEN, CG_CITY_LEN};

// The keys of rows 0..count-1, back to back, made once per size.
const std::vector<char> &keys(Column column, size_t count) {
    static std::vector<char> cache[2];
    static size_t made[2];
    std::vector<char> &k = cache[column];
    if (made[column] != count) {
        const uint16_t width = kWidth[column];
        k.assign(count * width, ' ');
        for (size_t i = 0; i < count; ++i) {
            cg_row row;
            if (column == NAME) {
                cg_row_name(i, row.name);
                memcpy(&k[i * width], row.name, width);
            } else {
                cg_row_make(i, &row);
                memcpy(&k[i * width], row.city, strlen(row.city));
            }
        }
        made[column] = count;
    }
    return k;
}

enum Form { COLLATED, LEARNT, DECLARED };

void sortKeys(benchmark::State &state, Column column, Form form) {
    bindDriver();
    const size_t count = size_t(state.range(0));
    SORTPOOLBUDGET(uint32_t(state.range(1)) << 20);
    const std::vector<char> &input = keys(column, count);
    const uint16_t width = kWidth[column];
    uint64_t checksum = 0;
    peakBytes = 0;
    for (auto _ : state) {
        KEYSORT *sort = SORTOPEN(width, uint32_t(count), collatedCompare, nullptr);
        if (!sort) {
            state.SkipWithError("SORTOPEN failed");
            break;
        }
        if (form == DECLARED) SORTKEYWEIGHTS(sort, nullptr);
        if (form == LEARNT && SORTBYTEWISE(sort) != 0) state.SkipWithError("no byte order learnt");
        bool ok = true;
        for (size_t i = 0; i < count && ok; ++i)
            ok = SORTADD(sort, reinterpret_cast<const uint8_t *>(&input[i * width]), uint32_t(i + 1)) == 0;
        ok = ok && SORTDRAIN(sort) == 0;
        const uint8_t *key;
        uint32_t recNo;
        int result = 0;
        while (ok && (result = SORTNEXT(sort, &key, &recNo)) == 1) checksum += recNo ^ key[0];
        SORTCLOSE(sort);
        if (!ok || result != 0) {
            state.SkipWithError("sort failed");
            break;
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["sort_MiB"] = double(peakBytes) / (1 << 20);
    state.SetItemsProcessed(int64_t(state.iterations() * count));
}

// NAME keys made row by row while adding, so that the process's peak
// resident size (run it alone: --benchmark_filter=Streamed/items:N) shows
// the sort's own memory and not the prepared keys.
void BM_NameStreamed(benchmark::State &state) {
    bindDriver();
    const size_t count = size_t(state.range(0));
    SORTPOOLBUDGET(0);
    uint64_t checksum = 0;
    for (auto _ : state) {
        KEYSORT *sort = SORTOPEN(CG_NAME_LEN, uint32_t(count), collatedCompare, nullptr);
        if (!sort || SORTBYTEWISE(sort) != 0) {
            state.SkipWithError("SORTOPEN failed");
            break;
        }
        bool ok = true;
        char name[CG_NAME_LEN + 1];
        for (size_t i = 0; i < count && ok; ++i) {
            cg_row_name(i, name);
            ok = SORTADD(sort, reinterpret_cast<const uint8_t *>(name), uint32_t(i + 1)) == 0;
        }
        ok = ok && SORTDRAIN(sort) == 0;
        const uint8_t *key;
        uint32_t recNo;
        while (ok && SORTNEXT(sort, &key, &recNo) == 1) checksum += recNo ^ key[0];
        SORTCLOSE(sort);
    }
    benchmark::DoNotOptimize(checksum);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024;
    state.counters["sort_MiB"] = double(peakBytes) / (1 << 20);
}
BENCHMARK(BM_NameStreamed)->ArgName("items")->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NameCollated(benchmark::State &state) { sortKeys(state, NAME, COLLATED); }
void BM_NameLearnt(benchmark::State &state) { sortKeys(state, NAME, LEARNT); }
void BM_NameDeclared(benchmark::State &state) { sortKeys(state, NAME, DECLARED); }
void BM_CityCollated(benchmark::State &state) { sortKeys(state, CITY, COLLATED); }
void BM_CityLearnt(benchmark::State &state) { sortKeys(state, CITY, LEARNT); }
void BM_CityDeclared(benchmark::State &state) { sortKeys(state, CITY, DECLARED); }

// Arguments: items, pool budget in MiB (0 = the default).
void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"items", "MiB"})->Unit(benchmark::kMillisecond);
    for (int budget : {0, 4, 64, 256}) b->Args({1000000, budget});
    b->Args({10000000, 0});
}
BENCHMARK(BM_NameCollated)->ArgNames({"items", "MiB"})->Args({1000000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameLearnt)->ArgNames({"items", "MiB"})->Args({1000000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameDeclared)->Apply(sizes);
BENCHMARK(BM_CityCollated)->ArgNames({"items", "MiB"})->Args({1000000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CityLearnt)->ArgNames({"items", "MiB"})->Args({1000000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CityDeclared)->Apply(sizes);

#ifdef HAVE_SQLITE
// A CUSTOMER table of `count` rows in a file database with
// default settings, as the SQLite side of sqlite_compare has it.
sqlite3 *customerDatabase(size_t count) {
    static sqlite3 *db = nullptr;
    static size_t rows = 0;
    if (db && rows == count) return db;
    if (db) sqlite3_close(db);
    // Removed when the program ends.
    static struct Path {
        std::string name = "/tmp/bench_key_sort_" + std::to_string(getpid()) + ".db";
        ~Path() { unlink(name.c_str()); }
    } path;
    unlink(path.name.c_str());
    sqlite3_open(path.name.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE customer(name TEXT, city TEXT, amount REAL, born TEXT, active INTEGER);"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *insert;
    sqlite3_prepare_v2(db, "INSERT INTO customer VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < count; ++i) {
        cg_row row;
        cg_row_make(i, &row);
        sqlite3_bind_text(insert, 1, row.name, CG_NAME_LEN, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, row.city, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, double(row.amount_cents) / 100.0);
        sqlite3_bind_text(insert, 4, row.born, 8, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 5, row.active);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    rows = count;
    return db;
}

void sqliteIndex(benchmark::State &state, const char *column) {
    sqlite3 *db = customerDatabase(size_t(state.range(0)));
    const std::string create = std::string("CREATE INDEX customer_key ON customer(") + column + ")";
    for (auto _ : state) {
        if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        state.PauseTiming();
        sqlite3_exec(db, "DROP INDEX customer_key", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * state.range(0)));
}
void BM_SqliteIndexName(benchmark::State &state) { sqliteIndex(state, "name"); }
void BM_SqliteIndexCity(benchmark::State &state) { sqliteIndex(state, "city"); }
BENCHMARK(BM_SqliteIndexName)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteIndexCity)->Arg(1000000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
