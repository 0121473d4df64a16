// The QIX driver's ground: the engine services it was handed, the export
// macro, and the short forms every module uses to report errors and take
// memory. All per-table memory goes through the engine's KV_MEMALLOC.
#ifndef ORQ_DRIVER_DRIVER_H
#define ORQ_DRIVER_DRIVER_H

#include <cstdint>

#include "common/kvarea.h"
#include "common/kverrors.h"
#include "common/kvslots.h"
#include "common/kvtask.h"
#include "common/kvvalue.h"

#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

// Set by LoadFuncTable; every service call of the driver goes through it.
extern KVSERVICES *engine;

// Raise through KVERROR; returns 0 so a method can `return RAISE(...)`.
inline uint16_t RAISE(uint16_t code, const char *parameter = nullptr) {
    engine->KVERROR(code, parameter);
    return 0;
}
// Show through KVERRORMSG; returns 0.
inline uint16_t SHOW(uint16_t code) {
    engine->KVERRORMSG(code);
    return 0;
}
// A failure reported on the show path that a caller must still be able to
// detect: shown through KVERRORMSG as always and, in error-trap mode, also
// recorded through KVERROR for KV_ERRORTEST. Returns 0.
inline uint16_t SHOWFAILURE(uint16_t code) {
    engine->KVERRORMSG(code);
    const KVTASK *task = engine->TASKPTR ? engine->TASKPTR() : nullptr;
    if (task && task->error_trap) engine->KVERROR(code, nullptr);
    return 0;
}
inline void *MEMALLOC(uint32_t size) { return engine->KV_MEMALLOC(size); }
inline void MEMFREE(void *block) {
    if (block) engine->KV_MEMDEALLOC(block);
}

// Decimal and thousands separators read from the profile by LoadFuncTable.
extern char decimalSeparator;
extern char thousandsSeparator;

#endif
