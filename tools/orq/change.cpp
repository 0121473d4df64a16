#include "change.h"

#include <algorithm>
#include <string>

#include "areas.h"
#include "orq3016.h"
#include "state.h"

namespace orq {

namespace {

const std::size_t RECORDS_NAMED = 5;  // records an error line lists at most

}  // namespace

RecordChanges::RecordChanges() {
    const OpenTable *table = currentTable();
    shared_ = table && table->shared && !table->readOnly;
    if (!shared_) return;
    held_.resize(static_cast<std::size_t>(std::max<int16_t>(KV_LOCKCOUNT(), 0)));
    if (!held_.empty()) KV_DBRLOCKLIST(held_.data());
    std::sort(held_.begin(), held_.end());
}

bool RecordChanges::heldByPerson(uint32_t record) const {
    return std::binary_search(held_.begin(), held_.end(), record);
}

bool RecordChanges::apply(const std::function<bool()> &change) {
    unsigned before = state().errorsShown;
    if (!shared_) {
        if (!change()) return false;
        ++changed_;
        return true;
    }
    uint32_t record = KV_RECNO();
    // A file lock the person holds covers the record: RLOCK then succeeds at
    // once and UNLOCK of the record leaves the file lock alone.
    bool takeLock = !heldByPerson(record);
    // The lock timeout is waited out once per command: after a refusal a
    // record another program holds is refused at once. (A refusal means the
    // person holds no file lock, so a lock seen on the record is foreign.)
    bool busy = takeLock && !refused_.empty() && KV_LOCKED(record) != 0;
    if (takeLock && (busy || KV_RLOCK(record) == 0)) {
        if (state().errorsShown != before) return false;
        refused_.push_back(record);
        return true;
    }
    bool changed = change();
    // The record goes to the file now: UNLOCK writes it before it lets go;
    // a record the person keeps locked is written by moving onto it again.
    if (takeLock) KV_UNLOCK(record);
    else KV_GO(record);
    if (!changed || state().errorsShown != before) return false;
    ++changed_;
    return true;
}

bool RecordChanges::finish(const char *verb, bool scoped) {
    if (scoped) printLine(recordCount(changed_) + " " + verb + ".");
    if (refused_.empty()) return true;
    std::string list;
    for (std::size_t i = 0; i < refused_.size() && i < RECORDS_NAMED; ++i)
        list += (i ? ", " : "") + std::to_string(refused_[i]);
    if (refused_.size() > RECORDS_NAMED) list += ", and more";
    if (refused_.size() == 1)
        shellError("Record " + list + " is locked by another user; it is unchanged.");
    else
        shellError(groupedNumber(static_cast<long>(refused_.size())) +
                   " records are locked by another user and unchanged: " + list + ".");
    return false;
}

}  // namespace orq
