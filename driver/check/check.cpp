// DBFCHECK: the passes over a work area's files and the hand-over of what
// they found (check.h).
#include "driver/check/check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/methods.h"
#include "driver/table/dbf.h"
#include "driver/table/file.h"
#include "driver/table/lock.h"

namespace {

// A table whose header keeps changing under the check is read this often;
// the last pass stands.
constexpr int kPasses = 8;
// Who holds the file lock region of a shared table while it is checked: the
// check itself, so that no lock of the work area changes.
const char kCheckHolder = 0;
// Records are read in pieces of about this many bytes.
constexpr uint32_t kReadPiece = 64 * 1024;

// The parts in the order they run.
const CHECKPART *const kParts[] = {&CHECKTABLEPART, &CHECKMEMOPART, &CHECKINDEXPART};

uint16_t available() {
    uint16_t parts = 0;
    for (const CHECKPART *part : kParts) parts |= part->part;
    return parts;
}

uint32_t le16(const uint8_t *at) { return at[0] | at[1] << 8; }

// The header bytes another process changes when it appends or recounts:
// record count, header length, record length.
bool sameGeometry(const uint8_t *a, const uint8_t *b) { return std::memcmp(a + 4, b + 4, 10) == 0; }

// Every record of the table file to the parts that want them.
void scanRecords(CHECKRUN &run, const std::vector<const CHECKPART *> &active) {
    if (run.records <= 0 || run.recordLength == 0) return;
    const uint32_t perPiece = std::max<uint32_t>(1, kReadPiece / run.recordLength);
    std::vector<uint8_t> piece(static_cast<size_t>(perPiece) * run.recordLength);
    for (int32_t first = 1; first <= run.records; first += static_cast<int32_t>(perPiece)) {
        const int32_t count = std::min<int32_t>(static_cast<int32_t>(perPiece), run.records - first + 1);
        const int64_t offset = run.headerLength + int64_t(first - 1) * run.recordLength;
        const int32_t wanted = count * static_cast<int32_t>(run.recordLength);
        const int32_t got = FILEPEEK(run.table, static_cast<int32_t>(offset), piece.data(), wanted);
        if (got != wanted) {
            run.report(KV_CHECK_TABLE, KV_PROBLEM_TABLE_READ, KV_CHECK_ERROR, offset,
                       "records %d to %d could not be read", first, first + count - 1);
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t *record = piece.data() + static_cast<size_t>(i) * run.recordLength;
            for (const CHECKPART *part : active)
                if (part->record) part->record(run, first + i, offset + int64_t(i) * run.recordLength, record);
        }
    }
}

// One pass; false when a part could not run (its error raised).
bool pass(CHECKRUN &run, uint16_t wanted, uint16_t &checked) {
    checked = 0;
    if (FILEPEEK(run.table, 0, run.header, DBF_HEADER_SIZE) != DBF_HEADER_SIZE) {
        run.report(KV_CHECK_TABLE, KV_PROBLEM_TABLE_READ, KV_CHECK_ERROR, 0, "the table header could not be read");
        return true;
    }
    run.headerLength = le16(run.header + 8);
    run.recordLength = run.area->recordLength;
    run.tableSize = FILESIZE(run.table);
    run.records = run.tableSize > run.headerLength && run.recordLength > 0
                      ? static_cast<int32_t>((run.tableSize - run.headerLength) / run.recordLength)
                      : 0;
    std::vector<const CHECKPART *> active;
    bool ran = true;
    for (const CHECKPART *part : kParts) {
        if (!(wanted & part->part)) continue;
        const int begun = part->begin(run);
        if (begun < 0) {
            if (part->end) part->end(run);
            ran = false;
            break;
        }
        if (begun > 0) {
            active.push_back(part);
            checked |= part->part;
        }
    }
    if (ran) scanRecords(run, active);
    for (const CHECKPART *part : active)
        if (part->end) part->end(run);
    return ran;
}

}  // namespace

void CHECKRUN::report(uint16_t part, uint16_t code, uint16_t severity, int64_t offset, const char *format, ...) {
    KVCHECKPROBLEM problem = {};
    problem.code = code;
    problem.severity = severity;
    problem.part = part;
    problem.offset = offset;
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem.detail, sizeof problem.detail, format, args);
    va_end(args);
    problems.push_back(problem);
}

uint16_t DBFCHECK(WA *wa, DBCHECKINFO *info) {
    DBFAREA *area = AREA(wa);
    if (!info || !area || !area->dbfFile) return RAISE(KVE_WORKAREA);
    const uint16_t wanted = info->parts ? info->parts : available();
    if (wanted & ~available()) return RAISE(KVE_UNSUPPORTED, "KV_CHECK");
    // In a shared table every record write and append waits while the check
    // reads, so that no record is seen half written.
    FILEOBJ *table = static_cast<FILEOBJ *>(area->dbfFile);
    if (area->shared && WAITLOCK(table, LOCK_REGION_BASE, LOCK_FILE_LENGTH, &kCheckHolder) != LOCK_OK)
        return RAISE(KVE_LOCK, area->fileName);
    CHECKRUN run{};
    uint16_t checked = 0;
    bool ran = true;
    for (int attempt = 1; ran && attempt <= kPasses; ++attempt) {
        run = CHECKRUN{};
        run.wa = wa;
        run.area = area;
        run.table = table;
        if (!(ran = pass(run, wanted, checked))) break;
        uint8_t after[DBF_HEADER_SIZE];
        if (attempt == kPasses || FILEPEEK(run.table, 0, after, DBF_HEADER_SIZE) != DBF_HEADER_SIZE ||
            sameGeometry(run.header, after))
            break;
    }
    if (area->shared) UNLOCKRANGE(table, LOCK_REGION_BASE, LOCK_FILE_LENGTH, &kCheckHolder);
    if (!ran) return 0;
    info->checked = checked;
    info->errors = info->warnings = 0;
    for (const KVCHECKPROBLEM &problem : run.problems) {
        ++(problem.severity == KV_CHECK_WARNING ? info->warnings : info->errors);
        if (info->sink) info->sink(info->context, &problem);
    }
    return 1;
}
