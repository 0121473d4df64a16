// Locking (see lock.h for the regions, the state and the waiting rules).
#include "driver/table/lock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/methods.h"
#include "driver/table/record.h"
#include "include/kvplatform.h"

// Turns a work area's lock requests into byte ranges of the table file, and remembers in one
// process-wide list which holder has which range. LOCK maps a record number to a range, WAITLOCK
// polls the platform for it and stores an entry, and the work area's own state is set after that
// succeeds. Releasing runs the other way: UNLOCKRANGE drops the entry first and then frees the
// bytes that no remaining entry on the same file object covers. The list and the fields tableLock,
// lockedRecord and the lock list must therefore change together. DBFLOCK and DBFUNLOCK are the
// driver methods on top, and LOCKPERSIST serves callers that keep asking.
LOCKORDERHOOKS lockOrderHooks = {nullptr, nullptr};

namespace {

// ---- The lock table: which holder holds which range of which file. ----

struct HELDRANGE {
    const FILEOBJ *file;
    int64_t offset;
    int64_t length;
    // An identity that is compared by address and not dereferenced here.
    const void *holder;
};

std::vector<HELDRANGE> &heldRanges() {
    static std::vector<HELDRANGE> ranges;
    return ranges;
}

// Duplicates are kept: a holder that takes the same range twice has two entries and needs two
// releases before the bytes come free.
void rememberRange(FILEOBJ *file, int64_t offset, int64_t length, const void *holder) {
    heldRanges().push_back({file, offset, length, holder});
}

// Drop one entry of `holder` for exactly this range; false when none.
bool forgetRange(FILEOBJ *file, int64_t offset, int64_t length, const void *holder) {
    auto &ranges = heldRanges();
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
        // The match is exact, so releasing part of a range that was taken whole finds no entry
        // here.
        if (it->file == file && it->offset == offset && it->length == length &&
            it->holder == holder) {
            ranges.erase(it);
            return true;
        }
    }
    return false;
}

// Release [offset, offset + length) except the parts still held by any
// entry of the same file object.
void releaseUncovered(FILEOBJ *file, int64_t offset, int64_t length) {
    // Example: the file lock is released while another entry holds record 5. The kept span is
    // 1,000,000,005 to 1,000,000,006, so 5 bytes are unlocked before it and 999,999,994 after it,
    // and record 5 stays locked.
    std::vector<std::pair<int64_t, int64_t>> kept;
    int64_t end = offset + length;
    for (const HELDRANGE &r : heldRanges()) {
        if (r.file != file) continue;
        int64_t from = std::max(offset, r.offset), to = std::min(end, r.offset + r.length);
        if (from < to) kept.push_back({from, to});
    }
    // The sweep below goes through the range once from left to right, which works only with spans
    // in ascending order.
    std::sort(kept.begin(), kept.end());
    int64_t at = offset;
    for (const auto &span : kept) {
        if (span.first > at) kvp_unlock_region(file->handle, at, span.first - at);
        // Spans may overlap or nest; the maximum keeps a short span inside a longer one from
        // moving the position back into bytes that are still held.
        at = std::max(at, span.second);
    }
    if (at < end) kvp_unlock_region(file->handle, at, end - at);
}

// ---- Context. ----

KVTASK *currentTask() { return engine && engine->TASKPTR ? engine->TASKPTR() : nullptr; }

_WORKAREA_ *currentArea() {
    KVTASK *task = currentTask();
    if (!task || !task->area_table || task->current_area < 1 ||
        task->current_area > KV_MAX_WORKAREA)
        return nullptr;
    return task->area_table[task->current_area].area;
}

// The result is null when no holder is given and the task has no usable current area; such ranges
// are recorded under a null holder.
const void *holderOrCurrent(const void *holder) {
    if (holder) return holder;
    _WORKAREA_ *wa = currentArea();
    return wa ? wa->driver_area : nullptr;
}

uint64_t timeoutMs() {
    KVTASK *task = currentTask();
    // Without a task the time-out is one second, and zero or negative settings are raised to one:
    // 0 gives 1000 ms, 3 gives 3000 ms.
    int16_t seconds = task ? task->lock_timeout : 1;
    return uint64_t(seconds < 1 ? 1 : seconds) * 1000u;
}

// A non-blocking attempt: true when locked (or locking is unsupported).
bool tryLock(FILEOBJ *file, int64_t offset, int64_t length) {
    // -2 stands for a file system or descriptor without lock support, which
    // counts as locked.
    return kvp_lock_region(file->handle, offset, length) != -1;
}

// Other tasks may run during the sleep and change the range list, so no iterator or reference into
// its entries may be kept across this call. The returned depth restores a nested engine lock to
// its former level.
void sleepUnlocked(uint32_t ms) {
    int depth = kvp_engine_release();
    kvp_sleep_ms(ms);
    kvp_engine_reacquire(depth);
}

// Poll until locked or the time-out has passed.
bool pollUntilTimeout(FILEOBJ *file, int64_t offset, int64_t length) {
    const KVP_OS *os = kvp_os();
    uint64_t start = os->monotonic_ms(), limit = timeoutMs();
    // The sleep comes before the attempt because the caller has just tried or just been prompted.
    // With a one-second limit this makes at most about 50 attempts, and the last sleep may run
    // slightly past the limit.
    while (os->monotonic_ms() - start < limit) {
        sleepUnlocked(LOCK_POLL_MS);
        if (tryLock(file, offset, length)) return true;
    }
    return false;
}

// The data-aware wait applies only to a work area with registered controls
// outside KV_RLOCK/KV_FLOCK.
bool dataAwareWait() {
    _WORKAREA_ *wa = currentArea();
    return wa && !wa->explicit_lock && wa->data_aware;
}

// ---- Regions of a table. ----

struct REGION {
    int64_t offset;
    int64_t length;
};

// Record 7 maps to byte 1,000,000,007. A negative number other than LOCK_FILE would fall below the
// region, so LOCK and LOCKTEST clamp it first.
REGION tableRegion(int32_t record) {
    if (record == LOCK_FILE) return {LOCK_REGION_BASE, LOCK_FILE_LENGTH};
    if (record == LOCK_HEADER) return {LOCK_REGION_BASE, 1};
    return {LOCK_REGION_BASE + record, 1};
}

FILEOBJ *tableFile(DBFAREA *a) { return static_cast<FILEOBJ *>(a->dbfFile); }

// The holder is the DBFAREA itself, as in takeTable; both must pass the same pointer or the entry
// is not found on release.
void releaseTable(DBFAREA *a, int32_t record) {
    REGION r = tableRegion(record);
    UNLOCKRANGE(tableFile(a), r.offset, r.length, a);
}

int16_t takeTable(DBFAREA *a, int32_t record) {
    REGION r = tableRegion(record);
    return WAITLOCK(tableFile(a), r.offset, r.length, a);
}

// ---- The lock list. ----

LOCKNODE *findNode(const DBFAREA *a, int32_t record) {
    for (LOCKNODE *n = a->lockListHead; n; n = n->next)
        if (n->recNo == record) return n;
    return nullptr;
}

// New nodes go to the tail, so copyList reports records in the order they entered the list. When
// the allocation fails the list is unchanged.
bool appendNode(DBFAREA *a, int32_t record) {
    auto *node = static_cast<LOCKNODE *>(MEMALLOC(sizeof(LOCKNODE)));
    if (!node) return false;
    node->recNo = record;
    node->previous = a->lockListTail;
    if (a->lockListTail) a->lockListTail->next = node;
    else a->lockListHead = node;
    a->lockListTail = node;
    return true;
}

// Only the list changes here; the caller must release the record's byte separately.
void unlinkNode(DBFAREA *a, LOCKNODE *node) {
    if (node->previous) node->previous->next = node->next;
    else a->lockListHead = node->next;
    if (node->next) node->next->previous = node->previous;
    else a->lockListTail = node->previous;
    MEMFREE(node);
}

void releaseList(DBFAREA *a) {
    while (a->lockListHead) {
        // The byte is released before the unlinking, which frees the node that holds the record
        // number.
        releaseTable(a, a->lockListHead->recNo);
        unlinkNode(a, a->lockListHead);
    }
}

void releaseSingle(DBFAREA *a) {
    // The test matters beyond saving work: record 0 maps to the header byte, so going on would
    // release this area's header lock.
    if (!a->lockedRecord) return;
    releaseTable(a, a->lockedRecord);
    a->lockedRecord = 0;
}

uint16_t listCount(const DBFAREA *a) {
    uint16_t count = 0;
    for (LOCKNODE *n = a->lockListHead; n; n = n->next) ++count;
    return count;
}

uint16_t copyList(const DBFAREA *a, uint32_t *list) {
    uint32_t *at = list;
    for (LOCKNODE *n = a->lockListHead; n; n = n->next, ++at) {
        // Each slot is checked just before it is written, so slots ahead of a bad one are already
        // filled when the error is raised.
        if (!kvp_is_writable(at, sizeof *at)) return RAISE(KVE_ADDRESS);
        *at = uint32_t(n->recNo);
    }
    return 1;
}

// The largest record number whose lock byte stays inside the file lock.
constexpr int64_t LOCK_MAX_RECORD = LOCK_FILE_LENGTH - 1;

}  // namespace

// ---- Ranges. ----

int16_t WAITLOCK(FILEOBJ *file, int64_t offset, int64_t length, const void *holder) {
    if (!file) return LOCK_OK;
    // The holder is settled once, before any waiting, so the entry does not depend on which area
    // is current after the sleeps.
    holder = holderOrCurrent(holder);
    for (bool first = true;; first = false) {
        // The immediate attempt is made in the first round; after a prompt the loop goes straight
        // back to polling.
        if ((first && tryLock(file, offset, length)) || pollUntilTimeout(file, offset, length)) {
            rememberRange(file, offset, length, holder);
            return LOCK_OK;
        }
        if (!dataAwareWait() || !LOCKWAITPROMPT()) return LOCK_TIMEOUT;
    }
}

void UNLOCKRANGE(FILEOBJ *file, int64_t offset, int64_t length, const void *holder) {
    if (!file) return;
    // The entry has to go before the release, or releaseUncovered would count it as a reason to
    // keep the bytes locked.
    forgetRange(file, offset, length, holderOrCurrent(holder));
    releaseUncovered(file, offset, length);
}

// This drops entries without unlocking bytes, and compares the holder as given, with no fallback
// to the current area. A leftover entry could keep bytes locked for a later file object at the
// same address.
void LOCKFORGET(FILEOBJ *file, const void *holder) {
    auto &ranges = heldRanges();
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                                [&](const HELDRANGE &r) {
                                    return r.file == file && r.holder == holder;
                                }),
                 ranges.end());
}

// ---- Work-area locks. ----

bool LOCKHELD(const DBFAREA *a, int32_t record) {
    // While the file lock is held this answers false for single records, so callers that care must
    // test tableLock as well.
    if (record == LOCK_FILE) return a->tableLock == 1;
    if (record == LOCK_HEADER) return a->tableLock == 0;
    return a->lockedRecord == record || findNode(a, record) != nullptr;
}

int16_t LOCK(_WORKAREA_ *wa, int32_t record, bool multiple) {
    DBFAREA *a = AREA(wa);
    if (!a->shared) return LOCK_OK;
    if (record < LOCK_FILE) record = LOCK_FILE;
    if (a->tableLock == 1) return LOCK_OK;
    if (record == LOCK_HEADER && a->tableLock == 0) return LOCK_OK;
    if (record > 0 && findNode(a, record)) return LOCK_OK;
    if (record > 0 && a->lockedRecord == record) {
        if (!multiple) return LOCK_OK;
        // Keep the byte locked while it moves from the single lock to the
        // list, so no other holder can take it in between.
        if (!appendNode(a, record)) return LOCK_FAILED;
        // The entry in the range list needs no change, since range and holder stay the same.
        a->lockedRecord = 0;
        return LOCK_OK;
    }
    // All earlier locks of this area are given up before the file lock is requested, so after a
    // time-out none of them is left.
    if (record == LOCK_FILE && UNLOCK(wa, LOCK_FILE) < 0) return LOCK_FAILED;
    // At most one single lock exists at a time. The header lock is left alone, which lets an
    // append hold it while it claims the new record's lock.
    if (record > 0) releaseSingle(a);
    int16_t result = takeTable(a, record);
    if (result != LOCK_OK) return result;
    if (record == LOCK_FILE) a->tableLock = 1;
    else if (record == LOCK_HEADER) a->tableLock = 0;
    else if (!multiple) a->lockedRecord = record;
    else if (!appendNode(a, record)) {
        // Without a node nothing would remember this byte, and a later UNLOCK could not find it.
        releaseTable(a, record);
        return LOCK_FAILED;
    }
    return LOCK_OK;
}

int16_t UNLOCK(_WORKAREA_ *wa, int32_t record) {
    DBFAREA *a = AREA(wa);
    if (!a->shared) return LOCK_OK;
    int16_t result = LOCK_OK;
    if (record <= LOCK_FILE) {
        if (a->tableLock == 1) releaseTable(a, LOCK_FILE);
        if (a->tableLock == 0) releaseTable(a, LOCK_HEADER);
        a->tableLock = -1;
        releaseList(a);
        releaseSingle(a);
        // The table's own locks are already gone at this point, so a failing hook changes the
        // result but does not bring them back.
        if (lockOrderHooks.unlockIndexes && lockOrderHooks.unlockIndexes(wa) < 0)
            result = LOCK_FAILED;
        return result;
    }
    if (record == LOCK_HEADER) {
        // Under a file lock this does nothing: the header byte is part of that lock and stays
        // held.
        if (a->tableLock == 0) {
            releaseTable(a, LOCK_HEADER);
            a->tableLock = -1;
        }
        return result;
    }
    // The single lock goes whichever record is named: with lockedRecord 4, UNLOCK for record 9
    // releases 4 as well as a listed 9. A file lock is not touched by this path.
    releaseSingle(a);
    if (LOCKNODE *node = findNode(a, record)) {
        releaseTable(a, record);
        unlinkNode(a, node);
    }
    return result;
}

int16_t LOCKTEST(_WORKAREA_ *wa, int32_t record) {
    DBFAREA *a = AREA(wa);
    if (!a->shared || a->tableLock == 1 || LOCKHELD(a, record)) return 0;
    REGION r = tableRegion(record < LOCK_FILE ? LOCK_FILE : record);
    // Any answer other than 1 from the platform, including a failed test, counts as not locked by
    // others.
    return kvp_test_region(tableFile(a)->handle, r.offset, r.length) == 1 ? 1 : 0;
}

int16_t TABLELOCK(_WORKAREA_ *wa, bool releasePages) {
    DBFAREA *a = AREA(wa);
    if (!a->shared) return LOCK_OK;
    // When nobody else is in the way, this area's own table and index locks are dropped first,
    // even a file lock it already has. Both kinds are then taken afresh instead of index locks
    // being requested on top of held ones.
    if (LOCKTEST(wa, LOCK_FILE) == 0 && UNLOCK(wa, LOCK_FILE) < 0) return LOCK_FAILED;
    int16_t result = LOCK(wa, LOCK_FILE, false);
    if (result < 0) return result;
    if (lockOrderHooks.lockIndexes) {
        result = lockOrderHooks.lockIndexes(wa, releasePages);
        if (result < 0) {
            // Half a table lock is no table lock: give the file lock back.
            UNLOCK(wa, LOCK_FILE);
            return result;
        }
    }
    return LOCK_OK;
}

// ---- The unlimited wait. ----

bool LOCKWAITPROMPT() {
    KVTASK *task = currentTask();
    // This test must precede the box, since error level 0 stands for a run in which nobody may be
    // asked.
    if (!task || task->error_level == 0) return false;
    const char *text = kv_message_text(KVE_LOCK_WAIT);
    char message[128];
    snprintf(message, sizeof message, "Error: %d\n%s", int(KVE_LOCK_WAIT), text ? text : "");
    kvp_message_beep(0);
    int answer = kvp_message_box(0, message, "Data Driver Lock Violation",
                                 KVP_MB_OKCANCEL | KVP_MB_ICONSTOP | KVP_MB_TASKMODAL);
    return answer == KVP_IDOK || answer == KVP_IDRETRY;
}

int16_t LOCKPERSIST(_WORKAREA_ *wa, int32_t record) {
    for (;;) {
        // The lock is taken as the single lock. If the record is already in the list, LOCK
        // succeeds and lockedRecord stays as it was, so a commit's release of the single lock
        // leaves the explicit lock in place.
        int16_t result = LOCK(wa, record, false);
        if (result == LOCK_OK) return LOCK_OK;
        if (!LOCKWAITPROMPT()) {
            RAISE(KVE_LOCK);
            return result;
        }
    }
}

// ---- Methods. ----

uint16_t DBFLOCK(WA *wa, DBLOCKINFO *info) {
    // Failure is the default, so the branches below can simply break.
    info->result = 0;
    RECORDSYNC(wa);
    DBFAREA *a = AREA(wa);
    switch (info->method) {
    case KV_LOCK_FILE:
        info->result = TABLELOCK(wa, false) == LOCK_OK;
        break;
    case KV_LOCK_RECORD:
        // Zero would address the header byte. The highest number, 999,999,999, uses byte
        // 1,999,999,999, the last one in the file lock, and also fits the cast to int32_t.
        if (info->recordNumber < 1 || info->recordNumber > LOCK_MAX_RECORD) {
            RAISE(KVE_RECNO);
            break;
        }
        if (LOCK(wa, int32_t(info->recordNumber), true) != LOCK_OK) break;
        // The record is read again under its lock, unless it holds changes.
        a->recordLoaded = a->hot;
        info->result = 1;
        break;
    case KV_LOCK_TEST: {
        if (info->recordNumber > LOCK_MAX_RECORD) break;  // no lock byte exists
        // Callers pass 0 for the whole file, whereas 0 means the header lock inside this module,
        // so it is translated here and in DBFUNLOCK.
        int32_t record = info->recordNumber == 0 ? LOCK_FILE : int32_t(info->recordNumber);
        // A record is covered by this area's own file lock too.
        bool own = LOCKHELD(a, record) || a->tableLock == 1;
        // LOCKTEST reports 0 for this area's own locks, so they are added to make the answer mean
        // locked by anyone.
        info->result = own || LOCKTEST(wa, record) == 1;
        break;
    }
    case KV_LOCK_LIST:
        info->result = copyList(a, info->list);
        break;
    case KV_LOCK_COUNT:
        // Only explicitly locked records count; a file lock or single lock does not, and an empty
        // list is a success with count 0.
        info->count = listCount(a);
        info->result = 1;
        break;
    default:
        break;
    }
    return info->result;
}

uint16_t DBFUNLOCK(WA *wa, uint32_t recno) {
    // Changes are written while the lock is still held, so that the next holder does not read the
    // old record. The unlock follows even when the write fails, and the result then reports the
    // failure.
    uint16_t flushed = DBFFLUSH(wa);
    if (recno > LOCK_MAX_RECORD) return flushed;  // no lock byte exists
    int16_t unlocked = UNLOCK(wa, recno == 0 ? LOCK_FILE : int32_t(recno));
    return flushed && unlocked == LOCK_OK ? 1 : 0;
}
