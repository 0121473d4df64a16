// Bulk copy and structure files (see copy.h).
#include "engine/copy/copy.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr char kSourceAlias[] = "APPSOURCE";
constexpr char kCopyAlias[] = "COPYDBF";
constexpr char kStructureAlias[] = "xxStruc";
constexpr int16_t kOpenShared = 0, kOpenReadOnly = 1;
constexpr int16_t kTypeInteger = 1;
constexpr int16_t kMaxRdeType = 13;
// Append types 31 to 33 mean types 1 to 3 with translation switched on: 32 becomes 32 - 30 = 2.
constexpr int16_t kTranslatedFirst = 31, kTranslatedLast = 33, kTranslatedOffset = 30;
constexpr uint16_t kSameStructure = KV_TRANS_IMAGES | 2;  // flags 3

KVAREAHEAD *headOf(_WORKAREA_ *area) { return static_cast<KVAREAHEAD *>(area->driver_area); }

// Yields 0 when the task has no area table.
uint16_t rdeTypeOf(KVTASK *task, _WORKAREA_ *area) {
    return task->area_table ? task->area_table[area->number].rde_type : 0;
}

// The current work area, string type and deleted setting, put back when the
// call ends.
struct SAVEDSTATE {
    KVTASK *task;
    int16_t area;
    int16_t stringType;
    int16_t deleted;
    explicit SAVEDSTATE(KVTASK *t)
        : task(t), area(t->current_area), stringType(t->string_type), deleted(t->deleted_filter) {}
    // The area was saved by number, so a table closed during the call is noticed here and area 0
    // is selected instead. KV_SETDELETED runs only if the setting really changed.
    ~SAVEDSTATE() {
        task->current_area = registryArea(task, area) ? area : int16_t(0);
        task->string_type = stringType;
        if (task->deleted_filter != deleted) KV_SETDELETED(deleted);
    }
    // A copy would run the destructor a second time and restore the state twice.
    SAVEDSTATE(const SAVEDSTATE &) = delete;
    SAVEDSTATE &operator=(const SAVEDSTATE &) = delete;
};

// Assigns the number without checking that the area is open.
void select(KVTASK *task, int number) { task->current_area = int16_t(number); }

// Close work area `number` if it is still open.
void closeArea(KVTASK *task, int number) {
    if (!number || !registryArea(task, number)) return;
    select(task, number);
    // KV_CLOSE works on the current area, hence the select before it. Callers that go on working
    // must select their own area again or leave that to SAVEDSTATE.
    KV_CLOSE();
}

// A field as KV_CREATEFIELD recreates it.
struct FIELDDESC {
    char name[KV_FIELD_NAME_SIZE];
    char type[2];
    int16_t width;
    int16_t decimals;
};

FIELDDESC describe(const KVFIELD &f) {
    FIELDDESC d{};
    std::memcpy(d.name, f.name, sizeof d.name);
    d.name[KV_FIELD_NAME_SIZE - 1] = 0;
    // B and P fields are recreated as M. The second byte of type stays 0 from the initialiser, so
    // type is a one-letter string.
    d.type[0] = f.type == 'B' || f.type == 'P' ? 'M' : f.type;
    // A V field is stored 6 bytes wider than its declared width: a stored width of 16 is described
    // as 10.
    d.width = f.type == 'V' ? int16_t(f.width - 6) : int16_t(f.width);
    d.decimals = int16_t(f.decimals);
    return d;
}

bool hasField(const KVAREAHEAD *head, const char *letters) {
    for (int16_t i = 0; i < head->fieldCount; ++i)
        if (std::strchr(letters, head->fields[i].type)) return true;
    return false;
}

// KV_CREATEFIELD for a description, on copies (the call upper-cases its
// arguments in place). False when the creation was abandoned.
bool createField(KVTASK *task, int number, FIELDDESC d) {
    select(task, number);
    KV_CREATEFIELD(d.name, d.type, d.width, d.decimals);
    // The outcome is read from the area itself: if it is no longer registered, the creation was
    // given up.
    return registryArea(task, number) != nullptr;
}

// The records the current table shows, counted by moving through them.
int32_t visibleCount() {
    int32_t n = 0;
    KV_GOTOP();
    while (!KV_EOF()) {
        ++n;
        KV_SKIP(1);
    }
    return n;
}

// The last byte of out is never written, so out must be zero-filled beforehand to end up
// terminated. A null text leaves it unchanged.
void copyText(char *out, size_t size, const char *text) {
    if (text) std::strncpy(out, text, size - 1);
}

// Turns any nonzero result of DBFTRANS into -1, the success value of the exported calls here.
int16_t transfer(_WORKAREA_ *source, DBTRANSINFO &info) {
    return source->methods->DBFTRANS(source, &info) ? -1 : 0;
}

// A field map of `pairs` pairs (KV_MEMALLOC), or null.
uint16_t *allocMap(int pairs) { return static_cast<uint16_t *>(KV_MEMALLOC(uint32_t(4 * (pairs ? pairs : 1)))); }

}  // namespace

ENGINE_EXPORT int16_t KV_COPYSTRUCTURE(const char *fileName, const char *alias) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *source = dispatchArea(&task);
    if (!source) return 0;
    SAVEDSTATE saved(task);
    KVAREAHEAD *head = headOf(source);
    const int number = KV_CREATENEW(fileName, alias, rdeTypeOf(task, source), head->fieldCount);
    if (!number) return 0;
    task->string_type = 1;
    bool ok = true;
    // Stops at the first abandoned field; the result of the call then comes from KV_CREATEEXEC
    // below.
    for (int16_t i = 0; ok && i < head->fieldCount; ++i) ok = createField(task, number, describe(head->fields[i]));
    select(task, number);
    if (!KV_CREATEEXEC()) return 0;
    closeArea(task, number);
    return -1;
}

ENGINE_EXPORT int16_t KV_COPYFILE(const char *fileName) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *source = dispatchArea(&task);
    if (!source) return 0;
    SAVEDSTATE saved(task);
    // KV_COPYSTRUCTURE closes the new file and restores the current area, so the record count
    // below is that of the source. With no records, the bare structure is already the complete
    // copy.
    if (!KV_COPYSTRUCTURE(fileName, kCopyAlias)) return 0;
    if (KV_RECCOUNT() == 0) return -1;
    const int target = KV_USE(fileName, kCopyAlias, kOpenShared, rdeTypeOf(task, source));
    if (!target) return 0;
    task->string_type = 1;
    select(task, source->number);
    KVAREAHEAD *head = headOf(source);
    DBTRANSINFO info{};
    info.destination = registryArea(task, target);
    uint16_t *map = nullptr;
    // Tables without B, M, P or V fields are transferred as having the same structure. The others
    // go through a field map, since describe() may have given the copy other types, such as M for
    // B.
    if (!hasField(head, "BMPV")) {
        info.flags = kSameStructure;
    } else {
        map = allocMap(head->fieldCount);
        if (!map) {
            closeArea(task, target);
            return 0;
        }
        // Field numbers in the map start at 1 and each field maps to itself: three fields give
        // 1,1,2,2,3,3.
        for (int16_t i = 0; i < head->fieldCount; ++i) map[2 * i] = map[2 * i + 1] = uint16_t(i + 1);
        info.mapCount = uint16_t(head->fieldCount);
        info.fieldMap = map;
    }
    const int16_t result = transfer(source, info);
    if (map) KV_MEMDEALLOC(map);
    closeArea(task, target);
    return result;
}

ENGINE_EXPORT int16_t KV_COPYFILETEXT(const char *fileName, int16_t textType) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return 0;
    if (!readableText(fileName)) return 0;
    // An empty table succeeds at once: no transfer runs and textType is not examined.
    if (KV_RECCOUNT() == 0) return -1;
    if (textType != KV_TEXT_DELIMITED && textType != KV_TEXT_SDF) {
        KVERROR(KVE_RDE_TYPE, nullptr);
        return 0;
    }
    SAVEDSTATE saved(task);
    task->string_type = 1;
    // No destination area is set; the text file takes its place.
    DBTRANSINFO info{};
    info.flags = KV_TRANS_TOTEXT;
    info.textFile = fileName;
    info.textFormat = uint16_t(textType);
    return transfer(area, info);
}

ENGINE_EXPORT int16_t KV_APPENDFROM(const char *fileName, int16_t appendType, const char *condition) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *target = dispatchArea(&task);
    if (!target) return 0;
    if (!readableText(fileName)) return 0;
    SAVEDSTATE saved(task);
    bool translate = false;
    // The flag is kept apart and the type reduced to its plain value, so the checks below see one
    // numbering.
    if (appendType >= kTranslatedFirst && appendType <= kTranslatedLast) {
        translate = true;
        appendType = int16_t(appendType - kTranslatedOffset);
    }
    if (appendType == KV_TEXT_DELIMITED || appendType == KV_TEXT_SDF) {
        // A text import has no source area, so the transfer is called on the target itself. The
        // condition is not used on this path.
        DBTRANSINFO info{};
        info.destination = target;
        info.textFile = fileName;
        info.textFormat = uint16_t(appendType);
        return transfer(target, info);
    }
    if (appendType < 1 || appendType > kMaxRdeType) {
        KVERROR(KVE_RDE_TYPE, nullptr);
        return 0;
    }
    if (uint16_t(appendType) != rdeTypeOf(task, target)) {
        KVERROR(KVE_RDE_MISMATCH, nullptr);
        return 0;
    }
    // From here on the source table is open, and each early return has to close it.
    const int sourceNumber = KV_USE(fileName, kSourceAlias, kOpenReadOnly, uint16_t(appendType));
    if (!sourceNumber) return 0;
    _WORKAREA_ *source = registryArea(task, sourceNumber);
    if (KV_RECCOUNT() == 0) {
        closeArea(task, sourceNumber);
        return -1;
    }
    // Applies to the source table just opened, which is still the current area.
    if (translate) KV_SETTRANSLATE(1);
    if (condition && !readableText(condition)) {
        closeArea(task, sourceNumber);
        return 0;
    }
    task->string_type = 1;
    KVAREAHEAD *t = headOf(target), *s = headOf(source);
    // Stays true only if both tables have identical layouts; a single difference found below
    // switches the transfer to the field map.
    bool same = t->fieldCount == s->fieldCount;
    int matches = 0;
    uint16_t *map = allocMap(t->fieldCount);
    if (!map) {
        closeArea(task, sourceNumber);
        return 0;
    }
    // Fields are paired by name, ignoring case; a target field without a partner is left out of
    // the map. With source NAME, CITY and target CITY, NAME the pairs are 2,1 and 1,2, and the
    // differing positions clear same.
    for (int16_t j = 0; j < t->fieldCount; ++j) {
        const KVFIELD &tf = t->fields[j];
        int16_t k = 0;
        while (k < s->fieldCount && strcasecmp(s->fields[k].name, tf.name) != 0) ++k;
        if (k == s->fieldCount) continue;
        const KVFIELD &sf = s->fields[k];
        // One shared name with different types ends the whole append before any record is
        // transferred.
        if (sf.type != tf.type) {
            KV_MEMDEALLOC(map);
            closeArea(task, sourceNumber);
            KVERROR(KVE_APPEND_TYPE_MISMATCH, nullptr);
            return 0;
        }
        if (std::strchr("MBPV", tf.type) || sf.width != tf.width || sf.decimals != tf.decimals || k != j)
            same = false;
        map[2 * matches] = uint16_t(k + 1);
        map[2 * matches + 1] = uint16_t(j + 1);
        ++matches;
    }
    if (matches == 0) {
        KV_MEMDEALLOC(map);
        closeArea(task, sourceNumber);
        KVERROR(KVE_APPEND_NO_FIELDS, nullptr);
        return 0;
    }
    // Catches unmatched names, which the loop skips without clearing same: two fields on each side
    // with one shared name give 1 match against 2.
    if (matches != s->fieldCount) same = false;
    // Lives on this frame because info holds only a pointer to it, so it must last until the
    // transfer returns. A null or empty condition leaves the scope without one.
    _VALUE_ conditionValue{};
    conditionValue.type = KV_VT_CHAR;
    conditionValue.value.text = const_cast<char *>(condition);
    DBTRANSINFO info{};
    info.destination = target;
    if (condition && *condition) info.scope.condition = &conditionValue;
    if (same) {
        info.flags = kSameStructure;
    } else {
        info.mapCount = uint16_t(matches);
        info.fieldMap = map;
    }
    select(task, sourceNumber);
    // Changes the setting for the task; SAVEDSTATE puts the caller's value back on return.
    KV_SETDELETED(1);
    const int16_t result = transfer(source, info);
    KV_MEMDEALLOC(map);
    closeArea(task, sourceNumber);
    return result;
}

ENGINE_EXPORT int16_t KV_COPYSTRUCTUREEXTENDED(const char *fileName) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *source = dispatchArea(&task);
    if (!source) return 0;
    SAVEDSTATE saved(task);
    // The 4 must equal the number of entries in kStructure.
    const int number = KV_CREATENEW(fileName, kStructureAlias, rdeTypeOf(task, source), 4);
    if (!number) return 0;
    static const FIELDDESC kStructure[] = {
        {"FIELD_NAME", "C", 10, 0}, {"FIELD_TYPE", "C", 1, 0}, {"FIELD_LEN", "N", 5, 0}, {"FIELD_DEC", "N", 3, 0}};
    bool ok = true;
    // Each entry is passed by value, so the upper-casing in KV_CREATEFIELD does not reach the
    // constant table.
    for (const FIELDDESC &d : kStructure) ok = ok && createField(task, number, d);
    select(task, number);
    if (!KV_CREATEEXEC()) return 0;
    task->string_type = 1;
    KVAREAHEAD *head = headOf(source);
    for (int16_t i = 0; i < head->fieldCount; ++i) {
        // Writes one record per source field, in describe()'s terms: a B field is listed as M, and
        // a V field with its width less 6.
        const FIELDDESC d = describe(head->fields[i]);
        select(task, number);
        KV_APPENDBLANK();
        KV_REPLACE("FIELD_NAME", KV_VT_CHAR, d.name);
        KV_REPLACE("FIELD_TYPE", KV_VT_CHAR, d.type);
        // Integers are handed over by address, so d has to stay alive during the call.
        KV_REPLACE("FIELD_LEN", kTypeInteger, &d.width);
        KV_REPLACE("FIELD_DEC", kTypeInteger, &d.decimals);
        KV_COMMIT();
    }
    closeArea(task, number);
    return -1;
}

ENGINE_EXPORT int16_t KV_CREATEFROM(const char *fileName, const char *alias, const char *structureFile,
                                   uint16_t rdeType) {
    EngineCall call;
    // Needs only a task, not an open table, unlike the calls that start with dispatchArea.
    KVTASK *task = TASKPTR();
    if (!task) return 0;
    // Declared outside the block because SAVEDSTATE restores the old area when the block ends; the
    // new table can be selected only after that.
    int created = 0;
    {
        SAVEDSTATE saved(task);
        KV_SETDELETED(1);
        const int structure = readableText(structureFile)
                                  ? KV_USE(structureFile, kStructureAlias, kOpenReadOnly, rdeType)
                                  : 0;
        if (!structure) {
            KVERROR(KVE_STRUCTURE_FILE, structureFile && readableText(structureFile) ? structureFile : nullptr);
            return 0;
        }
        const int32_t n = visibleCount();
        task->string_type = 1;
        // The field count is a 16-bit argument, so 40000 structure records are passed as 32767.
        const int number = KV_CREATENEW(fileName, alias, rdeType, int16_t(n > INT16_MAX ? INT16_MAX : n));
        if (!number) {
            closeArea(task, structure);
            return 0;
        }
        select(task, structure);
        bool ok = true;
        // KV_GOTOP is needed because visibleCount() left the structure table at end of file.
        for (KV_GOTOP(); ok && !KV_EOF(); KV_SKIP(1)) {
            FIELDDESC d{};
            // The text is copied at once because the returned buffer is valid only until the next
            // text result. String type 1, set above, keeps these results in engine buffers instead
            // of host strings.
            copyText(d.name, sizeof d.name, KV_GETTRIMSTRING("FIELD_NAME"));
            copyText(d.type, sizeof d.type, KV_GETTRIMSTRING("FIELD_TYPE"));
            d.width = KV_GETINTEGER("FIELD_LEN");
            d.decimals = KV_GETINTEGER("FIELD_DEC");
            ok = createField(task, number, d);
            // createField() made the new table current; without this select, KV_SKIP and KV_EOF
            // would act on the wrong table.
            select(task, structure);
        }
        select(task, number);
        if (KV_CREATEEXEC()) created = number;
        closeArea(task, structure);
    }
    // On success the new table stays open and current, and its area number is returned. On failure
    // the caller's area remains selected and the result is 0.
    if (created) select(task, created);
    return int16_t(created);
}
