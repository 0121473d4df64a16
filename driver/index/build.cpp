// Order creation: the table scan, the bulk loader, DBFORDERCREATE and
// DBFORDERLISTREBUILD (build.h).
#include "driver/index/build.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/expr/expr.h"
#include "driver/index/orders.h"
#include "driver/index/sort.h"
#include "driver/methods.h"
#include "driver/table/dbf.h"
#include "driver/table/lock.h"
#include "driver/table/record.h"

namespace {

// ---- Progress to the gauge window. ----

struct PROGRESS {
    // May be null, and then nothing is sent.
    KVTASK *task;
    // Last percentage sent. ORDERBUILD starts it at -1, so even a first value of 0 counts as a
    // change.
    int last;
};

// Only even percentages that differ from the last one get through, so a build sends at most one
// message per two percent however often the scan and load loops call this.
void progressSend(PROGRESS *p, int percent) {
    if (percent == p->last || percent % 2 != 0) return;
    p->last = percent;
    KVTASK *task = p->task;
    if (!task || !task->gauge_window) return;
    // Once the gauge window is gone its handle is cleared, so later calls return early without
    // asking again.
    if (!kvp_is_window(task->gauge_window)) {
        task->gauge_window = 0;
        return;
    }
    // The build runs in one long call, so queued messages are taken out and delivered here. Those
    // without a window are removed and dropped.
    KVP_MSG message;
    while (kvp_peek_message(&message, 0, KVP_PM_REMOVE))
        if (message.window) kvp_send_message(message.window, message.message, message.wparam, message.lparam);
    // The percentage travels as a negative key code in 16 bits: 50 becomes -50, which is sent as
    // 65486.
    kvp_send_message(task->gauge_window, KVP_WM_KEYDOWN, static_cast<uint16_t>(-percent), 0);
}

// ---- Page writer: pages go out in offset order, batched. ----

constexpr uint32_t WRITER_PAGES = 64;

// Holds one unbroken run of pages: batchStart is the file offset of the first one in the buffer.
// With 1,024-byte pages a full batch is 64 KB.
struct PAGEWRITER {
    INDEXFILE *file;
    uint32_t batchStart;
    uint32_t pages;
    uint8_t buffer[WRITER_PAGES * PAGE_SIZE];
};

// Succeeds without writing when nothing is buffered. writerPut calls it only for a full batch, so
// whoever finishes a tree has to call it once more for the remainder.
bool writerFlush(PAGEWRITER *w) {
    if (w->pages == 0) return true;
    const bool ok = PAGEWRITERAW(w->file, w->batchStart, w->buffer, w->pages * PAGE_SIZE);
    w->batchStart += w->pages * PAGE_SIZE;
    w->pages = 0;
    return ok;
}

// Appends the page for `offset`, which is always the next one.
bool writerPut(PAGEWRITER *w, uint32_t offset, const uint8_t *page) {
    // The offset is used only for the first page of a batch. Later pages are placed by their count
    // alone, so a gap in the offsets would shift them in the file.
    if (w->pages == 0) w->batchStart = offset;
    std::memcpy(w->buffer + w->pages * PAGE_SIZE, page, PAGE_SIZE);
    if (++w->pages == WRITER_PAGES) return writerFlush(w);
    return true;
}

// ---- The bulk loader. ----

enum { BUILD_LEVELS = 40 };

// Builds the tree bottom-up from sorted keys. One page per level is open at a time: levels[0] is
// the current leaf, and the levels above hold the branch being filled. A page is written once it
// is full and is not touched again, so offsets are simply handed out in writing order.
struct LOADER {
    uint16_t keyLength;
    uint8_t recWidth;
    uint8_t fill;
    uint16_t capacity;        // branch entries per page
    // Offset the next written page will get. It moves on by one page for each page put out, which
    // keeps the run writerPut needs unbroken.
    uint32_t nextPage;
    int top;                  // highest level in use (0 = the leaf only)
    bool hasPrevious;
    bool failed;
    uint8_t levels[BUILD_LEVELS][PAGE_SIZE];
    // The key added last, whether it went into a leaf or up into a branch. It is the reference
    // KEYPACK packs the next key against.
    uint8_t previous[KEY_MAX_LENGTH + 4];
    uint32_t previousRec;
    // Size of the newest leaf entry, kept so that loaderAdd can take that entry out again.
    uint16_t lastEntryLength;
    PAGEWRITER *writer;
};

// Offset 2 holds the entry count and offset 4 the position of the first unused byte, which starts
// at LEAF_FIRST_ENTRY rather than 0.
void leafClear(LOADER *l) {
    uint8_t *leaf = l->levels[0];
    std::memset(leaf, 0, PAGE_SIZE);
    leaf[0] = PAGE_FLAG_LEAF;
    leaf[1] = l->recWidth;
    PUTU16(leaf + 4, LEAF_FIRST_ENTRY);
}

void branchClear(LOADER *l, int level) {
    uint8_t *page = l->levels[level];
    std::memset(page, 0, PAGE_SIZE);
    // Branch entries store the record number in 4 bytes, whatever width the leaves use.
    page[1] = 4;
}

// Writes at nextPage but does not advance it: the caller still needs that value as the page's own
// offset. A failure is also kept in l->failed, since promote and loaderAdd return nothing.
bool pageOut(LOADER *l, const uint8_t *page) {
    if (!writerPut(l->writer, l->nextPage, page)) {
        l->failed = true;
        return false;
    }
    return true;
}

// The page just written at `child` hangs under level `level`.
void attach(LOADER *l, int level, uint32_t child) {
    // A branch with n keys has n + 1 children. The leftmost is at offset 4 and each entry carries
    // the child to the right of its key. With no key yet the new child is the leftmost; otherwise
    // it belongs to the last entry.
    uint8_t *page = l->levels[level];
    const uint16_t count = GETU16(page + 2);
    if (count == 0)
        PUTU32(page + 4, child);
    else
        PUTU32(page + BRANCH_FIRST_ENTRY + (count - 1) * (l->keyLength + BRANCH_ENTRY_OVERHEAD), child);
}

// Closes the full leaf and moves the key up as the separator between it and the next leaf. The key
// is stored in the branch only, not in a leaf as well. If the branch is full too, that branch is
// written and the same key moves one level higher, until a level has room.
void promote(LOADER *l, const uint8_t *key, uint32_t recNo) {
    if (!pageOut(l, l->levels[0])) return;
    // The leaf is already in the writer's buffer, so its memory can be reused for the next leaf.
    leafClear(l);
    uint32_t child = l->nextPage;
    l->nextPage += PAGE_SIZE;
    for (int level = 1;; ++level) {
        if (level >= BUILD_LEVELS) {
            l->failed = true;
            return;
        }
        // The tree grows by a level only when a key first arrives there.
        if (level > l->top) {
            branchClear(l, level);
            l->top = level;
        }
        // This comes before the room test, so that a branch about to be written already has the
        // child to the right of its last key.
        attach(l, level, child);
        uint8_t *page = l->levels[level];
        const uint16_t count = GETU16(page + 2);
        if (count < l->capacity) {
            uint8_t *entry = page + BRANCH_FIRST_ENTRY + count * (l->keyLength + BRANCH_ENTRY_OVERHEAD);
            // The right child is not written yet, so nextPage is only a provisional value. attach
            // overwrites it when that child goes out, which matters above level 1, where other
            // pages are written first.
            PUTU32(entry, l->nextPage);
            PUTU32(entry + 4, recNo);
            std::memcpy(entry + 8, key, l->keyLength);
            PUTU16(page + 2, static_cast<uint16_t>(count + 1));
            return;
        }
        // The full branch becomes the child to hang in on the next round. Its replacement starts
        // without keys, so its first child will go to the leftmost place.
        if (!pageOut(l, page)) return;
        branchClear(l, level);
        child = l->nextPage;
        l->nextPage += PAGE_SIZE;
    }
}

// The caller must have checked that the entry fits. Packing against the previous key goes on
// across a page change: the first entry of a new leaf refers to the key that was just promoted.
void packIntoLeaf(LOADER *l, const uint8_t *key, uint32_t recNo) {
    uint8_t *leaf = l->levels[0];
    const uint16_t used = GETU16(leaf + 4);
    const uint16_t length = KEYPACK(leaf + used, l->hasPrevious ? l->previous : nullptr, key, l->keyLength,
                                    recNo, l->recWidth, l->fill);
    PUTU16(leaf + 4, static_cast<uint16_t>(used + length));
    PUTU16(leaf + 2, static_cast<uint16_t>(GETU16(leaf + 2) + 1));
    l->lastEntryLength = length;
}

void remember(LOADER *l, const uint8_t *key, uint32_t recNo) {
    std::memcpy(l->previous, key, l->keyLength);
    l->previousRec = recNo;
    l->hasPrevious = true;
}

// Keys must arrive in index order, and last must be true for the final one only.
void loaderAdd(LOADER *l, const uint8_t *key, uint32_t recNo, bool last) {
    uint8_t *leaf = l->levels[0];
    const uint16_t count = GETU16(leaf + 2);
    const uint16_t used = GETU16(leaf + 4);
    // Room is tested for an unpacked key plus 8 bytes, as the packed length is not known yet. With
    // a 10-byte key the leaf counts as full once fewer than 18 bytes are left.
    if (count > 0 && PAGE_SIZE - used < static_cast<uint32_t>(l->keyLength + 8)) {
        // Promoting a key is fine while more follow to fill the next leaf. Promoting the final key
        // would leave an empty leaf to its right, so that case is handled separately below.
        if (!last) {
            promote(l, key, recNo);
            remember(l, key, recNo);
            return;
        }
        // The leaf's last key (the previous key) goes up instead.
        PUTU16(leaf + 2, static_cast<uint16_t>(count - 1));
        // The entry is removed by moving the used mark back and clearing its bytes. It can then go
        // up as the separator, and the final key becomes the first entry of the new leaf.
        PUTU16(leaf + 4, static_cast<uint16_t>(used - l->lastEntryLength));
        std::memset(leaf + used - l->lastEntryLength, 0, l->lastEntryLength);
        promote(l, l->previous, l->previousRec);
    }
    packIntoLeaf(l, key, recNo);
    remember(l, key, recNo);
}

// Writes the open levels from the leaf upwards; returns the root.
uint32_t loaderFinish(LOADER *l) {
    // When no branch was ever opened the leaf is the root as well. An order without keys therefore
    // still gets one page, an empty root leaf.
    l->levels[0][0] = static_cast<uint8_t>(PAGE_FLAG_LEAF | (l->top == 0 ? PAGE_FLAG_ROOT : 0));
    uint32_t written = 0;
    // Each level is written before its parent, because the parent needs the offset of its last
    // child. The root goes out last and so has the highest offset of the tree.
    for (int level = 0; level <= l->top; ++level) {
        if (level == l->top && level > 0) l->levels[level][0] |= PAGE_FLAG_ROOT;
        // 0 stands for failure here; l->failed is set as well, and ORDERBUILD tests that.
        if (!pageOut(l, l->levels[level])) return 0;
        written = l->nextPage;
        l->nextPage += PAGE_SIZE;
        if (level < l->top) attach(l, level + 1, written);
    }
    return written;
}

// ---- The table scan. ----

int compareItems(const uint8_t *a, const uint8_t *b, uint16_t length, void *context) {
    // The context is the KEYORDER that ORDERBUILD hands to SORTOPEN. loadSorted compares with the
    // same one, so equal keys are neighbours when duplicates are dropped.
    return KEYORDERCOMPARE(static_cast<const KEYORDER *>(context), a, b, length);
}

// The block holds the file bytes from blockStart up to, but not including, blockEnd. Both start at
// 0, so the first record always causes a read.
struct SCANSTATE {
    uint8_t *block;
    int64_t blockStart;
    int64_t blockEnd;
};

// Record n's bytes as stored, read through blocks aligned to 1,024.
const uint8_t *scanRecord(DBFAREA *area, SCANSTATE *s, int32_t n) {
    // Record numbers start at 1. With a header of 1,000 bytes and records of 100, record 2 is at
    // 1,100: the block starts at 1,024 and the record is found 76 bytes into it.
    const int64_t offset = int64_t(DBFHEADERLENGTH(area)) + int64_t(n - 1) * area->recordLength;
    const int64_t end = offset + area->recordLength;
    // A record that crosses the end of the block is read again whole, in a new block starting at
    // or just before it. Records must therefore fit in BUILD_READ_BLOCK together with up to 1,023
    // bytes of alignment.
    if (offset < s->blockStart || end > s->blockEnd) {
        const auto *file = static_cast<const FILEOBJ *>(area->dbfFile);
        s->blockStart = offset - offset % PAGE_SIZE;
        const ssize_t got = kvp_os()->pread(file->handle, s->block, BUILD_READ_BLOCK, s->blockStart);
        s->blockEnd = s->blockStart + (got > 0 ? got : 0);
        // A failed read and a file shorter than its record count both end here, and the caller
        // gets null.
        if (end > s->blockEnd) return nullptr;
    }
    return s->block + (offset - s->blockStart);
}

// What the scan changes in the work area while it makes each record current in turn.
struct RECORDSTATE {
    uint8_t *image;
    int32_t recNo;
    int16_t recordLoaded;
    int16_t eof;
    int16_t bof;
};

// After success the image belongs to the state and recordRestore must be called once, as that also
// frees it. After failure there is nothing to restore.
bool recordSave(DBFAREA *area, RECORDSTATE *s) {
    s->image = static_cast<uint8_t *>(MEMALLOC(area->recordLength + 1u));
    if (!s->image) return false;
    std::memcpy(s->image, area->record, area->recordLength);
    s->recNo = area->recNo;
    s->recordLoaded = area->recordLoaded;
    s->eof = area->eof;
    s->bof = area->bof;
    return true;
}

void recordRestore(DBFAREA *area, RECORDSTATE *s) {
    std::memcpy(area->record, s->image, area->recordLength);
    area->recNo = s->recNo;
    area->recordLoaded = s->recordLoaded;
    area->eof = s->eof;
    area->bof = s->bof;
    MEMFREE(s->image);
}

// Reads every record into the sort. 0, or non-zero after its error.
int scanTable(_WORKAREA_ *wa, TAGREC *tag, KEYSORT *sort, int32_t count, PROGRESS *progress, uint32_t *items) {
    DBFAREA *area = AREA(wa);
    auto *file = static_cast<FILEOBJ *>(area->dbfFile);
    // The scan reads the handle directly with pread, so writes still held by the file object must
    // reach the file first.
    if (FILEFLUSH(file, 0) != 0) return 1;
    SCANSTATE s{static_cast<uint8_t *>(MEMALLOC(BUILD_READ_BLOCK)), 0, 0};
    RECORDSTATE saved;
    if (!s.block || !recordSave(area, &saved)) {
        MEMFREE(s.block);
        return 1;
    }
    const uint16_t keyType = TAGKEYTYPE(tag), keyLength = TAGKEYLENGTH(tag);
    int result = 0;
    // Key and FOR expressions are evaluated against the work area, so it has to look positioned on
    // a real record.
    area->eof = area->bof = 0;
    for (int32_t n = 1; n <= count && result == 0; ++n) {
        const uint8_t *bytes = scanRecord(area, &s, n);
        if (!bytes) {
            RAISE(KVE_READ);
            result = 1;
            break;
        }
        // The record is copied out before decoding, which leaves the block with the bytes as
        // stored.
        std::memcpy(area->record, bytes, area->recordLength);
        RECORDDECODE(wa, area->record);
        area->recNo = n;
        area->recordLoaded = 1;
        // The scan covers the first half of the gauge. With 1,000 records, record 500 gives 25,
        // which is odd and not sent; record 520 gives 26 and is.
        progressSend(progress, static_cast<int>(int64_t(n) * 100 / count / 2));
        // Records whose FOR condition is false are skipped and not counted in items. Nothing here
        // tests a deletion mark, so such records are indexed unless the FOR condition excludes
        // them.
        if (tag->forExpr) {
            const uint8_t *truth = EXPREXEC(tag->forExpr);
            if (!truth) {
                result = 1;
                break;
            }
            int16_t value;
            std::memcpy(&value, truth, 2);
            if (!value) continue;
        }
        const uint8_t *key = EXPREVALKEY(tag->keyExpr);
        // The result type belongs to the latest evaluation, so it must be read before another
        // expression runs. Subtracting 0x1000 gives the plain type code.
        const uint8_t type = static_cast<uint8_t>(EXPRRESULTTYPE() - 0x1000);
        if (!key || !KEYFROMRESULT(tag->key3, key, type, EXPRRESULTLEN(), keyType, keyLength, area->translate)) {
            result = 1;
            break;
        }
        if (SORTADD(sort, tag->key3, static_cast<uint32_t>(n)) != 0) result = 1;
        // The count sets the scale of the second half of the gauge, and ORDERBUILD skips the load
        // when it is 0.
        ++*items;
    }
    // Every way out of the loop passes here, so the caller's record and position come back after
    // an error too.
    recordRestore(area, &saved);
    MEMFREE(s.block);
    return result;
}

// Drains the sort into the loader; a unique order keeps the first item of
// each key, and "last" means the last item kept.
int loadSorted(KEYSORT *sort, LOADER *l, const KEYORDER *order, bool unique, uint32_t items, PROGRESS *progress) {
    // Works one item ahead, since loaderAdd must know whether a key is the last. For a unique
    // order with A/1, A/2, B/3, the first round keeps A/1, skips A/2, reads B/3 and adds A/1 as
    // not last. The second round finds the sort empty and adds B/3 as last.
    const uint8_t *key = nullptr;
    uint32_t recNo = 0;
    int got = SORTNEXT(sort, &key, &recNo);
    uint8_t current[KEY_MAX_LENGTH + 4];
    uint32_t done = 0;
    while (got == 1) {
        // The key is copied because key is overwritten by the look-ahead before loaderAdd uses it.
        std::memcpy(current, key, l->keyLength);
        const uint32_t currentRec = recNo;
        ++done;
        do {
            got = SORTNEXT(sort, &key, &recNo);
            if (got == 1 && unique && KEYORDERCOMPARE(order, key, current, l->keyLength) == 0) {
                // Skipped duplicates count as done, so the gauge still reaches 100 for a unique
                // order.
                ++done;
                continue;
            }
            break;
        } while (true);
        if (got < 0) return 1;
        loaderAdd(l, current, currentRec, got == 0);
        if (l->failed) return 1;
        progressSend(progress, static_cast<int>(50 + int64_t(done) * 100 / items / 2));
    }
    return got < 0 ? 1 : 0;
}

}  // namespace

// Fills a tree for the tag from firstPage on and returns 0 on success. Only then are the tag's
// root and *lastPage set. The tag header and the file header are left to the caller, which must
// write them afterwards for the tree to be found.
int ORDERBUILD(_WORKAREA_ *wa, INDEXFILE *file, TAGREC *tag, uint32_t firstPage, uint32_t *lastPage) {
    DBFAREA *area = AREA(wa);
    PROGRESS progress{wa->owner, -1};
    const int32_t count = RECORDCOUNT(area);
    // Leaf entries hold record numbers in at most 24 bits.
    if (count > 0xFFFFFF) {
        SHOW(KVE_KEY_POINTER);
        return 1;
    }
    // Both are too big for the stack. Fields not set below, such as top, failed and pages, are
    // expected to be zero from MEMALLOC.
    auto *loader = static_cast<LOADER *>(MEMALLOC(sizeof(LOADER)));
    auto *writer = static_cast<PAGEWRITER *>(MEMALLOC(sizeof(PAGEWRITER)));
    if (!loader || !writer) {
        MEMFREE(loader);
        MEMFREE(writer);
        return 1;
    }
    writer->file = file;
    loader->writer = writer;
    loader->keyLength = TAGKEYLENGTH(tag);
    // Two bytes hold record numbers up to 65,535; from 65,536 records on, leaf entries need three.
    loader->recWidth = count < 65536 ? 2 : 3;
    loader->fill = KEYFILL(TAGKEYTYPE(tag));
    loader->capacity = TAGBRANCHCAPACITY(tag);
    loader->nextPage = firstPage;
    leafClear(loader);

    KEYORDER order;
    KEYORDERINIT(&order, TAGKEYTYPE(tag), area->translate,
                 wa->owner ? wa->owner->system_properties[KV_SP_GERMAN] : 0);
    // Orders whose keys are supplied by the program are not filled from the table. They get an
    // empty tree, and so does a table without records.
    const bool collect = !(TAGFLAGS(tag) & (TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED)) && count > 0;
    int result = 0;
    uint32_t items = 0;
    KEYSORT *sort = nullptr;
    if (collect) {
        sort = SORTOPEN(loader->keyLength, static_cast<uint32_t>(count), compareItems, &order);
        if (!sort) result = 1;
        else if (order.mode != 2) SORTKEYWEIGHTS(sort, order.mode == 1 ? order.rank : nullptr);
        if (!result) result = scanTable(wa, tag, sort, count, &progress, &items);
    }
    if (!result) {
        // The scan may stop short of sending 50, for instance when the last records fail the FOR
        // condition. Without items there is no second half, so the gauge goes straight to 100.
        if (progress.last != 50 || items == 0) progressSend(&progress, items ? 50 : 100);
        if (sort && items) {
            result = SORTDRAIN(sort);
            if (!result) result = loadSorted(sort, loader, &order, TAGUNIQUE(tag), items, &progress);
        }
    }
    SORTCLOSE(sort);
    if (!result) {
        // Finishing also writes the root, so *lastPage, one page before nextPage, is the root's
        // offset.
        const uint32_t root = loaderFinish(loader);
        // The last batch is usually only partly full and reaches the file here. The root is set
        // only after that has worked.
        if (loader->failed || !writerFlush(writer)) {
            RAISE(KVE_WRITE);
            result = 1;
        } else {
            TAGSETROOT(tag, root);
            *lastPage = loader->nextPage - PAGE_SIZE;
            progressSend(&progress, 100);
        }
    } else if (loader->failed) {
        // The loader only records a failed write, so the error is raised here, once.
        RAISE(KVE_WRITE);
    }
    // Pages held for the tag may describe what was there before. They are dropped after a failure
    // as well, when some pages may already have been overwritten.
    PAGEDISCARD(tag);
    MEMFREE(loader);
    MEMFREE(writer);
    return result;
}

// ---- DBFORDERCREATE. ----

namespace {

bool hasDirectory(const char *path) { return std::strpbrk(path, "/\\:") != nullptr; }

// The index file a creation goes to; false when the name cannot be made.
bool chooseFile(const DBFAREA *area, const char *bag, char *name, int16_t *compound, int16_t *production) {
    char work[KV_PATH_SIZE];
    if (!bag || !*bag) {
        // Without a file name the order goes into the index named after the table, which is by
        // definition its production index.
        NAMEBASE(work, area->fileName, 1, 0);
        if (NAMEDEFAULTEXT(name, work, ".QIX") != 0) return false;
        *compound = *production = 1;
        return true;
    }
    std::snprintf(work, sizeof work, "%s", bag);
    INDEXNAMEUPPER(work);
    size_t length = std::strlen(work);
    while (length > 0 && work[length - 1] == ' ') work[--length] = 0;
    char named[KV_PATH_SIZE];
    if (NAMEDEFAULTEXT(named, work, ".QIX") != 0) return false;
    // A bare name is placed in the table's directory, not the current one. For C:\DATA\CUST.DBF
    // and ZIP, the name becomes C:\DATA\ZIP.QIX.
    if (!hasDirectory(named) && hasDirectory(area->fileName)) {
        char directory[KV_PATH_SIZE];
        std::snprintf(directory, sizeof directory, "%s", area->fileName);
        char *cut = std::strrchr(directory, '/');
        // Either kind of slash may separate directories, so the later of the two is the cut. The
        // separator itself is kept.
        if (char *back = std::strrchr(directory, '\\'); back && (!cut || back > cut)) cut = back;
        if (cut) cut[1] = 0;
        if (std::snprintf(name, KV_PATH_SIZE, "%s%s", directory, named) >= KV_PATH_SIZE) return false;
    } else {
        std::snprintf(name, KV_PATH_SIZE, "%s", named);
    }
    const char *dot = std::strrchr(name, '.');
    *compound = dot && strcasecmp(dot, ".QIX") == 0 ? 1 : 0;
    char resolved[KV_PATH_SIZE], tableBase[KV_PATH_SIZE], base[KV_PATH_SIZE];
    *production = 0;
    // A named QIX file is also the production index when its stem matches the table's, ignoring
    // case. If the path does not resolve, it is treated as an ordinary one.
    if (*compound && kvp_resolve_path(name, resolved, sizeof resolved, 1) == 0) {
        INDEXNAMESTEM(base, resolved);
        INDEXNAMESTEM(tableBase, area->fileName);
        *production = strcasecmp(base, tableBase) == 0 ? 1 : 0;
    }
    return true;
}

bool fileExists(const char *name) {
    KVP_OFSTRUCT of;
    FILEOPENSTYLE(name, &of, KVP_OF_EXIST);
    return of.error == 0;
}

// A new, empty QIX file: its header page only.
bool createEmptyFile(const char *name) {
    FILEOBJ *file = FILEOPEN(name, FILE_REPLACE, nullptr);
    if (!file) return false;
    uint8_t page[PAGE_SIZE] = {};
    page[0] = INDEX_SIGNATURE;
    PUTU32(page + 6, PAGE_NONE);
    // The word at offset 10 is where the file ends and the next page may go; here that is right
    // behind the header page.
    PUTU32(page + 10, PAGE_SIZE);
    const bool written = FILESEEK(file, 0, 0) == 0 && FILEWRITE(file, page, PAGE_SIZE) == PAGE_SIZE;
    const bool closed = FILECLOSE(file) == 0;
    if (!written) RAISE(KVE_WRITE);
    return written && closed;
}

// The index lock of a shared file for a whole build, waited for without
// limit while the lock prompt says so.
bool lockForBuild(INDEXFILE *file) {
    // A file that is not shared needs no lock, and one already held is not taken twice.
    if (!file->shared || file->lockState != INDEX_LOCK_NONE) return true;
    while (WAITLOCK(file->file, LOCK_INDEX_OFFSET, 1, file) != LOCK_OK)
        if (!LOCKWAITPROMPT()) return RAISE(KVE_LOCK) != 0;
    file->lockState = INDEX_LOCK_HELD;
    return true;
}

// Where the new tag goes in an open file.
struct PLACEMENT {
    int entry;              // directory entry, -1 = a new one
    // For a replaced tag in a file with several tags, the header stays where it was while the new
    // tree goes to the end of the file, so the two need not be adjacent.
    uint32_t headerOffset;
    uint32_t firstPage;
    bool fromScratch;       // the file's only tag is rewritten from 1,024
    int slot;               // the replaced tag's order number, 0 = none
};

// Decides where the tag goes and has a side effect: an open tag of the same name in this file is
// taken out of the order list and freed, so pointers to it are invalid afterwards.
bool placeTag(_WORKAREA_ *wa, INDEXFILE *file, const char *tagName, PLACEMENT *p) {
    uint8_t page[PAGE_SIZE];
    // This form of return depends on RAISE returning 0, so that the error is raised and false goes
    // back in one statement.
    if (!PAGEREADRAW(file, 0, page)) return RAISE(KVE_READ) != 0;
    const uint16_t count = GETU16(page + 2);
    p->entry = -1;
    p->slot = 0;
    p->fromScratch = false;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *entry = page + INDEX_DIRECTORY + INDEX_DIRECTORY_ENTRY * i;
        char name[13] = {};
        // Names fill 12 bytes and may be padded with blanks. The 13th byte ends the string, and
        // the blanks are cut before comparing.
        std::memcpy(name, entry, 12);
        size_t n = strnlen(name, 12);
        while (n > 0 && name[n - 1] == ' ') name[--n] = 0;
        if (strcasecmp(name, tagName) == 0) {
            p->entry = i;
            p->headerOffset = GETU32(entry + 12);
            break;
        }
    }
    if (p->entry < 0) {
        if (count >= INDEX_MAX_TAGS) return RAISE(KVE_KEYS_EXCEEDED) != 0;
        // A new tag takes the end of the file. If that is at 9,216, the header goes there and the
        // tree starts at 10,240.
        p->headerOffset = INDEXENDOFFSET(file);
        p->firstPage = p->headerOffset + PAGE_SIZE;
        return true;
    }
    // With no other tag to preserve, the old pages are simply overwritten. The old order is then
    // lost if the build fails, which DBFORDERCREATE answers with emptyFile.
    if (count == 1) {
        p->fromScratch = true;
        p->headerOffset = PAGE_SIZE;
        p->firstPage = 2 * PAGE_SIZE;
    } else {
        // Other tags own pages in between, so the new tree is appended and the old one's pages are
        // not reused.
        p->firstPage = INDEXENDOFFSET(file);
    }
    for (int n = 1; n <= wa->orderCount; ++n) {
        TAGREC *old = ORDERSLOT(wa, n);
        if (old && old->indexFile == file && strcasecmp(old->name, tagName) == 0) {
            // The number is kept so that the replacement takes the same place in the order list.
            // The tag is detached before it is freed, so the list does not point to freed memory.
            p->slot = n;
            ORDERDETACH(wa, n);
            TAGFREE(old);
            break;
        }
    }
    return true;
}

// Writes the file header page for the finished tag.
bool completeFile(INDEXFILE *file, const TAGREC *tag, const PLACEMENT &p, uint32_t lastPage) {
    uint8_t page[PAGE_SIZE];
    // The page is read again so that the directory entries of the other tags are carried over
    // unchanged.
    if (!PAGEREADRAW(file, 0, page)) return RAISE(KVE_READ) != 0;
    if (p.entry < 0) {
        const uint16_t count = GETU16(page + 2);
        uint8_t *entry = page + INDEX_DIRECTORY + INDEX_DIRECTORY_ENTRY * count;
        std::memset(entry, 0, INDEX_DIRECTORY_ENTRY);
        // At most 11 of the 12 name bytes are copied, so the cleared entry always leaves a closing
        // zero.
        std::memcpy(entry, tag->name, strnlen(tag->name, 11));
        PUTU32(entry + 12, tag->headerOffset);
        PUTU16(page + 2, static_cast<uint16_t>(count + 1));
    }
    page[0] = INDEX_SIGNATURE;
    // The counter goes up with every header written. It has 16 bits and wraps from 65,535 to 0.
    PUTU16(page + 4, static_cast<uint16_t>(GETU16(page + 4) + 1));
    PUTU32(page + 6, PAGE_NONE);
    PUTU32(page + 10, lastPage + PAGE_SIZE);
    if (!PAGEWRITERAW(file, 0, page)) return RAISE(KVE_WRITE) != 0;
    // The copy in memory follows only after the write succeeded, so it does not run ahead of the
    // file.
    std::memcpy(file->header, page, INDEX_HEADER_COPY);
    INDEXHEADERSAVED(file);
    file->headerDirty = 0;
    return true;
}

// A rewrite of the only tag that failed leaves its file without tags
// rather than with a tag whose pages were overwritten.
void emptyFile(INDEXFILE *file) {
    uint8_t page[PAGE_SIZE] = {};
    page[0] = INDEX_SIGNATURE;
    // The counter continues from its old value instead of starting over, so the emptied file still
    // shows as changed.
    PUTU16(page + 4, static_cast<uint16_t>(INDEXCOUNTER(file) + 1));
    PUTU32(page + 6, PAGE_NONE);
    PUTU32(page + 10, PAGE_SIZE);
    if (!PAGEWRITERAW(file, 0, page)) return;
    std::memcpy(file->header, page, INDEX_HEADER_COPY);
    INDEXHEADERSAVED(file);
    // By the DOS convention, a write of zero bytes cuts the file at the current position, here
    // right behind the header page.
    if (FILESEEK(file->file, PAGE_SIZE, 0) == PAGE_SIZE) FILEWRITE(file->file, page, 0);
}

// Owns the compiled expressions until newTag moves them into the tag. DBFORDERCREATE frees
// whatever is still here at its end, so a failure halfway needs no cleanup of its own.
struct CREATION {
    uint8_t *keyExpr;
    uint8_t *forExpr;
    uint16_t keyType;
    uint16_t keyLength;
};

// Compiles and checks the key and FOR expressions. False after the error.
bool compileExpressions(_WORKAREA_ *wa, const char *keyText, const char *forText, const char *fileName,
                        CREATION *c) {
    if (!EXPRCOMPILE(keyText, &c->keyExpr)) return RAISE(KVE_EXPR_EVAL, keyText) != 0;
    if (!TAGKEYSHAPE(wa, c->keyExpr, &c->keyType, &c->keyLength)) return RAISE(KVE_EXPR_EVAL, keyText) != 0;
    if (c->keyLength == 0) return RAISE(KVE_KEY_ZERO, fileName) != 0;
    if (forText && *forText) {
        if (!EXPRCOMPILE(forText, &c->forExpr)) return RAISE(KVE_EXPR_EVAL, forText) != 0;
        // EXPRRESULTTYPE takes no argument and reports the latest expression, so this test must
        // directly follow the FOR compilation.
        if (EXPRRESULTTYPE() - 0x1000 != EXPR_LOGICAL) return RAISE(KVE_EXPR_NOT_LOGICAL) != 0;
    }
    return true;
}

TAGREC *newTag(INDEXFILE *file, const char *tagName, const char *keyText, const char *forText, CREATION *c,
               uint16_t options, bool descending, uint32_t headerOffset) {
    auto *tag = static_cast<TAGREC *>(MEMALLOC(sizeof(TAGREC)));
    if (!tag) return nullptr;
    tag->indexFile = file;
    tag->header[0] = INDEX_SIGNATURE;
    // Option bit 1 makes the order unique and bit 2 leaves its keys to the program; 3 sets both.
    // ORDERBUILD gives the second kind an empty tree.
    tag->header[1] = (options & 2) ? TAG_ROLL_YOUR_OWN : 0;
    PUTU16(tag->header + 6, c->keyType);
    PUTU16(tag->header + 8, c->keyLength);
    PUTU16(tag->header + 10, (options & 1) ? 1 : 0);
    PUTU16(tag->header + 12, descending ? 1 : 0);
    std::snprintf(tag->name, sizeof tag->name, "%s", tagName);
    tag->headerOffset = headerOffset;
    tag->stackDepth = -1;
    std::snprintf(tag->keyText, sizeof tag->keyText, "%s", keyText);
    INDEXNAMEUPPER(tag->keyText);
    std::snprintf(tag->forText, sizeof tag->forText, "%s", forText ? forText : "");
    tag->keyExpr = c->keyExpr;
    tag->forExpr = c->forExpr;
    // From here on the tag owns the expressions. Clearing them in c before anything else can fail
    // keeps them from being freed twice.
    c->keyExpr = c->forExpr = nullptr;
    if (!TAGALLOCKEYS(tag)) {
        TAGFREE(tag);
        return nullptr;
    }
    return tag;
}

// The slot a new tag of `file` takes: behind the file's last open tag.
int slotAfterFile(_WORKAREA_ *wa, const INDEXFILE *file) {
    // Keeps the tags of one file next to each other. If orders 1 and 2 belong to one file and 3 to
    // another, a new tag of the first file takes slot 3; one of a file without open tags takes 4.
    int after = 0;
    for (int n = 1; n <= wa->orderCount; ++n)
        if (ORDERSLOT(wa, n)->indexFile == file) after = n;
    return after ? after + 1 : wa->orderCount + 1;
}

}  // namespace

uint16_t DBFORDERCREATE(WA *wa, DBORDERCREATEINFO *info) {
    DBFAREA *area = AREA(wa);
    if (!info || !info->keyExpression || !info->keyExpression->value.text) return RAISE(KVE_EXPR_EVAL);
    // A changed record still in memory must be written first, because the scan reads the table
    // from the file.
    DBFFLUSH(wa);
    // The caller sees order number 0 unless the whole creation succeeds.
    if (info->result) info->result->value.i16 = 0;
    if (area->currentOrder) ORDERSETFOCUS(wa, nullptr);

    char name[KV_PATH_SIZE];
    int16_t compound = 0, production = 0;
    if (!chooseFile(area, info->indexFile, name, &compound, &production))
        return RAISE(KVE_FILE_CREATE, info->indexFile);
    if (area->shared && production) return RAISE(KVE_NEED_EXCLUSIVE);
    char tagName[TAG_NAME_LENGTH + 1] = {};
    if (info->tagName) {
        auto *given = const_cast<char *>(info->tagName);
        if (std::strlen(given) > TAG_NAME_LENGTH) given[TAG_NAME_LENGTH] = 0;
        std::snprintf(tagName, sizeof tagName, "%s", given);
    }
    INDEXNAMEUPPER(tagName);
    if (!tagName[0]) return RAISE(KVE_TAG_REQUIRED);

    const bool shared = area->shared != 0;
    // The table stays locked for the whole build, so that other users cannot change records
    // already scanned. From here on failures go through ok instead of returning, so that the
    // cleanup at the end runs.
    if (shared && TABLELOCK(wa, true) != LOCK_OK) return 0;
    const char *keyText = info->keyExpression->value.text;
    const char *forText = info->condition ? info->condition->forCondition : nullptr;
    const bool descending = info->condition && info->condition->descending;
    CREATION c{};
    bool ok = compileExpressions(wa, keyText, forText, name, &c);

    char resolved[KV_PATH_SIZE] = {};
    INDEXFILE *file = nullptr;
    bool created = false;
    if (ok && kvp_resolve_path(name, resolved, sizeof resolved, 1) == 0) file = INDEXFILEFIND(wa, resolved);
    // Noted before anything below can lock the file; it decides whether the index lock is released
    // at the end.
    const bool heldBefore = file && file->lockState != INDEX_LOCK_NONE;
    if (ok && !file) {
        if (!fileExists(name)) {
            ok = createEmptyFile(name);
            created = ok;
        }
        bool unusable = false;
        if (ok) file = INDEXFILEOPEN(wa, name, compound, production, &unusable);
        if (!file) ok = false;
        // An existing file brings its other tags into the order list as well. A file just created
        // has none to load.
        if (ok && !created && !INDEXFILELOADTAGS(wa, file)) ok = false;
    }
    PLACEMENT place{};
    // This must come before newTag, which needs the header offset, and it removes the old tag of
    // the same name.
    if (ok) ok = placeTag(wa, file, tagName, &place);
    TAGREC *tag = nullptr;
    if (ok) {
        tag = newTag(file, tagName, keyText, forText, &c, static_cast<uint16_t>(info->option), descending,
                     place.headerOffset);
        ok = tag != nullptr;
    }
    if (ok) ok = lockForBuild(file);
    uint32_t lastPage = 0;
    if (ok) ok = ORDERBUILD(wa, file, tag, place.firstPage, &lastPage) == 0;
    // The tag header goes first: a directory entry never names a header page
    // that is not written yet.
    if (ok) ok = TAGHEADERWRITE(tag) && completeFile(file, tag, place, lastPage);
    if (ok) {
        file->production = production;
        ok = ORDERINSERT(wa, place.slot ? place.slot : slotAfterFile(wa, file), tag);
    }
    if (ok) {
        ORDERSETFOCUS(wa, tag);
        ORDERCACHERESET(wa);
        // Byte 28 of a DBF header flags a production index. Marking the header dirty lets the
        // change be written with it.
        if (production && area->header[28] != 1) {
            area->header[28] = 1;
            area->headerDirty = 1;
        }
        if (info->result) info->result->value.i16 = tag->orderNumber;
    } else {
        TAGFREE(tag);
        // The only tag's pages may already be overwritten, so its directory entry must not
        // survive.
        if (file && place.fromScratch) emptyFile(file);
    }
    // The new order reaches the file before the call returns.
    if (ok && FILEFLUSH(file->file, 0) != 0) ok = RAISE(KVE_WRITE) != 0;
    // A lock the table lock took is given back with it; one taken here (also
    // by opening the file) is given back here.
    if (file && shared && !heldBefore) INDEXRELEASE(file);
    // A file left without open tags is closed again, and deleted if this call created it. Closing
    // comes first so that no handle is open on the file being removed.
    if (!ok && file && file->openTags == 0) {
        if (INDEXFILECLOSE(wa, file) == 0 && created) RAISE(KVE_ORDER_CLOSE);
        if (created) FILEREMOVE(name);
    }
    MEMFREE(c.keyExpr);
    MEMFREE(c.forExpr);
    if (shared) UNLOCK(wa, LOCK_FILE);
    return ok ? 1 : 0;
}

// ---- DBFORDERLISTREBUILD. ----

namespace {

// Rebuilds every tag of one file from 1,024; 0 on success.
int rebuildFile(_WORKAREA_ *wa, INDEXFILE *file) {
    // Working copy of the header page. New header offsets are collected in its directory and
    // written in one go after all tags are built.
    uint8_t page[PAGE_SIZE];
    if (!PAGEREADRAW(file, 0, page)) {
        RAISE(KVE_READ);
        return 1;
    }
    const uint16_t count = GETU16(page + 2);
    // Tags are laid out again without gaps, each as a header followed by its tree. If the first
    // tree has three pages at 2,048, 3,072 and 4,096, the next header goes to 5,120.
    uint32_t headerOffset = PAGE_SIZE;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t *entry = page + INDEX_DIRECTORY + INDEX_DIRECTORY_ENTRY * i;
        const uint32_t oldOffset = GETU32(entry + 12);
        TAGREC *tag = nullptr;
        for (int n = 1; n <= wa->orderCount && !tag; ++n)
            if (TAGREC *t = ORDERSLOT(wa, n); t->indexFile == file && t->headerOffset == oldOffset) tag = t;
        // A tag of the file that is not open is rebuilt too: its pages would
        // otherwise be overwritten by the others'.
        TAGREC *loaded = nullptr;
        if (!tag) {
            char name[13] = {};
            std::memcpy(name, entry, 12);
            loaded = static_cast<TAGREC *>(MEMALLOC(sizeof(TAGREC)));
            if (!loaded || TAGLOAD(loaded, file, oldOffset, name) != 0) {
                TAGFREE(loaded);
                return 1;
            }
            tag = loaded;
        }
        uint8_t header[PAGE_SIZE];
        if (!PAGEREADRAW(file, oldOffset, header)) {
            TAGFREE(loaded);
            RAISE(KVE_READ);
            return 1;
        }
        std::memcpy(tag->keyText, header + TAG_KEY_TEXT, TAG_TEXT_SIZE - 1);
        std::memcpy(tag->forText, header + TAG_FOR_TEXT, TAG_TEXT_SIZE - 1);
        // Held pages and the current position refer to the old tree, so both are dropped before
        // the tag moves.
        PAGEDISCARD(tag);
        TAGUNPOSITION(tag);
        tag->headerOffset = headerOffset;
        // Any non-zero unique or descending word reads as set: stored as 1.
        PUTU16(tag->header + 10, TAGUNIQUE(tag) ? 1 : 0);
        PUTU16(tag->header + 12, TAGDESCENDING(tag) ? 1 : 0);
        uint32_t lastPage = 0;
        int failed = ORDERBUILD(wa, file, tag, headerOffset + PAGE_SIZE, &lastPage);
        if (!failed && !TAGHEADERWRITE(tag)) failed = 1;
        // Only a tag loaded just for this rebuild is freed; tags from the order list stay in use.
        TAGFREE(loaded);
        if (failed) return 1;
        PUTU32(entry + 12, headerOffset);
        headerOffset = lastPage + PAGE_SIZE;
    }
    // headerOffset is now where the next page would go: the file ends there.
    const uint32_t end = headerOffset;
    PUTU16(page + 4, static_cast<uint16_t>(GETU16(page + 4) + 1));
    PUTU32(page + 6, PAGE_NONE);
    PUTU32(page + 10, end);
    if (!PAGEWRITERAW(file, 0, page)) {
        RAISE(KVE_WRITE);
        return 1;
    }
    std::memcpy(file->header, page, INDEX_HEADER_COPY);
    INDEXHEADERSAVED(file);
    file->headerDirty = 0;
    if (FILESEEK(file->file, static_cast<int32_t>(end), 0) != static_cast<int32_t>(end)) return 1;
    // The rebuilt tags can take less room than before. The zero-byte write cuts off what is left
    // behind the new end.
    FILEWRITE(file->file, page, 0);
    if (FILEFLUSH(file->file, 0) != 0) {
        RAISE(KVE_WRITE);
        return 1;
    }
    return 0;
}

}  // namespace

// Needs the table exclusively, since whole index files are rewritten in place. Returns 1 only if
// every file was rebuilt, and stops at the first that fails.
uint16_t DBFORDERLISTREBUILD(WA *wa) {
    DBFAREA *area = AREA(wa);
    if (wa->orderCount <= 0) return 0;
    if (area->shared) return RAISE(KVE_NEED_EXCLUSIVE);
    DBFFLUSH(wa);
    ORDERCACHERESET(wa);
    // The pointer stays valid through the rebuild, because open tags are changed in place and not
    // replaced.
    TAGREC *current = ORDERCURRENT(wa);
    DBFSETHEADERCOUNT(area, -1);
    // The record count is refreshed before the builds, as ORDERBUILD scans exactly that many
    // records.
    RECORDRECOUNT(area);
    uint16_t result = 1;
    for (int n = 1; n <= wa->orderCount && result; ++n) {
        INDEXFILE *file = ORDERSLOT(wa, n)->indexFile;
        // Several orders can share one file. It is rebuilt once, when the loop reaches the file's
        // first order.
        if (file->firstOrder != n) continue;
        if (rebuildFile(wa, file) != 0) result = 0;
    }
    ORDERSETFOCUS(wa, current);
    return result;
}
