// QIX page layer: page transfers, the per-tag page cache, page allocation
// and the index lock (page.h).
#include "driver/index/page.h"

#include <cstring>

#include "driver/index/orders.h"
#include "driver/index/tag.h"
#include "driver/table/lock.h"
#include "driver/table/workarea.h"

// Transfers whole index pages, caches them per tag, allocates and frees them, and guards the file
// with an index lock. PAGEREAD serves a tag from its cache or loads the page into it; a buffer
// read without a tag belongs to the caller, who frees it with PAGERELEASE. Changed pages stay in
// memory until eviction, a flush, or an unlock that reports a write. INDEXLOCK compares the header
// on disk with the saved copy and drops the caches when it differs, so a shared file's pages
// should be used only between lock and unlock.
bool PAGEREADRAW(INDEXFILE *file, uint32_t offset, uint8_t *page) {
    if (offset > INT32_MAX - PAGE_SIZE || FILESEEK(file->file, static_cast<int32_t>(offset), 0) < 0) return false;
    return FILEREADHUGE(file->file, page, PAGE_SIZE) == static_cast<int32_t>(PAGE_SIZE);
}

// Also writes parts of a page, such as the header bytes. The bound keeps the end of the write
// within the signed 32-bit range, and a short write counts as failure.
bool PAGEWRITERAW(INDEXFILE *file, uint32_t offset, const uint8_t *page, uint32_t count) {
    if (offset > INT32_MAX - count || FILESEEK(file->file, static_cast<int32_t>(offset), 0) < 0) return false;
    return FILEWRITEHUGE(file->file, page, static_cast<int32_t>(count)) == static_cast<int32_t>(count);
}

namespace {

PAGEBUF *bufferNew() { return static_cast<PAGEBUF *>(MEMALLOC(sizeof(PAGEBUF))); }

uint16_t pinMark(TAGREC *tag) {
    // Zero in a buffer means not pinned, so the tag's mark must start at 1.
    if (tag->pinMark == 0) tag->pinMark = 1;
    return tag->pinMark;
}

// Only the current mark counts: pages pinned under mark 7 stop being pinned as soon as PAGEUNPIN
// raises the mark to 8.
bool pinnedIn(const TAGREC *tag, const PAGEBUF *p) { return p->pinned != 0 && p->pinned == tag->pinMark; }

void unlink(TAGREC *tag, PAGEBUF *p) {
    // Without this, cacheFind could return a buffer that the caller is about to free.
    if (tag->pageHit == p) tag->pageHit = nullptr;
    if (p->previous) p->previous->next = p->next;
    else tag->pageList = p->next;
    if (p->next) p->next->previous = p->previous;
    else tag->pageLast = p->previous;
    p->previous = p->next = nullptr;
    --tag->pageCount;
}

// A null `after` puts the buffer at the head of the list.
void linkAfter(TAGREC *tag, PAGEBUF *after, PAGEBUF *p) {
    p->previous = after;
    p->next = after ? after->next : tag->pageList;
    if (p->next) p->next->previous = p;
    else tag->pageLast = p;
    if (after) after->next = p;
    else tag->pageList = p;
    ++tag->pageCount;
}

bool onPositionStack(const TAGREC *tag, uint32_t offset) {
    // A depth below zero means the tag has no position, so no page matches.
    for (int i = 0; i <= tag->stackDepth && i < TAG_STACK_SIZE; ++i)
        if (tag->stack[i].page == offset) return true;
    return false;
}

// Links a new buffer into the tag's list, making room first (page.h).
void cacheLink(TAGREC *tag, PAGEBUF *buffer) {
    PAGEBUF *stop = tag->pageLast;
    if (tag->pageCount >= PAGE_CACHE_LIMIT) {
        int freed = 0;
        PAGEBUF *p = tag->pageLast;
        // Walks from the tail, frees at most two pages and never the head. If every page is pinned
        // or on the position stack, the list simply grows past the limit.
        while (p && p != tag->pageList && freed < 2) {
            PAGEBUF *older = p->previous;
            // A failed write leaves the page dirty, and the next test then keeps it in the cache.
            if (!pinnedIn(tag, p) && p->dirty) PAGEWRITE(tag->indexFile, p);
            if (!pinnedIn(tag, p) && !p->dirty && !onPositionStack(tag, p->offset)) {
                unlink(tag, p);
                MEMFREE(p);
                ++freed;
            }
            // The new page goes behind the last one not examined. With A B C D and both D and C
            // freed, it follows B; if D is pinned and C and B are freed, the list becomes A, new,
            // D.
            stop = older;
            p = older;
        }
    }
    linkAfter(tag, stop, buffer);
}

PAGEBUF *cacheFind(TAGREC *tag, uint32_t offset) {
    if (tag->pageHit && tag->pageHit->offset == offset) return tag->pageHit;
    for (PAGEBUF *p = tag->pageList; p; p = p->next)
        if (p->offset == offset) return tag->pageHit = p;
    return nullptr;
}

}  // namespace

// With a tag the `file` argument is ignored in favour of the tag's own file. A cached page asked
// for with `dirty` 0 keeps an earlier dirty mark, so pending changes are not lost.
PAGEBUF *PAGEREAD(TAGREC *tag, INDEXFILE *file, uint32_t offset, int16_t dirty) {
    if (tag) {
        if (PAGEBUF *hit = cacheFind(tag, offset)) {
            hit->pinned = pinMark(tag);
            if (dirty) hit->dirty = 1;
            return hit;
        }
        file = tag->indexFile;
    }
    PAGEBUF *buffer = bufferNew();
    if (!buffer) return nullptr;
    if (!PAGEREADRAW(file, offset, buffer->page)) {
        MEMFREE(buffer);
        RAISE(KVE_READ);
        return nullptr;
    }
    buffer->dirty = dirty ? 1 : 0;
    buffer->pinned = tag ? pinMark(tag) : 1;
    buffer->offset = offset;
    if (tag) cacheLink(tag, buffer);
    return buffer;
}

// For buffers outside any cache list; a cached page must be unlinked first, as PAGEFREE does.
void PAGERELEASE(PAGEBUF *page) { MEMFREE(page); }

PAGEBUF *PAGENEW(INDEXFILE *file, uint32_t offset, TAGREC *tag) {
    PAGEBUF *buffer = tag ? cacheFind(tag, offset) : nullptr;
    const bool cached = buffer != nullptr;
    if (buffer) {
        std::memset(buffer->page, 0, PAGE_SIZE);
    } else {
        buffer = bufferNew();
        if (!buffer) return nullptr;
        buffer->offset = offset;
    }
    // Writing before linking extends the file to cover the page and keeps a failed page out of the
    // cache.
    if (!PAGEWRITE(file, buffer)) {
        if (!cached) MEMFREE(buffer);
        return nullptr;
    }
    if (!cached && tag) cacheLink(tag, buffer);
    // Marked dirty again after the write, because the caller has yet to fill the page.
    buffer->dirty = 1;
    buffer->pinned = tag ? pinMark(tag) : 1;
    return buffer;
}

int16_t PAGEWRITE(INDEXFILE *file, PAGEBUF *page) {
    if (!PAGEWRITERAW(file, page->offset, page->page)) return static_cast<int16_t>(RAISE(KVE_WRITE));
    // Cleared only after success, so a later flush tries a failed page again.
    page->dirty = 0;
    return 1;
}

// Stops at the first failed write and then keeps all pages, even when release was asked for.
int16_t PAGEFLUSH(TAGREC *tag, int16_t release) {
    for (PAGEBUF *p = tag->pageList; p; p = p->next)
        if (p->dirty && !PAGEWRITE(tag->indexFile, p)) return 0;
    if (release) PAGEDISCARD(tag);
    return 1;
}

// Drops unwritten changes as well, so callers that want them saved flush first. Pointers to the
// tag's pages are invalid afterwards.
void PAGEDISCARD(TAGREC *tag) {
    for (PAGEBUF *p = tag->pageList; p;) {
        PAGEBUF *next = p->next;
        MEMFREE(p);
        p = next;
    }
    tag->pageList = tag->pageLast = tag->pageHit = nullptr;
    tag->pageCount = 0;
}

void PAGEUNPIN(TAGREC *tag) {
    if (++tag->pinMark != 0) return;
    // The mark wrapped: clear the old marks so none can match again.
    for (PAGEBUF *p = tag->pageList; p; p = p->next) p->pinned = 0;
    tag->pinMark = 1;
}

PAGEBUF *PAGEALLOC(INDEXFILE *file, uint32_t *offset, TAGREC *tag) {
    file->headerDirty = 1;
    const uint32_t head = INDEXFREEHEAD(file);
    if (head != PAGE_NONE) {
        if (PAGEBUF *page = PAGEREAD(tag, file, head, 1)) {
            *offset = head;
            // Freed pages form a chain, each holding the offset of the next at byte 6. The link
            // must be read before the page is cleared.
            INDEXSETFREEHEAD(file, GETU32(page->page + 6));
            std::memset(page->page, 0, PAGE_SIZE);
            if (!tag) page->offset = head;
            return page;
        }
        INDEXSETFREEHEAD(file, PAGE_NONE);  // an unreadable free list is abandoned
    }
    const uint32_t end = INDEXENDOFFSET(file);
    PAGEBUF *page = PAGENEW(file, end, tag);
    if (!page) return nullptr;
    // The end moves only once the new page exists, so a failed allocation can be repeated at the
    // same offset.
    INDEXSETENDOFFSET(file, end + PAGE_SIZE);
    *offset = end;
    return page;
}

int16_t PAGEFREE(INDEXFILE *file, uint32_t offset, TAGREC *tag) {
    PAGEBUF *page = PAGEREAD(tag, file, offset, 0);
    if (!page) return 0;
    // The page is linked to the old head and written before the head changes; if the write fails,
    // the free list is still intact.
    PUTU32(page->page + 6, INDEXFREEHEAD(file));
    const int16_t written = PAGEWRITE(file, page);
    if (written) {
        INDEXSETFREEHEAD(file, offset);
        file->headerDirty = 1;
    }
    // A free page belongs to no tag: any tag of the file may take it next,
    // so no cache keeps a copy that could go stale.
    if (tag && written) unlink(tag, page);
    if (!tag || written) PAGERELEASE(page);
    else page->pinned = 0;
    return written;
}

// ---- The index lock. ----

void INDEXHEADERSAVED(INDEXFILE *file) {
    // Covers the change counter and the fields behind it, the same ten bytes INDEXLOCK reads from
    // the file.
    std::memcpy(file->savedHeader, file->header + 4, sizeof file->savedHeader);
    file->savedCounter = INDEXCOUNTER(file);
}

bool INDEXHEADERWRITE(INDEXFILE *file) {
    if (!PAGEWRITERAW(file, 4, file->header + 4, 10)) return false;
    // Saving the copy keeps our own write from looking like another program's change at the next
    // lock.
    INDEXHEADERSAVED(file);
    return true;
}

namespace {

// Every order of the work area that lives in `file`.
template <typename F>
void forOrdersOf(INDEXFILE *file, F action) {
    _WORKAREA_ *wa = file->workArea;
    for (int n = 1; n <= wa->orderCount; ++n)
        if (TAGREC *t = ORDERSLOT(wa, n); t && t->indexFile == file) action(t);
}

}  // namespace

// Returns 0 on success. Locks are not counted: a second call succeeds at once, and a single unlock
// ends them both.
int16_t INDEXLOCK(TAGREC *tag) {
    INDEXFILE *file = tag->indexFile;
    if (file->lockState != INDEX_LOCK_NONE) return 0;
    const bool direct = file->file->cacheMode == CACHE_DIRECT;
    if (direct) {
        const int16_t locked = WAITLOCK(file->file, LOCK_INDEX_OFFSET, 1, file);
        if (locked != LOCK_OK) return locked;
    }
    uint8_t bytes[10];
    if (FILESEEK(file->file, 4, 0) != 4 || FILEREAD(file->file, bytes, 10) != 10) {
        if (direct) UNLOCKRANGE(file->file, LOCK_INDEX_OFFSET, 1, file);
        // Nothing cached can be trusted once the header cannot be read.
        forOrdersOf(file, [](TAGREC *t) {
            PAGEDISCARD(t);
            TAGUNPOSITION(t);
        });
        RAISE(KVE_READ_INDEX_HEADER, file->fullPath);
        return -1;
    }
    // Another program has written the index since the copy was saved, so cached pages, positions
    // and top or bottom keys may be stale.
    if (std::memcmp(bytes, file->savedHeader, sizeof bytes) != 0) {
        _WORKAREA_ *wa = file->workArea;
        ORDERCACHERESET(wa);
        std::memcpy(file->header + 4, bytes, sizeof bytes);
        INDEXHEADERSAVED(file);
        const int32_t size = FILESIZE(file->file);
        // Rounds down to whole pages: a size of three pages and ten bytes gives an end of three
        // pages.
        if (size >= 0) INDEXSETENDOFFSET(file, static_cast<uint32_t>(size) / PAGE_SIZE * PAGE_SIZE);
        forOrdersOf(file, [](TAGREC *t) {
            PAGEDISCARD(t);
            TAGUNPOSITION(t);
        });
        DBFAREA *area = AREA(wa);
        if (!area->hot && !area->eof) area->recordLoaded = 0;
    }
    // The lock state is set even where no range lock was taken, so lock and unlock pair up the
    // same way in either mode.
    file->lockState = direct ? INDEX_LOCK_HELD : INDEX_LOCK_UNNEEDED;
    return 0;
}

namespace {

void unlockFile(INDEXFILE *file, TAGREC *tag, int16_t written) {
    if (written && !file->shared) {
        // No other program has the file open: the pages and the header
        // reach it at eviction, commit (INDEXCOMMIT) or close.
        PUTU16(file->header + 4, static_cast<uint16_t>(INDEXCOUNTER(file) + 1));
        file->headerDirty = 1;
        written = 0;
    }
    if (written) {
        // Given a tag, only its pages are written; otherwise those of every order in the file.
        if (tag)
            PAGEFLUSH(tag, 0);
        else
            forOrdersOf(file, [](TAGREC *t) { PAGEFLUSH(t, 0); });
        // The counter rises after the pages are written and while the lock is still held, so a
        // program that sees the new value reads finished pages. Only inequality matters, so
        // wrapping from 65535 to 0 does no harm.
        PUTU16(file->header + 4, static_cast<uint16_t>(INDEXCOUNTER(file) + 1));
        if (INDEXHEADERWRITE(file))
            file->headerDirty = 0;
        else
            RAISE(KVE_WRITE);
    }
    INDEXRELEASE(file);
}

}  // namespace

void INDEXFILEUNLOCK(INDEXFILE *file, int16_t written) { unlockFile(file, nullptr, written); }

// Writes nothing, and a second call finds no lock to release.
void INDEXRELEASE(INDEXFILE *file) {
    if (file->lockState == INDEX_LOCK_HELD) UNLOCKRANGE(file->file, LOCK_INDEX_OFFSET, 1, file);
    file->lockState = INDEX_LOCK_NONE;
}

int16_t INDEXCOMMIT(_WORKAREA_ *wa) {
    int16_t result = 1;
    for (auto *file = static_cast<INDEXFILE *>(AREA(wa)->indexFiles); file; file = file->next) {
        bool written = true;
        // PAGEFLUSH stands first in the condition so that every tag is flushed even after one has
        // failed.
        forOrdersOf(file, [&written](TAGREC *t) { written = PAGEFLUSH(t, 0) && written; });
        if (written && file->headerDirty && !file->shared) {  // shared: written at unlock
            written = INDEXHEADERWRITE(file);
            if (written) file->headerDirty = 0;
            else RAISE(KVE_WRITE);
        }
        // A file whose pages or header failed is not committed, but the loop still goes on to the
        // others.
        if (!written || FILECOMMIT(file->file) != 0) result = 0;
    }
    return result;
}

// With a null tag this ends the lock on every locked file of the work area.
void INDEXUNLOCK(_WORKAREA_ *wa, TAGREC *tag, int16_t written) {
    if (tag) {
        unlockFile(tag->indexFile, tag, written);
        return;
    }
    for (auto *file = static_cast<INDEXFILE *>(AREA(wa)->indexFiles); file; file = file->next)
        if (file->lockState != INDEX_LOCK_NONE) unlockFile(file, nullptr, written);
}
