// Filters and locate (see filter.h).
#include "driver/query/filter.h"

#include <cstring>

#include "driver/expr/expr.h"
#include "driver/methods.h"
#include "driver/query/visible.h"
#include "driver/table/record.h"

namespace {

// Compiles, stores, evaluates and frees the filter and locate conditions of a work area. Setting
// either one compiles the text and copies it before the old pair is freed, and the area then owns
// both blocks. Locate moves with DBFSKIPFILTER and tests records with CONDITIONHOLDS, while
// filterHolds offers the filter test to other code through a hook. Filter aliases are a separate
// list hanging from the work area.
char *copyText(const char *text) {
    const size_t length = strlen(text);
    auto *copy = static_cast<char *>(MEMALLOC(uint32_t(length + 1)));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

const char *valueText(const _VALUE_ *value) { return value ? value->value.text : nullptr; }

// A condition compiled with its text copied, both kept together or neither:
// false (error raised) when the text does not compile or memory is short.
bool conditionWithText(const char *text, uint8_t **code, char **copy) {
    *code = CONDITIONCOMPILE(text);
    if (!*code) return false;
    *copy = copyText(text);
    if (*copy) return true;
    MEMFREE(*code);
    *code = nullptr;
    return false;
}

bool filterHolds(_WORKAREA_ *wa) { return CONDITIONHOLDS(static_cast<uint8_t *>(AREA(wa)->filterExpr)); }

// The constructor registers filterHolds during static initialisation, so no setup call is needed.
struct HOOKINSTALLER {
    HOOKINSTALLER() { visibleHooks.filterHolds = filterHolds; }
} hookInstaller;

}  // namespace

uint8_t *CONDITIONCOMPILE(const char *text, bool named) {
    uint8_t *code = nullptr;
    if (!text || !EXPRCOMPILE(text, &code)) {
        RAISE(KVE_EXPR_EVAL, named ? text : nullptr);
        return nullptr;
    }
    // EXPRRESULTTYPE takes no block argument, so it is asked straight after the compile it refers
    // to.
    if ((EXPRRESULTTYPE() & 0xFF) != EXPR_LOGICAL) {
        MEMFREE(code);
        RAISE(KVE_EXPR_NOT_LOGICAL);
        return nullptr;
    }
    return code;
}

bool CONDITIONHOLDS(const uint8_t *code) {
    const uint8_t *result = EXPREVAL(code);
    return result && (result[0] | result[1]) != 0;
}

uint16_t DBFSETFILTER(WA *wa, DBFILTERINFO *info) {
    DBFAREA *a = AREA(wa);
    RECORDSYNC(wa);
    uint8_t *code;
    char *copy;
    // A null info becomes a null text, which CONDITIONCOMPILE refuses, so info is non-null below
    // this line.
    if (!conditionWithText(info ? valueText(info->expression) : nullptr, &code, &copy)) return 0;
    // Must come before the assignments, or it would free the new pair; it also resets the order
    // cache.
    DBFCLEARFILTER(wa);
    a->filterText = copy;
    a->filterExpr = code;
    // The caller gets the area's own block, not a copy, and the next DBFCLEARFILTER frees it.
    if (info->compiled) info->compiled->value.ptr = code;
    return 1;
}

uint16_t DBFCLEARFILTER(WA *wa) {
    DBFAREA *a = AREA(wa);
    MEMFREE(a->filterText);
    MEMFREE(a->filterExpr);
    a->filterText = nullptr;
    a->filterExpr = nullptr;
    if (recordHooks.orderCacheReset) recordHooks.orderCacheReset(wa);
    return 1;
}

uint16_t DBFCLEARLOCATE(WA *wa) {
    DBFAREA *a = AREA(wa);
    MEMFREE(a->locateText);
    MEMFREE(a->locateExpr);
    a->locateText = nullptr;
    a->locateExpr = nullptr;
    return 1;
}

uint16_t DBFSETLOCATE(WA *wa, DBSCOPEINFO *info) {
    DBFAREA *a = AREA(wa);
    if (!info) return 0;
    RECORDENSURE(wa);
    const int16_t flags = info->flags ? info->flags->value.i16 : int16_t(KV_LOCATE_FORWARD);
    if (flags & KV_LOCATE_NEW) {
        uint8_t *code;
        char *copy;
        if (!conditionWithText(valueText(info->condition), &code, &copy)) return 0;
        DBFCLEARLOCATE(wa);
        a->locateText = copy;
        a->locateExpr = code;
        if (info->compiled) info->compiled->value.ptr = code;
    }
    if (!a->locateExpr) return RAISE(KVE_LOCATE_UNDEFINED);
    const int32_t start = a->recNo;
    const int32_t direction = (flags & KV_LOCATE_FORWARD) ? 1 : -1;
    // Without KV_LOCATE_CONTINUE the current record is tested first; continuing steps off it, or
    // the previous match would be found again.
    if ((flags & KV_LOCATE_CONTINUE) && !DBFSKIPFILTER(wa, direction)) return 0;
    while (!a->eof && !a->bof) {
        if (RECORDENSURE(wa) && CONDITIONHOLDS(static_cast<uint8_t *>(a->locateExpr))) {
            if (info->result) info->result->value.u32 = uint32_t(a->recNo);
            return 1;
        }
        if (!DBFSKIPFILTER(wa, direction)) {
            DBFGO(wa, uint32_t(start));
            return 0;
        }
    }
    // Running off either end goes back to the starting record and returns 1 with info->result
    // untouched, so 1 alone does not mean a match.
    DBFGO(wa, uint32_t(start));
    return 1;
}

uint16_t DBFFILTERALIAS(WA *wa, _FILTERALIAS_ *info) {
    if (!info) return 0;
    DBFAREA *a = AREA(wa);
    auto *entry = static_cast<FILTERALIASENTRY *>(MEMALLOC(sizeof(FILTERALIASENTRY)));
    if (!entry) return 0;
    // At most 15 of the 16 bytes are copied; the last stays zero from the allocation and ends the
    // text.
    std::memcpy(entry->alias, info->alias, strnlen(info->alias, sizeof entry->alias - 1));
    std::memcpy(entry->fieldName, info->fieldName, strnlen(info->fieldName, sizeof entry->fieldName - 1));
    // Field number 1 becomes index 0. Number 0 becomes -1, which fails the range test below, so
    // the entry is still listed but without type or width.
    entry->fieldIndex = int16_t(info->fieldNumber - 1);
    if (entry->fieldIndex >= 0 && entry->fieldIndex < a->fieldCount) {
        const KVFIELD &f = a->fields[entry->fieldIndex];
        entry->typeLetter = char(f.type);
        entry->width = int16_t(f.width);
        entry->decimals = int16_t(f.decimals);
    }
    auto **tail = reinterpret_cast<FILTERALIASENTRY **>(&wa->filter_aliases);
    while (*tail) tail = &(*tail)->link;
    *tail = entry;
    return 1;
}
