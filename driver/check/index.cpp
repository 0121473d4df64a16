// The index part of the checker: every open QIX file of the work area, its
// header, tag directory and tag headers, each tag's tree, the free list,
// and every record against every order (check.h).
//
// Each file is read whole into memory under the index lock (again while
// header bytes 4..13 change between the start and the end of the read);
// pages the driver holds unwritten in a tag's cache replace their bytes on
// disk, so an exclusive file is seen as the driver sees it. Every page gets
// one owner (file header, tag header, a tree, the free list): a second
// claim is a page reached twice. The in-order walk of a tree yields every
// entry (branch entries are real keys) with its record number; per tag an
// array from record number to entry lets the record scan compare each
// record's key with its entry in constant time.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/check/check.h"
#include "driver/expr/expr.h"
#include "driver/index/key.h"
#include "driver/index/orders.h"
#include "driver/index/page.h"
#include "driver/index/tag.h"
#include "driver/table/record.h"

namespace {

// A file whose header keeps changing while it is read is read this often.
constexpr int kReads = 8;
// Levels are counted from 1 at the root, so visit() refuses a page at level kMaxDepth + 1. The
// limit also bounds the recursion.
constexpr int kMaxDepth = TAG_STACK_SIZE;

// Each page moves once from OWNER_NONE to its owner. Claims run in the order file header, tag
// headers, trees, free list, so a conflict is reported against the later claimant.
enum Owner : uint8_t { OWNER_NONE, OWNER_HEADER, OWNER_TAG_HEADER, OWNER_TREE, OWNER_FREE };

// Filled in stages: checkDirectory sets name, offset and open order, checkTagHeader the key's
// shape, Walker the entry arrays. The record scan then reads keys and entryOf.
struct TagCheck {
    char name[KV_CHECK_TAG_SIZE] = {};
    uint32_t headerOffset = 0;
    // When null, order stays null and matchRecords false: the tree is still walked, but its keys
    // are neither compared with each other nor with records.
    TAGREC *tag = nullptr;         // the open order of this tag, when there is one
    uint16_t keyLength = 0;
    uint8_t fill = ' ';
    bool unique = false;
    // Set only in checkTagHeader, once the stored key shape agrees with the expression and the
    // order is open; checkRecord clears it when an expression fails.
    bool matchRecords = false;     // records are compared with the entries
    const KEYORDER *order = nullptr;
    int leafDepth = 0;
    // Entry i starts at byte i * keyLength. keys, recs, pages and branch grow together in
    // Walker::item, so one index serves all four.
    std::vector<uint8_t> keys;     // entry keys in tree order, keyLength bytes each
    std::vector<uint32_t> recs;    // their record numbers
    std::vector<uint32_t> pages;   // the page each entry lies in
    std::vector<uint8_t> branch;   // 1: a branch entry
    std::vector<uint32_t> entryOf; // record number -> entry + 1 (0 = none)
    std::vector<uint32_t> byBytes; // entries sorted by key bytes (unique orders, on first need)
    bool byBytesReady = false;
};

// State of one index file from begin() to end(). image is dropped once the trees are walked; tags
// live on for the record scan.
struct FileCheck {
    INDEXFILE *file = nullptr;
    bool locked = false;
    std::vector<uint8_t> image;
    std::vector<uint8_t> owner;    // per page
    std::vector<TagCheck> tags;
};

// The work area's own record and position. The scan loads every compared record into the same
// buffer, so end() must put these back.
struct RecordState {
    std::vector<uint8_t> image;
    int32_t recNo;
    int16_t recordLoaded, eof, bof;
};

struct IndexCheck {
    std::vector<FileCheck> files;
    RecordState saved{};
};

IndexCheck &state(CHECKRUN &run) { return *static_cast<IndexCheck *>(run.index); }

void report(CHECKRUN &run, const char *tag, uint16_t code, uint16_t severity, int64_t offset, const char *format,
            ...) __attribute__((format(printf, 6, 7)));
void report(CHECKRUN &run, const char *tag, uint16_t code, uint16_t severity, int64_t offset, const char *format,
            ...) {
    // The text is formatted here first and handed on through "%s", so a percent sign inside a tag
    // name or expression is not taken for a format.
    char detail[KV_CHECK_DETAIL_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    run.report(KV_CHECK_INDEX, code, severity, offset, "%s", detail);
    // run.report has just appended the problem, so back() is this one; only the tag name is still
    // to be filled in.
    std::snprintf(run.problems.back().tag, KV_CHECK_TAG_SIZE, "%s", tag ? tag : "");
}

// ---- Reading a file. ----

// The file as the driver sees it: disk bytes with cached unwritten pages
// laid over them. False when it cannot be read.
bool readImage(FileCheck &fc) {
    FILEOBJ *file = fc.file->file;
    // Leaves the loop at the first read whose header bytes agree before and after; when none does,
    // the last image stands.
    for (int attempt = 1; attempt <= kReads; ++attempt) {
        uint8_t before[10], after[10];
        // Bytes 4 to 13 include the free list head (at 6) and the end offset (at 10), both of
        // which are checked later against the image.
        if (FILEPEEK(file, 4, before, 10) != 10) return false;
        const int32_t size = FILESIZE(file);
        if (size < 0) return false;
        fc.image.assign(static_cast<size_t>(size), 0);
        // Bytes the file's size covers but the disk does not yet hold read
        // as zeros, as the driver's own reads do.
        if (size > 0 && FILEPEEK(file, 0, fc.image.data(), size) < 0) return false;
        if (FILEPEEK(file, 4, after, 10) != 10) return false;
        if (std::memcmp(before, after, 10) == 0) break;
    }
    if (!fc.file->shared) {
        // An exclusive file's header and pages may be ahead of the disk.
        if (fc.image.size() >= INDEX_HEADER_COPY) std::memcpy(fc.image.data(), fc.file->header, INDEX_HEADER_COPY);
        _WORKAREA_ *wa = fc.file->workArea;
        // Orders are numbered from 1 across all files of the work area, hence the test that the
        // tag belongs to this file.
        for (int n = 1; n <= wa->orderCount; ++n) {
            TAGREC *t = ORDERSLOT(wa, n);
            if (!t || t->indexFile != fc.file) continue;
            // The sum is taken in 64 bits so that an offset near the 32-bit limit cannot wrap and
            // pass the test.
            if (uint64_t(t->headerOffset) + PAGE_SIZE <= fc.image.size())
                std::memcpy(fc.image.data() + t->headerOffset + 2, t->header + 2, 4);  // the root
            // Only dirty pages are laid over the image; for the others the bytes read from disk
            // stand.
            for (PAGEBUF *p = t->pageList; p; p = p->next)
                if (p->dirty && uint64_t(p->offset) + PAGE_SIZE <= fc.image.size())
                    std::memcpy(fc.image.data() + p->offset, p->page, PAGE_SIZE);
        }
    }
    // Only whole pages get an owner slot; a ragged tail shorter than a page has none, and
    // pageInFile refuses offsets into it.
    fc.owner.assign(fc.image.size() / PAGE_SIZE, OWNER_NONE);
    return true;
}

// Accepts a page-aligned offset past the file header whose whole page lies in the image. Callers
// rely on this before indexing owner or reading the page, so it must come first for every offset
// taken from the file.
bool pageInFile(const FileCheck &fc, uint32_t offset) {
    return offset != PAGE_NONE && offset % PAGE_SIZE == 0 && offset >= PAGE_SIZE &&
           uint64_t(offset) + PAGE_SIZE <= fc.image.size();
}

// ---- Tags. ----

TAGREC *openTag(FileCheck &fc, uint32_t headerOffset) {
    // Matched by file and header offset, not by name, so a damaged directory name cannot pair a
    // tag with the wrong open order.
    _WORKAREA_ *wa = fc.file->workArea;
    for (int n = 1; n <= wa->orderCount; ++n)
        if (TAGREC *t = ORDERSLOT(wa, n); t && t->indexFile == fc.file && t->headerOffset == headerOffset) return t;
    return nullptr;
}

// Looks no further than the fixed text field, so it can be asked before any string function
// touches the text.
bool terminated(const uint8_t *text) { return std::memchr(text, 0, TAG_TEXT_SIZE) != nullptr; }

// The tag header page against the expressions; false when its tree cannot
// be walked.
bool checkTagHeader(CHECKRUN &run, FileCheck &fc, TagCheck &tc) {
    // checkDirectory accepted this page, so it lies wholly in the image. Two results leave this
    // method: the return value says whether the tree can be walked, matchRecords whether records
    // can be compared with it.
    const uint8_t *h = fc.image.data() + tc.headerOffset;
    const char *name = tc.name;
    const int64_t at = tc.headerOffset;
    if (h[0] != INDEX_SIGNATURE)
        report(run, name, KV_PROBLEM_INDEX_SIGNATURE, KV_CHECK_ERROR, at, "tag header signature 0x%02X", h[0]);
    if (h[1] & ~(TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED))
        report(run, name, KV_PROBLEM_TAG_HEADER, KV_CHECK_ERROR, at, "tag flags 0x%02X", h[1]);
    // The words of the header used here: key type at 6, key length at 8, unique at 10, descending
    // at 12.
    const uint16_t storedType = GETU16(h + 6);
    tc.keyLength = GETU16(h + 8);
    const uint16_t unique = GETU16(h + 10), descending = GETU16(h + 12);
    if (unique > 1 || descending > 1)
        report(run, name, KV_PROBLEM_TAG_HEADER, KV_CHECK_ERROR, at, "unique %u, descending %u (0 or 1 each)", unique,
               descending);
    tc.unique = unique != 0;
    bool usable = true;
    // The length is the stride of every key array and part of the branch entry size, so a bad one
    // rules out the walk. The rest of the header is still examined.
    if (tc.keyLength == 0 || tc.keyLength > KEY_MAX_LENGTH) {
        report(run, name, KV_PROBLEM_TAG_HEADER, KV_CHECK_ERROR, at, "key length %u (1 to 250)", tc.keyLength);
        usable = false;
    }
    // An empty FOR text means no condition and is allowed; an empty key text is not. Compiling
    // needs terminated strings, so the method leaves at once.
    if (!terminated(h + TAG_KEY_TEXT) || !terminated(h + TAG_FOR_TEXT) || h[TAG_KEY_TEXT] == 0) {
        report(run, name, KV_PROBLEM_TAG_EXPRESSION, KV_CHECK_ERROR, at, "key or FOR text empty or unterminated");
        return false;
    }
    const char *keyText = reinterpret_cast<const char *>(h + TAG_KEY_TEXT);
    const char *forText = reinterpret_cast<const char *>(h + TAG_FOR_TEXT);
    uint8_t *keyExpr = nullptr, *forExpr = nullptr;
    const bool keyCompiles = EXPRCOMPILE(keyText, &keyExpr) != 0;
    const bool forCompiles = !forText[0] || EXPRCOMPILE(forText, &forExpr) != 0;
    if (!keyCompiles || !forCompiles) {
        // When both expressions fail, the key expression is the one named; FOR is named only if
        // the key compiles.
        report(run, name, KV_PROBLEM_TAG_EXPRESSION, KV_CHECK_ERROR, at, "%s expression \"%.100s\" does not compile",
               keyCompiles ? "FOR" : "key", keyCompiles ? forText : keyText);
    } else if (!(h[1] & (TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED))) {
        // Only tags whose keys come from their expression get here. For tags with either caller
        // flag matchRecords keeps its initial false.
        uint16_t type = 0, length = 0;
        if (!TAGKEYSHAPE(fc.file->workArea, keyExpr, &type, &length)) {
            report(run, name, KV_PROBLEM_TAG_EXPRESSION, KV_CHECK_ERROR, at, "key expression \"%.100s\" fails",
                   keyText);
        } else {
            // A stored KEY_NUMERIC2 agrees with any numeric type the expression yields; every
            // other stored type must be equal to it.
            const bool sameType = storedType == type || (storedType == KEY_NUMERIC2 && KEYISNUMBER(type));
            if (!sameType || length != tc.keyLength)
                report(run, name, KV_PROBLEM_TAG_KEY_TYPE, KV_CHECK_ERROR, at,
                       "key type 0x%04X length %u stored; the expression yields 0x%04X length %u", storedType,
                       tc.keyLength, type, length);
            else
                tc.matchRecords = tc.tag != nullptr;
        }
    }
    MEMFREE(keyExpr);
    MEMFREE(forExpr);
    // The padding byte follows the type stored in the file, since it is used to unpack the keys
    // stored there.
    tc.fill = KEYFILL(storedType);
    // recordKey builds keys of tc.keyLength bytes in the open order's buffer, so an open order
    // with another length cannot be compared.
    if (tc.tag && TAGKEYLENGTH(tc.tag) != tc.keyLength) tc.matchRecords = false;
    // Without a comparison order, item() still collects the entries but skips the sequence checks.
    if (tc.tag) tc.order = KEYORDERFOR(tc.tag);
    if (!tc.order) tc.matchRecords = false;
    return usable;
}

// ---- The tree walk. ----

struct Walker {
    CHECKRUN &run;
    FileCheck &fc;
    TagCheck &tc;
    // Carried from page to page, because a leaf entry may share a prefix with the key before it in
    // tree order.
    std::vector<uint8_t> previous;  // the key before the one being decoded
    bool havePrevious = false;

    // Receives the entries in tree order: checks each against its predecessor, appends it to the
    // parallel arrays, then links its record number to it in entryOf.
    void item(const uint8_t *key, uint32_t recNo, uint32_t page, bool isBranch) {
        const size_t n = tc.keyLength;
        const size_t index = tc.recs.size();
        if (index > 0 && tc.order) {
            // The predecessor's key: with a key length of 10 and index 3, it starts at byte 20.
            const uint8_t *before = tc.keys.data() + (index - 1) * n;
            const int c = KEYORDERCOMPARE(tc.order, before, key, tc.keyLength);
            // If either neighbour is a branch entry, a step backwards means that the separator
            // does not bound the subtree beside it, so another code is used.
            const bool separator = isBranch || tc.branch[index - 1];
            if (c > 0)
                report(run, tc.name, separator ? KV_PROBLEM_SEPARATOR : KV_PROBLEM_KEY_ORDER, KV_CHECK_ERROR, page,
                       "%s of record %u sorts before the key of record %u before it",
                       separator ? "a separator or the key after it" : "the key", recNo, tc.recs[index - 1]);
            else if (c == 0 && tc.unique)
                report(run, tc.name, KV_PROBLEM_KEY_ORDER, KV_CHECK_ERROR, page,
                       "records %u and %u share a key in a unique order", tc.recs[index - 1], recNo);
            else if (c == 0 && recNo <= tc.recs[index - 1])
                report(run, tc.name, KV_PROBLEM_KEY_ORDER, KV_CHECK_ERROR, page,
                       "equal keys of records %u and %u out of record order", tc.recs[index - 1], recNo);
        }
        // An entry out of order is stored as well: the arrays must stay parallel, and the next
        // entry is compared with this one.
        tc.keys.insert(tc.keys.end(), key, key + n);
        tc.recs.push_back(recNo);
        tc.pages.push_back(page);
        tc.branch.push_back(isBranch);
        // Such a number has no valid slot in entryOf, which covers 0 to run.records. The test must
        // come before the lookup below.
        if (recNo == 0 || recNo > static_cast<uint32_t>(run.records)) {
            report(run, tc.name, KV_PROBLEM_KEY_EXTRA, KV_CHECK_ERROR, page, "an entry for record %u of %d", recNo,
                   run.records);
        } else if (tc.entryOf[recNo]) {
            // entryOf keeps the first entry of the record, so the record scan compares against
            // that one.
            report(run, tc.name, KV_PROBLEM_RECORD_TWICE, KV_CHECK_ERROR, page, "record %u keyed twice", recNo);
        } else {
            // Stored one higher so that 0 can mean "no entry": the first entry is kept as 1, and
            // checkRecord subtracts the 1 again.
            tc.entryOf[recNo] = static_cast<uint32_t>(index + 1);
        }
        previous.assign(key, key + n);
        havePrevious = true;
    }

    // Whether a leaf entry of `available` bytes decodes to exactly the key
    // length: prefix within the key, runs complete, no byte beyond.
    bool entryValid(const uint8_t *e, size_t available, uint8_t width) const {
        const size_t n = tc.keyLength;
        // Entry layout: record number (width bytes), one length byte counting the whole entry, one
        // byte for the shared prefix, then the stored key bytes. The caller has made sure the
        // length byte lies within the used bytes.
        const size_t length = e[width];
        if (length < size_t(width) + 1 || length > available) return false;
        // An entry of just record number and length carries no key bytes, so it has a meaning only
        // after an earlier key.
        if (length == size_t(width) + 1) return havePrevious;
        if (length < size_t(width) + 2) return false;
        const size_t shared = e[width + 1];
        // A prefix cannot be longer than the key, nor be taken from a key that does not exist yet.
        if (shared > n || (shared > 0 && !havePrevious)) return false;
        const uint8_t *data = e + width + 2;
        const size_t stored = length - width - 2;
        // Exactly as many bytes as the key still needs means they are unpacked data, where 0xFF is
        // an ordinary byte. With key length 10, width 2 and prefix 4, a length of 10 leaves 6
        // stored bytes, and 6 = 10 - 4.
        if (stored == n - shared) return true;  // raw
        size_t decoded = 0;
        // Counts decoded bytes without writing them. A byte other than 0xFF counts 1, the pair FF
        // 01 counts 1, and FF n x with n of 2 or more counts n. So 41 FF 05 20 is 1 + 5 = 6 key
        // bytes. FF 00 or a sequence cut off by the entry's end is refused.
        for (size_t j = 0; j < stored;) {
            if (data[j] != 0xFF) {
                ++decoded, ++j;
            } else if (j + 1 < stored && data[j + 1] == 1) {
                ++decoded, j += 2;
            } else if (j + 2 < stored && data[j + 1] >= 2) {
                decoded += data[j + 1], j += 3;
            } else {
                return false;
            }
        }
        // More bytes than the rest of the key would overrun it. Fewer are accepted here, and
        // KEYUNPACK is given the fill byte.
        return decoded <= n - shared;
    }

    // Entries have no fixed size, so each is found from the length of the one before. At the first
    // bad entry the rest of the leaf is given up, as its position is unknown.
    void leaf(uint32_t page, const uint8_t *p, bool isRoot) {
        const uint8_t width = p[1];
        if (width != 2 && width != 3) {
            report(run, tc.name, KV_PROBLEM_RECORD_WIDTH, KV_CHECK_ERROR, page, "leaf record number width %u", width);
            return;
        }
        const uint16_t count = GETU16(p + 2), used = GETU16(p + 4);
        // All later reads are bounded by used, so used itself must be in range first.
        if (used < LEAF_FIRST_ENTRY || used > LEAF_MAX_USED) {
            report(run, tc.name, KV_PROBLEM_USED_BYTES, KV_CHECK_ERROR, page, "used bytes %u (6 to 1,024)", used);
            return;
        }
        // A leaf without keys is right only as the root, where it is an empty tree.
        if (count == 0 && !isRoot)
            report(run, tc.name, KV_PROBLEM_ENTRY_COUNT, KV_CHECK_ERROR, page, "a leaf without keys below the root");
        std::vector<uint8_t> key(tc.keyLength + KEY_BUFFER_SPARE, tc.fill);
        // Starts from the last key before this page in tree order. Except in the leftmost leaf
        // that is the branch entry visited just before, and a first entry with a shared prefix
        // builds on it.
        if (havePrevious) std::memcpy(key.data(), previous.data(), tc.keyLength);
        size_t at = LEAF_FIRST_ENTRY;
        for (uint16_t i = 0; i < count; ++i) {
            // Makes sure the length byte is inside the used bytes before it is read: with width 3
            // and 30 used bytes, an entry at 27 fails, as 27 + 3 + 1 = 31.
            if (at + width + 1 > used) {
                report(run, tc.name, KV_PROBLEM_ENTRY_COUNT, KV_CHECK_ERROR, page,
                       "%u keys counted, entry %u lies beyond the used bytes", count, i + 1);
                return;
            }
            // KEYUNPACK is not told where the used bytes end, so the entry must be proved sound
            // first.
            if (!entryValid(p + at, used - at, width)) {
                report(run, tc.name, KV_PROBLEM_LEAF_ENTRY, KV_CHECK_ERROR, page + at,
                       "entry %u does not decode to %u key bytes", i + 1, tc.keyLength);
                return;
            }
            uint32_t recNo = 0;
            // The buffer holds the previous key and is overwritten in place with the new one, so
            // it must not be reset between entries. The returned length leads to the next entry.
            const uint16_t length = KEYUNPACK(key.data(), p + at, tc.keyLength, width, tc.fill, &recNo);
            item(key.data(), recNo, page, false);
            at += length;
        }
        // The counted entries must fill the used bytes exactly; a difference means count and used
        // disagree.
        if (at != used)
            report(run, tc.name, KV_PROBLEM_USED_BYTES, KV_CHECK_ERROR, page, "entries end at %zu, used bytes %u", at,
                   used);
    }

    // Walks a subtree depth first: a branch's first child, then each entry followed by its own
    // child, so item() sees keys in ascending order if the tree is sound. A page that fails a
    // check is left out with its subtree, and the walk goes on beside it.
    void visit(uint32_t page, int level, bool isRoot) {
        if (level > kMaxDepth) {
            report(run, tc.name, KV_PROBLEM_TREE_DEPTH, KV_CHECK_ERROR, page, "deeper than %d levels", kMaxDepth);
            return;
        }
        if (!pageInFile(fc, page)) {
            report(run, tc.name, KV_PROBLEM_PAGE_OFFSET, KV_CHECK_ERROR, page, "page offset %u outside the file",
                   page);
            return;
        }
        // Indexing owner is valid only after pageInFile. The page is claimed before its children
        // are visited, so a child pointing back to an ancestor is found as reached twice.
        uint8_t &owner = fc.owner[page / PAGE_SIZE];
        if (owner != OWNER_NONE) {
            report(run, tc.name, KV_PROBLEM_PAGE_TWICE, KV_CHECK_ERROR, page, "page %u reached twice (%s)", page,
                   owner == OWNER_TREE ? "a cycle or a shared page" : "a header page");
            return;
        }
        owner = OWNER_TREE;
        const uint8_t *p = fc.image.data() + page;
        const uint8_t flags = p[0];
        // Two faults in one test: an unknown flag bit, or a root bit that disagrees with the
        // position in the tree. The page is walked all the same.
        if ((flags & ~(PAGE_FLAG_ROOT | PAGE_FLAG_LEAF)) || ((flags & PAGE_FLAG_ROOT) != 0) != isRoot)
            report(run, tc.name, KV_PROBLEM_PAGE_FLAGS, KV_CHECK_ERROR, page, "page flags 0x%02X %s the root", flags,
                   isRoot ? "at" : "below");
        if (flags & PAGE_FLAG_LEAF) {
            // The first leaf reached sets the level that every later leaf must share; 0 means none
            // seen yet.
            if (tc.leafDepth == 0) tc.leafDepth = level;
            else if (tc.leafDepth != level)
                report(run, tc.name, KV_PROBLEM_TREE_DEPTH, KV_CHECK_ERROR, page, "a leaf at level %d, others at %d",
                       level, tc.leafDepth);
            leaf(page, p, isRoot);
            return;
        }
        if (p[1] != 4) {
            report(run, tc.name, KV_PROBLEM_RECORD_WIDTH, KV_CHECK_ERROR, page, "branch record number width %u", p[1]);
            return;
        }
        const uint16_t count = GETU16(p + 2);
        // How many entries of this key length fit in a branch page. A larger count would send the
        // loop below past the page.
        const uint16_t capacity = static_cast<uint16_t>(BRANCH_SPACE / (tc.keyLength + BRANCH_ENTRY_OVERHEAD));
        if (count == 0 || count > capacity) {
            report(run, tc.name, KV_PROBLEM_ENTRY_COUNT, KV_CHECK_ERROR, page, "a branch of %u entries (1 to %u)",
                   count, capacity);
            return;
        }
        // The child before the first entry; a branch of n entries therefore has n + 1 children.
        visit(GETU32(p + 4), level + 1, false);
        for (uint16_t i = 0; i < count; ++i) {
            // A branch entry is the child offset, the record number at 4, then the full key
            // without packing.
            const uint8_t *e = p + BRANCH_FIRST_ENTRY + size_t(i) * (tc.keyLength + BRANCH_ENTRY_OVERHEAD);
            // The entry comes before its child because the child's keys sort after it.
            item(e + BRANCH_ENTRY_OVERHEAD, GETU32(e + 4), page, true);
            visit(GETU32(e), level + 1, false);
        }
    }
};

// ---- The file. ----

void checkDirectory(CHECKRUN &run, FileCheck &fc) {
    const uint8_t *h = fc.image.data();
    const uint16_t tags = GETU16(h + 2);
    // With an impossible count the directory is not read at all, so no tag of the file is walked
    // or compared.
    if (tags > INDEX_MAX_TAGS) {
        report(run, "", KV_PROBLEM_TAG_DIRECTORY, KV_CHECK_ERROR, 2, "%u tags (at most 63)", tags);
        return;
    }
    for (uint16_t i = 0; i < tags; ++i) {
        const uint8_t *entry = h + INDEX_DIRECTORY + size_t(i) * INDEX_DIRECTORY_ENTRY;
        TagCheck tc;
        // The name field is 12 bytes and may lack a terminator, so the search is bounded. An
        // over-long name is cut for the report, and its tag is then skipped.
        const size_t nameLength = strnlen(reinterpret_cast<const char *>(entry), 12);
        std::memcpy(tc.name, entry, std::min<size_t>(nameLength, TAG_NAME_LENGTH));
        tc.headerOffset = GETU32(entry + 12);
        const int64_t at = INDEX_DIRECTORY + int64_t(i) * INDEX_DIRECTORY_ENTRY;
        if (nameLength == 0 || nameLength > TAG_NAME_LENGTH) {
            report(run, tc.name, KV_PROBLEM_TAG_DIRECTORY, KV_CHECK_ERROR, at, "tag %u: name of %zu characters", i + 1,
                   nameLength);
            continue;
        }
        // A repeated name is reported, but the second tag is still checked under its own header
        // page.
        for (const TagCheck &other : fc.tags)
            if (std::strcmp(other.name, tc.name) == 0)
                report(run, tc.name, KV_PROBLEM_TAG_DIRECTORY, KV_CHECK_ERROR, at, "tag %u: a second tag of the name",
                       i + 1);
        // The owner test also catches two directory entries that point to one header page: the
        // second finds it taken.
        if (!pageInFile(fc, tc.headerOffset) || fc.owner[tc.headerOffset / PAGE_SIZE] != OWNER_NONE) {
            report(run, tc.name, KV_PROBLEM_TAG_DIRECTORY, KV_CHECK_ERROR, at,
                   "tag %u: header page %u outside the file or taken", i + 1, tc.headerOffset);
            continue;
        }
        // All tag headers are claimed before any tree is walked, so a tree that runs into one is
        // reported.
        fc.owner[tc.headerOffset / PAGE_SIZE] = OWNER_TAG_HEADER;
        tc.tag = openTag(fc, tc.headerOffset);
        fc.tags.push_back(std::move(tc));
    }
}

void checkFreeList(CHECKRUN &run, FileCheck &fc) {
    // Offset 6 holds the list head in the file header, and each free page keeps its link at the
    // same place.
    uint32_t previous = 6;  // where the link was read
    // Each step claims a page that had no owner, so the loop ends after at most as many steps as
    // the file has pages.
    for (uint32_t page = GETU32(fc.image.data() + 6); page != PAGE_NONE;) {
        if (!pageInFile(fc, page)) {
            report(run, "", KV_PROBLEM_FREE_LIST, KV_CHECK_ERROR, previous, "free list link %u outside the file", page);
            return;
        }
        uint8_t &owner = fc.owner[page / PAGE_SIZE];
        // A page already in the list means a cycle; any other owner means a page in use. Telling
        // them apart needs every tree walked first.
        if (owner == OWNER_FREE) {
            report(run, "", KV_PROBLEM_FREE_LIST, KV_CHECK_ERROR, page, "the free list returns to page %u", page);
            return;
        }
        if (owner != OWNER_NONE) {
            report(run, "", KV_PROBLEM_FREE_IN_USE, KV_CHECK_ERROR, page, "free page %u is in use", page);
            return;
        }
        owner = OWNER_FREE;
        previous = page;
        page = GETU32(fc.image.data() + page + 6);
    }
}

void checkLeaks(CHECKRUN &run, FileCheck &fc) {
    // Page 0 is the file header, so the search starts at 1. It must run after all claims, or pages
    // in use would be listed.
    for (size_t first = 1; first < fc.owner.size(); ++first) {
        if (fc.owner[first] != OWNER_NONE) continue;
        // Neighbouring pages become one warning: if pages 5, 6 and 7 have no owner, first is 5,
        // last is 7, and 3 pages are reported.
        size_t last = first;
        while (last + 1 < fc.owner.size() && fc.owner[last + 1] == OWNER_NONE) ++last;
        report(run, "", KV_PROBLEM_PAGE_LEAKED, KV_CHECK_WARNING, int64_t(first) * PAGE_SIZE,
               "%zu page%s at %zu neither used nor free", last - first + 1, last > first ? "s" : "",
               first * PAGE_SIZE);
        first = last;
    }
}

// The order is fixed: directory, trees, free list, leaks, each relying on the page claims of those
// before it.
void checkFile(CHECKRUN &run, FileCheck &fc) {
    const char *path = fc.file->fullPath ? fc.file->fullPath : fc.file->baseName;
    if (!readImage(fc)) {
        report(run, "", KV_PROBLEM_INDEX_READ, KV_CHECK_ERROR, 0, "%.120s could not be read", path);
        return;
    }
    const size_t size = fc.image.size();
    if (size < PAGE_SIZE || size % PAGE_SIZE) {
        report(run, "", KV_PROBLEM_INDEX_LENGTH, KV_CHECK_ERROR, 0, "length %zu is no whole number of pages", size);
        // A file of at least one page goes on with its whole pages; below that there is no
        // complete header to read.
        if (size < PAGE_SIZE) return;
    }
    const uint8_t *h = fc.image.data();
    if (h[0] != INDEX_SIGNATURE) {
        report(run, "", KV_PROBLEM_INDEX_SIGNATURE, KV_CHECK_ERROR, 0, "signature 0x%02X", h[0]);
        return;
    }
    // Compared with the length rounded down to whole pages, so a ragged tail, already reported
    // above, does not cause a second problem here.
    if (GETU32(h + 10) != size / PAGE_SIZE * PAGE_SIZE)
        report(run, "", KV_PROBLEM_INDEX_LENGTH, KV_CHECK_ERROR, 10, "end offset %u, file length %zu", GETU32(h + 10),
               size);
    fc.owner[0] = OWNER_HEADER;
    checkDirectory(run, fc);
    for (TagCheck &tc : fc.tags) {
        // A tag skipped here keeps an empty entryOf, which also makes record() pass it over.
        if (!checkTagHeader(run, fc, tc)) continue;
        // One slot more than there are records, so a record number from 1 indexes it directly.
        tc.entryOf.assign(static_cast<size_t>(run.records) + 1, 0);
        Walker walker{run, fc, tc, {}, false};
        // The root's offset is at byte 2 of the tag header; it is range-checked in visit() like
        // any child.
        walker.visit(GETU32(fc.image.data() + tc.headerOffset + 2), 1, true);
    }
    checkFreeList(run, fc);
    checkLeaks(run, fc);
    // Only the record scan needs the trees' keys now.
    for (TagCheck &tc : fc.tags) {
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        std::vector<uint32_t>().swap(tc.pages);
        std::vector<uint8_t>().swap(tc.branch);
        if (!tc.matchRecords) {
            std::vector<uint8_t>().swap(tc.keys);
            std::vector<uint32_t>().swap(tc.entryOf);
        }
    }
    std::vector<uint8_t>().swap(fc.image);
}

// Checks the files' structure completely, then prepares the work area for the record scan. Returns
// 0 without leaving any state when no index file is open.
int begin(CHECKRUN &run) {
    DBFAREA *area = run.area;
    if (!area->indexFiles) return 0;
    auto *check = new IndexCheck;
    // Set before anything can fail: after a -1, pass() calls end(), which finds the state here and
    // releases the locks already taken.
    run.index = check;
    for (auto *file = static_cast<INDEXFILE *>(area->indexFiles); file; file = file->next) {
        FileCheck fc;
        fc.file = file;
        check->files.push_back(std::move(fc));
    }
    for (FileCheck &fc : check->files) {
        TAGREC *first = ORDERSLOT(run.wa, fc.file->firstOrder);
        // Locks only where the work area holds no lock yet, so a lock it already had is not given
        // up by end().
        if (fc.file->lockState == INDEX_LOCK_NONE && first && first->indexFile == fc.file) {
            // end() gives back what was taken; a lock not had in time is
            // raised here (a header that cannot be read raised its own).
            const int16_t locked = INDEXLOCK(first);
            if (locked > 0) RAISE(KVE_LOCK, fc.file->fullPath);
            if (locked != 0) return -1;
            fc.locked = true;
        }
        checkFile(run, fc);
    }
    // Saved last: after a -1 above, the image is still empty.
    RecordState &saved = check->saved;
    saved.image.assign(area->record, area->record + area->recordLength);
    saved.recNo = area->recNo;
    saved.recordLoaded = area->recordLoaded;
    saved.eof = area->eof;
    saved.bof = area->bof;
    area->eof = area->bof = 0;
    return 1;
}

// The record's key for the tag into its key buffer 3; -1 when evaluation
// failed, 0 when its FOR condition excludes it, 1 when keyed.
int recordKey(CHECKRUN &run, TagCheck &tc) {
    // Expects record() to have loaded the record into the work area, since the expressions are run
    // without being passed one.
    TAGREC *tag = tc.tag;
    // The condition is tried before the key, so for an excluded record key3 is left as it was.
    if (tag->forExpr) {
        const uint8_t *truth = EXPREXEC(tag->forExpr);
        if (!truth) return -1;
        int16_t value;
        std::memcpy(&value, truth, 2);
        if (!value) return 0;
    }
    const uint8_t *key = EXPREVALKEY(tag->keyExpr);
    // Brings the expression's result type down to the one-byte code passed on: 0x1020 becomes
    // 0x20.
    const uint8_t type = static_cast<uint8_t>(EXPRRESULTTYPE() - 0x1000);
    if (!key || !KEYFROMRESULT(tag->key3, key, type, EXPRRESULTLEN(), TAGKEYTYPE(tag), tc.keyLength,
                               run.area->translate))
        return -1;
    return 1;
}

// Whether some entry of the tag has exactly these key bytes.
bool keyPresent(TagCheck &tc, const uint8_t *key) {
    // Sorted by plain bytes rather than by the tag's collation, since only equality is asked for
    // and memcmp then serves both sorting and searching.
    const size_t n = tc.keyLength;
    const uint8_t *keys = tc.keys.data();
    auto less = [&](uint32_t a, uint32_t b) { return std::memcmp(keys + a * n, keys + b * n, n) < 0; };
    // Built on first use and kept, so later lookups in this tag cost only a binary search.
    if (!tc.byBytesReady) {
        tc.byBytes.resize(tc.keys.size() / n);
        for (size_t i = 0; i < tc.byBytes.size(); ++i) tc.byBytes[i] = static_cast<uint32_t>(i);
        std::sort(tc.byBytes.begin(), tc.byBytes.end(), less);
        tc.byBytesReady = true;
    }
    // The range searched is low up to but not including high; it is empty when the key is absent.
    size_t low = 0, high = tc.byBytes.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const int c = std::memcmp(keys + size_t(tc.byBytes[middle]) * n, key, n);
        if (c == 0) return true;
        if (c < 0) low = middle + 1;
        else high = middle;
    }
    return false;
}

// Sets the key the record should have against the entry the walk found. Agreement, or neither
// entry nor key, reports nothing.
void checkRecord(CHECKRUN &run, TagCheck &tc, int32_t recNo) {
    const int keyed = recordKey(run, tc);
    if (keyed < 0) {
        report(run, tc.name, KV_PROBLEM_TAG_EXPRESSION, KV_CHECK_ERROR, tc.headerOffset,
               "record %d: the key or FOR expression fails", recNo);
        // Takes the tag out of the scan, so a failing expression is reported once instead of for
        // every record.
        tc.matchRecords = false;
        return;
    }
    const uint32_t entry = tc.entryOf[recNo];
    const size_t n = tc.keyLength;
    // Must be tested before the key comparison, because key3 does not hold this record's key when
    // the condition is false. The offset -1 marks a problem without a place in the file.
    if (entry && !keyed) {
        report(run, tc.name, KV_PROBLEM_KEY_EXTRA, KV_CHECK_ERROR, -1,
               "record %d keyed though its FOR condition is false", recNo);
    } else if (entry && std::memcmp(tc.keys.data() + (entry - 1) * n, tc.tag->key3, n) != 0) {
        report(run, tc.name, KV_PROBLEM_KEY_WRONG, KV_CHECK_ERROR, -1, "record %d keyed under another key", recNo);
    } else if (!entry && keyed) {
        // A unique order keeps only the first record of each key.
        // A unique order keeps only the first record of each key; when that
        // record's key changes, the others of the old key stay unkeyed until
        // a rebuild (harmless: a warning).
        if (tc.unique && keyPresent(tc, tc.tag->key3)) return;
        if (tc.unique)
            report(run, tc.name, KV_PROBLEM_RECORD_MISSING, KV_CHECK_WARNING, -1,
                   "record %d is not keyed, nor any record of its key", recNo);
        else
            report(run, tc.name, KV_PROBLEM_RECORD_MISSING, KV_CHECK_ERROR, -1, "record %d is not keyed", recNo);
    }
}

void record(CHECKRUN &run, int32_t recNo, int64_t, const uint8_t *bytes) {
    if (!run.index) return;
    IndexCheck &check = state(run);
    DBFAREA *area = run.area;
    bool loaded = false;
    for (FileCheck &fc : check.files)
        for (TagCheck &tc : fc.tags) {
            // The flag may be cleared in the middle of the scan, and the size test keeps the
            // lookup in checkRecord within entryOf.
            if (!tc.matchRecords || static_cast<size_t>(recNo) >= tc.entryOf.size()) continue;
            // The record is loaded at most once, and only if some tag still compares it.
            if (!loaded) {
                // Decoding works on the copy, so the scan's piece buffer stays as read for the
                // other parts.
                std::memcpy(area->record, bytes, area->recordLength);
                RECORDDECODE(run.wa, area->record);
                area->recNo = recNo;
                area->recordLoaded = 1;
                loaded = true;
            }
            checkRecord(run, tc, recNo);
        }
}

// Runs after a full scan and also after a begin() that returned -1, so it undoes only what was
// reached.
void end(CHECKRUN &run) {
    if (!run.index) return;
    IndexCheck &check = state(run);
    DBFAREA *area = run.area;
    const RecordState &saved = check.saved;
    // The sizes differ when begin() failed before saving the record; the work area is then left
    // alone.
    if (saved.image.size() == area->recordLength) {
        std::memcpy(area->record, saved.image.data(), area->recordLength);
        area->recNo = saved.recNo;
        area->recordLoaded = saved.recordLoaded;
        area->eof = saved.eof;
        area->bof = saved.bof;
    }
    for (FileCheck &fc : check.files)
        if (fc.locked) INDEXRELEASE(fc.file);
    // check refers to the object run.index points to, so the pointer is cleared with it and a
    // further call returns at the top.
    delete &check;
    run.index = nullptr;
}

}  // namespace

const CHECKPART CHECKINDEXPART = {KV_CHECK_INDEX, begin, record, end};
