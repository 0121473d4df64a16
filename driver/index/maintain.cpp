// Key maintenance: insertion and removal of keys with page splits and
// releases, and the record writer's per-record update (maintain.h).
#include "driver/index/maintain.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "driver/expr/expr.h"
#include "driver/index/navigate.h"
#include "driver/index/orders.h"
#include "driver/methods.h"
#include "driver/table/lock.h"
#include "driver/table/record.h"

namespace {

enum { MAX_LEAF_ENTRIES = 400, MAX_BRANCH_ENTRIES = BRANCH_SPACE / (1 + BRANCH_ENTRY_OVERHEAD) + 2 };

struct ENTRY {
    uint32_t child;  // branch entries only
    uint32_t rec;
    uint8_t key[KEY_MAX_LENGTH];
};

struct LEVEL {
    PAGEBUF *page;
    uint16_t child;  // child taken: 0 = child 0, j = the child of entry j
};

// The way from the root to a leaf (or to the branch entry holding the key).
struct PATH {
    int depth;
    LEVEL level[TAG_STACK_SIZE];
    bool hasPred;                   // the separator left of the leaf
    uint8_t pred[KEY_MAX_LENGTH];
    bool hasNext;                   // the separator right of the leaf
    uint8_t next[KEY_MAX_LENGTH];
    int foundLevel;                 // level of a branch entry equal to the target, -1 none
    uint16_t foundEntry;            // its 1-based number
};

// One operation at a time runs (the engine lock), so the unpacked pages
// live here rather than on the stack.
ENTRY leafEntries[MAX_LEAF_ENTRIES + 2];
ENTRY siblingEntries[MAX_LEAF_ENTRIES + 2];
ENTRY runEntries[2 * MAX_LEAF_ENTRIES + 4];  // two leaves and their separator, in order
ENTRY branchEntries[MAX_BRANCH_ENTRIES + 2];

uint16_t keyLength(const TAGREC *t) { return TAGKEYLENGTH(t); }

int compareItem(const TAGREC *t, const uint8_t *a, uint32_t ra, const uint8_t *b, uint32_t rb) {
    const int c = KEYCOMPARE(t, a, b, keyLength(t));
    if (c != 0) return c;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

uint8_t *branchEntry(uint8_t *page, const TAGREC *t, int j) {  // 0-based
    return page + BRANCH_FIRST_ENTRY + j * (keyLength(t) + BRANCH_ENTRY_OVERHEAD);
}

bool isLeaf(const PAGEBUF *p) { return (p->page[0] & PAGE_FLAG_LEAF) != 0; }
uint8_t widthOf(const PAGEBUF *p) { return p->page[1] >= 3 ? 3 : 2; }

// Walks from the root towards (key, rec).
bool descend(TAGREC *t, const uint8_t *key, uint32_t rec, PATH *path) {
    path->depth = 0;
    path->hasPred = path->hasNext = false;
    path->foundLevel = -1;
    uint32_t offset = TAGROOT(t);
    const uint16_t n = keyLength(t);
    while (path->depth < TAG_STACK_SIZE) {
        PAGEBUF *p = PAGEREAD(t, nullptr, offset, 0);
        if (!p) return false;
        LEVEL &level = path->level[path->depth++];
        level.page = p;
        level.child = 0;
        if (isLeaf(p)) return true;
        const uint16_t count = GETU16(p->page + 2);
        if (count > BRANCH_SPACE / (n + BRANCH_ENTRY_OVERHEAD)) return RAISE(KVE_READ) != 0;
        uint16_t lo = 0, hi = count;
        while (lo < hi) {
            const uint16_t mid = static_cast<uint16_t>((lo + hi) / 2);
            const uint8_t *e = branchEntry(p->page, t, mid);
            if (compareItem(t, e + 8, GETU32(e + 4), key, rec) < 0) lo = static_cast<uint16_t>(mid + 1);
            else hi = mid;
        }
        if (lo < count) {
            const uint8_t *e = branchEntry(p->page, t, lo);
            if (compareItem(t, e + 8, GETU32(e + 4), key, rec) == 0) {
                path->foundLevel = path->depth - 1;
                path->foundEntry = static_cast<uint16_t>(lo + 1);
                return true;
            }
            path->hasNext = true;
            std::memcpy(path->next, e + 8, n);
        }
        if (lo > 0) {
            path->hasPred = true;
            std::memcpy(path->pred, branchEntry(p->page, t, lo - 1) + 8, n);
        }
        level.child = lo;
        offset = lo == 0 ? GETU32(p->page + 4) : GETU32(branchEntry(p->page, t, lo - 1));
    }
    return RAISE(KVE_READ) != 0;
}

// Unpacks a leaf into `out` (leafEntries unless given); returns the key count.
int unpackLeaf(const TAGREC *t, const PAGEBUF *p, const uint8_t *pred, ENTRY *out = leafEntries) {
    const uint16_t n = keyLength(t);
    const uint8_t width = p->page[1] >= 3 ? 3 : 2;
    const uint16_t count = GETU16(p->page + 2);
    const uint16_t used = GETU16(p->page + 4);
    uint8_t buffer[KEY_MAX_LENGTH + KEY_BUFFER_SPARE];
    if (pred) std::memcpy(buffer, pred, n);
    else std::memset(buffer, t->fill, n);
    uint16_t at = LEAF_FIRST_ENTRY;
    int kept = 0;
    for (uint16_t i = 0; i < count && kept < MAX_LEAF_ENTRIES && at + width < used; ++i) {
        const uint16_t length = KEYUNPACK(buffer, p->page + at, n, width, t->fill, &out[kept].rec);
        if (length <= width) break;
        std::memcpy(out[kept].key, buffer, n);
        ++kept;
        at = static_cast<uint16_t>(at + length);
    }
    return kept;
}

// Packs entries [from, to) as a leaf into `page`; false when they do not fit.
bool packLeaf(const TAGREC *t, uint8_t *page, uint8_t flags, uint8_t width, const ENTRY *entries, int from, int to,
              const uint8_t *pred) {
    const uint16_t n = keyLength(t);
    uint8_t out[PAGE_SIZE] = {};
    uint16_t used = LEAF_FIRST_ENTRY;
    const uint8_t *previous = pred;
    for (int j = from; j < to; ++j) {
        uint8_t entry[KEY_MAX_LENGTH + 8];
        const uint16_t length = KEYPACK(entry, previous, entries[j].key, n, entries[j].rec, width, t->fill);
        if (used + length > PAGE_SIZE) return false;
        std::memcpy(out + used, entry, length);
        used = static_cast<uint16_t>(used + length);
        previous = entries[j].key;
    }
    out[0] = flags;
    out[1] = width;
    PUTU16(out + 2, static_cast<uint16_t>(to - from));
    PUTU16(out + 4, used);
    std::memcpy(page, out, PAGE_SIZE);
    return true;
}

// The bytes of entry j packed against entry j - 1 (the first against
// `pred`), into sizes[0 .. to - from); returns their total.
uint32_t entrySizes(const TAGREC *t, uint8_t width, const ENTRY *entries, int from, int to, const uint8_t *pred,
                    uint16_t *sizes) {
    const uint16_t n = keyLength(t);
    uint32_t total = 0;
    const uint8_t *previous = pred;
    for (int j = from; j < to; ++j) {
        uint8_t entry[KEY_MAX_LENGTH + 8];
        sizes[j - from] = KEYPACK(entry, previous, entries[j].key, n, entries[j].rec, width, t->fill);
        total += sizes[j - from];
        previous = entries[j].key;
    }
    return total;
}

// Whether entries [from, to) fit one leaf packed against `pred`.
bool leafFits(const TAGREC *t, uint8_t width, const ENTRY *entries, int from, int to, const uint8_t *pred) {
    uint16_t sizes[2 * MAX_LEAF_ENTRIES + 4];
    return entrySizes(t, width, entries, from, to, pred, sizes) <= uint32_t(PAGE_SIZE) - LEAF_FIRST_ENTRY;
}

int unpackBranch(const TAGREC *t, const PAGEBUF *p) {
    const uint16_t count = GETU16(p->page + 2);
    for (uint16_t j = 0; j < count; ++j) {
        const uint8_t *e = branchEntry(const_cast<uint8_t *>(p->page), t, j);
        branchEntries[j].child = GETU32(e);
        branchEntries[j].rec = GETU32(e + 4);
        std::memcpy(branchEntries[j].key, e + 8, keyLength(t));
    }
    return count;
}

void packBranch(const TAGREC *t, uint8_t *page, uint8_t flags, uint32_t child0, int from, int to) {
    std::memset(page, 0, PAGE_SIZE);
    page[0] = flags;
    page[1] = 4;
    PUTU16(page + 2, static_cast<uint16_t>(to - from));
    PUTU32(page + 4, child0);
    for (int j = from; j < to; ++j) {
        uint8_t *e = branchEntry(page, t, j - from);
        PUTU32(e, branchEntries[j].child);
        PUTU32(e + 4, branchEntries[j].rec);
        std::memcpy(e + 8, branchEntries[j].key, keyLength(t));
    }
}

uint8_t widthFor(_WORKAREA_ *wa, const PAGEBUF *leaf, uint32_t rec) {
    if (leaf->page[1] >= 3 || rec > 0xFFFF || RECORDCOUNT(AREA(wa)) >= 65536) return 3;
    return 2;
}

// Inserts branch entry `e` after the child taken at `level`.
bool insertBranch(TAGREC *t, PATH *path, int level, const ENTRY &e) {
    INDEXFILE *file = t->indexFile;
    PAGEBUF *p = path->level[level].page;
    const uint16_t at = path->level[level].child;
    const int count = unpackBranch(t, p);
    for (int j = count; j > at; --j) branchEntries[j] = branchEntries[j - 1];
    branchEntries[at] = e;
    const int total = count + 1;
    const uint32_t child0 = GETU32(p->page + 4);
    const int capacity = TAGBRANCHCAPACITY(t);
    p->dirty = 1;
    if (total <= capacity) {
        packBranch(t, p->page, p->page[0], child0, 0, total);
        return true;
    }
    const int half = count / 2;
    uint32_t rightOffset = 0;
    PAGEBUF *right = PAGEALLOC(file, &rightOffset, t);
    if (!right) return false;
    ENTRY promoted = branchEntries[half];
    packBranch(t, right->page, 0, promoted.child, half + 1, total);
    promoted.child = rightOffset;
    if (level == 0) {
        uint32_t leftOffset = 0;
        PAGEBUF *left = PAGEALLOC(file, &leftOffset, t);
        if (!left) return false;
        packBranch(t, left->page, 0, child0, 0, half);
        branchEntries[0] = promoted;
        packBranch(t, p->page, PAGE_FLAG_ROOT, leftOffset, 0, 1);
        return true;
    }
    packBranch(t, p->page, p->page[0], child0, 0, half);
    return insertBranch(t, path, level - 1, promoted);
}

// The separator left of the subtree entered at `level` (the nearest entry
// to the left of the path above it); false when there is none.
bool predAbove(const TAGREC *t, const PATH *path, int level, uint8_t *out) {
    for (int l = level - 1; l >= 0; --l)
        if (const uint16_t c = path->level[l].child; c > 0) {
            std::memcpy(out, branchEntry(path->level[l].page->page, t, c - 1) + 8, keyLength(t));
            return true;
        }
    return false;
}

// Where to cut runEntries[from, to) so that the entries before the cut take
// at least `share` of the bytes: the first entry boundary at or after it,
// keeping at least one entry on each side.
int idealCut(const uint16_t *sizes, int from, int to, uint32_t share) {
    uint32_t running = 0;
    int cut = from + 1;
    for (int j = from; j + 2 < to; ++j) {
        running += sizes[j - from];
        cut = j + 1;
        if (running >= share) break;
    }
    return cut;
}

// A cut near `ideal` at which runEntries[from, cut) packed against `pred`
// and [cut + 1, to) packed against the cut entry each fit a leaf; -1 none.
int fittingCut(const TAGREC *t, uint8_t width, int from, int to, const uint8_t *pred, int ideal, bool lastFits) {
    for (int step = 0; step < 16; ++step) {
        const int cut = ideal + (step % 2 ? (step + 1) / 2 : -(step / 2));
        if (cut <= from || cut + 1 >= to) continue;
        if (!leafFits(t, width, runEntries, from, cut, pred)) continue;
        if (lastFits && !leafFits(t, width, runEntries, cut + 1, to, runEntries[cut].key)) continue;
        return cut;
    }
    return -1;
}

// A full leaf shares its entries with a neighbour under the same parent:
// the right sibling (the left one for the parent's last child) and the
// separator between them are laid out with the leaf's entries in key order
// and cut again into two leaves, or three when two cannot hold them. The
// cut entries become the separators: the first replaces the old one, the
// second enters the parent with the new third leaf as its child. Nothing
// is changed unless every page needed is at hand. -1: no neighbour to
// share with (a parent without entries, or a sibling that is not a leaf).
int splitWithNeighbour(TAGREC *t, PATH *path, int count, uint8_t width) {
    const uint16_t n = keyLength(t);
    const int leafLevel = path->depth - 1;
    const int parentLevel = leafLevel - 1;
    PAGEBUF *parent = path->level[parentLevel].page;
    const int entries = GETU16(parent->page + 2);
    const int child = path->level[parentLevel].child;
    if (entries == 0 || child > entries) return -1;
    const bool rightSibling = child < entries;
    const int separatorNumber = rightSibling ? child + 1 : child;  // 1-based entry of the parent
    uint8_t *separator = branchEntry(parent->page, t, separatorNumber - 1);
    const int siblingChild = rightSibling ? child + 1 : child - 1;
    const uint32_t siblingOffset =
        siblingChild == 0 ? GETU32(parent->page + 4) : GETU32(branchEntry(parent->page, t, siblingChild - 1));
    PAGEBUF *sibling = PAGEREAD(t, nullptr, siblingOffset, 0);
    if (!sibling) return 0;
    if (!isLeaf(sibling) || sibling == path->level[leafLevel].page) return -1;
    // The key before the left page of the pair.
    uint8_t leftPred[KEY_MAX_LENGTH];
    bool hasLeftPred;
    if (rightSibling) {
        hasLeftPred = path->hasPred;
        if (hasLeftPred) std::memcpy(leftPred, path->pred, n);
    } else if (separatorNumber >= 2) {
        hasLeftPred = true;
        std::memcpy(leftPred, branchEntry(parent->page, t, separatorNumber - 2) + 8, n);
    } else {
        hasLeftPred = predAbove(t, path, parentLevel, leftPred);
    }
    const uint8_t *pred = hasLeftPred ? leftPred : nullptr;
    const int siblingCount = unpackLeaf(t, sibling, rightSibling ? separator + 8 : pred, siblingEntries);
    if (siblingCount != GETU16(sibling->page + 2)) return -1;
    const ENTRY *left = rightSibling ? leafEntries : siblingEntries;
    const ENTRY *right = rightSibling ? siblingEntries : leafEntries;
    const int leftCount = rightSibling ? count : siblingCount, rightCount = rightSibling ? siblingCount : count;
    int total = 0;
    for (int j = 0; j < leftCount; ++j) runEntries[total++] = left[j];
    runEntries[total].rec = GETU32(separator + 4);
    std::memcpy(runEntries[total++].key, separator + 8, n);
    for (int j = 0; j < rightCount; ++j) runEntries[total++] = right[j];
    const uint8_t runWidth = std::max(width, sibling->page[1] >= 3 ? uint8_t(3) : uint8_t(2));
    uint16_t sizes[2 * MAX_LEAF_ENTRIES + 4];
    const uint32_t bytes = entrySizes(t, runWidth, runEntries, 0, total, pred, sizes);
    PAGEBUF *pages[3] = {rightSibling ? path->level[leafLevel].page : sibling,
                         rightSibling ? sibling : path->level[leafLevel].page, nullptr};
    int cut1 = -1, cut2 = -1;
    if (bytes < 2036u - n) cut1 = fittingCut(t, runWidth, 0, total, pred, idealCut(sizes, 0, total, bytes / 2), true);
    if (cut1 < 0) {
        cut1 = fittingCut(t, runWidth, 0, total, pred, idealCut(sizes, 0, total, bytes / 3), false);
        if (cut1 < 0) return -1;
        const uint32_t rest = entrySizes(t, runWidth, runEntries, cut1 + 1, total, runEntries[cut1].key, sizes);
        cut2 = fittingCut(t, runWidth, cut1 + 1, total, runEntries[cut1].key,
                          idealCut(sizes, cut1 + 1, total, rest / 2), true);
        if (cut2 < 0) return -1;
        uint32_t thirdOffset = 0;
        pages[2] = PAGEALLOC(t->indexFile, &thirdOffset, t);
        if (!pages[2]) return 0;
    }
    const int ends[3] = {cut1, cut2 < 0 ? total : cut2, total};
    const int parts = cut2 < 0 ? 2 : 3;
    for (int k = 0, from = 0; k < parts; from = ends[k] + 1, ++k) {
        pages[k]->dirty = 1;
        packLeaf(t, pages[k]->page, PAGE_FLAG_LEAF, runWidth, runEntries, from, ends[k],
                 k == 0 ? pred : runEntries[ends[k - 1]].key);
    }
    parent->dirty = 1;
    PUTU32(separator + 4, runEntries[cut1].rec);
    std::memcpy(separator + 8, runEntries[cut1].key, n);
    if (parts == 2) return 1;
    ENTRY added = runEntries[cut2];
    added.child = pages[2]->offset;
    path->level[parentLevel].child = static_cast<uint16_t>(separatorNumber);
    return insertBranch(t, path, parentLevel, added) ? 1 : 0;
}

// Writes leafEntries[0, count) into the path's leaf; a leaf that no longer
// fits shares with a neighbour, or, when it has none (the root, a parent
// without entries), is cut in two under a new separator.
bool storeLeaf(_WORKAREA_ *wa, TAGREC *t, PATH *path, int count, uint32_t newRec) {
    INDEXFILE *file = t->indexFile;
    const int leafLevel = path->depth - 1;
    PAGEBUF *leaf = path->level[leafLevel].page;
    const uint8_t width = widthFor(wa, leaf, newRec);
    const uint8_t *pred = path->hasPred ? path->pred : nullptr;
    const bool root = leafLevel == 0;
    const uint8_t flags = static_cast<uint8_t>(PAGE_FLAG_LEAF | (root ? PAGE_FLAG_ROOT : 0));
    if (packLeaf(t, leaf->page, flags, width, leafEntries, 0, count, pred)) {  // unchanged unless it fits
        leaf->dirty = 1;
        return true;
    }
    if (!root) {
        const int shared = splitWithNeighbour(t, path, count, width);
        if (shared >= 0) return shared == 1;
    }
    uint16_t sizes[2 * MAX_LEAF_ENTRIES + 4];
    const uint32_t bytes = entrySizes(t, width, leafEntries, 0, count, pred, sizes);
    int cut = idealCut(sizes, 0, count, bytes / 2);
    ENTRY separator = leafEntries[cut];
    if (!leafFits(t, width, leafEntries, cut + 1, count, separator.key) ||
        !leafFits(t, width, leafEntries, 0, cut, pred))
        return false;
    uint32_t rightOffset = 0;
    PAGEBUF *right = PAGEALLOC(file, &rightOffset, t);
    if (!right) return false;
    uint32_t leftOffset = 0;
    PAGEBUF *left = root ? PAGEALLOC(file, &leftOffset, t) : leaf;
    if (!left) return false;
    packLeaf(t, right->page, PAGE_FLAG_LEAF, width, leafEntries, cut + 1, count, separator.key);
    packLeaf(t, left->page, PAGE_FLAG_LEAF, width, leafEntries, 0, cut, pred);
    leaf->dirty = 1;
    separator.child = rightOffset;
    if (root) {
        // The root keeps its offset and becomes a branch above the two.
        branchEntries[0] = separator;
        packBranch(t, leaf->page, PAGE_FLAG_ROOT, leftOffset, 0, 1);
        return true;
    }
    return insertBranch(t, path, leafLevel - 1, separator);
}

// Inserts (key, rec) as entry `at` of the path's leaf, whose `count`
// entries are unpacked in leafEntries, when it fits without widening: the
// entry is packed against its predecessor and the followers move up. The
// follower is packed again against the new key: its old prefix count would
// still unpack it, but a key placed between two keys may share more with
// it than its old predecessor did, and the leaf search takes every prefix
// count as exact.
bool insertInPlace(_WORKAREA_ *wa, TAGREC *t, const PATH *path, int at, int count, const uint8_t *key, uint32_t rec) {
    PAGEBUF *leaf = path->level[path->depth - 1].page;
    const uint8_t width = widthFor(wa, leaf, rec);
    if (leaf->page[1] != width || count != GETU16(leaf->page + 2)) return false;
    const uint16_t n = keyLength(t);
    const uint16_t used = GETU16(leaf->page + 4);
    uint32_t offset = LEAF_FIRST_ENTRY;
    for (int j = 0; j < at; ++j) offset += leaf->page[offset + width];
    const uint32_t followerEnd = at < count ? offset + leaf->page[offset + width] : offset;
    if (followerEnd > used) return false;
    const uint8_t *pred = at > 0 ? leafEntries[at - 1].key : (path->hasPred ? path->pred : nullptr);
    uint8_t entries[2 * (KEY_MAX_LENGTH + 8)];
    uint32_t length = KEYPACK(entries, pred, key, n, rec, width, t->fill);
    if (at < count)
        length += KEYPACK(entries + length, key, leafEntries[at].key, n, leafEntries[at].rec, width, t->fill);
    const uint32_t grown = used + length - (followerEnd - offset);
    if (grown > PAGE_SIZE) return false;
    std::memmove(leaf->page + offset + length, leaf->page + followerEnd, used - followerEnd);
    std::memcpy(leaf->page + offset, entries, length);
    PUTU16(leaf->page + 2, static_cast<uint16_t>(count + 1));
    PUTU16(leaf->page + 4, static_cast<uint16_t>(grown));
    leaf->dirty = 1;
    return true;
}

// Removes entry `at` of the path's leaf (entries unpacked in leafEntries):
// the follower is packed again against the removed entry's predecessor and
// the rest moves down.
bool removeInPlace(TAGREC *t, const PATH *path, int at, int count) {
    PAGEBUF *leaf = path->level[path->depth - 1].page;
    const uint8_t width = widthOf(leaf);
    if (count != GETU16(leaf->page + 2)) return false;
    const uint16_t used = GETU16(leaf->page + 4);
    uint32_t offset = LEAF_FIRST_ENTRY;
    for (int j = 0; j < at; ++j) offset += leaf->page[offset + width];
    uint32_t end = offset + leaf->page[offset + width];
    uint8_t follower[KEY_MAX_LENGTH + 8];
    uint32_t length = 0;
    if (at + 1 < count) {
        end += leaf->page[end + width];
        const uint8_t *pred = at > 0 ? leafEntries[at - 1].key : (path->hasPred ? path->pred : nullptr);
        length = KEYPACK(follower, pred, leafEntries[at + 1].key, keyLength(t), leafEntries[at + 1].rec, width, t->fill);
    }
    if (end > used || used - (end - offset) + length > PAGE_SIZE) return false;
    std::memmove(leaf->page + offset + length, leaf->page + end, used - end);
    std::memcpy(leaf->page + offset, follower, length);
    PUTU16(leaf->page + 2, static_cast<uint16_t>(count - 1));
    PUTU16(leaf->page + 4, static_cast<uint16_t>(used - (end - offset) + length));
    leaf->dirty = 1;
    return true;
}

void finish(TAGREC *t) {
    PAGEUNPIN(t);
    TAGUNPOSITION(t);
}

// Entry 1 of the branch at `level` left it and its child became child 0:
// the entry goes in front of that subtree's first leaf, whose first key was
// packed against it and so stays right.
bool insertFront(_WORKAREA_ *wa, TAGREC *t, PATH *path, int level, const ENTRY &moved) {
    const uint16_t n = keyLength(t);
    path->hasPred = false;
    for (int l = 0; l < level; ++l)
        if (const uint16_t c = path->level[l].child; c > 0) {
            path->hasPred = true;
            std::memcpy(path->pred, branchEntry(path->level[l].page->page, t, c - 1) + 8, n);
        }
    path->level[level].child = 0;
    path->depth = level + 1;
    uint32_t offset = GETU32(path->level[level].page->page + 4);
    PAGEBUF *leaf = nullptr;
    while (path->depth < TAG_STACK_SIZE) {
        PAGEBUF *p = PAGEREAD(t, nullptr, offset, 0);
        if (!p) return false;
        path->level[path->depth].page = p;
        path->level[path->depth].child = 0;
        ++path->depth;
        if (isLeaf(p)) {
            leaf = p;
            break;
        }
        offset = GETU32(p->page + 4);
    }
    if (!leaf) return false;
    const int count = unpackLeaf(t, leaf, moved.key);
    if (count >= MAX_LEAF_ENTRIES) return false;
    for (int j = count; j > 0; --j) leafEntries[j] = leafEntries[j - 1];
    leafEntries[0] = moved;
    return storeLeaf(wa, t, path, count + 1, moved.rec);
}

// A leaf that lost its last key: release it and take the pages above that
// emptied with it out of the tree; the separator that leaves a parent is
// inserted again.
bool removeEmptied(_WORKAREA_ *wa, TAGREC *t, PATH *path, int leafLevel) {
    INDEXFILE *file = t->indexFile;
    if (!PAGEFREE(file, path->level[leafLevel].page->offset, t)) return false;
    for (int level = leafLevel - 1; level >= 0; --level) {
        PAGEBUF *p = path->level[level].page;
        const uint16_t child = path->level[level].child;
        const int count = unpackBranch(t, p);
        p->dirty = 1;
        if (count == 0) {
            if (level == 0) {
                std::memset(p->page, 0, PAGE_SIZE);
                p->page[0] = PAGE_FLAG_LEAF | PAGE_FLAG_ROOT;
                p->page[1] = RECORDCOUNT(AREA(wa)) >= 65536 ? 3 : 2;
                PUTU16(p->page + 4, LEAF_FIRST_ENTRY);
                return true;
            }
            if (!PAGEFREE(file, p->offset, t)) return false;
            continue;
        }
        uint32_t child0 = GETU32(p->page + 4);
        const int gone = child == 0 ? 0 : child - 1;
        const ENTRY moved = branchEntries[gone];
        if (child == 0) child0 = moved.child;
        for (int j = gone; j + 1 < count; ++j) branchEntries[j] = branchEntries[j + 1];
        packBranch(t, p->page, p->page[0], child0, 0, count - 1);
        if (child == 0) return insertFront(wa, t, path, level, moved);
        PAGEUNPIN(t);
        return KEYINSERT(wa, t, moved.key, moved.rec) == 0;
    }
    return true;
}

}  // namespace

int KEYINSERT(_WORKAREA_ *wa, TAGREC *t, const uint8_t *key, uint32_t rec) {
    if (rec > 0xFFFFFF) return 1;  // leaf entries hold 24-bit record numbers
    PATH path;
    const bool unique = TAGUNIQUE(t);
    const uint32_t searchRec = unique ? 0 : rec;
    if (!descend(t, key, searchRec, &path)) {
        finish(t);
        return 1;
    }
    if (path.foundLevel >= 0) {  // the very item is already there
        finish(t);
        return 0;
    }
    PAGEBUF *leaf = path.level[path.depth - 1].page;
    int count = unpackLeaf(t, leaf, path.hasPred ? path.pred : nullptr);
    int at = 0;
    while (at < count && compareItem(t, leafEntries[at].key, leafEntries[at].rec, key, searchRec) < 0) ++at;
    if (unique) {
        const uint8_t *following = at < count ? leafEntries[at].key : (path.hasNext ? path.next : nullptr);
        if (following && KEYCOMPARE(t, following, key, keyLength(t)) == 0) {
            finish(t);
            return 0;
        }
    }
    if (count >= MAX_LEAF_ENTRIES) {
        finish(t);
        return RAISE(KVE_KEYS_EXCEEDED) == 0;
    }
    if (insertInPlace(wa, t, &path, at, count, key, rec)) {
        finish(t);
        return 0;
    }
    for (int j = count; j > at; --j) leafEntries[j] = leafEntries[j - 1];
    leafEntries[at].rec = rec;
    std::memcpy(leafEntries[at].key, key, keyLength(t));
    const bool stored = storeLeaf(wa, t, &path, count + 1, rec);
    finish(t);
    return stored ? 0 : 1;
}

int KEYREMOVE(_WORKAREA_ *wa, TAGREC *t, const uint8_t *key, uint32_t rec) {
    PATH path;
    if (!descend(t, key, rec, &path)) {
        finish(t);
        return -1;
    }
    const uint16_t n = keyLength(t);
    if (path.foundLevel >= 0) {
        // The key is a branch entry: its successor, the first key of the
        // leftmost leaf under it, takes its place.
        const int level = path.foundLevel;
        PAGEBUF *holder = path.level[level].page;
        uint8_t *entry = branchEntry(holder->page, t, path.foundEntry - 1);
        path.level[level].child = path.foundEntry;
        path.depth = level + 1;
        uint32_t offset = GETU32(entry);
        while (path.depth < TAG_STACK_SIZE) {
            PAGEBUF *p = PAGEREAD(t, nullptr, offset, 0);
            if (!p) {
                finish(t);
                return -1;
            }
            path.level[path.depth].page = p;
            path.level[path.depth].child = 0;
            ++path.depth;
            if (isLeaf(p)) break;
            offset = GETU32(p->page + 4);
        }
        PAGEBUF *leaf = path.level[path.depth - 1].page;
        if (!isLeaf(leaf)) {
            finish(t);
            return -1;
        }
        const int count = unpackLeaf(t, leaf, entry + 8);
        if (count == 0) {
            finish(t);
            RAISE(KVE_KEY_DELETE);
            return -1;
        }
        PUTU32(entry + 4, leafEntries[0].rec);
        std::memcpy(entry + 8, leafEntries[0].key, n);
        holder->dirty = 1;
        path.hasPred = true;
        std::memcpy(path.pred, leafEntries[0].key, n);
        bool done;
        if (count == 1) {
            done = removeEmptied(wa, t, &path, path.depth - 1);
        } else {
            for (int j = 0; j + 1 < count; ++j) leafEntries[j] = leafEntries[j + 1];
            done = storeLeaf(wa, t, &path, count - 1, 0);
        }
        finish(t);
        return done ? 1 : -1;
    }
    PAGEBUF *leaf = path.level[path.depth - 1].page;
    const int count = unpackLeaf(t, leaf, path.hasPred ? path.pred : nullptr);
    int at = 0;
    while (at < count && compareItem(t, leafEntries[at].key, leafEntries[at].rec, key, rec) != 0) ++at;
    if (at == count) {
        finish(t);
        return 0;
    }
    bool done;
    if (count == 1 && path.depth > 1) {
        done = removeEmptied(wa, t, &path, path.depth - 1);
    } else if (removeInPlace(t, &path, at, count)) {
        done = true;
    } else {
        for (int j = at; j + 1 < count; ++j) leafEntries[j] = leafEntries[j + 1];
        done = storeLeaf(wa, t, &path, count - 1, 0);
    }
    finish(t);
    return done ? 1 : -1;
}

int FINDKEYREC(TAGREC *t, const uint8_t *key, uint32_t rec) {
    PATH path;
    int result = -1;
    if (descend(t, key, rec, &path)) {
        result = path.foundLevel >= 0 ? 1 : 0;
        if (!result) {
            const int count = unpackLeaf(t, path.level[path.depth - 1].page, path.hasPred ? path.pred : nullptr);
            for (int j = 0; j < count && !result; ++j)
                if (compareItem(t, leafEntries[j].key, leafEntries[j].rec, key, rec) == 0) result = 1;
        }
    }
    finish(t);
    return result;
}

// ---- The record writer's hooks. ----

namespace {

// The key of the record in `image` (the record buffer or the old image).
bool keyOf(_WORKAREA_ *wa, TAGREC *t, uint8_t *image, uint8_t *out) {
    DBFAREA *area = AREA(wa);
    uint8_t *current = area->record;
    area->record = image;
    const uint8_t *key = KEYBUILD(wa, t);
    if (key) std::memcpy(out, key, keyLength(t));
    area->record = current;
    return key != nullptr;
}

bool forHolds(TAGREC *t) {
    if (!t->forExpr) return true;
    const uint8_t *truth = EXPREXEC(t->forExpr);
    if (!truth) return false;
    int16_t value;
    std::memcpy(&value, truth, 2);
    return value != 0;
}

// The index lock of a file, waited for while the lock prompt says so.
bool lockFile(TAGREC *t) {
    while (INDEXLOCK(t) != 0)
        if (!LOCKWAITPROMPT()) return false;
    return true;
}

uint16_t commitKeys(_WORKAREA_ *wa) {
    DBFAREA *area = AREA(wa);
    const uint32_t rec = static_cast<uint32_t>(area->recNo);
    const bool isNew = area->newRecord != 0;
    INDEXFILE *locked = nullptr;
    uint16_t result = 1;
    uint8_t newKey[KEY_MAX_LENGTH], oldKey[KEY_MAX_LENGTH];
    for (int n = 1; n <= wa->orderCount; ++n) {
        TAGREC *t = ORDERSLOT(wa, n);
        if (!t || (isNew && (TAGFLAGS(t) & (TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED)))) continue;
        if (t->indexFile != locked) {
            if (locked) INDEXFILEUNLOCK(locked, 1);
            locked = nullptr;
            if (!lockFile(t)) {
                RAISE(KVE_KEY_INSERT);
                result = 0;
                continue;
            }
            locked = t->indexFile;
        }
        if (!keyOf(wa, t, area->record, newKey)) continue;
        if (!isNew && !keyOf(wa, t, area->oldRecord, oldKey)) continue;
        if (!isNew && std::memcmp(newKey, oldKey, keyLength(t)) == 0 && !t->forExpr) continue;
        ORDERCACHERESET(wa);  // a key may enter before a cached end
        t->positionCounter = 0;
        if (!isNew) {
            const int removed = KEYREMOVE(wa, t, oldKey, rec);
            if (removed == 0 && (TAGFLAGS(t) & (TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED))) continue;
            if (removed == 0 && !t->forExpr && !TAGUNIQUE(t)) RAISE(KVE_KEY_DELETE);
        }
        if (forHolds(t) && KEYINSERT(wa, t, newKey, rec) != 0) {
            RAISE(KVE_KEY_INSERT);
            result = 0;
        }
        if (area->shared) PAGEFLUSH(t, 0);
    }
    if (locked) INDEXFILEUNLOCK(locked, 1);
    return result;
}

uint16_t appendKeys(_WORKAREA_ *wa) {
    DBFAREA *area = AREA(wa);
    const uint32_t rec = static_cast<uint32_t>(area->recNo);
    uint16_t result = 1;
    uint8_t key[KEY_MAX_LENGTH];
    for (int n = 1; n <= wa->orderCount; ++n) {
        TAGREC *t = ORDERSLOT(wa, n);
        if (!t || (TAGFLAGS(t) & (TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED))) continue;
        if (!lockFile(t)) {
            RAISE(KVE_KEY_INSERT);
            result = 0;
            continue;
        }
        ORDERCACHERESET(wa);
        if (keyOf(wa, t, area->record, key) && forHolds(t) && KEYINSERT(wa, t, key, rec) != 0) {
            RAISE(KVE_KEY_INSERT);
            result = 0;
        }
        INDEXFILEUNLOCK(t->indexFile, 1);
    }
    return result;
}

// The record's entry in a caller-keyed order, found by record number; its
// key into `key`. False when the record has none.
bool entryOfRecord(TAGREC *t, uint32_t rec, uint8_t *key) {
    bool found = false;
    for (uint32_t r = TOPKEY(t) == 0 ? t->currentRecord : 0; r != 0; r = SKIPKEYS(t, 1)) {
        if (r == rec) {
            std::memcpy(key, t->key1, keyLength(t));
            found = true;
            break;
        }
    }
    PAGEUNPIN(t);
    TAGUNPOSITION(t);
    return found;
}

TAGREC *orderNamed(_WORKAREA_ *wa, const char *name) {
    if (!name || !*name) return ORDERCURRENT(wa);
    for (int n = 1; n <= wa->orderCount; ++n)
        if (TAGREC *t = ORDERSLOT(wa, n); t && strcasecmp(t->name, name) == 0) return t;
    return nullptr;
}

struct INSTALL {
    INSTALL() {
        recordHooks.orderCommitKeys = commitKeys;
        recordHooks.orderAppendKeys = appendKeys;
        recordHooks.orderCacheReset = ORDERCACHERESET;
        recordHooks.orderCommitFiles = INDEXCOMMIT;
    }
} install;

}  // namespace

uint16_t DBFORDERKEYUPDATE(WA *wa, const char *tagName, int16_t add) {
    DBFAREA *area = AREA(wa);
    TAGREC *t = orderNamed(wa, tagName);
    const uint8_t kind = t ? static_cast<uint8_t>(TAGFLAGS(t) & (TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED)) : 0;
    if (!kind || !RECORDENSURE(wa) || area->eof) {
        area->callerKey = nullptr;
        return 0;
    }
    TAGREC *previous = ORDERCURRENT(wa);
    ORDERSETFOCUS(wa, t);
    const uint32_t rec = static_cast<uint32_t>(area->recNo);
    const uint16_t n = keyLength(t);
    uint16_t result = 0;
    if (lockFile(t)) {
        uint8_t key[KEY_MAX_LENGTH + 1], old[KEY_MAX_LENGTH];
        bool haveKey = false, present = false;
        if (kind & TAG_CALLER_KEYED) {
            // The caller's text, zero-terminated, in spaces, cut to the key.
            if (area->callerKey) {
                std::memset(key, ' ', sizeof key);
                const char *text = static_cast<const char *>(area->callerKey);
                const size_t length = strnlen(text, KEY_MAX_LENGTH - 1);
                std::memcpy(key, text, length + 1);
                haveKey = true;
            }
            present = entryOfRecord(t, rec, old);
        } else {
            haveKey = keyOf(wa, t, area->record, key);
            if (haveKey) std::memcpy(old, key, n);
            present = haveKey && FINDKEYREC(t, old, rec) == 1;
        }
        if (present && KEYREMOVE(wa, t, old, rec) == 1 && !add) result = 0xFFFF;
        if (add && haveKey && forHolds(t)) {
            if (KEYINSERT(wa, t, key, rec) == 0) result = 0xFFFF;
            else RAISE(KVE_KEY_INSERT);
        }
        INDEXFILEUNLOCK(t->indexFile, 1);
    }
    if (result) ORDERCACHERESET(wa);
    area->callerKey = nullptr;
    ORDERSETFOCUS(wa, previous);
    return result;
}
