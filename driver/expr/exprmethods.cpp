// The driver methods of the expression engine: DBFCOMPILE compiles text into
// the work area's value record, DBFEVALBLOCK evaluates such a block and
// leaves the result in the value record (pointing into the task scratch
// buffer until the next compilation or evaluation). An evaluation that fails
// without an error of its own is reported here with 6800.
#include "driver/expr/exprint.h"
#include "driver/methods.h"
#include "driver/table/record.h"

namespace {

// A pending relation moved first, then the record buffer made current.
void prepareArea(WA *wa) {
    RECORDSYNC(wa);
    RECORDENSURE(wa);
}

uint16_t valueTypeOf(uint16_t letter) {
    switch (letter) {
    case EXPR_LOGICAL: return KV_VT_LOGICAL;
    case EXPR_NUMBER:
    case EXPR_DAYNUM: return KV_VT_DOUBLE;
    default: return KV_VT_CHAR;  // C, D and n
    }
}

}  // namespace

uint16_t DBFCOMPILE(WA *wa, const char *expression) {
    prepareArea(wa);
    _VALUE_ *value = wa->value;
    value->type = 0;
    value->width = 0;
    value->decimals = 0;
    value->offset = 0;
    value->length = 0;
    value->value.ptr = nullptr;
    uint8_t *block = nullptr;
    if (!EXPRCOMPILE(expression, &block)) return 0;
    value->value.ptr = block;
    return 1;
}

uint16_t DBFEVALBLOCK(WA *wa, _VALUE_ *compiled) {
    _VALUE_ *value = wa->value;
    if (compiled == nullptr || compiled->value.ptr == nullptr) {
        value->value.ptr = nullptr;
        return 0;
    }
    prepareArea(wa);
    const uint8_t *block = static_cast<const uint8_t *>(compiled->value.ptr);
    uint8_t *result = EXPREVAL(block);
    value->value.ptr = result;
    if (result == nullptr) {
        // A failure that raised nothing (a negative length, say) still
        // reaches the caller as a numbered error, with the expression text.
        if (exprFailedSilently) RAISE(KVE_EXPR_EVAL, reinterpret_cast<const char *>(block + 4));
        value->type = 5;
        return 0;
    }
    value->width = static_cast<uint16_t>(EXPRRESULTLEN());
    value->type = valueTypeOf(static_cast<uint16_t>(EXPRRESULTTYPE() & 0xFF));
    return 1;
}
