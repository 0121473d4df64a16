// Common ground of the reliability tests: one table layout whose every
// record holds a content fixed by (record id, version), a ledger of what a
// run saw succeed, the check that reads a table back through the exported
// calls against that ledger, and readers of the files as they lie on disk.
//
// The ledger's rule: a version whose operation was reported done must read
// back exactly; an operation that failed, or was in flight when the process
// died, leaves its record in the old or the new version, never in a third
// state; a failed append may leave at most one blank record behind.
#ifndef ORQ_TESTS_RELIABILITY_RELIABILITY_H
#define ORQ_TESTS_RELIABILITY_RELIABILITY_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "include/orq3016.h"
#include "support/testenv.h"

namespace reltest {

enum : int16_t { kShared = 0, kReadOnly = 1, kExclusive = 2 };  // KV_USE modes

constexpr const char *kAlias = "RELY";

// Table RELY: ID N 9, SEQ N 6, TAG C 16 and, with `memo`, NOTE M. Created
// through the exported calls and closed; false when any step failed.
bool createTable(const std::string &path, bool memo);

// The content of record `id` in version `seq`.
struct Version {
    uint32_t id = 0;
    uint32_t seq = 0;
};
std::string tagOf(const Version &v);
std::string noteOf(const Version &v);  // 0 to about 900 bytes; empty now and then

// Write version `v` into the fields of the current record (not committed).
void putVersion(const Version &v, bool memo);

// What the current record holds.
struct Seen {
    uint32_t id = 0;
    uint32_t seq = 0;
    std::string tag;
    std::string note;
    bool blank() const { return id == 0 && seq == 0 && tag.empty() && note.empty(); }
    bool holds(const Version &v, bool memo) const;
};
Seen readCurrent(bool memo);

class Ledger {
public:
    // An operation writing `v` starts; `append` when it adds record v.id.
    void begin(const Version &v, bool append);
    // The operation in flight ended: reported done, or failed.
    void end(bool done);
    // Reads the current area record by record; empty when the table agrees
    // with the ledger, else what disagrees.
    std::string verify(bool memo) const;
    // Versions reported done, by id (the latest one each).
    const std::map<uint32_t, uint32_t> &durable() const { return durable_; }

private:
    std::map<uint32_t, uint32_t> durable_;           // id -> version that must be there
    std::map<uint32_t, std::set<uint32_t>> maybe_;   // id -> further versions allowed
    int blanksAllowed_ = 0;
    bool inFlight_ = false;
    bool inFlightAppend_ = false;
    Version inFlightVersion_;
};

// ---- Files as they lie on disk ----
std::vector<uint8_t> readFile(const std::string &path);

// Geometry of a DBF file from its header bytes; `records` follows the
// file-size rule (size - header length) / record length.
struct DbfGeometry {
    bool valid = false;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    int64_t size = 0;
    int64_t records() const { return valid ? (size - headerLength) / recordLength : -1; }
};
DbfGeometry dbfGeometry(const std::string &path);

// Block runs (first block, block count) that the records of the current
// area and, with `withFreeList`, the memo file's free list hold; empty when
// no two of them share a block and none reaches into the memo header, else
// a description of the first clash.
std::string memoRunsClash(const std::string &memoPath, bool withFreeList);

// ---- Faults of the operating-system table ----

// A countdown over pwrite calls shared by the wrappers below; the wrapper
// tables forward to the Linux entries and skip fdatasync (the tests are
// about processes and errors, not power loss).
struct FaultPlan {
    enum Kind { kNone, kDiskFull, kIoError, kIoErrorOnce, kShortWrite, kKillBefore, kKillAfter };
    Kind kind = kNone;
    uint64_t at = 0;        // the pwrite call (from 1) at which the fault starts
    uint64_t calls = 0;     // pwrite calls seen since installation
    const char *suffix = nullptr;  // count only writes to files whose name ends so
    uint64_t refused = 0;   // writes that failed or were cut short
    bool met() const { return kind != kNone && calls >= at; }
};
// Installs the wrapper with `plan` (kept by pointer) until removeFaults().
void installFaults(FaultPlan *plan);
void removeFaults();

// Codes of the message table: every failure must carry one of them.
bool knownCode(int code);
// Codes of the error boxes shown since the last clear (first line
// "Error: <code>").
std::vector<int> shownCodes(const orqtest::RecordingUi &ui);

}  // namespace reltest

#endif
