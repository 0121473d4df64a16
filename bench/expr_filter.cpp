// Evaluations per second of the filter UPPER(NAME) = 'SMITH' .AND.
// AMOUNT > 100 over the CUSTOMER table of customer_gen.h.
//
//   bench_expr_filter [--records=N] [--dir=PATH] [benchmark flags]
//
// N defaults to 100,000 (--records=1000000 for the full table). The table is
// built through the exported calls in a fresh directory (default: a new
// directory under $TMPDIR) and removed afterwards.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "customer_gen.h"
#include "common/kvslots.h"
#include "include/orq3016.h"

namespace {

constexpr const char *kFilter = "UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100";

uint64_t records = 100000;
std::string directory;

void buildTable() {
    std::string path = directory + "/customer";
    KV_SETSTRINGTYPE(1);
    KV_CREATENEW(path.c_str(), "CUSTOMER", 3, 5);
    const struct { const char *name, *type; int16_t width, decimals; } fields[] = {
        {"NAME", "C", CG_NAME_LEN, 0}, {"CITY", "C", CG_CITY_LEN, 0}, {"AMOUNT", "N", 12, 2},
        {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0}};
    for (const auto &f : fields) {
        std::string name = f.name, type = f.type;
        KV_CREATEFIELD(name.data(), type.data(), f.width, f.decimals);
    }
    KV_CREATEEXEC();
    cg_row row;
    for (uint64_t i = 0; i < records; ++i) {
        cg_row_make(i, &row);
        KV_APPENDBLANK();
        KV_REPLACE("NAME", 0x400, row.name);
        KV_REPLACE("CITY", 0x400, row.city);
        double amount = static_cast<double>(row.amount_cents) / 100.0;
        KV_REPLACE("AMOUNT", 8, &amount);
        KV_REPLACE("BORN", 0x400, row.born);
        int16_t active = static_cast<int16_t>(row.active);
        KV_REPLACE("ACTIVE", 0x80, &active);
    }
    KV_COMMIT();
}

// The current work area, as the driver's methods receive it.
_WORKAREA_ *currentArea() {
    KVTASK *task = TASKPTR();
    return task->area_table[task->current_area].area;
}

// Compiled once; each evaluation moves to the next record and runs the block.
void BM_FilterEvaluation(benchmark::State &state) {
    _WORKAREA_ *area = currentArea();
    DBFMETHODS *methods = area->methods;
    methods->DBFCOMPILE(area, kFilter);
    _VALUE_ compiled{};
    compiled.value.ptr = area->value->value.ptr;
    uint32_t recno = 1;
    int64_t passed = 0;
    for (auto _ : state) {
        methods->DBFGO(area, recno);
        if (methods->DBFEVALBLOCK(area, &compiled)) {
            int16_t truth;
            std::memcpy(&truth, area->value->value.ptr, sizeof truth);
            passed += truth != 0;
        }
        recno = recno % static_cast<uint32_t>(records) + 1;
    }
    KV_MEMDEALLOC(compiled.value.ptr);
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(passed);
}

// The evaluation alone: the same record every time, its buffer current.
void BM_FilterEvaluationOneRecord(benchmark::State &state) {
    _WORKAREA_ *area = currentArea();
    DBFMETHODS *methods = area->methods;
    methods->DBFGO(area, 1);
    methods->DBFCOMPILE(area, kFilter);
    _VALUE_ compiled{};
    compiled.value.ptr = area->value->value.ptr;
    for (auto _ : state) benchmark::DoNotOptimize(methods->DBFEVALBLOCK(area, &compiled));
    KV_MEMDEALLOC(compiled.value.ptr);
    state.SetItemsProcessed(state.iterations());
}

// The exported call: compiles and evaluates on every record.
void BM_EvalLogicalCall(benchmark::State &state) {
    uint32_t recno = 1;
    int64_t passed = 0;
    for (auto _ : state) {
        KV_GO(recno);
        passed += KV_EVALLOGICAL(kFilter) != 0;
        recno = recno % static_cast<uint32_t>(records) + 1;
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(passed);
}

BENCHMARK(BM_FilterEvaluation);
BENCHMARK(BM_FilterEvaluationOneRecord);
BENCHMARK(BM_EvalLogicalCall);

// Take our own flags out of argv before the library sees them.
void parseFlags(int *argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0)
            records = std::strtoull(argv[i] + 10, nullptr, 10);
        else if (std::strncmp(argv[i], "--dir=", 6) == 0)
            directory = argv[i] + 6;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    if (records == 0) records = 1;
}

}  // namespace

int main(int argc, char **argv) {
    parseFlags(&argc, argv);
    bool ownDirectory = directory.empty();
    if (ownDirectory) {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orqbench-XXXXXX";
        if (!mkdtemp(pattern.data())) return 1;
        directory = pattern;
    }
    benchmark::Initialize(&argc, argv);
    buildTable();
    benchmark::RunSpecifiedBenchmarks();
    KV_CLOSEALL();
    if (ownDirectory) std::filesystem::remove_all(directory);
    benchmark::Shutdown();
    return 0;
}
