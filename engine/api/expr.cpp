// The expression calls: evaluate an expression text against the current
// record of the current work area. The driver compiles the text into the
// area's value record (DBFCOMPILE) and evaluates the block (DBFEVALBLOCK);
// the engine keeps the block for the next call with the same text (below)
// or frees it. Each call reads the
// result only in the form it returns: a result of another kind gives the
// call's empty result rather than its bytes read as text, double or flag.
#include <cstring>

#include "engine/engine.h"

namespace {

// ---- Compiled expressions, remembered per work area. ----
//
// A program evaluates the same few texts record after record. Each text is
// compiled once per work area and its block kept in a small direct-mapped
// table keyed by area and text. An entry holds only while the area's field
// table is the one it was compiled against; it is dropped when the area is
// released (the table closed) and when another text takes its place. Texts
// that name another work area's fields (ALIAS->FIELD, ALIAS.FIELD) are not
// kept: what that alias names can change between calls.

struct CompiledText {
    const _WORKAREA_ *area;   // null: free
    const KVFIELD *fields;    // the area's field table when compiled
    int16_t fieldCount;
    uint32_t hash;
    char *text;               // KV_MEMALLOC'd copy
    void *block;              // the compiled block, owned here
};
constexpr size_t kCompiledTexts = 64;
CompiledText compiledTexts[kCompiledTexts];

void entryDrop(CompiledText &entry) {
    KV_MEMDEALLOC(entry.block);
    KV_MEMDEALLOC(entry.text);
    entry = CompiledText{};
}

uint32_t textHash(const char *text, size_t *length) {
    uint32_t h = 2166136261u;
    const char *p = text;
    for (; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
    *length = size_t(p - text);
    return h;
}

bool identifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool startsWithNoCase(const char *text, const char *word) {
    for (; *word; ++text, ++word)
        if (kvp_ansi_upper_char(uint8_t(*text)) != uint8_t(*word)) return false;
    return true;
}

// True when the text may name a field through an alias: "->", or a dot
// between an identifier and a letter that is not a logical operator.
bool mayNameAnotherArea(const char *text, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == '-' && text[i + 1] == '>') return true;
        if (text[i] != '.' || i == 0 || !identifierChar(text[i - 1])) continue;
        const char next = text[i + 1];
        if (!((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '_')) continue;
        if (startsWithNoCase(text + i, ".AND.") || startsWithNoCase(text + i, ".OR.") ||
            startsWithNoCase(text + i, ".NOT."))
            continue;
        return true;
    }
    return false;
}

CompiledText &slotOf(const _WORKAREA_ *area, uint32_t hash) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(area) >> 4;
    return compiledTexts[(hash ^ key ^ (key >> 7)) % kCompiledTexts];
}

// The compiled block of `expression` for `area`, compiled now when it is not
// remembered; null after a failure reported by the driver. `owned` is set
// when the caller must free the block (it could not be remembered).
// The entry that answered last: a loop evaluating one text finds it again
// without hashing the text.
CompiledText *lastAnswered = nullptr;

bool answers(const CompiledText &entry, const _WORKAREA_ *area, const KVAREAHEAD *head, const char *expression) {
    return entry.area == area && head && entry.fields == head->fields && entry.fieldCount == head->fieldCount &&
           std::strcmp(entry.text, expression) == 0;
}

void *compiledBlock(_WORKAREA_ *area, const char *expression, bool *owned) {
    *owned = false;
    const KVAREAHEAD *head = static_cast<const KVAREAHEAD *>(area->driver_area);
    if (lastAnswered && answers(*lastAnswered, area, head, expression)) return lastAnswered->block;
    size_t length = 0;
    const uint32_t hash = textHash(expression, &length);
    CompiledText &entry = slotOf(area, hash);
    if (entry.hash == hash && answers(entry, area, head, expression)) {
        lastAnswered = &entry;
        return entry.block;
    }
    if (!area->methods->DBFCOMPILE(area, expression)) return nullptr;
    void *block = area->value->value.ptr;
    if (!head || mayNameAnotherArea(expression, length)) {
        *owned = true;
        return block;
    }
    char *text = static_cast<char *>(KV_MEMALLOC(uint32_t(length + 1)));
    if (!text) {
        *owned = true;
        return block;
    }
    std::memcpy(text, expression, length + 1);
    if (entry.area) entryDrop(entry);
    entry = {area, head->fields, head->fieldCount, hash, text, block};
    lastAnswered = &entry;
    return block;
}

// The area whose value record holds the result, or null after a failure
// (reported by the dispatcher or the driver).
_WORKAREA_ *evaluate(const char *expression, KVTASK **task) {
    _WORKAREA_ *area = dispatchArea(task);
    if (area == nullptr || !readableText(expression)) return nullptr;
    bool owned = false;
    void *block = compiledBlock(area, expression, &owned);
    if (!block) return nullptr;
    _VALUE_ compiled{};
    compiled.value.ptr = block;
    uint16_t ok = area->methods->DBFEVALBLOCK(area, &compiled);
    if (owned) KV_MEMDEALLOC(block);
    return ok ? area : nullptr;
}

}  // namespace

void exprCacheForget(const _WORKAREA_ *area) {
    for (CompiledText &entry : compiledTexts)
        if (entry.area == area) entryDrop(entry);
}

ENGINE_EXPORT char *KV_EVALSTRING(const char *expression) {
    EngineCall call;
    sharedTextBuffer()[0] = 0;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = evaluate(expression, &task);
    if (area == nullptr || area->value->value.text == nullptr || area->value->type != KV_VT_CHAR)
        return emptyText(task ? task : TASKPTR());
    return returnText(task, area->value->value.text, area->value->width);
}

ENGINE_EXPORT int16_t KV_EVALLOGICAL(const char *expression) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = evaluate(expression, &task);
    if (area == nullptr || area->value->value.ptr == nullptr || area->value->type != KV_VT_LOGICAL)
        return 0;
    int16_t truth;
    std::memcpy(&truth, area->value->value.ptr, sizeof truth);
    return truth != 0 ? -1 : 0;
}

ENGINE_EXPORT double KV_EVALNUMERIC(const char *expression) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = evaluate(expression, &task);
    if (area == nullptr || area->value->value.ptr == nullptr || area->value->type != KV_VT_DOUBLE)
        return 0.0;
    double number;
    std::memcpy(&number, area->value->value.ptr, sizeof number);
    return number;
}

ENGINE_EXPORT int16_t KV_EVALTEST(const char *expression) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = evaluate(expression, &task);
    if (area == nullptr) return 0;
    switch (area->value->type) {
    case KV_VT_CHAR: return 1;
    case KV_VT_DOUBLE: return 2;
    case KV_VT_LOGICAL: return 3;
    default: return 0;
    }
}
