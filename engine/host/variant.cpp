// Field values for host variants (KV_GETVARIANT, KV_PUTVARIANT) and host
// strings of raw bytes (KV_RECTOSTRING).
//
// Both variant calls serve the host only: under string type 1 they do
// nothing. They resolve the field first (an unknown one is reported once, by
// the lookup), then work through the ordinary field calls under string type
// 1, and leave the string type and the current area as they found them.
// Without a host, KV_GETVARIANT returns its text as every text call does
// then (an engine buffer); KV_PUTVARIANT, which has no variant to read,
// reports the call as unsupported.
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/host/host.h"

namespace {

// The longest text a variant writes into a field.
constexpr size_t kVariantTextMax = 65534;

// Resolve the field (reported when unknown); the current area is restored.
bool fieldExists(KVTASK *task, const char *name) {
    if (!readableText(name)) return false;
    KVFIELDLOOKUP lookup{};
    lookup.task = task;
    lookup.name = name;
    if (!GETFIELDINDEX(&lookup)) return false;
    task->current_area = lookup.saved_area;
    return true;
}

// Runs `body` with string type 1, the type restored afterwards.
template <typename Body>
auto withPointerTexts(KVTASK *task, Body body) {
    const int16_t saved = task->string_type;
    task->string_type = 1;
    auto result = body();
    task->string_type = saved;
    return result;
}

char fieldLetter(const char *name) {
    const char *type = KV_FIELDTYPE(name);
    return type ? type[0] : ' ';
}

std::string memoText(KVTASK *task, const char *name) {
    _VALUE_ value{};
    value.type = KV_VT_MEMO;
    if (!fieldGetValue(task, name, value) || !value.value.text) return {};
    std::string text = value.value.text;
    KV_MEMDEALLOC(value.value.text);  // the driver's block is ours now
    return text;
}

std::string numberText(const char *text) {
    while (*text == ' ') ++text;
    return *text ? text : "0";
}

std::string logicalText(const char *text) {
    return std::strchr("YyTt", text[0]) && text[0] ? "-1" : "0";
}

std::string variantText(KVTASK *task, const char *name) {
    switch (fieldLetter(name)) {
    case 'D': return KV_GETDATESTRING(name);
    case 'M': return memoText(task, name);
    case 'N': return numberText(KV_GETSTRING(name));
    case 'L': return logicalText(KV_GETSTRING(name));
    default: return KV_GETSTRING(name);
    }
}

// ---- KV_PUTVARIANT. ----

// The variant as text into `buffer` (kVariantTextMax + 1 zero bytes); an
// empty variant leaves it empty. False when the host could not convert it.
bool variantAsText(const void *variant, int16_t type, char *buffer) {
    if (type == KV_VARIANT_EMPTY) return true;
    KVP_HSTR string = 0;
    if (!hostConvertVariant(variant, KV_VARIANT_STRING, &string)) return false;
    uint16_t length = 0;
    const char *text = hostStringText(string, &length);
    if (text) std::memcpy(buffer, text, length < kVariantTextMax ? length : kVariantTextMax);
    hostDestroyString(string);  // made for this call only
    return true;
}

// The variant's own value when it has the wanted type, else the host's
// conversion; zero for an empty variant.
template <typename Number>
bool variantAsNumber(const void *variant, int16_t type, int16_t wanted, Number *out) {
    *out = 0;
    if (type == KV_VARIANT_EMPTY) return true;
    return type == wanted ? hostVariantValue(variant, out) : hostConvertVariant(variant, wanted, out);
}

void putText(const char *name, uint16_t kind, const void *variant, int16_t type) {
    char *buffer = static_cast<char *>(KV_MEMALLOC(kVariantTextMax + 1));
    if (!buffer) {
        KVERROR(KVE_ALLOC, nullptr);
        return;
    }
    if (variantAsText(variant, type, buffer)) KV_REPLACE(name, int16_t(kind), buffer);
    else KVERROR(KVE_REPLACE_TYPE, nullptr);
    KV_MEMDEALLOC(buffer);
}

void putVariant(const char *name, const void *variant, int16_t type) {
    switch (fieldLetter(name)) {
    case 'C': putText(name, KV_VT_CHAR, variant, type); break;
    case 'D': putText(name, KV_VT_DATETEXT, variant, type); break;
    case 'M': putText(name, KV_VT_MEMO, variant, type); break;
    case 'L': {
        int16_t flag = 0;
        if (variantAsNumber(variant, type, KV_VARIANT_INTEGER, &flag)) KV_REPLACE(name, KV_VT_LOGICAL, &flag);
        else KVERROR(KVE_REPLACE_TYPE, nullptr);
        break;
    }
    case 'N': {
        double number = 0;
        if (variantAsNumber(variant, type, KV_VARIANT_DOUBLE, &number)) KV_REPLACE(name, KV_VT_DOUBLE, &number);
        else KVERROR(KVE_REPLACE_TYPE, nullptr);
        break;
    }
    default:
        break;  // no variant form for this field type
    }
}

}  // namespace

ENGINE_EXPORT char *KV_GETVARIANT(const char *name) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task || task->string_type != 0) return nullptr;
    task->return_text[0] = '\0';
    if (!fieldExists(task, name)) return emptyText(task);
    const int16_t area = task->current_area;
    std::string text = withPointerTexts(task, [&] { return variantText(task, name); });
    task->current_area = area;
    return returnText(task, text.data(), text.size());
}

ENGINE_EXPORT void KV_PUTVARIANT(const char *name, const void *variant) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task || task->string_type != 0) return;
    if (!hostHasVariants()) {
        KVERROR(KVE_UNSUPPORTED, "KV_PUTVARIANT");
        return;
    }
    if (!variant || !kvp_is_readable(variant, 1)) {
        KVERROR(KVE_ADDRESS, nullptr);
        return;
    }
    const int16_t type = hostVariantType(variant);
    if (type == KV_VARIANT_NULL || type == KV_VARIANT_DATE) {
        KVERROR(KVE_REPLACE_TYPE, nullptr);
        return;
    }
    if (!fieldExists(task, name)) return;
    const int16_t area = task->current_area;
    withPointerTexts(task, [&] {
        putVariant(name, variant, type);
        return 0;
    });
    task->current_area = area;
}

ENGINE_EXPORT char *KV_RECTOSTRING(const void *data, int16_t length) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    size_t count = length > 0 ? size_t(length) : 0;
    const char *bytes = static_cast<const char *>(data);
    if (!data || !kvp_is_readable(data, count ? count : 1)) {
        KVERRORMSG(KVE_ADDRESS);
        bytes = "";
        count = 0;
    }
    if (task && hostHasStrings())
        return reinterpret_cast<char *>(hostCreateString(bytes, uint16_t(count)));
    return returnText(task, bytes, count);
}
