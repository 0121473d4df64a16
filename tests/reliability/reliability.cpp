/*
 * Writes records whose fields are computed from an id and a version, reads them back and judges a
 * whole table against a ledger of what was reported done. A version passes from putVersion into
 * the current record, and readCurrent returns it as a Seen that holds compares with recomputed
 * content. The ledger needs each begin closed by an end before verify runs, because verify looks
 * at settled results alone. Other helpers decode table and memo bytes to find overlapping block
 * runs. The fault part swaps the operating-system table for one whose writes fail, stop short or
 * kill the process at a counted call.
 */
#include "reliability/reliability.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <iterator>
#include <sstream>

namespace reltest {

bool createTable(const std::string &path, bool memo) {
    // The field count given here, 4 with a memo and 3 without, has to match the KV_CREATEFIELD
    // calls below.
    if (KV_CREATENEW(path.c_str(), kAlias, 3, memo ? 4 : 3) == 0) return false;
    char id[] = "ID", n[] = "N", seq[] = "SEQ", n2[] = "N", tag[] = "TAG", c[] = "C", note[] = "NOTE", m[] = "M";
    KV_CREATEFIELD(id, n, 9, 0);
    KV_CREATEFIELD(seq, n2, 6, 0);
    KV_CREATEFIELD(tag, c, 16, 0);
    if (memo) KV_CREATEFIELD(note, m, 10, 0);
    // KV_CREATEEXEC answers -1 for success, so zero counts as failure too.
    if (KV_CREATEEXEC() != -1) return false;
    KV_CLOSE();
    return true;
}

std::string tagOf(const Version &v) { return "T" + std::to_string(v.id) + "." + std::to_string(v.seq); }

std::string noteOf(const Version &v) {
    // Unsigned arithmetic wraps, so the mix is the same in every process, and a parent can
    // recompute what a killed child wrote.
    const uint32_t mix = v.id * 2654435761u ^ (v.seq + 1) * 40503u;
    if (mix % 7 == 0) return "";
    std::string text = "N" + std::to_string(v.id) + "/" + std::to_string(v.seq) + ":";
    // The length is the prefix plus 0 to 899 bytes. For id 1, seq 0 the mix is 2654463878: its
    // remainder by 7 is 3, so the note is not empty, and by 900 it is 278, which with the five
    // bytes of "N1/0:" makes 283.
    const size_t length = text.size() + mix % 900;
    while (text.size() < length) text += static_cast<char>('a' + (text.size() * 7 + v.id + v.seq) % 26);
    return text;
}

void putVersion(const Version &v, bool memo) {
    const int32_t id = static_cast<int32_t>(v.id), seq = static_cast<int32_t>(v.seq);
    KV_REPLACE("ID", KV_VT_INT32, &id);
    KV_REPLACE("SEQ", KV_VT_INT32, &seq);
    const std::string tag = tagOf(v);
    KV_REPLACE("TAG", KV_VT_CHAR, tag.c_str());
    if (memo) {
        const std::string note = noteOf(v);
        KV_REPLACE("NOTE", KV_VT_MEMO, note.c_str());
    }
}

bool Seen::holds(const Version &v, bool memo) const {
    // Without a memo the note is ignored, since readCurrent leaves it empty while noteOf usually
    // does not.
    return id == v.id && seq == v.seq && tag == tagOf(v) && (!memo || note == noteOf(v));
}

Seen readCurrent(bool memo) {
    Seen seen;
    seen.id = static_cast<uint32_t>(KV_GETLONG("ID"));
    seen.seq = static_cast<uint32_t>(KV_GETLONG("SEQ"));
    const char *tag = KV_GETTRIMSTRING("TAG");
    seen.tag = tag ? tag : "";
    if (memo) {
        const char *note = KV_GETMEMO("NOTE", 0);
        seen.note = note ? note : "";
    }
    return seen;
}

// ---- Ledger ----

void Ledger::begin(const Version &v, bool append) {
    inFlight_ = true;
    inFlightAppend_ = append;
    inFlightVersion_ = v;
}

void Ledger::end(bool done) {
    // An end without a begin changes nothing, so calling it twice cannot count one failure twice.
    if (!inFlight_) return;
    inFlight_ = false;
    const Version &v = inFlightVersion_;
    if (done) {
        durable_[v.id] = v.seq;
        // Once a newer version is reported done, leftovers of earlier failed attempts on that id
        // are no longer acceptable.
        maybe_.erase(v.id);
        return;
    }
    // The durable entry stays as it is, so both outcomes pass: with seq 3 durable and seq 4
    // failed, the record may hold either.
    maybe_[v.id].insert(v.seq);
    if (inFlightAppend_) ++blanksAllowed_;
}

// Walks the records of the current area and leaves it positioned on the last one. Blank records
// are counted, and every other record needs a unique id and content matching a durable or possible
// version.
std::string Ledger::verify(bool memo) const {
    std::ostringstream fault;
    const int32_t count = KV_RECCOUNT();
    std::set<uint32_t> seenIds;
    int blanks = 0;
    for (int32_t r = 1; r <= count; ++r) {
        KV_GO(static_cast<uint32_t>(r));
        const Seen seen = readCurrent(memo);
        if (seen.blank()) {
            ++blanks;
            continue;
        }
        if (!seenIds.insert(seen.id).second) {
            fault << "record " << r << " repeats id " << seen.id;
            return fault.str();
        }
        bool allowed = false;
        auto d = durable_.find(seen.id);
        if (d != durable_.end() && seen.holds({seen.id, d->second}, memo)) allowed = true;
        auto m = maybe_.find(seen.id);
        if (m != maybe_.end())
            for (uint32_t seq : m->second) allowed = allowed || seen.holds({seen.id, seq}, memo);
        if (!allowed) {
            fault << "record " << r << " holds id " << seen.id << " seq " << seen.seq << " tag '" << seen.tag
                  << "' note of " << seen.note.size() << " bytes"
                  << (d != durable_.end() ? ", durable seq " + std::to_string(d->second) : ", no durable version");
            return fault.str();
        }
    }
    // Catches durable records that vanished. Ids known only from failed operations may be absent,
    // so maybe_ is not searched here.
    for (const auto &entry : durable_)
        if (!seenIds.count(entry.first)) {
            fault << "id " << entry.first << " (seq " << entry.second << ") was reported stored and is gone";
            return fault.str();
        }
    if (blanks > blanksAllowed_) fault << blanks << " blank records, at most " << blanksAllowed_ << " expected";
    return fault.str();
}

// ---- Files ----

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, which callers detect by its size.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {
uint32_t le16(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    // The top byte is widened to unsigned first, because shifting it by 24 as a signed int could
    // reach the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
bool allSpaces(const char *p, size_t n) { return std::all_of(p, p + n, [](char c) { return c == ' '; }); }
}  // namespace

DbfGeometry dbfGeometry(const std::string &path) {
    const std::vector<uint8_t> b = readFile(path);
    DbfGeometry g;
    if (b.size() < 32) return g;
    g.headerLength = le16(b, 8);
    g.recordLength = le16(b, 10);
    g.size = static_cast<int64_t>(b.size());
    g.valid = g.recordLength > 0 && g.size >= g.headerLength;
    return g;
}

// Takes the references from the records of the current area, so the table that owns memoPath must
// be open and selected. The memo header is read straight from disk.
std::string memoRunsClash(const std::string &memoPath, bool withFreeList) {
    const std::vector<uint8_t> header = readFile(memoPath);
    if (header.size() < 512) return "memo file shorter than its header";
    uint32_t blockSize = le16(header, 4);
    if (blockSize == 0) blockSize = 64;
    // First block past the 512-byte header: 8 for 64-byte blocks, 1 when a block is 512 bytes or
    // more.
    const uint32_t firstData = blockSize >= 512 ? 1 : 512 / blockSize;
    struct Run {
        uint32_t first, count;
        std::string owner;
    };
    std::vector<Run> runs;
    const int16_t offset = KV_FIELDOFFSET("NOTE") - 1;  // it counts from 1
    const int32_t length = KV_RECSIZE();
    std::vector<char> image(static_cast<size_t>(length) + 1);
    for (int32_t r = 1; r <= KV_RECCOUNT(); ++r) {
        KV_GO(static_cast<uint32_t>(r));
        KV_GETRECORD(image.data());
        const char *ref = image.data() + offset;
        if (allSpaces(ref, 10) || allSpaces(ref + 6, 4)) continue;
        std::vector<uint8_t> bytes(ref, ref + 10);
        // The ten reference bytes are binary: two for the kind, four for the stored length and
        // four for the first block.
        const uint32_t kind = le16(bytes, 0), stored = le32(bytes, 2), first = le32(bytes, 6);
        if (kind == 0 || first == 0 || stored == 0) continue;
        char hex[64];
        std::snprintf(hex, sizeof hex, " (%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x)", bytes[0], bytes[1], bytes[2],
                      bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9]);
        // The length is rounded up to whole blocks: 300 bytes in 64-byte blocks take 5.
        runs.push_back({first, (stored + blockSize - 1) / blockSize, "record " + std::to_string(r) + hex});
    }
    if (withFreeList)
        for (uint32_t i = 0, n = std::min<uint32_t>(le16(header, 18), 82); i < n; ++i)
            runs.push_back({le32(header, 20 + 6 * i + 2), le16(header, 20 + 6 * i), "free entry " + std::to_string(i)});
    // After sorting by first block, comparing neighbours is enough: a run that reaches any later
    // run also reaches the one right after it.
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.first < b.first; });
    for (size_t k = 0; k < runs.size(); ++k) {
        if (runs[k].first < firstData) return runs[k].owner + " starts inside the memo header";
        if (k > 0 && uint64_t(runs[k - 1].first) + runs[k - 1].count > runs[k].first)
            return runs[k - 1].owner + " and " + runs[k].owner + " share block " + std::to_string(runs[k].first);
    }
    return "";
}

// ---- Faults ----

namespace {

FaultPlan *plan = nullptr;
KVP_OS wrapper{};

// Whether the file behind `fd` has a name ending in `suffix` (any case).
bool namedWith(int fd, const char *suffix) {
    char link[64], target[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    const size_t length = std::strlen(suffix);
    // readlink does not terminate its result, so the comparison works from the returned length. A
    // failed call gives -1 and counts as no match.
    return n >= static_cast<ssize_t>(length) && strncasecmp(target + n - length, suffix, length) == 0;
}

ssize_t refuse(ssize_t error) {
    ++plan->refused;
    return error;
}

ssize_t faultyPwrite(int fd, const void *buffer, size_t count, int64_t offset) {
    const KVP_OS *real = kvp_default_os();
    // Writes to files outside the suffix pass through uncounted, so the countdown covers matching
    // files alone.
    if (!plan || plan->kind == FaultPlan::kNone || (plan->suffix && !namedWith(fd, plan->suffix)))
        return real->pwrite(fd, buffer, count, offset);
    const uint64_t call = ++plan->calls;
    const bool armed = call >= plan->at;
    switch (plan->kind) {
    case FaultPlan::kKillBefore:
        if (call == plan->at) raise(SIGKILL);
        break;
    case FaultPlan::kKillAfter:
        if (call == plan->at) {
            ssize_t done = real->pwrite(fd, buffer, count, offset);
            (void)done;
            raise(SIGKILL);
        }
        break;
    case FaultPlan::kIoError:
        // Every call from the chosen one onwards fails, whereas kIoErrorOnce fails just that one.
        if (armed) return refuse(-EIO);
        break;
    case FaultPlan::kIoErrorOnce:
        if (call == plan->at) return refuse(-EIO);
        break;
    case FaultPlan::kDiskFull:
    case FaultPlan::kShortWrite: {
        // A full disk refuses growth only; bytes inside the file are rewritten.
        if (!armed) break;
        const int64_t size = real->file_size(fd);
        const int64_t end = offset + static_cast<int64_t>(count);
        if (size < 0 || end <= size) break;
        ++plan->refused;
        if (plan->kind == FaultPlan::kShortWrite && call == plan->at && offset < end - 1) {
            // Keeps half of the growth. With a file of 1000 bytes and 300 bytes written at 900,
            // the end would be 1200, keep is 1100, and 200 bytes are written.
            const int64_t keep = std::max<int64_t>(size, offset) + (end - std::max<int64_t>(size, offset)) / 2;
            if (keep > offset) return real->pwrite(fd, buffer, static_cast<size_t>(keep - offset), offset);
        }
        return -ENOSPC;
    }
    case FaultPlan::kNone:
        break;
    }
    return real->pwrite(fd, buffer, count, offset);
}

int faultyFtruncate(int fd, int64_t size) {
    const KVP_OS *real = kvp_default_os();
    // Truncation does not advance the countdown; it fails once enough pwrite calls were counted.
    // On a full disk shrinking still works.
    if (plan && plan->met()) {
        if (plan->kind == FaultPlan::kIoError) return -EIO;
        if ((plan->kind == FaultPlan::kDiskFull || plan->kind == FaultPlan::kShortWrite) && size > real->file_size(fd))
            return -ENOSPC;
    }
    return real->ftruncate(fd, size);
}

int noSync(int) { return 0; }



}  // namespace

void installFaults(FaultPlan *p) {
    plan = p;
    // Copying the default table first keeps the entries that are not replaced. The plan's counters
    // are not reset, so a reused plan goes on from its old count.
    wrapper = *kvp_default_os();
    wrapper.pwrite = faultyPwrite;
    wrapper.ftruncate = faultyFtruncate;
    wrapper.fdatasync = noSync;
    kvp_set_os(&wrapper);
}

void removeFaults() {
    kvp_set_os(nullptr);
    plan = nullptr;
}

bool knownCode(int code) {
    // Each KV_MESSAGE entry of the included table expands to its code, so the set follows the
    // message table by itself.
    static const std::set<int> codes = {
#define KV_MESSAGE(code, text) code,
#include "resources/messages.def"
#undef KV_MESSAGE
    };
    return codes.count(code) != 0;
}

std::vector<int> shownCodes(const orqtest::RecordingUi &ui) {
    std::vector<int> codes;
    for (const orqtest::Box &box : ui.boxes) {
        int code = 0;
        // Boxes whose text does not begin with "Error: " and a number are skipped.
        if (std::sscanf(box.text.c_str(), "Error: %d", &code) == 1) codes.push_back(code);
    }
    return codes;
}

}  // namespace reltest
