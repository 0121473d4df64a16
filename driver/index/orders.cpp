// Order lists: opening index files into the work area's numbered orders,
// choosing, closing and describing orders (orders.h).
#include "driver/index/orders.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/expr/expr.h"
#include "driver/index/navigate.h"
#include "driver/index/scope.h"
#include "driver/table/datenum.h"
#include "driver/methods.h"
#include "driver/query/ryo.h"
#include "driver/table/lock.h"
#include "driver/table/record.h"

namespace {

// Keeps a work area's orders as an array of tag pointers indexed from 1 and moves index files into
// and out of it. Opening runs INDEXFILEOPEN, then INDEXFILELOADTAGS, which puts the tags into
// slots through ORDERINSERT; closing runs ORDERCLOSE, which writes pages, removes the slot through
// ORDERDETACH and closes the file after its last tag. Insert and detach end in ORDERRENUMBER, so
// order numbers follow the slots. The count and the controlling order exist in both the work area
// and its driver area, so setCount and ORDERSETFOCUS change both copies. A static object hands the
// index lock functions to the table locking code.
TAGREC **slots(_WORKAREA_ *wa) { return static_cast<TAGREC **>(wa->orderSlots); }

// The slot loops here run on the work area's count while other modules test the driver area's, so
// a write to one copy alone would make them disagree.
void setCount(_WORKAREA_ *wa, int16_t count) {
    wa->orderCount = count;
    AREA(wa)->orderCount = count;
}

// `needed` counts array elements including the unused slot 0, so the highest order that fits is
// needed - 1. When the allocation fails the old array stays in place and the list remains usable.
bool growSlots(_WORKAREA_ *wa, int needed) {
    if (needed <= wa->orderSlotCapacity) return true;
    auto *grown = static_cast<TAGREC **>(MEMALLOC(sizeof(TAGREC *) * static_cast<uint32_t>(needed)));
    if (!grown) return false;
    if (wa->orderSlots) {
        std::memcpy(grown, wa->orderSlots, sizeof(TAGREC *) * static_cast<uint32_t>(wa->orderSlotCapacity));
        MEMFREE(wa->orderSlots);
    }
    wa->orderSlots = grown;
    wa->orderSlotCapacity = static_cast<int16_t>(needed);
    return true;
}


// The extension test of order lists: the text after a dot within the last
// five characters is "QIX".
bool hasQixExtension(const char *name) {
    const size_t length = std::strlen(name);
    // For "ORDERS.QIX" the length is 10, the scan starts at index 5 and finds the dot at 6,
    // leaving "QIX". Names shorter than five characters are scanned from their start, and the last
    // dot wins.
    const size_t from = length > 5 ? length - 5 : 0;
    const char *dot = nullptr;
    for (size_t i = from; i < length; ++i)
        if (name[i] == '.') dot = name + i;
    return dot && strcasecmp(dot + 1, "QIX") == 0;
}

// Paths compare by length, then ignoring case, a backslash counting as a
// space.
bool samePath(const char *a, const char *b) {
    // Equal lengths let the loop below test only the end of `a` without running past the end of
    // `b`.
    if (std::strlen(a) != std::strlen(b)) return false;
    for (; *a; ++a, ++b) {
        // "A\B" therefore equals "a b", while a forward slash matches only another forward slash.
        const char x = *a == '\\' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(*a)));
        const char y = *b == '\\' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(*b)));
        if (x != y) return false;
    }
    return true;
}


}  // namespace

// Changes the text in place. The cast to unsigned char is needed because toupper is undefined for
// negative char values other than EOF.
void INDEXNAMEUPPER(char *text) {
    for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// `out` must hold KV_PATH_SIZE bytes; a longer path is cut to fit.
void INDEXNAMESTEM(char *out, const char *path) {
    std::snprintf(out, KV_PATH_SIZE, "%s", path);
    char *dot = std::strrchr(out, '.');
    char *slash = std::strrchr(out, '/');
    // Only a dot after the last slash starts an extension: "/data.v2/orders" stays whole, while
    // "/data.v2/orders.dbf" becomes "/data.v2/orders".
    if (dot && (!slash || dot > slash)) *dot = 0;
}

// Number 0 and numbers past the count give null, so callers can pass a requested number, or a
// file's firstOrder of 0, without checking it first.
TAGREC *ORDERSLOT(_WORKAREA_ *wa, int n) {
    if (n < 1 || n > wa->orderCount || n >= wa->orderSlotCapacity || !wa->orderSlots) return nullptr;
    return slots(wa)[n];
}

// Copies the number stored in the tag, so the tag must already sit in a slot and have been
// numbered.
void ORDERSETFOCUS(_WORKAREA_ *wa, TAGREC *tag) {
    AREA(wa)->currentOrder = tag;
    wa->currentOrderNumber = tag ? tag->orderNumber : 0;
}

// Callers use this after anything that can change which keys come first or last, such as a focus
// change, a direction flip or an index changed by another program. It covers the orders of all
// files in the work area.
void ORDERCACHERESET(_WORKAREA_ *wa) {
    for (int n = 1; n <= wa->orderCount; ++n) {
        TAGREC *t = ORDERSLOT(wa, n);
        if (!t) continue;
        t->topRecord = t->bottomRecord = 0;
        MEMFREE(t->topKey);
        MEMFREE(t->bottomKey);
        // The tag owns both key copies, so the pointers are cleared along with the memory;
        // otherwise the next reset would free them twice.
        t->topKey = t->bottomKey = nullptr;
        t->positionRange[0] = t->positionRange[1] = 0.0;
        t->positionCounter = 0;
        MEMFREE(t->queryList);
        t->queryList = nullptr;
    }
}

void ORDERRENUMBER(_WORKAREA_ *wa) {
    // Zero marks a file whose first order has not been met yet. The ascending walk below then
    // stores the lowest slot number of each file, and a file without tags keeps 0. With file A at
    // orders 1 and 2 and file B at 3, closing order 1 leaves A starting at 1 and B at 2.
    for (auto *f = static_cast<INDEXFILE *>(AREA(wa)->indexFiles); f; f = f->next) f->firstOrder = 0;
    for (int n = 1; n <= wa->orderCount; ++n) {
        TAGREC *t = slots(wa)[n];
        if (!t) continue;
        t->orderNumber = static_cast<int16_t>(n);
        if (t->indexFile->firstOrder == 0) t->indexFile->firstOrder = static_cast<int16_t>(n);
    }
    // The controlling order is remembered by pointer, so it survives moved slots and only its
    // number needs refreshing: if order 3 controls and order 1 closes, the number becomes 2.
    TAGREC *current = ORDERCURRENT(wa);
    wa->currentOrderNumber = current ? current->orderNumber : 0;
}

// `n` must lie between 1 and orderCount + 1, since it is not checked here. On a failed allocation
// the list and the tag are unchanged and the caller still owns the tag.
bool ORDERINSERT(_WORKAREA_ *wa, int n, TAGREC *tag) {
    // One element is for the new order and one for slot 0: with three orders, five elements cover
    // slots 0 to 4. The array pointer is fetched afterwards because growing may replace the array.
    if (!growSlots(wa, wa->orderCount + 2)) return false;
    TAGREC **s = slots(wa);
    // Runs from the top down so that no pointer is overwritten before it has been moved up.
    for (int i = wa->orderCount; i >= n; --i) s[i + 1] = s[i];
    s[n] = tag;
    setCount(wa, static_cast<int16_t>(wa->orderCount + 1));
    // openTags counts the file's tags that sit in slots; ORDERCLOSE closes the file when it drops
    // to zero.
    ++tag->indexFile->openTags;
    ORDERRENUMBER(wa);
    return true;
}

// `n` must name a filled slot. The tag keeps its memory and its cached pages, so the caller has to
// keep the pointer and free it or use it elsewhere.
void ORDERDETACH(_WORKAREA_ *wa, int n) {
    TAGREC **s = slots(wa);
    TAGREC *tag = s[n];
    // Focus is dropped before the renumbering, which would otherwise take the controlling number
    // from a tag that no longer has a slot.
    if (tag && ORDERCURRENT(wa) == tag) ORDERSETFOCUS(wa, nullptr);
    // Moves upwards through the list: removing order 2 of 4 copies slot 3 to 2 and 4 to 3, and
    // slot 4 is then cleared.
    for (int i = n; i < wa->orderCount; ++i) s[i] = s[i + 1];
    s[wa->orderCount] = nullptr;
    setCount(wa, static_cast<int16_t>(wa->orderCount - 1));
    if (tag) --tag->indexFile->openTags;
    ORDERRENUMBER(wa);
}

// Searches the file list rather than the slots, so it also finds a file whose tags have not been
// loaded. The path must be resolved, since the comparison does not interpret relative names.
INDEXFILE *INDEXFILEFIND(_WORKAREA_ *wa, const char *fullPath) {
    for (auto *f = static_cast<INDEXFILE *>(AREA(wa)->indexFiles); f; f = f->next)
        if (samePath(f->fullPath, fullPath)) return f;
    return nullptr;
}

namespace {

void fileUnlink(_WORKAREA_ *wa, INDEXFILE *file) {
    DBFAREA *area = AREA(wa);
    // Walking the links themselves rather than the records lets the head and a middle entry be
    // removed in the same way. A file that is not on the list changes nothing.
    auto **link = reinterpret_cast<INDEXFILE **>(&area->indexFiles);
    while (*link && *link != file) link = &(*link)->next;
    if (*link) *link = file->next;
    if (area->lastIndexFile == file) area->lastIndexFile = nullptr;
}

// Frees memory only; the file handle must be closed and the record taken off the list before.
void fileFree(INDEXFILE *file) {
    MEMFREE(file->fullPath);
    MEMFREE(file);
}

}  // namespace

// The record is unlinked and freed even when a write or the close fails, so `file` must not be
// used after either result.
uint16_t INDEXFILECLOSE(_WORKAREA_ *wa, INDEXFILE *file) {
    uint16_t result = 1;
    INDEXRELEASE(file);
    // A shared file's header is written when its lock is given back, so only an exclusively opened
    // file can still owe a header here. The eight bytes start at offset 6, behind the change
    // counter at offset 4.
    if (file->headerDirty && !file->shared && !AREA(wa)->readOnly) {
        if (PAGEWRITERAW(file, 6, file->header + 6, 8)) file->headerDirty = 0;
        else result = 0;
    }
    LOCKFORGET(file->file, file);
    if (FILECLOSE(file->file) != 0) result = 0;
    if (!result) SHOW(KVE_ORDER_CLOSE);
    fileUnlink(wa, file);
    fileFree(file);
    return result;
}

// On success the new record belongs to the driver area's file list, and a shared file in direct
// mode is still locked. The failure paths undo what was done so far: lock, handle, then record.
INDEXFILE *INDEXFILEOPEN(_WORKAREA_ *wa, const char *name, int16_t compound, int16_t production,
                         bool *unusable) {
    DBFAREA *area = AREA(wa);
    *unusable = false;
    const auto *table = static_cast<const FILEOBJ *>(area->dbfFile);
    // The index follows the table's sharing and read-only modes, so both are opened under the same
    // terms.
    uint16_t mode = table->cacheMode == CACHE_EXCLUSIVE ? FILE_OPEN_EXCLUSIVE : FILE_OPEN_SHARED;
    if (area->readOnly) mode |= FILE_READONLY;
    auto *file = static_cast<INDEXFILE *>(MEMALLOC(sizeof(INDEXFILE)));
    char *fullPath = static_cast<char *>(MEMALLOC(KV_PATH_SIZE));
    if (!file || !fullPath) {
        MEMFREE(file);
        MEMFREE(fullPath);
        return nullptr;
    }
    file->fullPath = fullPath;
    // FILEOPEN fills in the full path, which INDEXFILEFIND later compares to notice that a file is
    // already open.
    file->file = FILEOPEN(name, mode, fullPath);
    if (!file->file) {
        fileFree(file);
        return nullptr;
    }
    file->workArea = wa;
    NAMEBASE(file->baseName, fullPath, 0, 1);
    file->baseName[14] = 0;
    INDEXNAMEUPPER(file->baseName);
    file->shared = table->cacheMode != CACHE_EXCLUSIVE ? 1 : 0;
    file->compound = compound;
    file->production = production;
    // A shared file's pages are read only under the index lock, which the
    // caller gives back once the tags are loaded (INDEXUNLOCK).
    if (file->shared && file->file->cacheMode == CACHE_DIRECT) {
        if (WAITLOCK(file->file, LOCK_INDEX_OFFSET, 1, file) != LOCK_OK) {
            FILECLOSE(file->file);
            fileFree(file);
            RAISE(KVE_LOCK);
            return nullptr;
        }
        file->lockState = INDEX_LOCK_HELD;
    }
    const int32_t size = FILESIZE(file->file);
    // An index consists of whole pages. An empty file passes this test, since zero is a multiple
    // of any page size.
    if (size < 0 || size % PAGE_SIZE != 0) {
        INDEXRELEASE(file);
        FILECLOSE(file->file);
        RAISE(KVE_INDEX_FORMAT, name);
        fileFree(file);
        return nullptr;
    }
    uint8_t page[PAGE_SIZE] = {};
    // An empty file is not read: the zeroed page stands in for it, giving a first word of 0 and a
    // tag count of 0, which the checks below accept as a new index.
    const bool read = size == 0 || PAGEREADRAW(file, 0, page);
    const uint16_t firstWord = GETU16(page);
    if (!read || (firstWord != 0 && (page[0] & INDEX_SIGNATURE) != INDEX_SIGNATURE) ||
        GETU16(page + 2) > INDEX_MAX_TAGS) {
        INDEXRELEASE(file);
        FILECLOSE(file->file);
        SHOW(KVE_INDEX_FORMAT);
        fileFree(file);
        *unusable = true;
        return nullptr;
    }
    std::memcpy(file->header, page, INDEX_HEADER_COPY);
    if (firstWord == 0 && size == 0) {
        // A new index has no free pages, and its end lies one page in because page 0 holds the
        // header. The first PAGEALLOC therefore returns offset PAGE_SIZE.
        INDEXSETFREEHEAD(file, PAGE_NONE);
        INDEXSETENDOFFSET(file, PAGE_SIZE);
    }
    // INDEXLOCK compares the header on disk with this copy; without it, the first lock would take
    // the file for changed and drop the caches.
    INDEXHEADERSAVED(file);
    // Linking comes last, so none of the failure paths above has to take the record off the list.
    file->next = static_cast<INDEXFILE *>(area->indexFiles);
    area->indexFiles = file;
    area->lastIndexFile = file;
    return file;
}

uint16_t INDEXFILELOADTAGS(_WORKAREA_ *wa, INDEXFILE *file) {
    const uint16_t count = INDEXTAGCOUNT(file);
    if (count == 0) return 1;
    uint8_t page[PAGE_SIZE];
    if (!PAGEREADRAW(file, 0, page)) return RAISE(KVE_READ);
    // Reserving everything at once means the ORDERINSERT calls below never have to grow the array,
    // which is why their result is not tested. With two orders open and three tags to load, six
    // elements are reserved, and the last insert asks for exactly six.
    if (!growSlots(wa, wa->orderCount + count + 1)) return 0;
    const int first = wa->orderCount + 1;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *entry = page + INDEX_DIRECTORY + INDEX_DIRECTORY_ENTRY * i;
        // A name may fill all 12 bytes of its directory entry without a terminator; the thirteenth
        // byte supplies one.
        char name[13] = {};
        std::memcpy(name, entry, 12);
        auto *tag = static_cast<TAGREC *>(MEMALLOC(sizeof(TAGREC)));
        if (!tag || TAGLOAD(tag, file, GETU32(entry + 12), name) != 0) {
            TAGFREE(tag);
            // The tags loaded before stay out of the list: the whole file
            // failed to open.
            while (wa->orderCount >= first) {
                // The pointer is saved first because detaching clears the slot, and the tag is
                // freed last because detaching still reaches its file through it. Removing from
                // the end leaves the earlier orders unmoved.
                TAGREC *loaded = slots(wa)[wa->orderCount];
                ORDERDETACH(wa, wa->orderCount);
                TAGFREE(loaded);
            }
            return 0;
        }
        ORDERINSERT(wa, wa->orderCount + 1, tag);
    }
    return 1;
}

// An empty or invalid slot number counts as success, since there is nothing to close.
uint16_t ORDERCLOSE(_WORKAREA_ *wa, int n) {
    TAGREC *tag = ORDERSLOT(wa, n);
    if (!tag) return 1;
    INDEXFILE *file = tag->indexFile;
    if (!AREA(wa)->readOnly && tag->pageList) {
        // Takes the lock only if it is not held yet, and below gives back only a lock taken here,
        // so a caller's lock is not released early.
        const bool lock = file->shared && file->lockState == INDEX_LOCK_NONE;
        if (lock && INDEXLOCK(tag) != 0) {
            // Without the lock a shared file must not be written, so the cached pages are dropped.
            PAGEDISCARD(tag);
        } else {
            // Pages are written before the tag leaves its slot and before its file can be closed
            // below.
            PAGEFLUSH(tag, 1);
            if (lock) INDEXUNLOCK(wa, tag, 0);
        }
    }
    ORDERDETACH(wa, n);
    uint16_t result = 1;
    if (file->openTags <= 0) result = INDEXFILECLOSE(wa, file);
    TAGFREE(tag);
    return result;
}

// ---- The index locks of a table lock. ----

namespace {

// Each file is locked once, through its first order: with file A at orders 1 and 2 and B at 3,
// INDEXLOCK runs for 1 and 3. If one lock fails, those already taken are given back, so the caller
// gets all or none.
int16_t lockIndexes(_WORKAREA_ *wa, bool releasePages) {
    for (int n = 1; n <= wa->orderCount; ++n) {
        TAGREC *t = ORDERSLOT(wa, n);
        if (t->indexFile->firstOrder == n && INDEXLOCK(t) != 0) {
            INDEXUNLOCK(wa, nullptr, 0);
            return LOCK_FAILED;
        }
    }
    // Pages are written and dropped only once every file is locked.
    if (releasePages)
        for (int n = 1; n <= wa->orderCount; ++n) PAGEFLUSH(ORDERSLOT(wa, n), 1);
    return LOCK_OK;
}

int16_t unlockIndexes(_WORKAREA_ *wa) {
    INDEXUNLOCK(wa, nullptr, 0);
    return LOCK_OK;
}

// The constructor runs during static initialization, so the table lock code can reach the index
// locks through lockOrderHooks without depending on this module.
struct INSTALLHOOKS {
    INSTALLHOOKS() { lockOrderHooks = {lockIndexes, unlockIndexes}; }
} installHooks;

}  // namespace

// ---- Methods. ----

uint16_t DBFORDERLISTADD(WA *wa, DBORDERINFO *info) {
    DBFAREA *area = AREA(wa);
    if (info && info->result) info->result->value.i16 = 0;
    DBFFLUSH(wa);
    const char *given = info && info->target ? info->target->value.text : nullptr;
    char name[KV_PATH_SIZE];
    int16_t compound = 1, production = 0;
    if (given && *given) {
        std::snprintf(name, sizeof name, "%s", given);
        INDEXNAMEUPPER(name);
        compound = hasQixExtension(name) ? 1 : 0;
        if (compound) {
            char base[KV_PATH_SIZE], table[KV_PATH_SIZE], resolved[KV_PATH_SIZE];
            // The index is the table's production index when both paths agree without their
            // extensions: table "/d/orders.dbf" and index "/d/ORDERS.QIX" match, as case is
            // ignored. A name that does not resolve keeps production at 0.
            INDEXNAMESTEM(table, area->fileName);
            if (kvp_resolve_path(name, resolved, sizeof resolved, 0) == 0) {
                INDEXNAMESTEM(base, resolved);
                production = samePath(base, table) ? 1 : 0;
            }
        }
    } else {
        char base[KV_PATH_SIZE];
        NAMEBASE(base, area->fileName, 1, 0);
        if (NAMEDEFAULTEXT(name, base, ".QIX") != 0) return RAISE(KVE_FILE_OPEN, base);
        production = 1;
    }
    char resolved[KV_PATH_SIZE];
    if (kvp_resolve_path(name, resolved, sizeof resolved, 0) == 0) {
        // A file is not opened twice. Naming an open compound file again changes nothing and
        // leaves the result at 0, while a single-order file becomes the controlling order and
        // reports its number.
        if (INDEXFILE *open = INDEXFILEFIND(wa, resolved)) {
            if (compound) return 1;
            if (TAGREC *first = ORDERSLOT(wa, open->firstOrder)) {
                ORDERSETFOCUS(wa, first);
                if (info && info->result) info->result->value.i16 = first->orderNumber;
            }
            return 1;
        }
    }
    bool unusable = false;
    INDEXFILE *file = INDEXFILEOPEN(wa, name, compound, production, &unusable);
    if (!file) {
        if (unusable && info && info->result) info->result->value.i16 = -1;
        return 0;
    }
    const uint16_t loaded = INDEXFILELOADTAGS(wa, file);
    // Gives back the lock that INDEXFILEOPEN may have left held, whether or not the tags were
    // loaded.
    INDEXRELEASE(file);
    if (!loaded) {
        INDEXFILECLOSE(wa, file);
        if (info && info->result) info->result->value.i16 = -1;
        return 0;
    }
    // The result names the file's first order, so that opening a file with
    // tags reports success with a positive number.
    if (info && info->result) info->result->value.i16 = file->openTags > 0 ? file->firstOrder : 0;
    // A file without tags does not stay open. This must follow the result assignment, because
    // closing frees the record.
    if (file->openTags == 0) INDEXFILECLOSE(wa, file);
    return 1;
}

// Closes only the controlling order and ignores its second argument; without a controlling order
// it returns 0.
uint16_t DBFORDERLISTDELETE(WA *wa, DBORDERINFO *) {
    DBFFLUSH(wa);
    TAGREC *current = ORDERCURRENT(wa);
    if (wa->orderCount <= 0 || !current) return 0;
    ORDERCACHERESET(wa);
    // ORDERCLOSE takes a lock of its own if it has pages to write, and releases it again.
    if (current->indexFile->lockState != INDEX_LOCK_NONE) INDEXUNLOCK(wa, current, 0);
    ORDERCLOSE(wa, current->orderNumber);
    ORDERSETFOCUS(wa, nullptr);
    return 1;
}

// The result receives the order that was controlling before the call: with order 2 active, asking
// for 3 reports 2. A target of 0 or none selects natural order.
uint16_t DBFORDERLISTFOCUS(WA *wa, DBORDERINFO *info) {
    _VALUE_ *result = info ? info->result : nullptr;
    if (result) result->value.i16 = 0;
    const int16_t n = info && info->target ? info->target->value.i16 : 0;
    if (wa->orderCount <= 0 && n != 0) return RAISE(KVE_ORDER_AREA);
    TAGREC *current = ORDERCURRENT(wa);
    if (n == 0) {
        if (result && current) result->value.i16 = current->orderNumber;
        ORDERSETFOCUS(wa, nullptr);
    } else {
        if (current) {
            if (result) result->value.i16 = current->orderNumber;
            // Choosing the order that already controls returns early and so keeps all cached
            // positions.
            if (current->orderNumber == n) return 1;
        }
        TAGREC *wanted = ORDERSLOT(wa, n);
        if (!wanted) return RAISE(KVE_ORDER_AREA);
        wanted->positionCounter = 0;
        ORDERSETFOCUS(wa, wanted);
    }
    ORDERCACHERESET(wa);
    return 1;
}

uint16_t DBFORDERLISTCLEAR(WA *wa) {
    DBFFLUSH(wa);
    DBFAREA *area = AREA(wa);
    if (!wa->orderSlots) {
        while (area->indexFiles) INDEXFILECLOSE(wa, static_cast<INDEXFILE *>(area->indexFiles));
        return 1;
    }
    ORDERCACHERESET(wa);
    uint16_t result = 1;
    // Closing from the last order backwards avoids moving slots. A failure is remembered in the
    // result, but the remaining orders are still closed.
    while (wa->orderCount > 0)
        if (!ORDERCLOSE(wa, wa->orderCount)) result = 0;
    // Catches files that had no order in the list, which the loop above cannot reach.
    while (area->indexFiles)
        if (!INDEXFILECLOSE(wa, static_cast<INDEXFILE *>(area->indexFiles))) result = 0;
    MEMFREE(wa->orderSlots);
    wa->orderSlots = nullptr;
    wa->orderSlotCapacity = 0;
    setCount(wa, 0);
    ORDERSETFOCUS(wa, nullptr);
    return result;
}

// ---- Order information. ----

namespace {

// Copies without a length limit, so the caller's buffer must have room for the longest text the
// code can return; a null buffer is skipped.
void textOut(void *arg, const char *text) {
    if (arg) std::strcpy(static_cast<char *>(arg), text);
}

// The order named by the number in the work area's value record, else the
// controlling order.
TAGREC *numberedOrder(_WORKAREA_ *wa) {
    const int16_t n = wa->value ? static_cast<int16_t>(wa->value->type) : 0;
    // A number without an order falls back to the controlling order, so the result is null only
    // when there is neither.
    TAGREC *t = n ? ORDERSLOT(wa, n) : nullptr;
    return t ? t : ORDERCURRENT(wa);
}

}  // namespace

// Yields the name of the first field in the key expression, so a key built from two fields reports
// just one. `out` stays empty when there is no expression or no field in it.
void ORDERKEYFIELD(_WORKAREA_ *wa, const TAGREC *tag, char *out) {
    out[0] = 0;
    const uint8_t *block = tag->keyExpr;
    if (!block) return;
    for (const uint8_t *at = block + EXPRCODESTART(block); EXPRWORD(at) != EXPR_END; at += EXPRTOKENSIZE(at)) {
        const uint16_t word = EXPRWORD(at);
        if (word > EXPR_KIND_NUMTEXTFIELD) continue;
        const uint16_t field = EXPRWORD(at + 2), areaNumber = EXPRWORD(at + 4);
        const KVTASK *task = wa->owner;
        // An area number outside 1 to KV_MAX_WORKAREA, or a missing area table, makes the field
        // belong to this work area. Field numbers start at 1, so field 3 is read from fields[2].
        _WORKAREA_ *home = task && task->area_table && areaNumber > 0 && areaNumber <= KV_MAX_WORKAREA
                               ? task->area_table[areaNumber].area
                               : wa;
        const auto *head = home ? static_cast<const KVAREAHEAD *>(home->driver_area) : nullptr;
        if (head && field >= 1 && field <= head->fieldCount) std::strcpy(out, head->fields[field - 1].name);
        return;
    }
}

namespace {

// The answer goes into the value record's type member, 0 meaning not found; the return value is 1
// either way. An empty name asks for the controlling order, and of equal names the lowest order
// wins.
uint16_t tagArea(_WORKAREA_ *wa, const char *name) {
    int16_t found = 0;
    if (!name || !*name) {
        TAGREC *current = ORDERCURRENT(wa);
        found = current ? current->orderNumber : 0;
    } else {
        for (int n = 1; n <= wa->orderCount && !found; ++n)
            if (TAGREC *t = ORDERSLOT(wa, n); t && strcasecmp(t->name, name) == 0) found = t->orderNumber;
    }
    if (wa->value) wa->value->type = static_cast<uint16_t>(found);
    return 1;
}

// The current record's key in the controlling order as text (code 14);
// returns its length.
uint16_t keyData(_WORKAREA_ *wa, TAGREC *tag, char *out) {
    DBFAREA *area = AREA(wa);
    if (area->eof || !out) return 0;
    // key1 is only valid while the tag stands on the table's current record; otherwise the tag is
    // positioned anew, under the index lock for a shared table.
    if (tag->stackDepth < 0 || tag->currentRecord != static_cast<uint32_t>(area->recNo)) {
        TAGUNPOSITION(tag);
        const bool lock = area->shared && INDEXLOCK(tag) == 0;
        SYNCORDER(wa, tag);
        PAGEUNPIN(tag);
        if (lock) INDEXUNLOCK(wa, tag, 0);
        // Still without a position, the record has no key to report in this order.
        if (tag->stackDepth < 0) return 0;
    }
    const uint16_t type = TAGKEYTYPE(tag);
    if (type == KEY_LOGICAL) {
        out[0] = static_cast<char>(tag->key1[0]);
        return 1;
    }
    if (type == KEY_DATE) {
        JULIANTODATE(KEYTONUM(tag->key1), out);
        return 8;
    }
    if (type == KEY_NUMERIC || type == KEY_NUMERIC2) {
        const int16_t width = type == KEY_NUMERIC ? 24 : 8;
        NUMBERTOTEXT(KEYTONUM(tag->key1), width, type == KEY_NUMERIC ? 8 : 0, out);
        return static_cast<uint16_t>(width);
    }
    // Nothing is appended after the key, so the returned length is what tells the caller where it
    // ends.
    std::memcpy(out, tag->key1, TAGKEYLENGTH(tag));
    return TAGKEYLENGTH(tag);
}

}  // namespace

// `arg` must point to the type the code expects: a 16-bit integer for the order number, 32 bits
// for the key position, a double for relative positions and a large enough buffer for texts.
uint16_t DBFORDERINFO(WA *wa, int16_t code, void *arg) {
    if (code >= KV_ORDER_RYO_CREATE && code <= KV_ORDER_RYO_GETBIT) return RYOFILTERINFO(wa, code, arg);
    if (code > KV_ORDER_RYO_GETBIT) return 1;
    TAGREC *current = ORDERCURRENT(wa);
    // The codes excepted here can be answered without a controlling order; the cases after it rely
    // on `current` being set.
    if (!current && code != KV_ORDER_TAGNAME && code != KV_ORDER_TAGAREA && code != KV_ORDER_PROP_3000) return 0;
    switch (code) {
    case KV_ORDER_NUMBER:
        if (arg) *static_cast<int16_t *>(arg) = current->orderNumber;
        return 1;
    case KV_ORDER_KEY: textOut(arg, current->keyText); return 1;
    case KV_ORDER_FILENAME: textOut(arg, numberedOrder(wa)->indexFile->fullPath); return 1;
    case KV_ORDER_TYPE: {
        // Gives 1 for a plain order, 2 for a unique one, 3 for one with a condition and 4 for
        // both.
        const int16_t type = static_cast<int16_t>(1 + (TAGUNIQUE(current) ? 1 : 0) + (current->forText[0] ? 2 : 0));
        if (arg) *static_cast<int16_t *>(arg) = type;
        return 1;
    }
    case KV_ORDER_TAGNAME: {
        TAGREC *t = numberedOrder(wa);
        textOut(arg, t ? t->name : "");
        return 1;
    }
    case KV_ORDER_TAGAREA: return tagArea(wa, static_cast<const char *>(arg));
    case KV_ORDER_KEYFIELD: {
        char name[KV_FIELD_NAME_SIZE + 1];
        ORDERKEYFIELD(wa, current, name);
        textOut(arg, name);
        return name[0] ? 1 : 0;
    }
    case KV_ORDER_CONDITION:
        if (current->forText[0]) textOut(arg, current->forText);
        return 1;
    case KV_ORDER_KEYDATA: return keyData(wa, current, static_cast<char *>(arg));
    case KV_ORDER_RECNO:
        if (arg) *static_cast<int32_t *>(arg) = static_cast<int32_t>(KEYPOSITION(wa, current));
        return 1;
    case KV_ORDER_POSGET:
        if (arg) *static_cast<double *>(arg) = RELPOSGET(wa, current);
        return 1;
    case KV_ORDER_POSSET:
        if (arg) RELPOSSET(wa, current, *static_cast<const double *>(arg));
        return 1;
    case KV_ORDER_SCOPE_TOP:
    case KV_ORDER_SCOPE_BOTTOM: {
        const SCOPEITEM *item = code == KV_ORDER_SCOPE_TOP ? SCOPETOP(current) : SCOPEBOTTOM(current);
        if (item) textOut(arg, item->text);
        return 1;
    }
    // Moves two flag bits into the high byte: 0x02 returns 0x200, 0x04 returns 0x400, and both
    // return 0x600.
    case KV_ORDER_PROP_3004: return static_cast<uint16_t>((TAGFLAGS(current) & 0x06) << 8);
    case KV_ORDER_PROP_3002: return TAGDESCENDING(current) ? 1 : 0;
    case KV_ORDER_PROP_3000: return static_cast<uint16_t>(wa->orderCount);
    case KV_ORDER_FLIP: {
        const uint16_t old = TAGDESCENDING(current) ? 1 : 0;
        // Changes the tag's header in memory only. The caches are reset because reversing the
        // order swaps its top and bottom.
        PUTU16(current->header + 12, old ? 0 : 1);
        ORDERCACHERESET(wa);
        return old;
    }
    default:
        if (wa->value) wa->value->type = 0;
        return 1;
    }
}
