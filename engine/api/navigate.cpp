// Moving the record pointer and the lock calls of the current work area.
// After every move the relation children are repositioned and data-aware
// windows notified (afterMove).
#include "common/kvdataaware.h"
#include "engine/engine.h"

namespace {

// The driver keeps its own area structure behind the untyped driver_area pointer. KV_BOF and
// KV_EOF read their flags through this view, so the area must be one the driver has opened.
KVAREAHEAD *headOf(_WORKAREA_ *area) { return static_cast<KVAREAHEAD *>(area->driver_area); }

// One DBFLOCK call; the explicit-lock field marks KV_RLOCK and KV_FLOCK so
// that a lock wait gives up after the time-out instead of prompting.
DBLOCKINFO lockCall(_WORKAREA_ *area, uint16_t method, uint32_t record, bool explicitLock,
                    uint32_t *list = nullptr) {
    // Zeroed first, then returned by value, so a caller reads its answer, result or count, from
    // the same structure the driver filled.
    DBLOCKINFO info{};
    info.recordNumber = record;
    info.method = method;
    info.list = list;
    // The mark sits on the area, not in the call, so it must be cleared right after DBFLOCK. Left
    // set, it would also change how later lock waits on this area behave.
    if (explicitLock) area->explicit_lock = 1;
    area->methods->DBFLOCK(area, &info);
    if (explicitLock) area->explicit_lock = 0;
    return info;
}

}  // namespace

ENGINE_EXPORT void KV_GO(uint32_t record) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    area->methods->DBFGO(area, record);
    afterMove(area);
}

ENGINE_EXPORT void KV_GOTOP(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    area->methods->DBFGOTOP(area);
    afterMove(area);
}

ENGINE_EXPORT void KV_GOBOTTOM(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    area->methods->DBFGOBOTTOM(area);
    afterMove(area);
}

ENGINE_EXPORT void KV_SKIP(int32_t count) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return;
    // The shared buffer may hold text from an earlier call. Ending it at the first byte makes the
    // filter[0] test below mean that the driver supplied a filter.
    char *filter = sharedTextBuffer();
    filter[0] = 0;
    if (!task->deleted_filter) area->methods->DBFFILTERTEXT(area, filter);
    // A deleted-record filter alone is enough to need the filtering skip, which is why the filter
    // text is not even asked for in that case.
    if (task->deleted_filter || filter[0]) area->methods->DBFSKIPFILTER(area, count);
    else area->methods->DBFSKIP(area, count);
    afterMove(area);
}

ENGINE_EXPORT int16_t KV_BOF(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    int16_t flag = 0;
    // With a sync pending, the driver call is made for its effect on the area. The local flag is
    // dropped and the answer comes from the head either way.
    if (area->pending_sync) area->methods->DBFBOF(area, &flag);
    return headOf(area)->bof ? -1 : 0;
}

ENGINE_EXPORT int16_t KV_EOF(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    int16_t flag = 0;
    if (area->pending_sync) area->methods->DBFEOF(area, &flag);
    return headOf(area)->eof ? -1 : 0;
}

ENGINE_EXPORT int16_t KV_RLOCK(uint32_t record) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    // Zero is refused before the driver sees it, whereas KV_UNLOCK passes zero on unchanged.
    if (record == 0) {
        KVERROR(KVE_RECNO, nullptr);
        return 0;
    }
    if (!lockCall(area, KV_LOCK_RECORD, record, true).result) return 0;
    if (area->data_aware) KV_DTADATAMESSAGE(KV_DTA_POSITIONED);
    return -1;
}

ENGINE_EXPORT int16_t KV_FLOCK(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    return lockCall(area, KV_LOCK_FILE, 0, true).result ? -1 : 0;
}

ENGINE_EXPORT int16_t KV_LOCKED(uint32_t record) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    // A test is not an explicit lock, so the area's mark stays untouched.
    return lockCall(area, KV_LOCK_TEST, record, false).result ? -1 : 0;
}

ENGINE_EXPORT int16_t KV_LOCKCOUNT(void) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return 0;
    return int16_t(lockCall(area, KV_LOCK_COUNT, 0, false).count);
}

ENGINE_EXPORT void KV_DBRLOCKLIST(uint32_t *records) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    if (!kvp_is_writable(records, sizeof *records)) {
        KVERROR(KVE_ADDRESS, nullptr);
        return;
    }
    lockCall(area, KV_LOCK_LIST, 0, false, records);
}

ENGINE_EXPORT void KV_UNLOCK(uint32_t record) {
    EngineCall call;
    _WORKAREA_ *area = dispatchArea();
    if (!area) return;
    area->methods->DBFUNLOCK(area, record);
}
