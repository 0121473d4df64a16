// The key visitor (see keyscan.h).
#include "driver/query/keyscan.h"

#include <cstring>

#include "driver/index/key.h"
#include "driver/index/page.h"
#include "driver/table/workarea.h"

namespace {

// Walks a tag's B-tree in ascending key order and hands the keys not below the start to a visitor.
// KEYSCAN takes the index lock if needed, rules out an empty root and calls walkPage, which
// recurses through walkBranch and walkLeaf. One WALK carries the last key, the start until it is
// passed, and the stopped flag that unwinds the recursion when the visitor refuses or a read
// fails.
struct WALK {
    TAGREC *tag;
    const uint8_t *from;     // null once the start is passed
    uint16_t fromLength;
    KEYORDER order;
    uint16_t keyLength;
    uint8_t fill;
    uint8_t key[KEY_MAX_LENGTH + KEY_BUFFER_SPARE];  // the last key met, in order
    KEYVISIT visit;
    void *context;
    bool stopped;
    bool failed;
    int depth;
};

bool belowStart(WALK &w, const uint8_t *key) {
    return w.from && KEYORDERCOMPARE(&w.order, key, w.from, w.fromLength) < 0;
}

// Hands one key over; the start is passed with the first key handed.
void deliver(WALK &w, const uint8_t *key, uint32_t recNo) {
    // Keys ascend, so once one reaches the start no later key needs comparing; with null here
    // belowStart is false from now on.
    w.from = nullptr;
    if (!w.visit(w.context, key, recNo)) w.stopped = true;
}

void walkPage(WALK &w, uint32_t offset);

void walkLeaf(WALK &w, const uint8_t *page) {
    const uint16_t count = GETU16(page + 2);
    const uint8_t width = page[1];
    uint16_t at = LEAF_FIRST_ENTRY;
    for (uint16_t i = 0; i < count && !w.stopped; ++i) {
        uint32_t recNo = 0;
        // w.key still holds the preceding key at this call, so keys below the start are unpacked
        // too, not skipped.
        const uint16_t length = KEYUNPACK(w.key, page + at, w.keyLength, width, w.fill, &recNo);
        if (length == 0 || at + length > PAGE_SIZE) {
            w.failed = w.stopped = true;
            return;
        }
        at = static_cast<uint16_t>(at + length);
        if (!belowStart(w, w.key)) deliver(w, w.key, recNo);
    }
}

void walkBranch(WALK &w, const uint8_t *page) {
    const uint16_t count = GETU16(page + 2);
    const uint16_t entrySize = static_cast<uint16_t>(w.keyLength + BRANCH_ENTRY_OVERHEAD);
    if (BRANCH_FIRST_ENTRY + uint32_t(count) * entrySize > PAGE_SIZE) {
        w.failed = w.stopped = true;
        return;
    }
    auto entry = [&](uint16_t i) { return page + BRANCH_FIRST_ENTRY + uint32_t(i) * entrySize; };
    // While the start lies ahead, only the child left of the first entry at
    // or above it can hold keys at or above it before that entry.
    uint16_t first = 0;
    if (w.from) {
        while (first < count && belowStart(w, entry(first) + 8)) ++first;
        // The child entered next follows this entry in key order, so its key becomes the last key
        // met although it is not delivered.
        if (first > 0) std::memcpy(w.key, entry(first - 1) + 8, w.keyLength);
    }
    // With the start between entries 1 and 2, first is 2: the child of entry 1 is walked, then the
    // loop delivers entry 2 and walks its child.
    walkPage(w, first == 0 ? GETU32(page + 4) : GETU32(entry(first - 1)));
    for (uint16_t i = first; i < count && !w.stopped; ++i) {
        const uint8_t *e = entry(i);
        std::memcpy(w.key, e + 8, w.keyLength);
        if (!belowStart(w, w.key)) deliver(w, w.key, GETU32(e + 4));
        if (!w.stopped) walkPage(w, GETU32(e));
    }
}

void walkPage(WALK &w, uint32_t offset) {
    if (w.stopped) return;
    // The depth counts pages on the current path, so a chain of links that loops back ends in
    // failure, not endless recursion.
    if (offset == PAGE_NONE || offset == 0 || ++w.depth > TAG_STACK_SIZE) {
        w.failed = w.stopped = true;
        return;
    }
    PAGEBUF *buffer = PAGEREAD(w.tag, w.tag->indexFile, offset, 0);
    if (!buffer) {
        w.failed = w.stopped = true;
        return;
    }
    // A private copy lets the buffer be unpinned before the recursion reads further pages through
    // the cache.
    uint8_t page[PAGE_SIZE];
    std::memcpy(page, buffer->page, PAGE_SIZE);
    buffer->pinned = 0;
    if (page[0] & PAGE_FLAG_LEAF) walkLeaf(w, page);
    else walkBranch(w, page);
    --w.depth;
}

}  // namespace

int16_t KEYSCAN(_WORKAREA_ *wa, TAGREC *tag, const uint8_t *from, uint16_t length, KEYVISIT visit,
                void *context) {
    INDEXFILE *file = tag->indexFile;
    // True only when this call must take the lock itself; a lock already held is left in place at
    // the end.
    const bool locked = file->shared && file->lockState == INDEX_LOCK_NONE;
    if (locked && INDEXLOCK(tag) != 0) return KEYSCAN_FAILED;
    WALK w;
    w.tag = tag;
    w.keyLength = TAGKEYLENGTH(tag);
    w.from = from;
    w.fromLength = length < w.keyLength ? length : w.keyLength;
    w.order = tag->keyOrder;
    w.fill = tag->fill;
    std::memset(w.key, 0, sizeof w.key);
    w.visit = visit;
    w.context = context;
    w.stopped = w.failed = false;
    w.depth = 0;
    // An empty order is a root leaf without keys.
    bool empty = false;
    if (PAGEBUF *root = PAGEREAD(tag, file, TAGROOT(tag), 0)) {
        empty = (root->page[0] & PAGE_FLAG_LEAF) && GETU16(root->page + 2) == 0;
        root->pinned = 0;
        if (!empty) walkPage(w, TAGROOT(tag));
    } else {
        w.failed = true;
    }
    if (locked) INDEXUNLOCK(wa, tag, 0);
    if (w.failed) return KEYSCAN_FAILED;
    return empty ? KEYSCAN_EMPTY : KEYSCAN_DONE;
}
