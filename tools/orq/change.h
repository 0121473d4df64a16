// Changing records the way a dot prompt does in shared use: REPLACE, DELETE
// and RECALL lock a record themselves when the person does not already hold
// its lock, write it back before the command ends and release only the locks
// they took. A record whose lock cannot be had is left exactly as it was and
// named in the command's one error line. The lock timeout is waited out at
// most once per command.
//
// In a table opened exclusively (or read-only) no lock is taken and nothing
// is written early: the engine writes the record at the next move as usual.
#ifndef ORQ_SHELL_CHANGE_H
#define ORQ_SHELL_CHANGE_H

#include <cstdint>
#include <functional>
#include <vector>

namespace orq {

class RecordChanges {
public:
    // Notes the locks the person holds on the current table now.
    RecordChanges();
    // Runs `change` on the current record under its lock; false when the
    // walk must stop (`change` failed or the record could not be written).
    // A record whose lock is refused is noted, not changed, and the walk
    // goes on.
    bool apply(const std::function<bool()> &change);
    // Reports what the command did: "N records <verb>" when `scoped`, and the
    // records left alone because of their locks. False when there were any.
    bool finish(const char *verb, bool scoped);
    long changed() const { return changed_; }

private:
    bool heldByPerson(uint32_t record) const;
    bool shared_ = false;
    bool fileLocked_ = false;
    std::vector<uint32_t> held_;
    std::vector<uint32_t> refused_;
    long changed_ = 0;
};

}  // namespace orq

#endif
