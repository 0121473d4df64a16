// The driver work area: the QIX driver's own record of one open table, hung
// on the engine's _WORKAREA_ (driver_area). Allocated zero-filled through
// KV_MEMALLOC by DBFOPEN or DBFNEW, freed by DBFCLOSE or DBFRELEASE.
//
// It begins with the KVQIXHEAD the engine reads and writes (common/
// kvqixarea.h): the KVAREAHEAD of every driver work area (fieldCount,
// fields, bof, eof, dbfFile, memoFile; translate, turboRead), then `record`,
// `hot` and `headerDirty`. The rest is the driver's alone, and the whole
// record fits the KV_QIX_AREA_SIZE bytes allocated for it. Each group of
// fields belongs to the module named beside it.
//
// Record buffers: one block of 3 * recordLength + 1 bytes, filled with
// spaces: oldRecord (image before the change), record (current), savedRecord
// (as last read from the file), then one zero byte.
#ifndef ORQ_DRIVER_TABLE_WORKAREA_H
#define ORQ_DRIVER_TABLE_WORKAREA_H

#include <cstdint>

#include "common/kvarea.h"
#include "common/kvqixarea.h"
#include "common/kvtask.h"

struct FILEOBJ;

enum { DBF_HEADER_SIZE = 32 };

// One node of the list of further record locks (locking module).
struct LOCKNODE {
    int32_t recNo;
    LOCKNODE *previous;
    LOCKNODE *next;
};

struct DBFAREA : KVQIXHEAD {
    // Table (dbf module).
    uint8_t header[DBF_HEADER_SIZE];
    char fileName[KV_PATH_SIZE];
    char alias[11];
    // Locks (lock module).
    int32_t lockedRecord;     // single record lock, 0 = none
    int16_t tableLock;        // -1 none, 0 header (append) lock, 1 file lock
    LOCKNODE *lockListHead;
    LOCKNODE *lockListTail;
    // Memo (memo module); memoFile lives in the head.
    uint16_t memoBlockSize;
    // Record buffer (record module; `record`, `hot` and `headerDirty` are
    // in the head).
    int16_t recordLoaded;     // 0 = buffer stale, recNo must be read
    int32_t recNo;
    int32_t newRecord;        // non-zero from an append until committed
    uint16_t recordLength;
    uint8_t *oldRecord;
    uint8_t *savedRecord;
    int16_t appendPending;    // header rewritten at the next flush
    int16_t readOnly;
    int16_t shared;           // locks are taken only while set
    // Orders (index modules).
    void *currentOrder;       // controlling order, null = natural order
    int16_t orderCount;       // open orders (mirrors the _WORKAREA_'s count)
    void *indexFiles;         // open index files, most recent first
    void *lastIndexFile;      // the index file opened last
    int16_t found;            // result of the last seek
    // Filter and locate (query module).
    char *filterText;
    void *filterExpr;
    char *locateText;
    void *locateExpr;
    // Query (query module).
    uint8_t *queryBitmap;
    uint8_t *queryResult;
    uint8_t *queryBase;
    void *queryExpr;
    int16_t queryPartial;
    uint32_t queryBitmapSize;
    // Roll-your-own filters (query module, ryo.h); `callerKey` of the key
    // update lives in the head, where the engine writes it.
    void *ryoFilterList;
    uint32_t ryoFilterSize;
    // The _WORKAREA_ this record hangs on.
    _WORKAREA_ *owner;
};

static_assert(sizeof(DBFAREA) <= KV_QIX_AREA_SIZE, "the driver work area outgrew KV_QIX_AREA_SIZE");

inline DBFAREA *AREA(_WORKAREA_ *wa) {
    return static_cast<DBFAREA *>(static_cast<KVAREAHEAD *>(wa->driver_area));
}

inline bool HASMEMO(const DBFAREA *a) {
    return a->memoFile != nullptr && a->memoFile != KV_NO_MEMO_FILE;
}

#endif
