// Shared helpers of the index tests: tables made through the exported calls,
// and an independent reader of QIX files that walks every page of a tag,
// decoding leaf entries itself, so that the tests check the bytes on disk
// rather than the driver's own view of them.
#ifndef ORQ_TESTS_INDEX_INDEXTEST_H
#define ORQ_TESTS_INDEX_INDEXTEST_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "table/tablefixture.h"

namespace indextest {

using tabletest::readBytes;
using tabletest::u16;

// Numbers in the file are little-endian, lowest byte first, so the reader does not depend on the
// byte order of the machine.
inline uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct Item {
    std::string key;
    uint32_t recNo;
};

// Joins two places in the file: the name and header offset come from the directory in the first
// page, the rest from the tag's own header.
struct TagInfo {
    std::string name;
    uint32_t headerOffset = 0;
    uint8_t flags = 0;
    uint32_t root = 0;
    uint16_t keyType = 0;
    uint16_t keyLength = 0;
    uint16_t unique = 0;
    uint16_t descending = 0;
    std::string keyText;
    std::string forText;
};

// What a walk over one tag's tree found.
struct Walk {
    std::vector<Item> items;       // in tree order
    std::vector<std::string> faults;
    int leaves = 0;
    std::vector<int> leafFree;     // free bytes of each leaf, in order
    int branches = 0;
    int depth = 0;
    uint8_t recWidth = 0;
};

// Holds the whole file in memory and decodes it on request. Callers take a tag from tag() and pass
// it to walk(), whose visit() descends recursively and gathers items and faults in one Walk. The
// accessors index `bytes` directly, so the file header must be present, which ok() checks. `bytes`
// is public so that a test can put in a saved copy.
class QixFile {
public:
    explicit QixFile(const std::string &path) : bytes(readBytes(path)) {}
    std::vector<uint8_t> bytes;

    bool ok() const { return bytes.size() >= 1024 && bytes.size() % 1024 == 0; }
    uint16_t tagCount() const { return u16(bytes, 2); }
    uint16_t counter() const { return u16(bytes, 4); }
    uint32_t freeHead() const { return u32(bytes, 6); }
    uint32_t endOffset() const { return u32(bytes, 10); }

    TagInfo tag(int i) const {
        TagInfo t;
        // Entry 0 starts at 14 and entry 1 at 30. The name has 12 bytes and need not end in a zero
        // when it fills them, hence strnlen; the header offset follows in the last 4.
        const size_t at = 14 + 16 * size_t(i);
        t.name.assign(reinterpret_cast<const char *>(&bytes[at]), strnlen(reinterpret_cast<const char *>(&bytes[at]), 12));
        t.headerOffset = u32(bytes, at + 12);
        const size_t h = t.headerOffset;
        t.flags = bytes[h + 1];
        t.root = u32(bytes, h + 2);
        t.keyType = u16(bytes, h + 6);
        t.keyLength = u16(bytes, h + 8);
        t.unique = u16(bytes, h + 10);
        t.descending = u16(bytes, h + 12);
        // Both texts end in a zero byte, and the condition starts 256 bytes after the key
        // expression.
        t.keyText = reinterpret_cast<const char *>(&bytes[h + 14]);
        t.forText = reinterpret_cast<const char *>(&bytes[h + 270]);
        return t;
    }

    int tagIndex(const std::string &name) const {
        for (int i = 0; i < tagCount(); ++i)
            if (tag(i).name == name) return i;
        return -1;
    }

    // Walks the tree in key order; checks page kinds and structure, and with
    // `built` the fill of a freshly built tree.
    Walk walk(const TagInfo &t, bool built = true) const {
        // Kept in a member so that the recursive visit() can see it without one more parameter;
        // mutable because walk() is const.
        built_ = built;
        Walk w;
        std::string previous;
        bool havePrevious = false;
        visit(t, t.root, 1, true, true, previous, havePrevious, w);
        // Every leaf is full but the last, and the one before it, which gave
        // its last key to the branch above when the last item opened a leaf.
        for (size_t i = 0; built && i + 2 < w.leafFree.size(); ++i)
            if (w.leafFree[i] >= int(t.keyLength) + 8) w.faults.push_back("leaf " + std::to_string(i) + " not full");
        return w;
    }

private:
    mutable bool built_ = true;

    void fault(Walk &w, const std::string &what, uint32_t page) const {
        w.faults.push_back(what + " at page " + std::to_string(page));
    }

    // `rightmost`: the page is the last of its level (allowed to be less full).
    void visit(const TagInfo &t, uint32_t page, int level, bool isRoot, bool rightmost, std::string &previous,
               bool &havePrevious, Walk &w) const {
        // A page must be aligned and lie fully inside the file before anything is read from it.
        // The level limit ends the descent if child offsets form a loop.
        if (page % 1024 != 0 || page + 1024 > bytes.size() || level > 40) {
            fault(w, "bad page offset", page);
            return;
        }
        if (level > w.depth) w.depth = level;
        const uint8_t flags = bytes[page];
        // Bit 1 must be set on the root and clear on every other page.
        if (((flags & 1) != 0) != isRoot) fault(w, "root flag wrong", page);
        const uint16_t count = u16(bytes, page + 2);
        const size_t n = t.keyLength;
        if (flags & 2) {
            ++w.leaves;
            const uint8_t width = bytes[page + 1];
            if (width != 2 && width != 3) fault(w, "record width", page);
            w.recWidth = width;
            const uint16_t used = u16(bytes, page + 4);
            // `used` counts the 6-byte leaf header, so 6 means no entries. A value out of range
            // would send the entry loop outside the page, so the leaf is given up.
            if (used < 6 || used > 1024) {
                fault(w, "used bytes", page);
                return;
            }
            // In a fresh build, walk() calls a leaf full while fewer than keyLength + 8 bytes are
            // free: 28 for a 20-byte key.
            w.leafFree.push_back(1024 - used);
            if (!isRoot && count == 0) fault(w, "empty leaf", page);
            // Key types with a bit of 0x2A, such as 0x0008 for numbers and 0x0020 for dates, are
            // padded with zero bytes, the others with blanks.
            const uint8_t fill = (t.keyType & 0x2A) ? 0 : ' ';
            // Entries store only what differs from the key before them, and that key may lie in
            // another leaf or in the branch above. The previous key is therefore carried along the
            // whole walk.
            std::string key = havePrevious ? previous : std::string(n, char(fill));
            size_t at = page + 6;
            for (uint16_t i = 0; i < count; ++i) {
                if (at + width + 1 > page + used) {
                    fault(w, "entry past used bytes", page);
                    return;
                }
                uint32_t rec = bytes[at] | uint32_t(bytes[at + 1]) << 8;
                if (width == 3) rec |= uint32_t(bytes[at + 2]) << 16;
                const size_t length = bytes[at + width];
                // The length counts the entire entry, including the record number and the length
                // byte itself. The minimum, 3 with a 2-byte record number, means the key equals
                // the previous one.
                if (length < size_t(width) + 1) {
                    fault(w, "entry length", page);
                    return;
                }
                if (length > size_t(width) + 1) {
                    // `d` is the number of leading bytes shared with the previous key. With a
                    // 2-byte record number, a length of 9 leaves 9 - 2 - 2 = 5 data bytes.
                    const size_t d = bytes[at + width + 1];
                    if (i == 0 && !havePrevious && d != 0) fault(w, "first key shares a prefix", page);
                    const size_t data = length - width - 2;
                    const uint8_t *p = &bytes[at + width + 2];
                    // When prefix and data add up to the full key length, the data is literal and
                    // an 0xFF in it is no escape. Only shorter data goes through the decoding
                    // below.
                    if (d + data == n) {
                        key.replace(d, data, reinterpret_cast<const char *>(p), data);
                    } else {
                        std::string out;
                        for (size_t j = 0; j < data;) {
                            // 0xFF 0x01 stands for one 0xFF byte. Any other 0xFF is followed by a
                            // count and a byte to repeat, so 0xFF 0x05 0x20 gives five blanks.
                            if (p[j] == 0xFF && p[j + 1] == 0x01) {
                                out += char(0xFF);
                                j += 2;
                            } else if (p[j] == 0xFF) {
                                out.append(p[j + 1], char(p[j + 2]));
                                j += 3;
                            } else {
                                out += char(p[j++]);
                            }
                        }
                        if (d + out.size() > n) {
                            fault(w, "entry decodes past the key", page);
                            return;
                        }
                        // Fill at the end of a key is not stored. With 2 shared and 3 decoded
                        // bytes of a 20-byte key, 15 fill bytes are added.
                        key = key.substr(0, d) + out + std::string(n - d - out.size(), char(fill));
                    }
                }
                w.items.push_back({key, rec});
                previous = key;
                havePrevious = true;
                at += length;
            }
            if (at != page + used) fault(w, "used bytes disagree with entries", page);
            return;
        }
        ++w.branches;
        if (bytes[page + 1] != 4) fault(w, "branch record width", page);
        // An item is a child offset, a record number and the key, n + 8 bytes in all. For 20-byte
        // keys that is 1015 / 28 = 36 items.
        const size_t capacity = 1015 / (n + 8);
        if (count > capacity) fault(w, "branch over capacity", page);
        if (built_ && !rightmost && count != capacity) fault(w, "branch not full", page);
        // The child at offset 4 holds the keys before the first item. It ends its level only when
        // the branch has no items.
        visit(t, u32(bytes, page + 4), level + 1, false, rightmost && count == 0, previous, havePrevious, w);
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = page + 8 + i * (n + 8);
            std::string key(reinterpret_cast<const char *>(&bytes[at + 8]), n);
            // Branch items are index entries of their own, not copies of leaf keys, so each is
            // listed between the child before it and its own child. Leaving them out would lose
            // records.
            w.items.push_back({key, u32(bytes, at + 4)});
            previous = key;
            havePrevious = true;
            visit(t, u32(bytes, at), level + 1, false, rightmost && i + 1 == count, previous, havePrevious, w);
        }
    }
};

// NUMTOKEY as the file stores it, for building expected keys.
inline std::string numberKey(double v) {
    // Minus zero compares equal to zero, so this turns it into plus zero and both give the same
    // key.
    if (v == 0.0) v = 0.0;
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // Setting the sign bit puts positive numbers above negative ones, and inverting a negative
    // reverses its order by size. 1.0 (0x3FF0...) becomes 0xBFF0..., and -1.0 (0xBFF0...) becomes
    // 0x400F..., which sorts lower.
    bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
    std::string key(8, '\0');
    // The highest byte goes first, so comparing keys byte by byte gives numeric order.
    for (int i = 0; i < 8; ++i) key[i] = char(bits >> (56 - 8 * i));
    return key;
}

}  // namespace indextest

#endif
