// KV_SYSPROP: one call that reads or sets a task setting by code, or returns
// a piece of engine state (work-area records, driver records, order
// properties from the driver).
//
// Setting codes store the low 16 bits of the value as given and return the
// previous value; reading codes return the setting; both sign-extended.
// With string type 0 a non-null value is the address of a 32-bit value.
#include <cstdio>
#include <cstring>

#include "engine/collate/collate.h"
#include "engine/engine.h"
#include "engine/registry/registry.h"
#include "engine/settings/settings.h"
#include "engine/settings/settingsint.h"

namespace {

enum { OEM_TABLE_SIZE = 256 };

// Codes with behaviour of their own (the plain settings are in kSettings).
enum : uint16_t {
    SP_OEM_COLLATION = 1101,
    SP_AREA_RDE_TYPE = 2000,
    SP_ORDER_COUNT = 3000,
    SP_ORDER_DESCENDING = 3002,
    SP_ORDER_KIND = 3004,
    SP_RECORD_BUFFER = 65000,
    SP_WORKAREA_RECORD = 65002,
    SP_TASK_HANDLE = 65005,
    SP_AREA_IS_NTX = 65006,
    SP_DRIVER_AREA = 65008,
    SP_DRIVER_AREA_SIZE = 65010,
    SP_FIELD_IS_V = 65012,
};

using FieldOf = int16_t *(*)(KVTASK *);

struct Setting {
    uint16_t code;
    bool sets;          // true: store and return the previous value
    FieldOf field;
};

int16_t *softSeek(KVTASK *t) { return &t->soft_seek; }
int16_t *exact(KVTASK *t) { return &t->exact; }
int16_t *deletedFilter(KVTASK *t) { return &t->deleted_filter; }
int16_t *stringType(KVTASK *t) { return &t->string_type; }
int16_t *property1200(KVTASK *t) { return &t->property_1200; }
template <int Index>
int16_t *systemProperty(KVTASK *t) { return &t->system_properties[Index]; }

const Setting kSettings[] = {
    {1000, false, softSeek},
    {1001, true, softSeek},
    {1002, false, exact},
    {1003, true, exact},
    {1006, false, deletedFilter},
    {1007, true, systemProperty<KV_SP_COMMIT_FLUSH>},
    {1008, false, systemProperty<KV_SP_LOCAL_CACHING>},
    {1009, true, systemProperty<KV_SP_LOCAL_CACHING>},
    {1010, false, stringType},
    {1011, true, stringType},
    {1012, false, systemProperty<KV_SP_NO_PRODUCTION>},
    {1013, true, systemProperty<KV_SP_NO_PRODUCTION>},
    {1104, false, systemProperty<KV_SP_GERMAN>},
    {1105, true, systemProperty<KV_SP_GERMAN>},
    {1200, false, property1200},
    {1201, true, property1200},
    {1300, false, systemProperty<KV_SP_ADDITIVE_QUERIES>},
    {1301, true, systemProperty<KV_SP_ADDITIVE_QUERIES>},
    {1302, false, systemProperty<KV_SP_SECOND_PASS>},
    {1303, true, systemProperty<KV_SP_SECOND_PASS>},
    {1305, true, systemProperty<KV_SP_OBJECT_HEADERS>},
    {1306, false, systemProperty<KV_SP_LOOSE_MATCHING>},
    {1307, true, systemProperty<KV_SP_LOOSE_MATCHING>},
};

const Setting *findSetting(uint16_t code) {
    for (const Setting &s : kSettings)
        if (s.code == code) return &s;
    return nullptr;
}

intptr_t invalidValue(uint32_t shown) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(shown));
    KVERROR(KVE_SYSPROP_VALUE, text);
    return 0;
}

// The value a code works with: read through the pointer for string type 0.
// False after 3150 when that pointer cannot be read.
bool resolveValue(KVTASK *task, intptr_t argument, int32_t *value) {
    if (task->string_type != 0 || argument == 0) {
        *value = static_cast<int32_t>(argument);
        return true;
    }
    const void *address = reinterpret_cast<const void *>(argument);
    if (!kvp_is_readable(address, sizeof(int32_t))) {
        KVERROR(KVE_ADDRESS, nullptr);
        return false;
    }
    std::memcpy(value, address, sizeof(int32_t));
    return true;
}

// The work-area number a code names (0 = the current area); 0 after 3200
// when neither names one.
int areaNumberOf(KVTASK *task, int32_t value) {
    int number = static_cast<uint16_t>(value);
    if (number == 0) number = task->current_area;
    if (number == 0) KVERROR(KVE_WORKAREA, nullptr);
    return number;
}

intptr_t applySetting(KVTASK *task, const Setting &setting, int32_t value) {
    int16_t *field = setting.field(task);
    int16_t previous = *field;
    if (setting.sets) *field = static_cast<int16_t>(value);
    return previous;
}

intptr_t loadOemCollation(KVTASK *task, intptr_t argument) {
    (void)task;
    const auto *weights = reinterpret_cast<const uint8_t *>(argument);
    if (weights == nullptr || !kvp_is_readable(weights, OEM_TABLE_SIZE)) {
        KVERROR(KVE_ADDRESS, nullptr);
        return 0;
    }
    collateSetOemWeights(weights);
    return 0;
}

// 65005: the record passes to another task. A handle of 0 would free a
// record that still holds work areas, and a handle another record holds
// would hide one of the two; both are refused.
intptr_t giveRecordAway(KVTASK *task, int32_t value) {
    uint32_t handle = static_cast<uint32_t>(value);
    if (handle == 0 || (handle != task->task_handle && ISTASKYOURS(handle) != 0))
        return invalidValue(handle);
    registryGiveRecord(task, handle);
    return 0;
}

intptr_t orderProperty(int16_t orderCode, int32_t value) {
    _WORKAREA_ *area = dispatchArea();
    if (area == nullptr || area->methods == nullptr || area->methods->DBFORDERINFO == nullptr)
        return 0;
    int32_t argument = value;
    return area->methods->DBFORDERINFO(area, orderCode, &argument);
}

intptr_t fieldIsVariant(int32_t value) {
    _WORKAREA_ *area = dispatchArea();
    if (area == nullptr || area->driver_area == nullptr) return 0;
    const auto *head = static_cast<const KVAREAHEAD *>(area->driver_area);
    int field = static_cast<uint16_t>(value);
    if (field < 1 || field > head->fieldCount || head->fields == nullptr) return 0;
    return head->fields[field - 1].type == 'V' ? 1 : 0;
}

intptr_t pointerResult(const void *pointer) {
    return reinterpret_cast<intptr_t>(pointer);
}

// Codes that name a work area by number.
intptr_t areaQuery(KVTASK *task, uint16_t code, int32_t value) {
    int number = areaNumberOf(task, value);
    if (number == 0) return 0;
    switch (code) {
    case SP_AREA_RDE_TYPE:
        return settingsAreaType(task, number);
    case SP_AREA_IS_NTX: {
        uint16_t type = settingsAreaType(task, number);
        return (type == KV_RDE_NTX || type == KV_RDE_REMOTE_NTX) ? 1 : 0;
    }
    case SP_WORKAREA_RECORD:
        return pointerResult(registryArea(task, number));
    default: {  // SP_RECORD_BUFFER
        KVQIXHEAD *qix = settingsQixArea(task, number);
        return qix != nullptr ? pointerResult(qix->record) : 0;
    }
    }
}

intptr_t engineState(KVTASK *task, uint16_t code, int32_t value, intptr_t argument) {
    switch (code) {
    case SP_OEM_COLLATION:
        return loadOemCollation(task, argument);
    case SP_AREA_RDE_TYPE:
    case SP_AREA_IS_NTX:
    case SP_WORKAREA_RECORD:
    case SP_RECORD_BUFFER:
        return areaQuery(task, code, value);
    case SP_ORDER_COUNT:
        return orderProperty(KV_ORDER_PROP_3000, value);
    case SP_ORDER_DESCENDING:
        return orderProperty(KV_ORDER_PROP_3002, value);
    case SP_ORDER_KIND:
        return orderProperty(KV_ORDER_PROP_3004, value);
    case SP_TASK_HANDLE:
        return giveRecordAway(task, value);
    case SP_DRIVER_AREA: {
        _WORKAREA_ *area = dispatchArea();
        return area != nullptr ? pointerResult(area->driver_area) : 0;
    }
    case SP_DRIVER_AREA_SIZE:
        return static_cast<intptr_t>(KV_QIX_AREA_SIZE);
    case SP_FIELD_IS_V:
        return fieldIsVariant(value);
    default:
        return invalidValue(code);
    }
}

}  // namespace

uint16_t settingsAreaType(KVTASK *task, int number) {
    if (task->area_table == nullptr || number < 1 || number > KV_MAX_WORKAREA) return 0;
    const KVAREASLOT &slot = task->area_table[number];
    return slot.area != nullptr ? slot.rde_type : 0;
}

KVQIXHEAD *settingsQixArea(KVTASK *task, int number) {
    if (settingsAreaType(task, number) != KV_RDE_QIX) return nullptr;
    _WORKAREA_ *area = task->area_table[number].area;
    if (area->driver_area == nullptr) return nullptr;
    return static_cast<KVQIXHEAD *>(static_cast<KVAREAHEAD *>(area->driver_area));
}

ENGINE_EXPORT intptr_t KV_SYSPROP(uint16_t code, intptr_t value) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return 0;
    int32_t resolved = 0;
    if (code != SP_OEM_COLLATION && !resolveValue(task, value, &resolved)) return 0;
    if (const Setting *setting = findSetting(code)) return applySetting(task, *setting, resolved);
    return engineState(task, code, resolved, value);
}
