// Relations (see relation.h).
#include "driver/query/relation.h"

#include <cstring>

#include "common/kvdataaware.h"
#include "driver/expr/expr.h"
#include "driver/index/key.h"
#include "driver/index/orders.h"
#include "driver/methods.h"
#include "driver/query/keyscan.h"
#include "driver/query/visible.h"
#include "driver/table/record.h"
#include "include/kvplatform.h"

namespace {

constexpr uint16_t kNoResult = 5;

_DBRELINFO_ *pendingNode(_WORKAREA_ *wa) { return reinterpret_cast<_DBRELINFO_ *>(wa->pending_sync); }

// Runs `step` with `area` as the task's current area.
template <typename Step>
void withCurrent(_WORKAREA_ *area, Step step) {
    KVTASK *task = area->owner;
    const int16_t saved = task->current_area;
    task->current_area = int16_t(area->number);
    step();
    task->current_area = saved;
}

void freeNode(_DBRELINFO_ *node) {
    if (node->compiled) MEMFREE(node->compiled->value.ptr);
    if (node->keyExpression) MEMFREE(node->keyExpression->value.ptr);
    MEMFREE(node->compiled);
    MEMFREE(node->keyExpression);
    MEMFREE(node);
}

// The relation value as seek bytes for `tag`: their number, 0 when the value
// cannot be a key of the order.
uint16_t seekBytes(_WORKAREA_ *child, TAGREC *tag, const _VALUE_ &value, const uint8_t *data,
                   uint8_t *out) {
    const uint16_t keyType = TAGKEYTYPE(tag);
    const uint16_t keyLength = TAGKEYLENGTH(tag);
    switch (value.type) {
    case KV_VT_CHAR: {
        if (keyType != KEY_CHARACTER)
            return KEYFROMVALUE(out, data, uint16_t(strnlen(reinterpret_cast<const char *>(data), value.width)),
                                tag, 0);
        const uint16_t n = value.width < keyLength ? value.width : keyLength;
        std::memcpy(out, data, n);
        if (AREA(child)->translate) kvp_ansi_to_oem(reinterpret_cast<char *>(out), reinterpret_cast<char *>(out), n);
        return n;
    }
    case KV_VT_DOUBLE: {
        if (!KEYISNUMBER(keyType)) return 0;
        double number;
        std::memcpy(&number, data, sizeof number);
        NUMTOKEY(number, out);
        return 8;
    }
    case KV_VT_LOGICAL:
        if (keyType != KEY_LOGICAL) return 0;
        out[0] = (data[0] | data[1]) ? 'T' : 'F';
        return 1;
    default: return 0;
    }
}

// Positioning the child on the first visible record whose key begins with
// the seek bytes.
struct CHILDSEEK {
    _WORKAREA_ *child;
    const uint8_t *key;
    uint16_t length;
    KEYORDER order;
    bool checkVisible;
    bool found;
};

bool childSeekVisit(void *context, const uint8_t *key, uint32_t recNo) {
    auto *seek = static_cast<CHILDSEEK *>(context);
    if (KEYORDERCOMPARE(&seek->order, key, seek->key, seek->length) != 0) return false;
    if (!DBFGO(seek->child, recNo)) return false;
    if (seek->checkVisible && !RECORDVISIBLE(seek->child)) return true;
    seek->found = true;
    return false;
}

void positionChild(_WORKAREA_ *child, _DBRELINFO_ *node) {
    DBFAREA *a = AREA(child);
    _WORKAREA_ *parent = node->parent;
    if (!AREAISOPEN(child->owner, parent) || static_cast<KVAREAHEAD *>(parent->driver_area)->eof) {
        GOPHANTOM(child);
        return;
    }
    uint16_t evaluated = 0;
    withCurrent(parent, [&] { evaluated = engine->RDERELEVAL(node); });
    const _VALUE_ value = *parent->value;
    if (!evaluated || value.type == kNoResult || !value.value.ptr) return;
    TAGREC *tag = ORDERCURRENT(child);
    if (!tag) return;
    uint8_t key[KEY_MAX_LENGTH + KEY_BUFFER_SPARE];
    const uint16_t length = seekBytes(child, tag, value, static_cast<const uint8_t *>(value.value.ptr), key);
    if (length == 0) {
        GOPHANTOM(child);
        return;
    }
    CHILDSEEK seek;
    seek.child = child;
    seek.key = key;
    seek.length = length;
    seek.order = tag->keyOrder;
    seek.checkVisible = a->filterExpr || a->queryBitmap || (child->owner && child->owner->deleted_filter);
    seek.found = false;
    KEYSCAN(child, tag, key, length, childSeekVisit, &seek);
    if (!seek.found) {
        GOPHANTOM(child);
        return;
    }
    a->eof = 0;
    a->bof = 0;
    a->found = 1;
}

}  // namespace

bool AREAISOPEN(KVTASK *task, const _WORKAREA_ *area) {
    if (!task || !task->area_table || !area) return false;
    for (int n = 1; n < KV_WORKAREA_SLOTS; ++n)
        if (task->area_table[n].area == area) return true;
    return false;
}

uint16_t DBFSETREL(WA *parent, _DBRELINFO_ *info) {
    if (!info || !info->keyExpression || !info->keyExpression->value.text || !info->child) return 0;
    const char *text = info->keyExpression->value.text;
    uint8_t *code = nullptr;
    if (!EXPRCOMPILE(text, &code)) return RAISE(KVE_EXPR_EVAL);
    if (info->compiled) info->compiled->value.ptr = code;
    auto *node = static_cast<_DBRELINFO_ *>(MEMALLOC(sizeof(_DBRELINFO_)));
    auto *compiled = static_cast<_VALUE_ *>(MEMALLOC(sizeof(_VALUE_)));
    auto *keyText = static_cast<_VALUE_ *>(MEMALLOC(sizeof(_VALUE_)));
    const size_t length = strlen(text);
    auto *copy = static_cast<char *>(MEMALLOC(uint32_t(length + 1)));
    if (!node || !compiled || !keyText || !copy) {
        MEMFREE(node);
        MEMFREE(compiled);
        MEMFREE(keyText);
        MEMFREE(copy);
        MEMFREE(code);
        if (info->compiled) info->compiled->value.ptr = nullptr;
        return 0;
    }
    std::memcpy(copy, text, length + 1);
    compiled->value.ptr = code;
    keyText->value.text = copy;
    keyText->type = KV_VT_CHAR;
    keyText->width = uint16_t(length);
    node->compiled = compiled;
    node->keyExpression = keyText;
    node->parent = parent;
    node->child = info->child;
    auto **tail = reinterpret_cast<_DBRELINFO_ **>(&parent->children);
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    withCurrent(info->child, [&] { engine->RDECHILDSTART(node); });
    return 1;
}

uint16_t DBFCLEARREL(WA *parent) {
    auto *node = static_cast<_DBRELINFO_ *>(parent->children);
    parent->children = nullptr;
    while (node) {
        _DBRELINFO_ *next = node->next;
        if (AREAISOPEN(parent->owner, node->child))
            withCurrent(node->child, [&] { engine->RDECHILDEND(node); });
        freeNode(node);
        node = next;
    }
    return 1;
}

uint16_t DBFCHILDSTART(WA *child, _DBRELINFO_ *node) {
    if (child->pending_sync) DBFFORCEREL(child);
    ++child->child_depth;
    return DBFCHILDSYNC(child, node);
}

uint16_t DBFCHILDSYNC(WA *child, _DBRELINFO_ *node) {
    child->pending_sync = reinterpret_cast<uintptr_t>(node);
    return 1;
}

uint16_t DBFCHILDEND(WA *child, _DBRELINFO_ *) {
    if (child->pending_sync) DBFFORCEREL(child);
    if (child->child_depth > 0) --child->child_depth;
    return 1;
}

uint16_t DBFSYNCCHILDREN(WA *parent) {
    for (auto *node = static_cast<_DBRELINFO_ *>(parent->children); node; node = node->next) {
        if (!AREAISOPEN(parent->owner, node->child)) continue;
        withCurrent(node->child, [&] {
            engine->RDECHILDSYNC(node);
            if (parent->data_aware) engine->KV_DTADATAMESSAGE(KV_DTA_POSITIONED);
        });
    }
    return 1;
}

// The pending node is taken off before anything moves, so that the moves
// below (which resolve pending relations themselves) do not start over.
uint16_t DBFFORCEREL(WA *child) {
    _DBRELINFO_ *node = pendingNode(child);
    child->pending_sync = 0;
    if (!node) return 1;
    DBFFLUSH(child);
    if (!kvp_is_readable(node, sizeof *node)) return 1;
    positionChild(child, node);
    if (child->children) DBFSYNCCHILDREN(child);
    return 1;
}

uint16_t DBFRELEVAL(WA *parent, _DBRELINFO_ *node) {
    _VALUE_ *value = parent->value;
    if (!value) return 0;
    RECORDENSURE(parent);
    const uint8_t *code = node && node->compiled ? static_cast<const uint8_t *>(node->compiled->value.ptr) : nullptr;
    uint8_t *result = code ? EXPREVALKEY(code) : nullptr;
    value->value.ptr = result;
    if (!result) {
        value->type = kNoResult;
        return 0;
    }
    const int16_t length = EXPRRESULTLEN();
    value->width = uint16_t(length < 0 ? 0 : length);
    value->length = value->width;
    switch (EXPRRESULTTYPE() & 0xFF) {
    case EXPR_CHAR:
    case EXPR_DATETEXT: value->type = KV_VT_CHAR; break;
    case EXPR_LOGICAL: value->type = KV_VT_LOGICAL; break;
    default: value->type = KV_VT_DOUBLE; break;
    }
    return 1;
}
