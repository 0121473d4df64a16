// The white-box fixture of exprtest.h.
#include "expr/exprtest.h"

#include "include/orq3016.h"

namespace exprtest {

namespace {

WhiteBox *current = nullptr;
KVSERVICES services;

KVTASK *fakeTask() { return &current->task; }

int16_t fakeError(uint16_t code, const char *parameter) {
    current->raised.push_back({code, parameter ? parameter : "", false});
    return 0;
}

void fakeErrorMessage(uint16_t code) { current->raised.push_back({code, "", true}); }

// The task has no table: no fields, no aliases.
int16_t noFields() { return 0; }
char emptyName[1] = "";
char *noFieldName(uint16_t) { return emptyName; }
int16_t noArea(const char *) { return 0; }
void setStringType(int16_t type) { current->task.string_type = type ? 1 : 0; }

}  // namespace

void WhiteBox::SetUp() {
    current = this;
    scratch = new char[KV_SCRATCH_SIZE];
    slots.assign(KV_WORKAREA_SLOTS, KVAREASLOT{});
    task.task_handle = 1;
    task.scratch_buffer = scratch;
    task.area_table = slots.data();
    task.string_type = 1;
    strcpy(task.date_picture, "MM/DD/YY");
    services = *orqtest::engineServicesFromExports();
    services.TASKPTR = fakeTask;
    services.KVERROR = fakeError;
    services.KVERRORMSG = fakeErrorMessage;
    services.KV_FIELDCOUNT = noFields;
    services.KV_FIELDNAME = noFieldName;
    services.KV_WORKAREA = noArea;
    services.KV_SETSTRINGTYPE = setStringType;
    LoadFuncTable(&services);
}

void WhiteBox::TearDown() {
    delete[] scratch;
    current = nullptr;
}

uint8_t *WhiteBox::compile(const char *text) {
    uint8_t *block = nullptr;
    if (!EXPRCOMPILE(text, &block)) return nullptr;
    return block;
}

Outcome WhiteBox::run(const char *text) {
    Outcome out;
    raised.clear();
    uint8_t *block = compile(text);
    out.compiled = block != nullptr;
    if (block != nullptr) {
        const uint8_t *result = EXPREVAL(block);
        out.evaluated = result != nullptr;
        if (result != nullptr) {
            out.type = static_cast<char>(EXPRRESULTTYPE() & 0xFF);
            int16_t length = EXPRRESULTLEN();
            if (out.type == 'N') {
                memcpy(&out.number, result, sizeof out.number);
            } else if (out.type == 'L') {
                int16_t v;
                memcpy(&v, result, sizeof v);
                out.logical = v;
            } else {
                out.text.assign(reinterpret_cast<const char *>(result), length);
            }
        }
        KV_MEMDEALLOC(block);
    }
    if (!raised.empty()) out.firstError = raised.front().code;
    return out;
}

}  // namespace exprtest
