// The white-box fixture of exprtest.h.
#include "expr/exprtest.h"

#include <strings.h>

#include "include/orq3016.h"

namespace exprtest {

namespace {

// The service functions are plain pointers without a context argument, so they find the fixture
// here. Valid from SetUp to TearDown, for one fixture at a time.
WhiteBox *current = nullptr;
KVSERVICES services;

KVTASK *fakeTask() { return &current->task; }

// Keeps code and parameter, a null parameter becoming an empty string. The last member tells the
// two reporting calls apart: false here, true for the message-only one.
int16_t fakeError(uint16_t code, const char *parameter) {
    current->raised.push_back({code, parameter ? parameter : "", false});
    return 0;
}

void fakeErrorMessage(uint16_t code) { current->raised.push_back({code, "", true}); }

// The fields of the fixture's area (none until useFields); no aliases.
char emptyName[1] = "";
const FakeField *fieldNamed(const char *name) {
    for (const FakeField &f : current->fields)
        if (strcasecmp(f.name, name) == 0) return &f;
    return nullptr;
}
int16_t fieldCount() { return static_cast<int16_t>(current->fields.size()); }
// Fields are numbered from 1; zero or a number past the end gives an empty name.
char *fieldName(uint16_t n) {
    if (n < 1 || n > current->fields.size()) return emptyName;
    return const_cast<char *>(current->fields[n - 1].name);
}
char typeText[2];
// The answer is in a shared buffer that the next call overwrites. Its second byte stays zero, so
// an unknown field reads as an empty string.
char *fieldType(const char *name) {
    const FakeField *f = fieldNamed(name);
    typeText[0] = f ? f->type : 0;
    return typeText;
}
int16_t fieldWidth(const char *name) {
    const FakeField *f = fieldNamed(name);
    return f ? f->width : 0;
}
int16_t fieldDecimals(const char *name) {
    const FakeField *f = fieldNamed(name);
    return f ? f->decimals : 0;
}
char *getString(const char *name) {
    const FakeField *f = fieldNamed(name);
    return const_cast<char *>(f ? f->text : "");
}
int16_t getLogical(const char *name) {
    const FakeField *f = fieldNamed(name);
    return f && strchr("TtYy", f->text[0]) ? -1 : 0;
}
int16_t noArea(const char *) { return 0; }
void setStringType(int16_t type) { current->task.string_type = type ? 1 : 0; }
// Counts only allocations made through the service table; the fixture's own buffers do not appear
// in the count.
void *countedAlloc(uint32_t size) {
    ++current->allocations;
    return KV_MEMALLOC(size);
}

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
    // Starts from the real exports so that services not replaced below keep working. LoadFuncTable
    // comes last, once every replacement is in place.
    services = *orqtest::engineServicesFromExports();
    services.TASKPTR = fakeTask;
    services.KVERROR = fakeError;
    services.KVERRORMSG = fakeErrorMessage;
    services.KV_FIELDCOUNT = fieldCount;
    services.KV_FIELDNAME = fieldName;
    services.KV_FIELDTYPE = fieldType;
    services.KV_FIELDWIDTH = fieldWidth;
    services.KV_FIELDDECIMALS = fieldDecimals;
    services.KV_GETSTRING = getString;
    services.KV_GETLOGICAL = getLogical;
    services.KV_WORKAREA = noArea;
    services.KV_SETSTRINGTYPE = setStringType;
    services.KV_MEMALLOC = countedAlloc;
    LoadFuncTable(&services);
}

// Call it after SetUp, which resets the slots. The slot index, the area's number and the current
// area must all agree on 1.
void WhiteBox::useFields(std::vector<FakeField> list, uint16_t rdeType) {
    fields = std::move(list);
    fakeArea.owner = &task;
    fakeArea.methods = &fakeMethods;
    fakeArea.number = 1;
    slots[1] = KVAREASLOT{rdeType, &fakeArea};
    task.current_area = 1;
}

void WhiteBox::TearDown() {
    delete[] scratch;
    current = nullptr;
}

// The caller owns the block and releases it with KV_MEMDEALLOC. Errors are added to the list,
// which is not cleared here.
uint8_t *WhiteBox::compile(const char *text) {
    uint8_t *block = nullptr;
    if (!EXPRCOMPILE(text, &block)) return nullptr;
    return block;
}

// Copies the value out before the block is released, so the Outcome stands on its own.
Outcome WhiteBox::run(const char *text) {
    Outcome out;
    raised.clear();
    uint8_t *block = compile(text);
    out.compiled = block != nullptr;
    if (block != nullptr) {
        const uint8_t *result = EXPREVAL(block);
        out.evaluated = result != nullptr;
        if (result != nullptr) {
            // The type word can carry a flag above the letter, as in 0x1000 + 'C'; the mask keeps
            // the letter.
            out.type = static_cast<char>(EXPRRESULTTYPE() & 0xFF);
            int16_t length = EXPRRESULTLEN();
            if (out.type == 'N') {
                memcpy(&out.number, result, sizeof out.number);
            } else if (out.type == 'L') {
                int16_t v;
                memcpy(&v, result, sizeof v);
                out.logical = v;
            } else {
                // Taken by length because a result may contain zero bytes. Dates arrive here too,
                // as eight digits.
                out.text.assign(reinterpret_cast<const char *>(result), length);
            }
        }
        KV_MEMDEALLOC(block);
    }
    // Compilation and evaluation share the list; later errors stay readable in it.
    if (!raised.empty()) out.firstError = raised.front().code;
    return out;
}

}  // namespace exprtest
