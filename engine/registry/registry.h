// The task table: 24 task records, one per calling task (thread), and the
// per-task work-area table of 250 slots (1..249 used).
//
// Invariants: a record is free exactly when its task handle is 0; a record is
// reused only after its owner thread ended, at another task's registration;
// the scratch buffer and the work-area table exist exactly while the task has
// an area; a thread id reused by a later thread never inherits the record of
// the ended thread that had it. Besides what KVTASK holds, each record has a growable text buffer
// for long text results, freed when the record is reclaimed.
// The registry's exported calls and its services to other engine modules
// are declared in engine/engine.h; this header adds the lookups that must
// not register a task.
#ifndef ORQ_ENGINE_REGISTRY_REGISTRY_H
#define ORQ_ENGINE_REGISTRY_REGISTRY_H

#include <cstddef>

#include "common/kvtask.h"

// The calling task's record, or null when it has none (nothing registered).
KVTASK *registryFindCurrent();
// Hand the record to the task `handle` (KV_SYSPROP 65005): its first engine
// call adopts it.
void registryGiveRecord(KVTASK *task, uint32_t handle);
// A buffer of at least `size` bytes owned by the task record, kept until a
// larger one is needed or the record is reclaimed; null when out of memory.
char *registryTextBuffer(KVTASK *task, size_t size);

#endif
