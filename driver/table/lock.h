// Locking: how processes (and work areas of one process) that share a table
// keep out of each other's way. Locks are advisory byte-range locks placed far
// beyond the end of the data, so they never block reading or writing real
// bytes. Locks are taken only while the work area's `shared` flag is set; for
// exclusive and cached tables every lock operation succeeds at once.
//
// Lock regions (byte offsets in the file named, length in bytes):
//
//   lock                  file        offset                  length
//   record n              table       1,000,000,000 + n       1
//   header (append) lock  table       1,000,000,000           1
//   file lock             table       1,000,000,000           1,000,000,000
//   index lock            index file  999,999,999             1
//   memo lock             memo file   1,073,741,824           1
//
// The file lock covers the header byte and every record byte, so it excludes
// and is excluded by any other holder's record or header lock; the header
// lock does not conflict with record locks. The DOS sharing-mode sentinel of
// the platform (2,100,000,000) lies outside all of them.
//
// Why open-file-description locks: the platform's kvp_lock_region places
// F_OFD_SETLK locks, which belong to the open file, not to the process. Two
// work areas of one process that hold separate descriptors of a table
// therefore exclude each other, and closing one descriptor never drops
// another's locks (classic POSIX record locks fail both ways). Through a
// read-only descriptor the platform takes a read lock, which still keeps
// every writer out. Do not replace them with fcntl(F_SETLK) or flock().
//
// Two work areas of one task that open the same table with the same style
// share one file object and so one descriptor, and their locks do not
// exclude each other. The lock table below records which holder (work area,
// order, memo) holds which range of which file object, so that one holder's
// unlock releases only what no other holder of that file object still holds.
//
// Lock state of a work area (DBFAREA): `tableLock` -1 none, 0 header lock,
// 1 file lock; `lockedRecord` the record of the single lock (0 none, a
// commit's or append's transient lock); the lock list the records locked
// explicitly (DBFLOCK method 2). While the file lock is held, the list and
// the single lock are empty (LOCK(-1) releases them first).
//
// Waiting: WAITLOCK polls a non-blocking lock every LOCK_POLL_MS until the
// task's lock time-out (whole seconds, at least 1) has passed, releasing the
// engine lock while it sleeps so that other tasks can run. After the
// time-out it gives up (-2), unless the task's current work area has
// data-aware controls and is not inside KV_RLOCK/KV_FLOCK; then it asks
// through LOCKWAITPROMPT and waits again.
//
// Waiting without limit. A record commit and the header lock of a shared
// append must not give up silently, so they retry as long as LOCKWAITPROMPT
// says so. The prompt is the 6240 box "Waiting for lock. Press ENTER to
// retry." (caption "Data Driver Lock Violation", buttons OK and Cancel)
// through the platform's message-box handler: OK (or Retry) waits again,
// any other answer gives up and the operation fails with 1700 "File or record
// lock error". A program without a person never waits forever: at error
// level 0 no box may be shown, so the prompt gives up at once; otherwise its
// message-box handler must answer (a handler without a person answers
// Cancel).
#ifndef ORQ_DRIVER_TABLE_LOCK_H
#define ORQ_DRIVER_TABLE_LOCK_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/table/file.h"
#include "driver/table/workarea.h"

constexpr int64_t LOCK_REGION_BASE = 1000000000;       // header byte; record n at + n
constexpr int64_t LOCK_FILE_LENGTH = 1000000000;       // the file lock
constexpr int64_t LOCK_INDEX_OFFSET = 999999999;       // 1 byte of an index file
constexpr int64_t LOCK_MEMO_OFFSET = 1073741824;       // 1 byte of a memo file
constexpr uint32_t LOCK_POLL_MS = 20;

// LOCK and UNLOCK arguments besides a record number.
enum { LOCK_HEADER = 0, LOCK_FILE = -1 };
// Results of the internal lock routines.
enum { LOCK_OK = 0, LOCK_FAILED = -1, LOCK_TIMEOUT = -2 };

// ---- Ranges. ----
// Take a range of `file` for `holder` (a work area, order or memo record;
// null = the task's current work area), waiting as above. LOCK_OK or
// LOCK_TIMEOUT. A file system without lock support counts as locked.
int16_t WAITLOCK(FILEOBJ *file, int64_t offset, int64_t length, const void *holder = nullptr);
// Release what `holder` holds of the range, except the parts other holders
// of the same file object still hold. Errors are ignored.
void UNLOCKRANGE(FILEOBJ *file, int64_t offset, int64_t length, const void *holder = nullptr);
// Forget every range `holder` holds on `file` (when the file is closed).
void LOCKFORGET(FILEOBJ *file, const void *holder);

// ---- Work-area locks. ----
// record > 0: record lock (single, or into the lock list when `multiple`);
// LOCK_HEADER: header lock; LOCK_FILE: file lock. LOCK_OK, or negative.
int16_t LOCK(_WORKAREA_ *wa, int32_t record, bool multiple);
// LOCK_FILE: everything; LOCK_HEADER: the header lock; n > 0: the single
// lock and record n of the list. LOCK_OK, or LOCK_FAILED.
int16_t UNLOCK(_WORKAREA_ *wa, int32_t record);
// 1 when another holder has the record's range (0 header, -1 file), else 0.
int16_t LOCKTEST(_WORKAREA_ *wa, int32_t record);
// The file lock plus the index lock of every order (with the flag the
// orders' page caches are written and released). LOCK_OK or negative.
int16_t TABLELOCK(_WORKAREA_ *wa, bool releasePages);
// Whether the work area itself holds the record's lock (0 header, -1 file).
bool LOCKHELD(const DBFAREA *area, int32_t record);

// ---- The unlimited wait. ----
// Show the 6240 prompt; true to try again, false to give up (see above).
bool LOCKWAITPROMPT();
// LOCK, retried while LOCKWAITPROMPT says so; on giving up 1700 is raised
// and the result is negative.
int16_t LOCKPERSIST(_WORKAREA_ *wa, int32_t record);

// Hooks of the order engine: the index lock of
// every order of a work area for TABLELOCK, and their release for UNLOCK(-1).
// Null while no order module is linked in.
struct LOCKORDERHOOKS {
    int16_t (*lockIndexes)(_WORKAREA_ *wa, bool releasePages);  // LOCK_OK or negative
    int16_t (*unlockIndexes)(_WORKAREA_ *wa);                   // LOCK_OK or negative
};
extern LOCKORDERHOOKS lockOrderHooks;

#endif
