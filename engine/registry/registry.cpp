// Task records, work-area slots and the calls that name and switch areas.
#include "engine/registry/registry.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "engine/engine.h"
#include "engine/settings/settings.h"

namespace {

// A record is free while its task_handle is 0. Its index also selects the matching entries in
// textBuffers and ownerTokens, so the three arrays must be kept in step.
KVTASK tasks[KV_MAX_TASKS];

// Long text results: one growable buffer per task record.
struct TextBuffer {
    char *data;
    size_t size;
};
TextBuffer textBuffers[KV_MAX_TASKS];

// Thread ids are reused once a thread has ended, so a handle alone cannot
// tell a record's owner from a later thread that got the same id. Each
// thread draws a token at its first registration and the record keeps it;
// a record whose handle matches but whose token does not belonged to an
// ended thread. Token 0 marks a record handed to another task (KV_SYSPROP
// 65005): the first call of that task adopts it.
uint64_t ownerTokens[KV_MAX_TASKS];
uint64_t lastToken = 0;  // guarded by the engine lock
thread_local uint64_t threadToken = 0;

// Each thread remembers the record TASKPTR gave it last; any change of a
// record's owner (reclaim, hand-over, a new registration) makes every
// thread look again. Changed only under the engine lock.
std::atomic<uint64_t> ownershipGeneration{1};
// Initial-exec: read on every engine call; the engine library is loaded
// with the program (or dlopen'ed early, a few bytes of the static reserve).
__attribute__((tls_model("initial-exec"))) thread_local KVTASK *threadRecord = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t threadRecordGeneration = 0;

void ownershipChanged() { ownershipGeneration.fetch_add(1, std::memory_order_release); }

// The child of fork() is a new task (a new thread id): it looks again.
void forgetRecordInChild() { threadRecord = nullptr; }
const int forkHook = pthread_atfork(nullptr, nullptr, forgetRecordInChild);

// Tokens start at 1, which leaves 0 free to mean a handed-over record.
uint64_t callerToken() {
    if (threadToken == 0) threadToken = ++lastToken;
    return threadToken;
}

constexpr int16_t kDefaultSystemProperties[KV_SYSPROPS] = {1, 0, 0, 1, 0, 0, 0, 0};

int recordIndex(const KVTASK *task) { return static_cast<int>(task - tasks); }

// Handle 0 would match a free record, so callers have to rule it out first.
KVTASK *findTask(uint32_t handle) {
    for (KVTASK &task : tasks)
        if (task.task_handle == handle) return &task;
    return nullptr;
}

bool ownedByCaller(const KVTASK *task) {
    const uint64_t token = ownerTokens[recordIndex(task)];
    return token == 0 || token == callerToken();
}

// Clearing the pointers makes registryTakeSlot allocate again and registryArea answer null instead
// of following a freed table.
void freeTaskBlocks(KVTASK &task) {
    kvp_block_free(task.scratch_buffer);
    kvp_block_free(task.area_table);
    kvp_block_free(task.driver_block);
    task.scratch_buffer = nullptr;
    task.area_table = nullptr;
    task.driver_block = nullptr;
}

void reclaim(KVTASK &task) {
    freeTaskBlocks(task);
    TextBuffer &text = textBuffers[recordIndex(&task)];
    kvp_block_free(text.data);
    text = TextBuffer{};
    task.task_handle = 0;
    ownerTokens[recordIndex(&task)] = 0;
    ownershipChanged();
}

// First free record, reclaiming those of ended tasks on the way.
KVTASK *freeRecord() {
    for (KVTASK &task : tasks) {
        // Ended tasks are noticed only here, and the sweep stops at the first free record, so
        // later ones stay occupied until another search reaches them.
        if (task.task_handle != 0 && !kvp_is_task(task.task_handle)) reclaim(task);
        if (task.task_handle == 0) return &task;
    }
    return nullptr;
}

void initialise(KVTASK &task, uint32_t handle) {
    std::memset(&task, 0, sizeof task);
    task.task_handle = handle;
    ownerTokens[recordIndex(&task)] = callerToken();
    ownershipChanged();
    task.error_level = 2;
    task.date_format = 99;
    task.lock_timeout = 1;
    task.property_1200 = 1;
    task.memo_block_size = 64;
    std::memcpy(task.system_properties, kDefaultSystemProperties, sizeof task.system_properties);
    settingsInitTask(&task);
}

bool validNumber(int number) { return number >= 1 && number <= KV_MAX_WORKAREA; }

// Needs an existing area table; callers check or allocate it first. Slot 0 is skipped because
// current_area 0 means that no area is selected.
bool hasAreas(const KVTASK *task) {
    for (int n = 1; n <= KV_MAX_WORKAREA; ++n)
        if (task->area_table[n].area) return true;
    return false;
}

// The alias of an area as its driver reports it (DBFINFO code 2).
void areaAlias(_WORKAREA_ *area, char *out, size_t size) {
    char buffer[KV_PATH_SIZE + 4] = {};
    _VALUE_ value{};
    value.type = KV_VT_CHAR;
    // One byte less than the zeroed buffer, so a driver that keeps to the width leaves a
    // terminator behind the alias.
    value.width = sizeof buffer - 1;
    value.value.text = buffer;
    area->methods->DBFINFO(area, KV_INFO_ALIAS, &value);
    const size_t length = strnlen(buffer, size - 1);
    std::memcpy(out, buffer, length);
    out[length] = '\0';
}

}  // namespace

// Unlike TASKPTR this neither creates, adopts nor reclaims a record, which is why the error paths
// can use it. A handed-over record is found, but its token stays 0.
KVTASK *registryFindCurrent() {
    KVTASK *task = findTask(kvp_current_task());
    return task && ownedByCaller(task) ? task : nullptr;
}

void registryGiveRecord(KVTASK *task, uint32_t handle) {
    if (handle == task->task_handle) return;
    task->task_handle = handle;
    ownerTokens[recordIndex(task)] = 0;
    ownershipChanged();
}

// The buffer only grows: after requests for 100 and 5000 bytes, one for 200 keeps the 5000.
// Growing may move it, so pointers from earlier calls must not be used afterwards. On failure the
// stored pointer and size are unchanged.
char *registryTextBuffer(KVTASK *task, size_t size) {
    TextBuffer &text = textBuffers[recordIndex(task)];
    if (text.size >= size) return text.data;
    void *grown = text.data ? kvp_block_realloc(text.data, size) : kvp_block_alloc(size);
    if (!grown) return nullptr;
    text.data = static_cast<char *>(grown);
    text.size = size;
    return text.data;
}

_WORKAREA_ *registryArea(KVTASK *task, int number) {
    if (!task || !task->area_table || !validNumber(number)) return nullptr;
    return task->area_table[number].area;
}

_WORKAREA_ *registryCurrent(KVTASK *task) {
    return task ? registryArea(task, task->current_area) : nullptr;
}

int registryTakeSlot(KVTASK *task, uint16_t rdeType, const char *alias) {
    // Remembers whether this call made the scratch buffer, so that a failed area table gives back
    // only what was allocated here.
    const bool newScratch = task->scratch_buffer == nullptr;
    if (newScratch) {
        task->scratch_buffer = static_cast<char *>(KV_MEMALLOC(KV_SCRATCH_SIZE));
        if (!task->scratch_buffer) return 0;
    }
    if (!task->area_table) {
        // KV_MEMALLOC returns zero-filled memory, so every slot of the new table starts out free.
        task->area_table = static_cast<KVAREASLOT *>(
            KV_MEMALLOC(sizeof(KVAREASLOT) * KV_WORKAREA_SLOTS));
        if (!task->area_table) {
            if (newScratch) {
                KV_MEMDEALLOC(task->scratch_buffer);
                task->scratch_buffer = nullptr;
            }
            return 0;
        }
    }
    // Numbers are reused from the bottom: with areas 1 and 3 open the next one is 2. When all are
    // taken the loop ends at KV_MAX_WORKAREA + 1.
    int number = 1;
    while (number <= KV_MAX_WORKAREA && task->area_table[number].area) ++number;
    if (number > KV_MAX_WORKAREA) {
        KVERROR(KVE_MAX_FILES, alias);
        return 0;
    }
    auto *area = static_cast<_WORKAREA_ *>(KV_MEMALLOC(sizeof(_WORKAREA_)));
    auto *value = static_cast<_VALUE_ *>(area ? KV_MEMALLOC(sizeof(_VALUE_)) : nullptr);
    // A null value covers failure of either allocation, and KV_MEMDEALLOC accepts a null area. The
    // slot is still empty here, so hasAreas sees only other areas and the task's blocks go when
    // there are none.
    if (!value) {
        KV_MEMDEALLOC(area);
        if (!hasAreas(task)) freeTaskBlocks(*task);
        return 0;
    }
    // The methods pointer stays null from the zero fill until bindArea sets it; dispatchArea, the
    // alias search and KV_ALIAS skip or refuse such an area. The new area is not made current
    // here.
    area->owner = task;
    area->number = static_cast<uint16_t>(number);
    area->key_evaluation = 0;
    area->value = value;
    task->area_table[number].rde_type = rdeType;
    task->area_table[number].area = area;
    return number;
}

void registryReleaseSlot(KVTASK *task, int number) {
    _WORKAREA_ *area = registryArea(task, number);
    if (area) {
        exprCacheForget(area);
        KV_MEMDEALLOC(area->value);
        KV_MEMDEALLOC(area);
        task->area_table[number] = KVAREASLOT{};
    }
    if (task->area_table && !hasAreas(task)) freeTaskBlocks(*task);
}

void registrySelectHighest(KVTASK *task) {
    // Stays 0 when no area is open; with 1 and 2 left after closing 4, area 2 becomes current.
    task->current_area = 0;
    if (!task->area_table) return;
    for (int n = KV_MAX_WORKAREA; n >= 1; --n)
        if (task->area_table[n].area) {
            task->current_area = static_cast<int16_t>(n);
            return;
        }
}

namespace {

// The slow path of registryTask, kept out of line so that the remembered
// record is returned without a stack frame.
[[gnu::noinline]] KVTASK *lookUpTask() {
    const uint32_t handle = kvp_current_task();
    if (KVTASK *task = findTask(handle)) {
        if (ownedByCaller(task)) {
            ownerTokens[recordIndex(task)] = callerToken();  // adopt a handed-over record
            return task;
        }
        reclaim(*task);  // left by an ended thread whose id the caller now has
    }
    KVTASK *task = freeRecord();
    if (!task) {
        KVERROR(KVE_MAX_TASKS, nullptr);
        return nullptr;
    }
    initialise(*task, handle);
    return task;
}

}  // namespace

[[gnu::noinline]] static KVTASK *rememberTask() {
    KVTASK *task = lookUpTask();
    threadRecord = task;
    threadRecordGeneration = ownershipGeneration.load(std::memory_order_acquire);
    return task;
}

KVTASK *registryTask() {
    const uint64_t generation = ownershipGeneration.load(std::memory_order_acquire);
    KVTASK *task = threadRecord;
    return task && threadRecordGeneration == generation ? task : rememberTask();
}

ENGINE_EXPORT KVTASK *TASKPTR(void) {
    EngineCall call;
    return registryTask();
}

ENGINE_EXPORT int16_t ISTASKYOURS(uint32_t handle) {
    EngineCall call;
    // Tells whether some record carries this handle; the owner token is not checked. Zero is
    // excluded because free records carry it.
    return handle != 0 && findTask(handle) ? 1 : 0;
}

int registryAreaOfAlias(KVTASK *task, const char *alias) {
    char wanted[11] = {};
    // Copying at most 10 characters leaves the eleventh byte as terminator: "customerlist" is
    // searched as "CUSTOMERLI".
    std::strncpy(wanted, alias, 10);
    kvp_ansi_upper(wanted);
    const int16_t saved = task->current_area;
    int found = 0;
    // The lowest number wins when two areas share an alias. The table pointer is tested again on
    // each pass, after the driver call of the pass before.
    for (int n = 1; n <= KV_MAX_WORKAREA && task->area_table && !found; ++n) {
        _WORKAREA_ *area = task->area_table[n].area;
        if (!area || !area->methods) continue;
        task->current_area = static_cast<int16_t>(n);
        char name[KV_PATH_SIZE] = {};
        area->methods->DBFALIAS(area, name);
        kvp_ansi_upper(name);
        if (std::strcmp(name, wanted) == 0) found = n;
    }
    task->current_area = saved;
    return found;
}

ENGINE_EXPORT int16_t KV_WORKAREA(const char *alias) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return 0;
    if (alias && !readableText(alias)) return 0;
    // A null or empty alias asks for the current area number, which is 0 when none is selected.
    if (!alias || !*alias) return task->current_area;
    return static_cast<int16_t>(registryAreaOfAlias(task, alias));
}

ENGINE_EXPORT int16_t KV_SELECT(int16_t number) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return 0;
    // Number 0 is refused like any free slot, so this call cannot deselect. A result of 0 means
    // either a failure or that no area was current before.
    if (!registryArea(task, number)) {
        KVERROR(KVE_WORKAREA, nullptr);
        return 0;
    }
    const int16_t previous = task->current_area;
    task->current_area = number;
    return previous;
}

ENGINE_EXPORT char *KV_ALIAS(int16_t number) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (!task) return emptyText(nullptr);
    if (number == 0) {
        if (task->current_area == 0) {
            KVERRORMSG(KVE_WORKAREA);
            return emptyText(task);
        }
        number = task->current_area;
    }
    _WORKAREA_ *area = registryArea(task, number);
    // An explicit number without a usable area gives empty text with no report, whereas number 0
    // without a current area is reported above.
    if (!area || !area->methods) return emptyText(task);
    const int16_t saved = task->current_area;
    // The area is made current while its driver is asked, and the alias is copied to a local
    // buffer before the task's own selection is restored.
    task->current_area = number;
    char alias[KV_PATH_SIZE] = {};
    areaAlias(area, alias, sizeof alias);
    task->current_area = saved;
    return returnText(task, alias);
}
