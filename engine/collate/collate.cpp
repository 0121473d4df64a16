// Building the collation tables, LMEMCMP with the German expansion, key
// stepping and LSTRCHR.
#include "engine/collate/collate.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <utility>

#include "engine/engine.h"
#include "engine/registry/registry.h"

namespace {

struct Collation {
    bool plain;
    uint8_t ansiOrder[KV_COLLATION_SIZE];
    uint8_t ansiWeights[KV_COLLATION_SIZE];
    uint8_t oemOrder[KV_COLLATION_SIZE];
    uint8_t oemWeights[KV_COLLATION_SIZE];
};

// Zero-initialised static data (no dynamic initialiser that could run after
// the load-time build below).
Collation collation;

constexpr int kLastWeight = KV_COLLATION_SIZE - 1;
constexpr const char *kPlainLanguages[] = {"eng", "enc", "enu", "usa"};

// The seven characters of the German expansion and their two-letter forms.
constexpr uint8_t kGermanOem[7] = {0x8E, 0x84, 0x99, 0x94, 0x9A, 0x81, 0xE1};
constexpr uint8_t kGermanAnsi[7] = {0xC4, 0xE4, 0xD6, 0xF6, 0xDC, 0xFC, 0xDF};
constexpr char kGermanExpansion[] = "AeaeOeoeUeuess";

bool isPlainLanguage(const char *language) {
    for (const char *plain : kPlainLanguages)
        if (strcasecmp(language, plain) == 0) return true;
    return false;
}

void sortAnsiOrder(const char *language) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int k = 0; k + 1 < KV_COLLATION_SIZE; ++k) {
            uint8_t &left = collation.ansiOrder[k];
            uint8_t &right = collation.ansiOrder[k + 1];
            if (kvp_compare_char(language, left, right) > 0) {
                std::swap(left, right);
                swapped = true;
            }
        }
    }
}

void deriveWeights() {
    std::memset(collation.oemWeights, 0, sizeof collation.oemWeights);
    for (int k = 0; k < KV_COLLATION_SIZE; ++k) {
        const uint8_t c = collation.ansiOrder[k];
        collation.ansiWeights[c] = static_cast<uint8_t>(k);
        const uint8_t oem = collation.plain ? c : kvp_ansi_to_oem_char(c);
        collation.oemOrder[k] = oem;
        collation.oemWeights[oem] = static_cast<uint8_t>(k);
    }
}

__attribute__((constructor)) void buildCollation() {
    for (int k = 0; k < KV_COLLATION_SIZE; ++k) collation.ansiOrder[k] = static_cast<uint8_t>(k);
    char language[16] = {};
    kvp_get_profile_string("intl", "sLanguage", "enu", language, sizeof language);
    language[3] = '\0';
    collation.plain = isPlainLanguage(language);
    if (!collation.plain) sortAnsiOrder(language);
    deriveWeights();
}

int compareBytes(const uint8_t *a, const uint8_t *b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Two different characters can share a weight (several ANSI characters map
// to one OEM code, OEM codes nothing maps to all weigh 0, a custom table may
// repeat weights); their byte order decides then, so that the comparison
// stays a consistent order for the index B-trees (a < b exactly when b > a).
int compareWeighted(const uint8_t *a, const uint8_t *b, size_t length, const uint8_t *weights) {
    for (size_t i = 0; i < length; ++i) {
        if (a[i] == b[i]) continue;
        const uint8_t left = weights[a[i]], right = weights[b[i]];
        if (left != right) return left < right ? -1 : 1;
        return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// Copy `length` bytes replacing each German character by its two letters;
// returns the number of replacements. `out` holds 2 * length + 1 bytes.
size_t expandGerman(const uint8_t *in, size_t length, bool oem, uint8_t *out) {
    const uint8_t *set = oem ? kGermanOem : kGermanAnsi;
    size_t replaced = 0;
    for (size_t i = 0; i < length; ++i) {
        const void *hit = std::memchr(set, in[i], sizeof kGermanOem);
        if (!hit) {
            *out++ = in[i];
            continue;
        }
        const size_t index = static_cast<const uint8_t *>(hit) - set;
        *out++ = static_cast<uint8_t>(kGermanExpansion[2 * index]);
        *out++ = static_cast<uint8_t>(kGermanExpansion[2 * index + 1]);
        ++replaced;
    }
    return replaced;
}

int compareGerman(const uint8_t *a, const uint8_t *b, size_t length, bool oem) {
    const size_t size = 2 * length + 1;
    uint8_t *work = static_cast<uint8_t *>(kvp_block_alloc(2 * size));
    if (!work) return compareWeighted(a, b, length, oem ? collation.oemWeights : collation.ansiWeights);
    const size_t countA = expandGerman(a, length, oem, work);
    const size_t countB = expandGerman(b, length, oem, work + size);
    const size_t compared = length + (countA < countB ? countA : countB);
    const int result = compareWeighted(work, work + size, compared,
                                       oem ? collation.oemWeights : collation.ansiWeights);
    kvp_block_free(work);
    return result;
}

struct StepTables {
    const uint8_t *order;
    const uint8_t *weights;
};

// OEM tables while the current work area translates to OEM, else ANSI.
StepTables stepTables() {
    const _WORKAREA_ *area = registryCurrent(registryFindCurrent());
    const auto *head = area ? static_cast<const KVAREAHEAD *>(area->driver_area) : nullptr;
    if (head && head->translate) return {collation.oemOrder, collation.oemWeights};
    return {collation.ansiOrder, collation.ansiWeights};
}

bool byteMode(uint16_t collate) { return collation.plain || collate == 0; }

void nextBytes(uint8_t *key, uint16_t length) {
    if (length == 1 && key[0] == kLastWeight) return;
    for (int i = length - 1; i >= 0; --i) {
        if (key[i] < kLastWeight) {
            ++key[i];
            return;
        }
        if (i == 0) return;
        key[i] = 0;
    }
}

void nextCollated(uint8_t *key, uint16_t length, StepTables t) {
    for (int i = length - 1; i >= 0; --i) {
        const uint8_t weight = t.weights[key[i]];
        if (weight < kLastWeight) {
            key[i] = t.order[weight + 1];
            return;
        }
        if (i == 0) return;
        key[i] = 0;
    }
}

void previousBytes(uint8_t *key, uint16_t length) {
    if (length == 1 && key[0] == kLastWeight) return;
    for (int i = length - 1; i >= 0; --i) {
        if (key[i] != 0) {
            --key[i];
            return;
        }
        key[i] = kLastWeight;
    }
}

void previousCollated(uint8_t *key, uint16_t length, StepTables t) {
    if (length == 1 && t.weights[key[0]] == kLastWeight) return;
    for (int i = length - 1; i >= 0; --i) {
        const uint8_t weight = t.weights[key[i]];
        if (weight != 0) {
            key[i] = t.order[weight - 1];
            return;
        }
        key[i] = t.order[kLastWeight];
    }
}

// Pointer arguments are probed. LMEMCMP lies on the path of every key
// comparison, so each thread remembers the last few pages it found readable
// and calls on the same key buffers make no system call; a remembered page
// is trusted until it drops out of the memo. Key stepping is rarer and
// probes every time.
class PageMemo {
public:
    bool covers(uintptr_t page) const {
        for (uintptr_t known : pages_)
            if (known == page) return true;
        return false;
    }
    void remember(uintptr_t page) {
        pages_[next_] = page;
        next_ = (next_ + 1) % kPages;
    }

private:
    static constexpr int kPages = 8;
    uintptr_t pages_[kPages] = {};
    int next_ = 0;
};

__attribute__((tls_model("initial-exec"))) thread_local PageMemo readablePages;

uintptr_t pageSize() {
    static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool readable(const void *pointer, size_t length) {
    if (!pointer) return false;
    const uintptr_t first = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t last = first + length - 1;
    if (last < first) return false;
    const uintptr_t mask = ~(pageSize() - 1);
    for (uintptr_t page = first & mask;; page += pageSize()) {
        if (!readablePages.covers(page)) {
            if (!kvp_is_readable(reinterpret_cast<void *>(page < first ? first : page), 1)) return false;
            readablePages.remember(page);
        }
        if (page == (last & mask)) return true;
    }
}

// False after reporting 3150 when a range cannot be read (or written).
bool checkRange(const void *pointer, size_t length, bool forWrite) {
    const bool ok = forWrite ? kvp_is_writable(const_cast<void *>(pointer), length) != 0
                             : readable(pointer, length);
    if (ok) return true;
    KVERROR(KVE_ADDRESS, nullptr);
    return false;
}

}  // namespace

void collateSetOemWeights(const uint8_t *weights) {
    std::memcpy(collation.oemWeights, weights, KV_COLLATION_SIZE);
    collation.plain = false;
    std::memset(collation.oemOrder, 0, sizeof collation.oemOrder);
    for (int code = 0; code < KV_COLLATION_SIZE; ++code)
        collation.oemOrder[collation.oemWeights[code]] = static_cast<uint8_t>(code);
}

ENGINE_EXPORT int16_t LMEMCMP(const void *a, const void *b, uint16_t length, int16_t oem,
                              int16_t character, int16_t german) {
    EngineCall call;
    const auto *left = static_cast<const uint8_t *>(a);
    const auto *right = static_cast<const uint8_t *>(b);
    if (length == 0) return 0;
    if (!checkRange(left, length, false) || !checkRange(right, length, false)) return 0;
    if (character == 0 || collation.plain) return static_cast<int16_t>(compareBytes(left, right, length));
    if (german) return static_cast<int16_t>(compareGerman(left, right, length, oem != 0));
    return static_cast<int16_t>(
        compareWeighted(left, right, length, oem ? collation.oemWeights : collation.ansiWeights));
}

ENGINE_EXPORT void LNEXTCHAR(uint8_t *key, uint16_t length, uint16_t collate) {
    EngineCall call;
    if (length == 0 || !checkRange(key, length, true)) return;
    if (byteMode(collate))
        nextBytes(key, length);
    else
        nextCollated(key, length, stepTables());
}

ENGINE_EXPORT void LPREVCHAR(uint8_t *key, uint16_t length, uint16_t collate) {
    EngineCall call;
    if (length == 0 || !checkRange(key, length, true)) return;
    if (byteMode(collate))
        previousBytes(key, length);
    else
        previousCollated(key, length, stepTables());
}

ENGINE_EXPORT char *LSTRCHR(const char *text, int16_t c) {
    EngineCall call;
    if (!text || !readableText(text)) return nullptr;
    const char wanted = static_cast<char>(c);
    // Code page 1252 has no double-byte characters: the next character is
    // the next byte.
    for (const char *p = text; *p; ++p)
        if (*p == wanted) return const_cast<char *>(p);
    return nullptr;
}
