// Driver libraries per RDE type: their file names, the per-task module
// handles in the task record, and the remote communication library.
//
// Invariant: a task's handle for an RDE type is non-zero exactly while that
// task holds the library loaded (dlopen reference), and then the library has
// received the engine services table through LoadFuncTable.
// bindArea, releaseDriver and dispatch are declared in engine/engine.h.
#ifndef ORQ_ENGINE_DRIVER_BINDING_H
#define ORQ_ENGINE_DRIVER_BINDING_H

#include <cstdint>

#include "common/kvtask.h"

// Index of an RDE type in the task's handle array, or -1 when invalid.
int driverTypeIndex(uint16_t rdeType);
bool isRemoteType(uint16_t rdeType);
// The library file name of an RDE type ("QQIX3016.DLL"), null when invalid.
const char *driverFileName(uint16_t rdeType);
// The task's loaded remote driver library (types 11, 12, 13), 0 when none.
uintptr_t taskRemoteLibrary(const KVTASK *task);

#endif
