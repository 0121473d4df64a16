// The record buffer and natural-order navigation (see record.h).
#include "driver/table/record.h"

#include <cstring>

#include "driver/memo/memo.h"
#include "driver/methods.h"
#include "driver/query/visible.h"
#include "driver/table/dbf.h"
#include "driver/table/file.h"
#include "driver/table/lock.h"
#include "driver/table/value.h"
#include "include/kvplatform.h"

RECORDHOOKS recordHooks = {};

namespace {

FILEOBJ *tableFile(DBFAREA *a) { return static_cast<FILEOBJ *>(a->dbfFile); }

int32_t recordOffset(DBFAREA *a, int32_t n) {
    return int32_t((int64_t(n) - 1) * a->recordLength + DBFHEADERLENGTH(a));
}

bool cipherActive(_WORKAREA_ *wa) {
    return wa->password_flag && recordHooks.recordEncipher && recordHooks.recordDecipher;
}

bool hasOrders(_WORKAREA_ *wa) { return wa->orderCount > 0; }

bool deletedHidden(_WORKAREA_ *wa) { return wa->owner && wa->owner->deleted_filter; }

// ANSI <-> OEM translation of the character fields of an image. Only C
// fields are text: memo references and V fields are binary and would not
// survive a round trip through the two code pages.
void translateFields(DBFAREA *a, uint8_t *image, bool toOem) {
    for (int16_t i = 0; i < a->fieldCount; ++i) {
        const KVFIELD &f = a->fields[i];
        if (f.type != 'C') continue;
        char *text = reinterpret_cast<char *>(image + f.offset);
        if (toOem) kvp_ansi_to_oem(text, text, f.width);
        else kvp_oem_to_ansi(text, text, f.width);
    }
}

// The record image as the file holds it: OEM when `translate` is set, the
// flag byte normalised, enciphered under a password.
void encodeRecord(_WORKAREA_ *wa, uint8_t *image, bool translate) {
    DBFAREA *a = AREA(wa);
    if (translate && a->translate) translateFields(a, image, true);
    bool deleted = image[0] == RECORD_DELETED || image[0] == RECORD_DELETED_ENCIPHERED;
    if (cipherActive(wa)) {
        image[0] = deleted ? RECORD_DELETED_ENCIPHERED : RECORD_PRESENT_ENCIPHERED;
        recordHooks.recordEncipher(wa, image + 1, uint16_t(a->recordLength - 1));
    } else {
        image[0] = deleted ? RECORD_DELETED : RECORD_PRESENT;
    }
}

// The reverse of encodeRecord, also for a record just read from the file.
void decodeRecord(_WORKAREA_ *wa, uint8_t *image, bool translate) {
    DBFAREA *a = AREA(wa);
    bool enciphered = image[0] == RECORD_PRESENT_ENCIPHERED || image[0] == RECORD_DELETED_ENCIPHERED;
    if (enciphered && cipherActive(wa))
        recordHooks.recordDecipher(wa, image + 1, uint16_t(a->recordLength - 1));
    if (translate && a->translate) translateFields(a, image, false);
}

// Read record n's bytes as stored into `image`; false on a short read.
bool readImage(DBFAREA *a, int32_t n, uint8_t *image) {
    FILEOBJ *file = tableFile(a);
    if (FILESEEK(file, recordOffset(a, n), 0) < 0) return false;
    return FILEREAD(file, image, a->recordLength) == a->recordLength;
}

}  // namespace

bool RECORDPEEK(_WORKAREA_ *wa, int32_t n, uint8_t *image, bool onDisk) {
    DBFAREA *a = AREA(wa);
    if (onDisk) {
        ssize_t got = kvp_os()->pread(tableFile(a)->handle, image, a->recordLength, recordOffset(a, n));
        if (got != ssize_t(a->recordLength)) return false;
    } else if (!readImage(a, n, image)) {
        return false;
    }
    decodeRecord(wa, image, true);
    return true;
}

namespace {

bool writeImage(DBFAREA *a, int32_t n, const uint8_t *image, uint16_t length) {
    FILEOBJ *file = tableFile(a);
    if (FILESEEK(file, recordOffset(a, n), 0) < 0) return false;
    return FILEWRITE(file, image, length) == length;
}

void releaseSingleLock(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    if (a->lockedRecord) UNLOCK(wa, a->lockedRecord);
}

// The change marks go; what the change wrote into memo files stays queued.
void markCold(DBFAREA *a) {
    a->hot = 0;
    a->appendPending = 0;
}

// A commit that wrote nothing drops its change: memo runs the change left
// stay allocated (the file's record still names them).
int16_t commitFailed(_WORKAREA_ *wa, bool locked) {
    if (locked) releaseSingleLock(wa);
    MEMORUNSABANDON(wa);
    return 0;
}

// The record reached the table file (or its cache): the memo runs its
// change left may go, at once when the table file is written directly.
void commitDone(_WORKAREA_ *wa) {
    FILEOBJ *file = tableFile(AREA(wa));
    MEMORUNSCOMMIT(wa, file && file->cacheMode == CACHE_DIRECT);
}

// Pending edits of data-aware controls go into the record before a write.
void storePendingEdits(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    if (!wa->data_aware || !recordHooks.storePendingEdits || a->readOnly || a->recNo < 1) return;
    if (!engine->KV_DTAREQUEST || !engine->KV_DTAREQUEST()) return;
    if (!RECORDENSURE(wa)) return;
    if (recordHooks.storePendingEdits(wa)) DBFGOHOT(wa);
}

// The header rewrite of a write-back after appends.
void writeAppendedHeader(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    RECORDRECOUNT(a);
    DBFSTAMPDATE(a);
    bool locked = LOCK(wa, LOCK_HEADER, false) == LOCK_OK;
    if (!DBFHEADERWRITE(a)) SHOWFAILURE(KVE_WRITE);
    a->appendPending = 0;
    if (locked) UNLOCK(wa, LOCK_HEADER);
}

// Write back pending changes: the header after appends, then the record.
uint16_t writeBack(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    if (a->appendPending == 1 && !a->readOnly) writeAppendedHeader(wa);
    if (!a->hot || a->readOnly) {
        DBFGOCOLD(wa);
        return 1;
    }
    if (a->recNo > 0) return RECORDCOMMIT(wa, a->recNo) == 1 ? 1 : 0;
    return RAISE(KVE_WRITE_RECNO);
}

// Landing beyond the last record: the phantom, with `bof` as given.
void goPastEnd(DBFAREA *a, int32_t count, int16_t bof) {
    RECORDBLANK(a);
    a->recNo = count + 1;
    a->eof = 1;
    a->bof = bof;
    a->recordLoaded = 1;
}

// ---- Appending. ----

// The new record's number under the header lock: the next free number,
// holding its record lock when shared. 0 when the locks were refused.
int32_t claimRecordNumber(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    if (a->shared && LOCKPERSIST(wa, LOCK_HEADER) != LOCK_OK) return 0;
    int32_t number = RECORDRECOUNT(a) + 1;
    a->recNo = number;
    while (a->shared) {
        bool locked = LOCK(wa, number, false) == LOCK_OK;
        // Recount after every attempt: another program may have appended
        // between the header lock and the record lock (one that takes no
        // header lock), and then the next free number is taken.
        int32_t count = RECORDRECOUNT(a);
        if (count != number - 1) {
            number = count + 1;
            a->recNo = number;
            continue;
        }
        if (locked) break;
        // Still the number to take, held by someone else: the prompt
        // decides between waiting again and giving up.
        if (!LOCKWAITPROMPT()) {
            RAISE(KVE_LOCK);
            UNLOCK(wa, LOCK_HEADER);
            return 0;
        }
    }
    return number;
}

// Blank the memo references of a kept buffer, and the V fields whose value
// lives partly in a memo block, so the new record shares no memo block with
// the old one (a later change of either would overwrite or free the other's).
void blankMemoFields(DBFAREA *a) {
    for (int16_t i = 0; i < a->fieldCount; ++i) {
        const KVFIELD &f = a->fields[i];
        if (f.type == 'M' || VARIANTUSESBLOCK(&f, a->record))
            memset(a->record + f.offset, ' ', f.width);
    }
}

// Write the new record with the end-of-file mark behind it.
bool writeAppended(_WORKAREA_ *wa, int32_t number, bool keep) {
    DBFAREA *a = AREA(wa);
    uint8_t borrowed = a->record[a->recordLength];
    encodeRecord(wa, a->record, keep);
    a->record[a->recordLength] = DBF_END_OF_FILE;
    bool written = writeImage(a, number, a->record, uint16_t(a->recordLength + 1));
    a->record[a->recordLength] = borrowed;
    decodeRecord(wa, a->record, keep);
    return written;
}

}  // namespace

// ---- Shared operations. ----

void RECORDSYNC(_WORKAREA_ *wa) {
    if (wa->pending_sync) DBFFORCEREL(wa);
}

bool RECORDISDELETED(const DBFAREA *a) {
    return a->record[0] == RECORD_DELETED || a->record[0] == RECORD_DELETED_ENCIPHERED;
}

void RECORDBLANK(DBFAREA *a) { memset(a->record, ' ', a->recordLength); }

int32_t RECORDCOUNT(DBFAREA *a) {
    int32_t count = DBFHEADERCOUNT(a);
    if (count >= 0 && !a->shared) return count;
    return DBFCOUNTFROMSIZE(a);
}

int32_t RECORDRECOUNT(DBFAREA *a) {
    DBFSETHEADERCOUNT(a, -1);
    return RECORDCOUNT(a);
}

uint16_t RECORDREAD(_WORKAREA_ *wa, int32_t n) {
    DBFAREA *a = AREA(wa);
    if (!a->eof) {
        a->recNo = n;
        a->recordLoaded = 1;
        // What a failed read left in the buffer belongs to no record: marked
        // stale, it is read again before anything can write it back.
        if (!readImage(a, n, a->record)) {
            a->recordLoaded = 0;
            return RAISE(KVE_READ);
        }
        decodeRecord(wa, a->record, true);
    }
    memcpy(a->savedRecord, a->record, a->recordLength);
    return 1;
}

void RECORDDECODE(_WORKAREA_ *wa, uint8_t *image) { decodeRecord(wa, image, true); }

uint16_t RECORDENSURE(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    return a->recordLoaded ? 1 : RECORDREAD(wa, a->recNo);
}

void GOPHANTOM(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    int32_t count = RECORDRECOUNT(a);
    goPastEnd(a, count, count == 0 ? 1 : 0);
    a->found = 0;
}

int16_t RECORDCOMMIT(_WORKAREA_ *wa, int32_t n) {
    DBFAREA *a = AREA(wa);
    if (n < 1) return commitFailed(wa, false);
    markCold(a);
    if (a->readOnly) return commitFailed(wa, false);
    if (LOCKPERSIST(wa, n) != LOCK_OK) return commitFailed(wa, false);
    if (hasOrders(wa)) {
        if (a->newRecord == 0) {
            if (!readImage(a, n, a->oldRecord)) {
                commitFailed(wa, true);
                return RAISE(KVE_READ);
            }
            decodeRecord(wa, a->oldRecord, true);
        } else {
            memcpy(a->oldRecord, a->savedRecord, a->recordLength);
        }
        if (a->newRecord == 0 && memcmp(a->record, a->oldRecord, a->recordLength) == 0) {
            releaseSingleLock(wa);
            commitDone(wa);
            return 1;
        }
    }
    encodeRecord(wa, a->record, true);
    bool written = writeImage(a, n, a->record, a->recordLength);
    decodeRecord(wa, a->record, true);
    if (!written) {
        commitFailed(wa, true);
        return RAISE(KVE_WRITE);
    }
    commitDone(wa);
    if (a->lockedRecord && a->newRecord == 0 && UNLOCK(wa, a->lockedRecord) != LOCK_OK) return -1;
    a->recNo = n;
    memcpy(a->savedRecord, a->record, a->recordLength);
    if (recordHooks.orderCommitKeys && hasOrders(wa)) recordHooks.orderCommitKeys(wa);
    a->newRecord = 0;
    if (a->queryBitmap && a->queryExpr) {
        DBFGOHOT(wa);
        DBFGOCOLD(wa);
    }
    return 1;
}

// ---- Methods. ----

uint16_t DBFFLUSH(WA *wa) {
    DBFAREA *a = AREA(wa);
    storePendingEdits(wa);
    if (a->hot || a->appendPending) return writeBack(wa);
    return 1;
}

uint16_t DBFGOHOT(WA *wa) {
    DBFAREA *a = AREA(wa);
    if (!a->eof) a->hot = 1;
    RECORDENSURE(wa);
    a->headerDirty = 1;
    if (a->queryBitmap && a->queryExpr && recordHooks.queryRecordChanged)
        recordHooks.queryRecordChanged(wa);
    if (recordHooks.orderCacheReset) recordHooks.orderCacheReset(wa);
    return 1;
}

uint16_t DBFGOCOLD(WA *wa) {
    markCold(AREA(wa));
    MEMORUNSABANDON(wa);
    return 1;
}

uint16_t DBFGO(WA *wa, uint32_t recno) {
    DBFAREA *a = AREA(wa);
    // A changed record must be complete before it is written back.
    if (a->hot && !RECORDENSURE(wa)) return 0;
    DBFFLUSH(wa);  // a failed write was reported; the move goes on
    int32_t count = RECORDCOUNT(a);
    if (recno == 0 || recno > uint32_t(count)) {
        goPastEnd(a, count, count == 0 ? 1 : 0);
        return 0;
    }
    a->bof = a->eof = 0;
    uint16_t result = RECORDREAD(wa, int32_t(recno));
    if (a->currentOrder && recordHooks.orderGoRecord) recordHooks.orderGoRecord(wa, result);
    return result;
}

namespace {

// The first (+1) or last (-1) visible record in natural order.
uint16_t goEnd(_WORKAREA_ *wa, int32_t direction) {
    DBFAREA *a = AREA(wa);
    if (a->hot && !RECORDENSURE(wa)) return 0;
    DBFFLUSH(wa);  // a failed write was reported; the move goes on
    a->bof = a->eof = 0;
    int32_t count = RECORDCOUNT(a);
    if (count > 0 && !(a->queryBitmap && QUERYBITMAPEMPTY(a))) {
        uint32_t first = direction > 0 ? 1u : uint32_t(count);
        if (!deletedHidden(wa) && !a->filterExpr && !a->queryBitmap) return DBFGO(wa, first);
        if (!DBFGO(wa, first)) return 0;
        for (;;) {
            if (RECORDVISIBLE(wa)) return 1;
            if (!DBFSKIP(wa, direction) || a->eof || a->bof) break;
        }
    }
    goPastEnd(a, count, 1);
    return 1;
}

}  // namespace

uint16_t DBFGOTOP(WA *wa) {
    if (AREA(wa)->currentOrder && recordHooks.orderGoTop) return recordHooks.orderGoTop(wa);
    return goEnd(wa, 1);
}

uint16_t DBFGOBOTTOM(WA *wa) {
    if (AREA(wa)->currentOrder && recordHooks.orderGoBottom) return recordHooks.orderGoBottom(wa);
    return goEnd(wa, -1);
}

uint16_t DBFSKIP(WA *wa, int32_t count) {
    DBFAREA *a = AREA(wa);
    if (a->currentOrder && recordHooks.orderSkip) return recordHooks.orderSkip(wa, count);
    RECORDSYNC(wa);
    if (a->hot && !RECORDENSURE(wa)) return 0;
    DBFFLUSH(wa);  // a failed write was reported; the move goes on
    int32_t records = DBFHEADERCOUNT(a);
    if (records < 0) records = RECORDCOUNT(a);
    if (a->queryBitmap && QUERYBITMAPEMPTY(a)) {
        goPastEnd(a, RECORDRECOUNT(a), 0);
        return 1;
    }
    if (records == 0 && a->shared) records = RECORDRECOUNT(a);
    if (records == 0) {
        a->recNo = 1;
        a->bof = count > 0 ? 0 : 1;
        a->eof = count < 0 ? 0 : 1;
        RECORDBLANK(a);
        a->recordLoaded = 1;
        return 1;
    }
    a->bof = a->eof = 0;
    int64_t target = int64_t(a->recNo) + count;
    if (a->queryBitmap && target >= 1 && target <= records && !QUERYBIT(a, uint32_t(target)))
        target = QUERYWALK(a, a->recNo, count, records);
    // Another process may have appended since the count was taken.
    if (target > records && a->shared) records = RECORDRECOUNT(a);
    if (target < 1) {
        target = 1;
        a->bof = 1;
    }
    if (target <= records) {
        a->recNo = int32_t(target);
        a->recordLoaded = 0;
        return 1;
    }
    goPastEnd(a, RECORDRECOUNT(a), 0);
    return 1;
}

uint16_t DBFBOF(WA *wa, int16_t *out) {
    RECORDSYNC(wa);
    *out = AREA(wa)->bof;
    return 1;
}

uint16_t DBFEOF(WA *wa, int16_t *out) {
    RECORDSYNC(wa);
    *out = AREA(wa)->eof;
    return 1;
}

uint16_t DBFRECNO(WA *wa, _VALUE_ *value) {
    RECORDSYNC(wa);
    int32_t recNo = AREA(wa)->recNo;
    value->value.u32 = recNo < 0 ? 0u : uint32_t(recNo);
    return 1;
}

uint16_t DBFRECCOUNT(WA *wa, int32_t *out) {
    *out = RECORDCOUNT(AREA(wa));
    return 1;
}

uint16_t DBFAPPEND(WA *wa, int16_t keep) {
    DBFAREA *a = AREA(wa);
    if (a->readOnly) return RAISE(KVE_READ_ONLY);
    // The kept buffer must be the current record, also after a skip that
    // only moved the record number.
    if (keep && !RECORDENSURE(wa)) return 0;
    if (!keep || a->hot) {
        DBFFLUSH(wa);
    } else if (wa->data_aware && wa->data_aware_state[KV_DTA_CHANGED]) {
        wa->data_aware_state[KV_DTA_CHANGED] = 0;
        if (recordHooks.storePendingEdits && engine->KV_DTAREQUEST && engine->KV_DTAREQUEST())
            recordHooks.storePendingEdits(wa);
    }
    if (!keep) RECORDBLANK(a);
    else if (!a->eof) blankMemoFields(a);
    a->bof = a->eof = 0;
    if (a->newRecord && hasOrders(wa)) {
        a->hot = 1;
        DBFFLUSH(wa);
    } else {
        DBFGOCOLD(wa);
        a->newRecord = 0;
    }
    int32_t number = claimRecordNumber(wa);
    if (number == 0) {
        GOPHANTOM(wa);
        return 0;
    }
    if (keep && recordHooks.orderAppendKeys && hasOrders(wa)) recordHooks.orderAppendKeys(wa);
    DBFSETHEADERCOUNT(a, number);
    if (!writeAppended(wa, number, keep)) {
        UNLOCK(wa, LOCK_HEADER);
        if (a->lockedRecord == number) UNLOCK(wa, number);  // not an explicit lock
        GOPHANTOM(wa);
        return RAISE(KVE_WRITE);
    }
    memcpy(a->savedRecord, a->record, a->recordLength);
    a->recordLoaded = 1;
    if (!keep) a->newRecord = number;
    else if (a->queryBitmap) DBFGOHOT(wa);
    a->hot = 0;
    a->headerDirty = 1;
    a->appendPending = 1;
    uint16_t result = a->shared ? writeBack(wa) : 1;
    if (result == 1 && a->newRecord) a->hot = 1;
    if (result == 0) GOPHANTOM(wa);
    return result;
}

namespace {

uint16_t setDeleted(_WORKAREA_ *wa, bool deleted) {
    DBFAREA *a = AREA(wa);
    RECORDSYNC(wa);
    if (a->readOnly) return RAISE(KVE_READ_ONLY);
    if (!RECORDENSURE(wa)) return 0;
    uint8_t &flag = a->record[0];
    if (deleted) {
        if (flag == RECORD_PRESENT) flag = RECORD_DELETED;
        else if (flag == RECORD_PRESENT_ENCIPHERED) flag = RECORD_DELETED_ENCIPHERED;
    } else {
        if (flag == RECORD_DELETED) flag = RECORD_PRESENT;
        else if (flag == RECORD_DELETED_ENCIPHERED) flag = RECORD_PRESENT_ENCIPHERED;
    }
    return DBFGOHOT(wa);
}

}  // namespace

uint16_t DBFDELETE(WA *wa) { return setDeleted(wa, true); }

uint16_t DBFRECALL(WA *wa) { return setDeleted(wa, false); }

uint16_t DBFDELETED(WA *wa, uint16_t *out) {
    RECORDSYNC(wa);
    *out = 0;
    if (!RECORDENSURE(wa)) return 0;
    *out = RECORDISDELETED(AREA(wa)) ? 1 : 0;
    return 1;
}

uint16_t DBFPUTREC(WA *wa, const uint8_t *image) {
    DBFAREA *a = AREA(wa);
    RECORDSYNC(wa);
    if (a->readOnly) return RAISE(KVE_READ_ONLY);
    if (a->recNo < 1) return RAISE(KVE_RECNO);
    if (!DBFFLUSH(wa)) return 0;
    memcpy(a->record, image, a->recordLength);
    a->recordLoaded = 1;
    return DBFGOHOT(wa);
}
