// Shared by the expression tests: a task of its own for white-box runs of
// the compiler and evaluator (statically linked driver copy), with the engine
// services made from the exports except the task, the errors and the field
// calls, which the fixture answers itself. useFields() opens work area 1 as
// an area of another driver whose fields the fixture serves through the
// engine's field calls (the evaluator's slow path); KV_MEMALLOC is counted.
#ifndef ORQ_TESTS_EXPR_EXPRTEST_H
#define ORQ_TESTS_EXPR_EXPRTEST_H

#include <cstring>
#include <string>
#include <vector>

#include "common/kvslots.h"
#include "driver/expr/expr.h"
#include "support/testenv.h"

extern "C" void LoadFuncTable(KVSERVICES *services);

namespace exprtest {

// A field of the fixture's area: its name, type letter, width, decimals and
// the text KV_GETSTRING gives for it.
struct FakeField {
    const char *name;
    char type;
    int16_t width;
    int16_t decimals;
    const char *text;
};

struct Raised {
    uint16_t code;
    std::string parameter;
    bool shown;  // through KVERRORMSG
};

// One evaluation: the type letter after EXPREVAL and the value in its form.
struct Outcome {
    bool compiled = false;
    bool evaluated = false;
    char type = 0;
    std::string text;    // C and D results
    double number = 0;   // N results
    int logical = 0;     // L results
    uint16_t firstError = 0;
};

class WhiteBox : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;
    // Compile and, when that works, evaluate through EXPREVAL.
    Outcome run(const char *text);
    // Compile only; the caller frees the block with KV_MEMDEALLOC.
    uint8_t *compile(const char *text);
    // Area 1 with these fields becomes current, served as an area of RDE
    // type `rdeType`.
    void useFields(std::vector<FakeField> list, uint16_t rdeType);
    std::vector<FakeField> fields;
    int allocations = 0;  // KV_MEMALLOC calls
    std::vector<Raised> raised;
    KVTASK task{};
    std::vector<KVAREASLOT> slots;
    char *scratch = nullptr;
    _WORKAREA_ fakeArea{};
    DBFMETHODS fakeMethods{};
};

}  // namespace exprtest

#endif
