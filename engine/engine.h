// What every module of the engine library shares: the export macro, the
// engine-call guard and the internal entry points of the registry, the
// driver binding and the error paths. Exported calls are declared in
// include/orq3016.h; this header is for the engine's own sources.
//
// Every exported call takes the engine lock for its whole duration
// (EngineCall); waits that let other tasks run (message boxes, lock retries)
// release it through the platform layer.
#ifndef ORQ_ENGINE_ENGINE_H
#define ORQ_ENGINE_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "common/kvarea.h"
#include "common/kverrors.h"
#include "common/kvslots.h"
#include "common/kvtask.h"
#include "common/kvvalue.h"
#include "include/kvplatform.h"
#include "include/orq3016.h"

#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

struct EngineCall {
    EngineCall() { kvp_engine_lock(); }
    ~EngineCall() { kvp_engine_unlock(); }
    EngineCall(const EngineCall &) = delete;
    EngineCall &operator=(const EngineCall &) = delete;
};

// ---- Registry (engine/registry). ----
// TASKPTR for a caller that holds the engine lock: the calling task's record
// (registered now if it has none), null when the task table is full.
KVTASK *registryTask();
// The current _WORKAREA_ of the task, or null when there is none (no report).
_WORKAREA_ *registryCurrent(KVTASK *task);
// The _WORKAREA_ of work-area number n, or null when free or out of range.
_WORKAREA_ *registryArea(KVTASK *task, int number);
// Take the lowest free slot (scratch buffer and area table on first use);
// 0 after reporting 3400 (with the alias) or an allocation failure.
int registryTakeSlot(KVTASK *task, uint16_t rdeType, const char *alias);
// Free the value record and the _WORKAREA_, clear the slot; frees scratch
// buffer, area table and driver block when no area is left.
void registryReleaseSlot(KVTASK *task, int number);
// After a close: the highest-numbered open area becomes current, or 0.
void registrySelectHighest(KVTASK *task);
// The first open area whose alias (asked of its driver with DBFALIAS) equals
// the first 10 characters of `alias`, any case; 0 when none. Each area is
// made current while asked; the current area is restored.
int registryAreaOfAlias(KVTASK *task, const char *alias);

// ---- Driver binding and dispatch (engine/driver). ----
// Bind a new work area (checks 6100, 300, task, slot, remote fallback, load,
// 6000/5900); returns the work-area number or 0.
int bindArea(const char *alias, uint16_t rdeType, const char *fileName);
// After an area of rdeType was freed: free the library when it was the
// task's last area of that type.
void releaseDriver(KVTASK *task, uint16_t rdeType);
// The current area for a call that acts on it; reports 3200 through KVERROR
// and returns null when there is none. Resolves nothing else.
_WORKAREA_ *dispatchArea(KVTASK **taskOut = nullptr);
// After a call that moved the record pointer or changed data: reposition
// relation children (DBFSYNCCHILDREN) and send data-aware notice 1125.
void afterMove(_WORKAREA_ *area);
// The engine services table handed to every driver.
extern KVSERVICES engineServices;

// ---- Expression calls (engine/api/expr.cpp). ----
// Drop the compiled expressions remembered for an area that is released.
void exprCacheForget(const _WORKAREA_ *area);

// ---- Pointer arguments. ----
// False (after KVERROR 3150) when a text argument is not readable.
bool readableText(const char *text);

// ---- Text results (engine/api). ----
// Return text according to the task's string type: a host string when the
// type is 0 and a host is registered, else a pointer to an engine buffer
// that stays valid until the task's next text-returning call.
char *returnText(KVTASK *task, const char *text, size_t length);
char *returnText(KVTASK *task, const char *text);  // zero-terminated
char *emptyText(KVTASK *task);

// ---- The shared text buffer (engine/api/fields.cpp). ----
// One engine-wide area that field texts, field names and other driver texts
// are read into; each call that uses it empties it first. It holds the
// longest field text a driver returns (1,024 characters) with room to spare.
enum { KV_SHARED_TEXT_SIZE = 65536 };
char *sharedTextBuffer();

// ---- Field access (engine/api/fields.cpp). ----
// DBFGETVALUE / DBFPUTVALUE of the named field (alias-qualified names
// allowed) with `value`, the saved current area made current again; false
// when the field was not found (reported by GETFIELDINDEX).
bool fieldGetValue(KVTASK *task, const char *name, _VALUE_ &value);
bool fieldPutValue(KVTASK *task, const char *name, _VALUE_ &value);

#endif
