// Field and record calls: resolving field names (GETFIELDINDEX), reading
// and writing field values through DBFGETVALUE/DBFPUTVALUE, describing
// fields, whole records, and the record calls (append, delete, recall,
// commit, counts).
//
// Every field call leaves the current work area as it found it, also when
// the name named another area's field or was not found.
#include <cstring>

#include <cerrno>

#include "common/kvdataaware.h"
#include "engine/engine.h"

namespace {

// One buffer for the whole engine, handed out by sharedTextBuffer(): each text read overwrites the
// text before it. readText gives the driver no capacity, so the size must stay at 1,025 bytes or
// more, the room a field text can need with its closing zero.
char sharedText[KV_SHARED_TEXT_SIZE];


// The cast is unchecked. It holds because a driver's area record begins with KVAREAHEAD; the
// engine must not reach past that head.
KVAREAHEAD *headOf(_WORKAREA_ *area) { return static_cast<KVAREAHEAD *>(area->driver_area); }

void notifyPosition(_WORKAREA_ *area) {
    if (area && area->data_aware) KV_DTADATAMESSAGE(KV_DTA_POSITIONED);
}

// ---- Resolving names. ----

bool asciiEqualNoCase(const char *a, const char *b) {
    // The loop ends with the shorter text, so the last test decides on length: "NAME" against
    // "NAMES" stops at the zero and the 'S' and is unequal. The casts keep bytes above 127 from
    // reaching the upper-casing as negative numbers.
    for (; *a && *b; ++a, ++b)
        if (kvp_ansi_upper_char(uint8_t(*a)) != kvp_ansi_upper_char(uint8_t(*b))) return false;
    return *a == *b;
}

// `out` must have room for KV_FIELD_NAME_SIZE bytes. `from` need not end at `length`, which lets
// the alias be copied from the middle of a qualified name. Aliases are cut to the same size as
// field names.
void copyPart(char *out, const char *from, size_t length) {
    if (length > KV_FIELD_NAME_SIZE - 1) length = KV_FIELD_NAME_SIZE - 1;
    memcpy(out, from, length);
    out[length] = 0;
    kvp_ansi_upper(out);
}

// Split "alias.field" or "alias->field"; false when the name is plain.
bool splitQualified(const char *name, KVFIELDLOOKUP *lookup) {
    // A '.' anywhere in the name takes precedence; '>' is looked for only without one.
    const char *separator = strchr(name, '.');
    if (!separator) separator = strchr(name, '>');
    if (!separator) return false;
    size_t aliasLength = size_t(separator - name);
    // Drops the dash of "->": in "CUST->NAME" the '>' stands at 5, name[4] is '-', so the length
    // falls to 4 and the alias is "CUST". The test for a length above 0 keeps a name such as
    // ".NAME" from being read before its start.
    if (aliasLength > 0 && name[aliasLength - 1] == '-') --aliasLength;
    copyPart(lookup->alias_part, name, aliasLength);
    copyPart(lookup->field_part, separator + 1, strlen(separator + 1));
    return true;
}

// A field part that begins with a number: optional blanks or tabs, an
// optional sign, digits. 0 when it does not.
long leadingNumber(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text < '0' || *text > '9') return 0;
    long n = 0;
    // The bound stops the number before it can overflow: "1234567" gives 123456, and the largest
    // result is 999,999, already more than a 16-bit field number can be.
    for (; *text >= '0' && *text <= '9' && n < 100000; ++text) n = n * 10 + (*text - '0');
    return negative ? -n : n;
}

// Returns the field's number counted from 1, or 0. A number is tried before the names, so "2" and
// also "2ND" mean the second field of a table that has two. A number out of range, zero or
// negative falls through to the name comparison; the first matching name wins.
int16_t fieldOfName(KVAREAHEAD *head, const char *part) {
    long n = leadingNumber(part);
    if (n >= 1 && n <= head->fieldCount) return int16_t(n);
    for (int16_t i = 0; i < head->fieldCount; ++i)
        if (asciiEqualNoCase(head->fields[i].name, part)) return int16_t(i + 1);
    return 0;
}

// ---- Plain field names by hash. ----
//
// The field calls resolve the same few names over and over. A plain name
// (no alias, not a number) is hashed over its first 10 characters, case
// folded, and looked up in a direct-mapped memo of earlier answers keyed by
// work area and hash. A hit is checked against the area's field table
// before it is used, so an entry left by a closed table or changed fields
// can only miss; a miss takes the full path of GETFIELDINDEX and records
// its answer.

struct NameMemo {
    const _WORKAREA_ *area;
    const KVFIELD *fields;  // the area's field table when recorded
    int16_t fieldCount;
    uint32_t hash;
    int16_t field;
};
constexpr size_t kNameMemoSize = 256;
NameMemo nameMemo[kNameMemoSize];

const struct UpperCase {
    uint8_t upper[256];
    UpperCase() {
        for (int c = 0; c < 256; ++c) upper[c] = kvp_ansi_upper_char(uint8_t(c));
    }
} upperCaseTable;

const uint8_t *upperCase() { return upperCaseTable.upper; }

// False for a name that takes the full path: qualified by an alias, or
// beginning as a number may (blank, tab, sign, digit).
bool plainNameHash(const char *name, uint32_t *hash) {
    const uint8_t *upper = upperCase();
    const uint8_t first = uint8_t(name[0]);
    if (first == 0 || first == ' ' || first == '\t' || first == '+' || first == '-' || (first >= '0' && first <= '9'))
        return false;
    uint32_t h = 2166136261u;
    size_t i = 0;
    for (; name[i]; ++i) {
        if (name[i] == '.' || name[i] == '>') return false;
        if (i < KV_FIELD_NAME_SIZE - 1) h = (h ^ upper[uint8_t(name[i])]) * 16777619u;
    }
    *hash = h;
    return true;
}

// The name's first 10 characters equal the field's name, any case.
bool sameFieldName(const char *name, const char *fieldName) {
    const uint8_t *upper = upperCase();
    for (size_t i = 0;; ++i) {
        const uint8_t a = i < KV_FIELD_NAME_SIZE - 1 ? upper[uint8_t(name[i])] : 0;
        if (a != upper[uint8_t(fieldName[i])]) return false;
        if (a == 0) return true;
    }
}

NameMemo &memoSlot(const _WORKAREA_ *area, uint32_t hash) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(area) >> 4;
    return nameMemo[(hash ^ key ^ (key >> 8)) % kNameMemoSize];
}

// The field number of a plain name in `area` from the memo, or 0.
int16_t rememberedField(const _WORKAREA_ *area, const char *name, uint32_t hash) {
    const NameMemo &memo = memoSlot(area, hash);
    if (memo.area != area || memo.hash != hash) return 0;
    const KVAREAHEAD *head = static_cast<const KVAREAHEAD *>(area->driver_area);
    if (!head || head->fields != memo.fields || head->fieldCount != memo.fieldCount || memo.field < 1 ||
        memo.field > head->fieldCount)
        return 0;
    return sameFieldName(name, head->fields[memo.field - 1].name) ? memo.field : 0;
}

// The plain name resolved last, as the caller wrote it: a loop reading one
// field finds it by one comparison of the text, without hashing.
struct LastName {
    const _WORKAREA_ *area;
    const KVFIELD *fields;
    int16_t fieldCount;
    int16_t field;
    char text[KV_FIELD_NAME_SIZE];
};
LastName lastName;

int16_t lastNameField(const _WORKAREA_ *area, const char *name) {
    const KVAREAHEAD *head = static_cast<const KVAREAHEAD *>(area->driver_area);
    if (lastName.area != area || !head || head->fields != lastName.fields || head->fieldCount != lastName.fieldCount)
        return 0;
    for (size_t i = 0; i < KV_FIELD_NAME_SIZE; ++i) {
        if (name[i] != lastName.text[i]) return 0;
        if (name[i] == 0) return lastName.field;
    }
    return 0;
}

void rememberLastName(const _WORKAREA_ *area, const char *name, int16_t field) {
    const KVAREAHEAD *head = static_cast<const KVAREAHEAD *>(area->driver_area);
    const size_t length = strnlen(name, KV_FIELD_NAME_SIZE);
    if (!head || length >= KV_FIELD_NAME_SIZE) return;
    lastName.area = area;
    lastName.fields = head->fields;
    lastName.fieldCount = head->fieldCount;
    lastName.field = field;
    memcpy(lastName.text, name, length + 1);
}

// ---- The read/write pattern. ----

// A resolved field: the target area is current until `restore`.
struct FieldAccess {
    KVTASK *task = nullptr;
    _WORKAREA_ *area = nullptr;
    KVFIELDLOOKUP lookup{};
    // Stays 0 until a field is found; `restore` relies on this to do nothing after a failed
    // `open`.
    int16_t field = 0;

    bool open(KVTASK *t, const char *name) {
        task = t;
        if (!task) return false;
        if (!readableText(name)) return false;
        area = registryCurrent(task);
        if (area && (field = lastNameField(area, name)) != 0) return resolved();
        uint32_t hash = 0;
        const bool plain = plainNameHash(name, &hash);
        if (plain && area && (field = rememberedField(area, name, hash)) != 0) {
            rememberLastName(area, name, field);
            return resolved();
        }
        lookup.task = task;
        lookup.name = name;
        field = GETFIELDINDEX(&lookup);
        if (!field) return false;
        area = registryCurrent(task);
        if (plain && area && area->driver_area) {
            const KVAREAHEAD *head = static_cast<const KVAREAHEAD *>(area->driver_area);
            memoSlot(area, hash) = {area, head->fields, head->fieldCount, hash, field};
            rememberLastName(area, name, field);
        }
        return area != nullptr;
    }
    // A plain name found in the current area without GETFIELDINDEX.
    bool resolved() {
        lookup.saved_area = lookup.target_area = task->current_area;
        area->current_field = &static_cast<KVAREAHEAD *>(area->driver_area)->fields[field - 1];
        return true;
    }
    void restore() {
        if (task && field) task->current_area = lookup.saved_area;
    }
};

// Read a field in the form `type` into `value` (value field preset by the
// caller); false when the field was not found.
bool readField(KVTASK *task, const char *name, _VALUE_ &value) {
    FieldAccess access;
    if (!access.open(task, name)) return false;
    // The driver's result is not passed on: true from readField means that the field was found,
    // not that a value was converted. Callers therefore preset `value` with what should stand
    // after a failed read.
    access.area->methods->DBFGETVALUE(access.area, uint16_t(access.field), &value);
    access.restore();
    return true;
}

KVTASK *startCall() {
    KVTASK *task = registryTask();
    if (task) task->return_text[0] = 0;
    return task;
}

// Read as text into the emptied shared text buffer; the buffer.
char *readText(KVTASK *task, const char *name, uint16_t type) {
    char *buffer = sharedTextBuffer();
    buffer[0] = 0;
    _VALUE_ value{};
    value.type = type;
    value.value.text = buffer;
    // Null keeps "not found" apart from a field whose text is empty.
    if (!readField(task, name, value)) return nullptr;
    return buffer;
}

char *textResult(KVTASK *task, const char *text) {
    return text ? returnText(task, text) : emptyText(task);
}

// Describe a field (type 0); false when not found.
bool describeField(KVTASK *task, const char *name, _VALUE_ &value) {
    // The reset lets callers pass an uninitialised value, and leaves width, decimals and offset at
    // 0 when the field is not found.
    value = _VALUE_{};
    value.type = KV_VT_DESCRIBE;
    return readField(task, name, value);
}

char typeLetter(uint16_t type) {
    switch (type) {
    case KV_VT_NUMERIC: return 'N';
    case KV_VT_DATE: return 'D';
    case KV_VT_LOGICAL: return 'L';
    case KV_VT_CHAR: return 'C';
    case KV_VT_MEMO: return 'M';
    case KV_VT_PICTURE: return 'P';
    case KV_VT_BLOB: return 'B';
    default: return ' ';
    }
}

// A blank stands both for a field that was not found and for a kind without a letter; KV_EMPTY
// handles the two alike.
char fieldTypeLetter(KVTASK *task, const char *name) {
    _VALUE_ value;
    return describeField(task, name, value) ? typeLetter(value.type) : ' ';
}

// ---- KV_REPLACE. ----

bool replaceTypeValid(int16_t type) {
    // KV_VT_BLOBCOPY is not accepted: that kind needs a length, which KV_REPLACE has no argument
    // for. KV_PUTBLOB writes it instead.
    switch (uint16_t(type)) {
    case KV_VT_INT16: case KV_VT_INT32: case KV_VT_DOUBLE: case KV_VT_DATE:
    case KV_VT_LOGICAL: case KV_VT_CHAR: case KV_VT_DATETEXT: case KV_VT_MEMO:
    case KV_VT_PICTURE: case KV_VT_BLOB:
        return true;
    default:
        return false;
    }
}

// The sizes must agree with the copies in fillValue, since only this many bytes are checked before
// they are read there. A new fixed-size kind has to be added to both, and to replaceTypeValid.
size_t replaceDataSize(uint16_t type) {
    switch (type) {
    case KV_VT_INT16: case KV_VT_LOGICAL: return 2;
    case KV_VT_INT32: case KV_VT_DATE: return 4;
    case KV_VT_DOUBLE: return 8;
    default: return 0;  // text: checked up to its terminator
    }
}

bool replaceDataReadable(uint16_t type, const void *data) {
    size_t size = replaceDataSize(type);
    if (size == 0) return readableText(static_cast<const char *>(data));
    if (kvp_is_readable(data, size)) return true;
    KVERROR(KVE_ADDRESS, nullptr);
    return false;
}

// Fixed-size values are copied with memcpy because the caller's data may lie at any alignment. The
// remaining kinds pass the caller's pointer itself, so that memory must stay valid until
// DBFPUTVALUE has returned.
void fillValue(_VALUE_ &value, uint16_t type, const void *data) {
    value.type = type;
    switch (type) {
    case KV_VT_INT16: case KV_VT_LOGICAL: memcpy(&value.value.i16, data, 2); break;
    case KV_VT_INT32: case KV_VT_DATE: memcpy(&value.value.i32, data, 4); break;
    case KV_VT_DOUBLE: memcpy(&value.value.d, data, 8); break;
    default: value.value.ptr = const_cast<void *>(data); break;
    }
}

void syncChildren(KVTASK *task) {
    _WORKAREA_ *area = registryCurrent(task);
    if (area && area->children) area->methods->DBFSYNCCHILDREN(area);
}

// ---- Record calls. ----

int32_t recordLength(_WORKAREA_ *area) {
    // The value starts at zero, so a driver that fills in nothing yields length 0, which
    // KV_GETRECORD and KV_PUTRECORD reject.
    _VALUE_ value{};
    area->methods->DBFINFO(area, KV_INFO_RECSIZE, &value);
    return value.value.i32;
}

void syncFile(const KVFILEHEAD *file) {
    if (!file || file == KV_NO_MEMO_FILE) return;
    int rc;
    do rc = kvp_os()->fdatasync(file->handle);
    while (rc == -EINTR);
    if (rc < 0) KVERROR(KVE_WRITE, file->path);
}

bool isLocalType(uint16_t type) {
    return type == KV_RDE_NTX || type == KV_RDE_CDX || type == KV_RDE_QIX;
}

// Looks at the area that is current now, so it must be called while the area meant is still
// current. `task` must not be null.
uint16_t rdeTypeOf(KVTASK *task) {
    return task->area_table ? task->area_table[task->current_area].rde_type : 0;
}

void appendRecord(int16_t keep) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (area && area->methods->DBFAPPEND(area, keep)) afterMove(area);
}

}  // namespace

// The entry for the other engine calls, such as KV_GETMEMO. The caller sets the type and any
// buffer; the driver's answers, such as the length of a blob, come back in the same `value`.
bool fieldGetValue(KVTASK *task, const char *name, _VALUE_ &value) { return readField(task, name, value); }

// Checks neither the kind nor the data, and does not synchronise child areas as KV_REPLACE does.
// The caller must make sure the data is readable first, as KV_PUTBLOB does. True means the field
// was found.
bool fieldPutValue(KVTASK *task, const char *name, _VALUE_ &value) {
    FieldAccess access;
    if (!access.open(task, name)) return false;
    access.area->methods->DBFPUTVALUE(access.area, uint16_t(access.field), &value);
    access.restore();
    return true;
}

char *sharedTextBuffer() { return sharedText; }

// ---- Resolving names. ----

ENGINE_EXPORT int16_t GETFIELDINDEX(KVFIELDLOOKUP *lookup) {
    EngineCall call;
    if (!lookup) return 0;
    KVTASK *task = lookup->task ? lookup->task : TASKPTR();
    lookup->field_index = 0;
    if (!task || !registryCurrent(task)) {
        KVERROR(KVE_WORKAREA, nullptr);
        return 0;
    }
    const char *name = lookup->name ? lookup->name : "";
    // Both start as the current area and must be set before the switch below. A plain name keeps
    // this target, and so does an alias for which the registry gives 0: the field is then sought
    // in the current area.
    lookup->saved_area = lookup->target_area = task->current_area;
    lookup->alias_part[0] = 0;
    if (splitQualified(name, lookup)) {
        if (int found = registryAreaOfAlias(task, lookup->alias_part))
            lookup->target_area = int16_t(found);
    } else {
        // A longer name is matched on its first 10 characters; the caller's
        // text is left as it is.
        copyPart(lookup->field_part, name, strlen(name));
    }
    // The switch has to come before registryCurrent, which is how the target's area record is
    // obtained.
    task->current_area = lookup->target_area;
    _WORKAREA_ *target = registryCurrent(task);
    KVAREAHEAD *head = target ? headOf(target) : nullptr;
    int16_t field = head ? fieldOfName(head, lookup->field_part) : 0;
    if (!field) {
        task->current_area = lookup->saved_area;
        KVERROR(KVE_FIELD_NOT_FOUND, lookup->field_part);
        return 0;
    }
    lookup->field_index = field;
    // Field numbers count from 1, the array from 0. The pointer leads into the area's own field
    // array and is set only when a field was found.
    target->current_field = &head->fields[field - 1];
    return field;
}

ENGINE_EXPORT void KV_SETSTRINGTYPE(int16_t type) {
    EngineCall call;
    // Any non-zero type is stored as 1. With 0, KV_GETMEMO makes a host string if the host has
    // strings.
    if (KVTASK *task = TASKPTR()) task->string_type = type ? 1 : 0;
}

// ---- Reading calls. ----

ENGINE_EXPORT char *KV_GETSTRING(const char *name) {
    EngineCall call;
    KVTASK *task = startCall();
    return textResult(task, readText(task, name, KV_VT_CHAR));
}

ENGINE_EXPORT char *KV_GETTRIMSTRING(const char *name) {
    EngineCall call;
    KVTASK *task = startCall();
    char *text = readText(task, name, KV_VT_CHAR);
    if (!text) return emptyText(task);
    size_t length = strlen(text);
    // Trailing blanks eight at a time, then the control characters and
    // blanks left one by one.
    for (uint64_t word; length >= 8; length -= 8) {
        memcpy(&word, text + length - 8, 8);
        if (word != 0x2020202020202020ull) break;
    }
    while (length > 0 && uint8_t(text[length - 1]) <= 32) --length;
    text[length] = 0;
    return returnText(task, text, length);
}

ENGINE_EXPORT char *KV_GETBYTE(const char *name) {
    EngineCall call;
    KVTASK *task = startCall();
    char *text = readText(task, name, KV_VT_CHAR);
    // The explicit length returns just the first byte; an empty text must give length 0, or its
    // closing zero would be returned as a character.
    return text ? returnText(task, text, text[0] ? 1 : 0) : emptyText(task);
}

ENGINE_EXPORT char *KV_GETDATESTRING(const char *name) {
    EngineCall call;
    KVTASK *task = startCall();
    return textResult(task, readText(task, name, KV_VT_DATETEXT));
}

// The field read in the value form `type`; a zero value when it was not found.
static _VALUE_ readAs(const char *name, uint16_t type) {
    _VALUE_ value{};
    value.type = type;
    if (!readField(startCall(), name, value)) value.value.d = 0.0;
    return value;
}

ENGINE_EXPORT int16_t KV_GETLOGICAL(const char *name) {
    EngineCall call;
    return readAs(name, KV_VT_LOGICAL).value.i16 ? -1 : 0;
}

ENGINE_EXPORT int16_t KV_GETINTEGER(const char *name) {
    EngineCall call;
    return readAs(name, KV_VT_INT16).value.i16;
}

ENGINE_EXPORT int32_t KV_GETLONG(const char *name) {
    EngineCall call;
    return readAs(name, KV_VT_INT32).value.i32;
}

ENGINE_EXPORT double KV_GETDOUBLE(const char *name) {
    EngineCall call;
    return readAs(name, KV_VT_DOUBLE).value.d;
}

ENGINE_EXPORT int32_t KV_GETDATEJULIAN(const char *name) {
    EngineCall call;
    return readAs(name, KV_VT_DATE).value.i32;
}

ENGINE_EXPORT char *KV_FIELDTYPE(const char *name) {
    EngineCall call;
    KVTASK *task = startCall();
    char letter[2] = {fieldTypeLetter(task, name), 0};
    return returnText(task, letter);
}

ENGINE_EXPORT int16_t KV_FIELDWIDTH(const char *name) {
    EngineCall call;
    _VALUE_ value;
    return describeField(startCall(), name, value) ? int16_t(value.width) : 0;
}

// A field that was not found gives 0 too, the same answer as a field without decimals.
ENGINE_EXPORT int16_t KV_FIELDDECIMALS(const char *name) {
    EngineCall call;
    _VALUE_ value;
    return describeField(startCall(), name, value) ? int16_t(value.decimals) : 0;
}

ENGINE_EXPORT int16_t KV_FIELDOFFSET(const char *name) {
    EngineCall call;
    _VALUE_ value;
    return describeField(startCall(), name, value) ? int16_t(value.offset) : 0;
}

// The number counts from 1 within the area the name refers to, which need not be the current one.
// `field` survives `restore`, which only switches the area back.
ENGINE_EXPORT int16_t KV_FIELDNUM(const char *name) {
    EngineCall call;
    FieldAccess access;
    if (!access.open(startCall(), name)) return 0;
    access.restore();
    return access.field;
}

ENGINE_EXPORT void KV_GETRECORD(char *buffer) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    int32_t length = recordLength(area);
    // The sign is tested first because a negative length turned into size_t would become a huge
    // size. The caller's buffer must have room for the full record length.
    if (length <= 0 || !kvp_is_writable(buffer, size_t(length))) {
        KVERROR(KVE_ADDRESS, nullptr);
        return;
    }
    _VALUE_ value{};
    value.type = KV_VT_CHAR;
    value.value.text = buffer;
    // Field number 0 asks for the whole record instead of one field.
    area->methods->DBFGETVALUE(area, 0, &value);
}

// ---- Writing calls. ----

ENGINE_EXPORT void KV_REPLACE(const char *name, int16_t type, const void *data) {
    EngineCall call;
    // Stands in for a null `data`: eight zero bytes cover the widest fixed kind, a double, and
    // read as an empty text for the kinds passed by pointer.
    static const uint8_t zero[8] = {};
    KVTASK *task = startCall();
    if (!task) return;
    if (!data) data = zero;
    else if (!replaceDataReadable(uint16_t(type), data)) return;
    // Checked before the field is opened, so an invalid type returns with no area switched.
    if (!replaceTypeValid(type)) {
        KVERROR(KVE_REPLACE_TYPE, nullptr);
        return;
    }
    FieldAccess access;
    if (!access.open(task, name)) return;
    _VALUE_ value{};
    fillValue(value, uint16_t(type), data);
    access.area->methods->DBFPUTVALUE(access.area, uint16_t(access.field), &value);
    access.restore();
    syncChildren(task);
}

// The image is plain bytes of exactly the record length and may contain zeros, so it is checked by
// size and not as text.
ENGINE_EXPORT void KV_PUTRECORD(const char *image) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return;
    int32_t length = recordLength(area);
    if (length <= 0 || !kvp_is_readable(image, size_t(length))) {
        KVERROR(KVE_ADDRESS, nullptr);
        return;
    }
    area->methods->DBFPUTREC(area, reinterpret_cast<const uint8_t *>(image));
    if (area->children) area->methods->DBFSYNCCHILDREN(area);
}

// ---- Record calls. ----

ENGINE_EXPORT void KV_APPEND(void) { appendRecord(1); }

ENGINE_EXPORT void KV_APPENDBLANK(void) { appendRecord(0); }

ENGINE_EXPORT void KV_DELETE(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    // The notice follows whatever the driver returned, unlike after an append; KV_RECALL does the
    // same.
    area->methods->DBFDELETE(area);
    notifyPosition(area);
}

ENGINE_EXPORT void KV_RECALL(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    area->methods->DBFRECALL(area);
    notifyPosition(area);
}

ENGINE_EXPORT int16_t KV_DELETED(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    uint16_t deleted = 0;
    area->methods->DBFDELETED(area, &deleted);
    return deleted ? -1 : 0;
}

ENGINE_EXPORT uint32_t KV_RECNO(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    _VALUE_ value{};
    value.type = KV_VT_INT32;
    area->methods->DBFRECNO(area, &value);
    return value.value.u32;
}

ENGINE_EXPORT int32_t KV_RECCOUNT(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    int32_t count = 0;
    area->methods->DBFRECCOUNT(area, &count);
    return count;
}

ENGINE_EXPORT int16_t KV_FIELDCOUNT(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    uint16_t count = 0;
    area->methods->DBFFIELDCOUNT(area, &count);
    return int16_t(count);
}

ENGINE_EXPORT char *KV_FIELDNAME(uint16_t field) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return emptyText(task);
    char *buffer = sharedTextBuffer();
    buffer[0] = 0;
    // The driver's result decides: a field number it refuses gives an empty text.
    if (!area->methods->DBFFIELDNAME(area, field, buffer)) return emptyText(task);
    return returnText(task, buffer);
}

ENGINE_EXPORT void KV_COMMIT(void) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return;
    area->methods->DBFFLUSH(area);
    if (isLocalType(rdeTypeOf(task))) {
        // A commit that returns has put everything committed on disk: the
        // driver writes back cached blocks and its index files whatever the
        // commit-flush setting says (the setting keeps its stored value).
        KVAREAHEAD *head = headOf(area);
        _VALUE_ value{};
        area->methods->DBFINFO(area, KV_INFO_COMMIT, &value);
        // The memo file first: a table record that reaches the disk must
        // never name memo blocks that did not.
        syncFile(head->memoFile);
        syncFile(head->dbfFile);
    }
    notifyPosition(area);
}

// Returns -1 or 0 as the answer, but 1 when there is no task, the field is not found or its kind
// has no letter. A caller that tests only for non-zero cannot tell 1 from -1.
ENGINE_EXPORT int16_t KV_EMPTY(const char *name) {
    EngineCall call;
    KVTASK *task = startCall();
    if (!task) return 1;
    // The setting is changed only around the describe call, with no return in between, so the task
    // always gets its own value back.
    int16_t savedType = task->string_type;
    task->string_type = 1;
    char letter = fieldTypeLetter(task, name);
    task->string_type = savedType;
    switch (letter) {
    // Memos, pictures and blobs are tested through the same numeric read as numbers, without
    // fetching their contents. The value starts at zero, so a read that yields nothing counts as
    // empty.
    case 'B': case 'M': case 'N': case 'P': {
        _VALUE_ value{};
        value.type = KV_VT_DOUBLE;
        readField(task, name, value);
        return value.value.d == 0.0 ? -1 : 0;
    }
    case 'C': case 'D': {
        // Only blanks count as empty here, not tabs, and the first other character ends the
        // search. An empty date is stored as all spaces, so it passes the same test; a text that
        // could not be read counts as empty.
        const char *text = readText(task, name, KV_VT_CHAR);
        for (const char *p = text ? text : ""; *p; ++p)
            if (*p != ' ') return 0;
        return -1;
    }
    case 'L': {
        _VALUE_ value{};
        value.type = KV_VT_LOGICAL;
        readField(task, name, value);
        return value.value.i16 ? -1 : 0;
    }
    default:
        return 1;
    }
}
