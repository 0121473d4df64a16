// The order calls: opening, creating, choosing, rebuilding and closing the
// index orders of the current work area, and what the application may ask
// about the controlling order. Each is a thin layer over DBFORDERLIST*,
// DBFORDERCREATE and DBFORDERINFO.
#include <cctype>
#include <cstring>
#include <string>

#include "engine/engine.h"

namespace {

// Size of the local text copies including the terminator, so names, keys and conditions passed
// through optionalText keep at most 255 characters.
enum { kOrderTextSize = 256 };

// An optional text argument: null stays null, empty counts as null; false
// after 3150 for an unreadable one.
bool optionalText(const char *text, char *copy, const char **out) {
    *out = nullptr;
    // True with *out still null means "not given". Callers must look at the pointer for presence
    // and at the return value only for failure.
    if (!text) return true;
    if (!readableText(text)) return false;
    if (!*text) return true;
    std::strncpy(copy, text, kOrderTextSize - 1);
    // strncpy writes no terminator when the text fills the space, so a text of 256 or more
    // characters is cut to 255 and ended here. The result points into the caller's buffer, which
    // must outlive the driver call that uses it.
    copy[kOrderTextSize - 1] = 0;
    *out = copy;
    return true;
}

int16_t orderInfoNumber(int16_t code) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    int16_t number = 0;
    // The driver writes through an untyped pointer, so this helper suits only codes answered with
    // a 16-bit number. The preset zero is what the caller gets if nothing is written.
    area->methods->DBFORDERINFO(area, code, &number);
    return number;
}

// A text of DBFORDERINFO into the shared text buffer.
char *orderInfoText(int16_t code, int16_t order = -1) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    // Without an area the answer is an empty text, but that needs a task; with no task either, the
    // result is null.
    if (!area) return task ? emptyText(task) : nullptr;
    char *buffer = sharedTextBuffer();
    buffer[0] = 0;
    // DBFORDERINFO has no parameter for an order number, so it travels in the type member of the
    // area's value. The default of -1 leaves that member alone.
    if (order >= 0 && area->value) area->value->type = static_cast<uint16_t>(order);
    area->methods->DBFORDERINFO(area, code, buffer);
    // Put back to zero so that a later information call does not take this order number for its
    // own.
    if (order >= 0 && area->value) area->value->type = 0;
    return returnText(task, buffer);
}

bool rdeIsNtx(const KVTASK *task) {
    // Indexes the table with no checks, so call it only after dispatchArea has delivered an area
    // for this task.
    const uint16_t type = task->area_table[task->current_area].rde_type;
    return type == KV_RDE_NTX || type == KV_RDE_REMOTE_NTX;
}

// The current work area for a call that NTX orders do not offer: null
// after 3200 (no area) or the RDE type error.
_WORKAREA_ *taggedOrderArea() {
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return nullptr;
    if (rdeIsNtx(task)) {
        KVERROR(KVE_RDE_TYPE, nullptr);
        return nullptr;
    }
    return area;
}

}  // namespace

ENGINE_EXPORT int16_t KV_INDEXOPEN(const char *fileName) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    char copy[kOrderTextSize];
    const char *name = nullptr;
    if (!optionalText(fileName, copy, &name)) return 0;
    _VALUE_ target{}, result{};
    target.value.text = const_cast<char *>(name);
    DBORDERINFO info{&target, nullptr, &result};
    area->methods->DBFORDERLISTADD(area, &info);
    // A positive result is the driver's success answer. Only then is the record pointer moved to
    // the top of the order; zero or less goes back to the caller with the position unchanged.
    if (result.value.i16 > 0) {
        area->methods->DBFGOTOP(area);
        afterMove(area);
    }
    return result.value.i16;
}

ENGINE_EXPORT int16_t KV_INDEXTAG(const char *fileName, const char *tag, const char *key, int16_t options,
                                  int16_t descending, const char *condition) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return 0;
    // Minus one is the true value these calls themselves return; the driver is given 1 for it.
    if (options == -1) options = 1;
    char fileCopy[kOrderTextSize], tagCopy[kOrderTextSize], keyCopy[kOrderTextSize], forCopy[kOrderTextSize];
    const char *file = nullptr, *tagName = nullptr, *forText = nullptr, *keyText = nullptr;
    // All four texts are checked and copied before the driver is called, so an unreadable one ends
    // the call with no order created. Each has its own buffer because the driver needs them all at
    // once.
    if (!optionalText(condition, forCopy, &forText) || !optionalText(fileName, fileCopy, &file) ||
        !optionalText(tag, tagCopy, &tagName) || !optionalText(key, keyCopy, &keyText))
        return 0;
    const uint16_t rde = task->area_table[task->current_area].rde_type;
    // QIX drivers need a tag name. An empty tag was already turned into null by optionalText, so
    // it is refused here as well.
    if (!tagName && (rde == KV_RDE_QIX || rde == KV_RDE_REMOTE_QIX)) {
        KVERROR(KVE_TAG_REQUIRED, nullptr);
        return 0;
    }
    DBORDERCONDINFO conditionInfo{};
    conditionInfo.forCondition = forText;
    conditionInfo.descending = descending ? 1 : 0;
    _VALUE_ result{}, keyValue{};
    // Unlike the file, tag and condition, a missing key reaches the driver as an empty text, never
    // as a null pointer.
    keyValue.value.text = const_cast<char *>(keyText ? keyText : "");
    DBORDERCREATEINFO info{&conditionInfo, file, tagName, options, &result, &keyValue};
    area->methods->DBFORDERCREATE(area, &info);
    if (result.value.i16 <= 0) return 0;
    area->methods->DBFGOTOP(area);
    afterMove(area);
    return result.value.i16;
}

// Creates an order without asking for a tag: for drivers other than CDX the tag is derived from
// the file name, then KV_INDEXTAG does the work. With CDX, or with no file name, no tag is passed.
ENGINE_EXPORT int16_t KV_INDEX(const char *fileName, const char *key, int16_t options, int16_t descending,
                               const char *condition) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return 0;
    if (fileName && !readableText(fileName)) return 0;
    const uint16_t rde = task->area_table[task->current_area].rde_type;
    char tag[9] = {};
    if (fileName && rde != KV_RDE_CDX && rde != KV_RDE_REMOTE_CDX) {
        // The tag is the file name without path and extension, in upper case and cut to eight
        // characters. For C:\DATA\customers.ntx, base stops at customers.ntx and the tag becomes
        // CUSTOMER. The zeroed ninth byte of the array ends it.
        const char *base = fileName;
        for (const char *p = fileName; *p; ++p)
            if (*p == ':' || *p == '\\' || *p == '/') base = p + 1;
        size_t n = 0;
        while (n < 8 && base[n] && base[n] != '.') {
            // toupper is defined only for unsigned char values and EOF, so a character above 127
            // must be cast before the call where char is signed.
            tag[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[n])));
            ++n;
        }
        while (n > 0 && tag[n - 1] == ' ') tag[--n] = 0;
    }
    // A path ending in a separator leaves the tag empty. It is then passed as null, which
    // KV_INDEXTAG refuses for QIX.
    return KV_INDEXTAG(fileName, tag[0] ? tag : nullptr, key, options, descending, condition);
}

ENGINE_EXPORT void KV_INDEXCLOSE(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    // All members are null: no particular order is named for the driver to close.
    DBORDERINFO info{};
    area->methods->DBFORDERLISTDELETE(area, &info);
}

ENGINE_EXPORT void KV_CLOSEINDEXES(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    area->methods->DBFORDERLISTCLEAR(area);
}

ENGINE_EXPORT int16_t KV_SETORDER(int16_t order) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    _VALUE_ target{}, result{};
    target.value.i16 = order;
    DBORDERINFO info{&target, nullptr, &result};
    area->methods->DBFORDERLISTFOCUS(area, &info);
    // The return value is whatever number the driver stored in result, or zero if it stored none.
    // The record pointer is not moved here, so no relation or window update follows.
    return result.value.i16;
}

ENGINE_EXPORT void KV_REINDEX(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    // Going to the top depends on a successful rebuild, but the children and windows are updated
    // either way, as a failed rebuild may also have left the area elsewhere.
    if (area->methods->DBFORDERLISTREBUILD(area)) area->methods->DBFGOTOP(area);
    afterMove(area);
}

ENGINE_EXPORT int16_t KV_INDEXORD(void) { return orderInfoNumber(KV_ORDER_NUMBER); }

ENGINE_EXPORT int16_t KV_INDEXTYPE(void) { return orderInfoNumber(KV_ORDER_TYPE); }

ENGINE_EXPORT char *KV_INDEXKEY(void) { return orderInfoText(KV_ORDER_KEY); }

ENGINE_EXPORT char *KV_INDEXKEYFIELD(void) { return orderInfoText(KV_ORDER_KEYFIELD); }

ENGINE_EXPORT char *KV_INDEXCONDITION(void) { return orderInfoText(KV_ORDER_CONDITION); }

ENGINE_EXPORT char *KV_INDEXNAME(int16_t order) { return orderInfoText(KV_ORDER_FILENAME, order); }

ENGINE_EXPORT char *KV_TAGNAME(int16_t order) { return orderInfoText(KV_ORDER_TAGNAME, order); }

ENGINE_EXPORT int16_t KV_TAGAREA(const char *tag) {
    EngineCall call;
    _WORKAREA_ *area = taggedOrderArea();
    if (!area) return 0;
    if (tag && !readableText(tag)) return 0;
    if (tag && !*tag) tag = nullptr;
    // The area's value carries the answer back, so without it there is nothing to read.
    if (!area->value) return 0;
    // Here the type member works in the other direction from orderInfoText: the tag goes in as the
    // buffer and the number comes back in type. Clearing it first makes an unanswered request read
    // as zero, and clearing it afterwards keeps the number from being taken as an order by the
    // next call.
    area->value->type = 0;
    area->methods->DBFORDERINFO(area, KV_ORDER_TAGAREA, const_cast<char *>(tag));
    const int16_t number = static_cast<int16_t>(area->value->type);
    area->value->type = 0;
    return number;
}

// The driver answers with the old direction, so success is judged by there
// being a controlling order to flip.
ENGINE_EXPORT int16_t KV_INDEXFLIP(void) {
    EngineCall call;
    _WORKAREA_ *area = taggedOrderArea();
    if (!area) return 0;
    int16_t order = 0;
    area->methods->DBFORDERINFO(area, KV_ORDER_NUMBER, &order);
    if (order <= 0) return 0;
    area->methods->DBFORDERINFO(area, KV_ORDER_FLIP, nullptr);
    return -1;
}

// A text call: needs no work area.
ENGINE_EXPORT char *KV_DESCEND(const char *text) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return nullptr;
    if (!text) return emptyText(task);
    if (!readableText(text)) return emptyText(task);
    std::string out(text);
    // Each byte is replaced by its distance from 256, which reverses the sort order: A (65)
    // becomes 191 and B (66) becomes 190, so B now sorts before A. The terminator is not part of
    // the string, so zero does not occur, and applying the call twice restores the text.
    for (char &c : out) c = static_cast<char>(256 - static_cast<unsigned char>(c));
    return returnText(task, out.data(), out.size());
}

// ---- Seeking in the controlling order. ----

namespace {

// Shared end of KV_SEEK and KV_SEEKBIN. The value takes the key in and brings the found flag back
// in i16. The return value is -1 for a match and 0 both for no match and for a failed driver call;
// only the failed call skips afterMove.
int16_t seekValue(_WORKAREA_ *area, _VALUE_ &value) {
    KVTASK *task = area->owner;
    // The soft-seek setting belongs to the task that owns the area; an area without an owner seeks
    // exactly as if the setting were zero.
    if (!area->methods->DBFSEEK(area, task ? task->soft_seek : 0, &value)) return 0;
    if (value.value.i16 != 0) {
        afterMove(area);
        return -1;
    }
    // At the end of file too: the children go to their ends.
    afterMove(area);
    return 0;
}

}  // namespace

ENGINE_EXPORT int16_t KV_SEEK(const char *key) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    if (!readableText(key)) return 0;
    _VALUE_ value{};
    value.type = KV_VT_CHAR;
    value.value.text = const_cast<char *>(key);
    return seekValue(area, value);
}

ENGINE_EXPORT int16_t KV_SEEKBIN(const void *key, int16_t length) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    if (length <= 0 || !key) {
        KVERROR(KVE_ADDRESS, nullptr);
        return 0;
    }
    if (!kvp_is_readable(key, static_cast<size_t>(length))) {
        KVERROR(KVE_ADDRESS, nullptr);
        return 0;
    }
    _VALUE_ value{};
    // The separate type and the explicit width let a binary key contain zero bytes, which would
    // end a KV_SEEK text early. The length is between 1 and 32767 here, so the cast loses nothing.
    value.type = KV_VT_SEEKKEY;
    value.width = static_cast<uint16_t>(length);
    value.value.ptr = const_cast<void *>(key);
    return seekValue(area, value);
}

ENGINE_EXPORT int16_t KV_FOUND(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    int16_t found = 0;
    area->methods->DBFFOUND(area, &found);
    return found ? -1 : 0;
}

ENGINE_EXPORT char *KV_KEYDATA(void) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return task ? emptyText(task) : nullptr;
    char *buffer = sharedTextBuffer();
    // Clears the buffer first, so key data shorter than the buffer is followed by zeros.
    std::memset(buffer, 0, 1025);
    const uint16_t length = area->methods->DBFORDERINFO(area, KV_ORDER_KEYDATA, buffer);
    // Tasks with string type 1 get null instead of an empty text when there is no key. The others
    // go through returnText with the driver's length, so zero bytes inside a key do not shorten
    // it.
    if (task->string_type == 1 && length == 0) return nullptr;
    return returnText(task, buffer, length);
}

// ---- Keys of roll-your-own orders, added and dropped by the application. ----

namespace {

int16_t keyUpdate(const char *tag, int16_t add) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    if (tag && !readableText(tag)) return 0;
    char copy[kOrderTextSize];
    const char *name = nullptr;
    if (!optionalText(tag, copy, &name)) return 0;
    // The driver's answer is returned unconverted, so success is not turned into -1 as in most
    // calls here. A missing or empty tag arrives as null.
    return static_cast<int16_t>(area->methods->DBFORDERKEYUPDATE(area, name, add));
}

}  // namespace

ENGINE_EXPORT int16_t KV_KEYADD(const char *tag) { return keyUpdate(tag, 1); }

ENGINE_EXPORT int16_t KV_KEYDROP(const char *tag) { return keyUpdate(tag, 0); }

// ---- Scopes of the controlling order. ----

namespace {

// A scope text copied into its own block; false after 3150. Empty is null.
bool scopeCopy(const char *text, char **out) {
    *out = nullptr;
    if (!text) return true;
    if (!readableText(text)) return false;
    if (!*text) return true;
    // The block is sized to the text, so scope values are not cut at 255 characters as
    // optionalText would do. The caller frees it.
    const size_t length = std::strlen(text);
    *out = static_cast<char *>(KV_MEMALLOC(static_cast<uint32_t>(length + 1)));
    if (*out) std::memcpy(*out, text, length + 1);
    return true;
}

}  // namespace

// Sets or clears the scope, then goes to the top so that the position fits the new limits. The low
// text decides: without it the scope is cleared, even if a high text was given.
ENGINE_EXPORT int16_t KV_SETSCOPE(const char *low, const char *high) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    char *lowCopy = nullptr, *highCopy = nullptr;
    if (!scopeCopy(low, &lowCopy) || !scopeCopy(high, &highCopy)) {
        // The high text is not tried once the low one has failed, so the low copy is the only
        // block that can exist here.
        if (lowCopy) KV_MEMDEALLOC(lowCopy);
        return 0;
    }
    uint16_t result;
    if (lowCopy) {
        DBSCOPE scope{lowCopy, highCopy};
        result = area->methods->DBFSETSCOPE(area, &scope);
    } else {
        result = area->methods->DBFCLEARSCOPE(area);
    }
    // The copies live only for the driver call; the driver must not rely on them afterwards.
    if (lowCopy) KV_MEMDEALLOC(lowCopy);
    if (highCopy) KV_MEMDEALLOC(highCopy);
    if (!result && lowCopy) {
        // No condition could be built: navigation alone keeps the scope.
        int16_t order = 0;
        area->methods->DBFORDERINFO(area, KV_ORDER_NUMBER, &order);
        // With a controlling order the scope still works through navigation, so the call goes on
        // to the top and reports success. Without one it has no effect and the answer is 0.
        if (order <= 0) return 0;
    }
    // The exported call is used because it also updates the relation children and data-aware
    // windows.
    KV_GOTOP();
    return -1;
}

ENGINE_EXPORT char *KV_GETSCOPE(int16_t which) {
    // Zero asks for the top limit; every other value, negative ones included, asks for the bottom.
    return orderInfoText(which == 0 ? KV_ORDER_SCOPE_TOP : KV_ORDER_SCOPE_BOTTOM);
}

// ---- Positions in the controlling order. ----

ENGINE_EXPORT int32_t KV_ORDERRECNO(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    // The type of this variable has to match what the driver writes for the code: 32 bits here, a
    // double in KV_ORDERPOSGET, 16 bits in orderInfoNumber.
    int32_t position = 0;
    area->methods->DBFORDERINFO(area, KV_ORDER_RECNO, &position);
    return position;
}

ENGINE_EXPORT double KV_ORDERPOSGET(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0.0;
    double position = 0.0;
    area->methods->DBFORDERINFO(area, KV_ORDER_POSGET, &position);
    return position;
}

ENGINE_EXPORT int16_t KV_ORDERPOSSET(double position) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    const int16_t result = static_cast<int16_t>(area->methods->DBFORDERINFO(area, KV_ORDER_POSSET, &position));
    // Runs whatever the result, so children and windows match the record the driver ended on even
    // when it reports failure.
    afterMove(area);
    return result;
}
