// Roll-your-own filters (see ryo.h).
#include "driver/query/ryo.h"

#include <cstring>

#include "driver/methods.h"
#include "driver/query/bitmap.h"
#include "driver/table/file.h"
#include "driver/table/record.h"

namespace {

enum : int16_t {
    kCreate = KV_ORDER_RYO_CREATE,
    kActivate = KV_ORDER_RYO_ACTIVATE,
    kDestroy = KV_ORDER_RYO_DESTROY,
    kCopy = KV_ORDER_RYO_COPY,
    kSetBit = KV_ORDER_RYO_SETBIT,
    kSave = KV_ORDER_RYO_SAVE,
    kRestore = KV_ORDER_RYO_RESTORE,
    kGetBit = KV_ORDER_RYO_GETBIT
};

// Activation operations.
enum : int16_t { kMakeActive = 1, kAnd, kOr, kXor, kNand, kNor, kXnor };

constexpr int16_t kLastHandle = INT16_MAX;

struct RYOFILTER {
    uint16_t handle;
    uint8_t *bitmap;   // ryoFilterSize bytes
    RYOFILTER *next;
};

RYOFILTER *firstFilter(DBFAREA *a) { return static_cast<RYOFILTER *>(a->ryoFilterList); }

RYOFILTER *findFilter(DBFAREA *a, int16_t handle) {
    for (RYOFILTER *f = firstFilter(a); f; f = f->next)
        if (f->handle == uint16_t(handle)) return f;
    return nullptr;
}

void freeFilter(RYOFILTER *f) {
    MEMFREE(f->bitmap);
    MEMFREE(f);
}

uint32_t smaller(uint32_t x, uint32_t y) { return x < y ? x : y; }

// A new all-clear filter appended to the list; null after its error.
RYOFILTER *newFilter(DBFAREA *a) {
    if (a->ryoFilterSize == 0) a->ryoFilterSize = QUERYBITMAPBYTES(a);
    RYOFILTER *last = firstFilter(a);
    while (last && last->next) last = last->next;
    if (last && last->handle >= uint16_t(kLastHandle)) return nullptr;  // handles are 16-bit signed
    auto *f = static_cast<RYOFILTER *>(MEMALLOC(sizeof(RYOFILTER)));
    uint8_t *bitmap = f ? static_cast<uint8_t *>(MEMALLOC(a->ryoFilterSize)) : nullptr;
    if (!bitmap) {
        MEMFREE(f);
        RAISE(KVE_ALLOC);
        return nullptr;
    }
    f->handle = last ? uint16_t(last->handle + 1) : 1;
    f->bitmap = bitmap;
    if (last) last->next = f;
    else a->ryoFilterList = f;
    return f;
}

// Two zero-filled blocks of `size` bytes, or none (after 4000).
bool allocatePair(uint32_t size, uint8_t **first, uint8_t **second) {
    *first = static_cast<uint8_t *>(MEMALLOC(size));
    *second = *first ? static_cast<uint8_t *>(MEMALLOC(size)) : nullptr;
    if (*second) return true;
    MEMFREE(*first);
    *first = nullptr;
    RAISE(KVE_ALLOC);
    return false;
}

// The active query becomes `bitmap` (owned now), with `queryBase` a copy.
void installQuery(_WORKAREA_ *wa, uint8_t *bitmap, uint8_t *base, uint32_t size) {
    DBFCLEARQUERY(wa);
    DBFAREA *a = AREA(wa);
    std::memcpy(base, bitmap, size);
    a->queryBitmap = bitmap;
    a->queryBase = base;
    a->queryBitmapSize = size;
}

// The active bitmap changed: what the orders cached about visible records
// no longer holds.
void queryChanged(_WORKAREA_ *wa) {
    if (recordHooks.orderCacheReset) recordHooks.orderCacheReset(wa);
}

uint8_t combine(int16_t operation, uint8_t query, uint8_t filter) {
    switch (operation) {
    case kAnd: return query & filter;
    case kOr: return query | filter;
    case kXor: return query ^ filter;
    case kNand: return uint8_t(~(query & filter));
    case kNor: return uint8_t(~(query | filter));
    default: return uint8_t(~(query ^ filter));  // kXnor
    }
}

uint16_t activate(_WORKAREA_ *wa, DBRYOFILTERINFO *info) {
    DBFAREA *a = AREA(wa);
    RYOFILTER *f = findFilter(a, info->handle);
    const int16_t operation = info->operation;
    if (!f || operation < kMakeActive || operation > kXnor) return 0;
    if (operation == kMakeActive) {
        uint8_t *bitmap = nullptr, *base = nullptr;
        if (!allocatePair(a->ryoFilterSize, &bitmap, &base)) return 0;
        std::memcpy(bitmap, f->bitmap, a->ryoFilterSize);
        installQuery(wa, bitmap, base, a->ryoFilterSize);
        queryChanged(wa);
        return 1;
    }
    if (!a->queryBitmap) return 0;
    if (!a->queryBase) {
        a->queryBase = static_cast<uint8_t *>(MEMALLOC(a->queryBitmapSize));
        if (!a->queryBase) return RAISE(KVE_ALLOC);
    }
    const uint32_t size = smaller(a->ryoFilterSize, a->queryBitmapSize);
    for (uint32_t i = 0; i < size; ++i) a->queryBitmap[i] = combine(operation, a->queryBitmap[i], f->bitmap[i]);
    std::memcpy(a->queryBase, a->queryBitmap, a->queryBitmapSize);
    queryChanged(wa);
    return 1;
}

uint16_t destroy(_WORKAREA_ *wa, DBRYOFILTERINFO *info) {
    DBFAREA *a = AREA(wa);
    if (info->handle == 0) return DBFCLEARQUERY(wa);
    for (RYOFILTER **link = reinterpret_cast<RYOFILTER **>(&a->ryoFilterList); *link; link = &(*link)->next) {
        if ((*link)->handle != uint16_t(info->handle)) continue;
        RYOFILTER *gone = *link;
        *link = gone->next;
        freeFilter(gone);
        return 1;
    }
    return 0;
}

uint16_t copyQuery(_WORKAREA_ *wa, DBRYOFILTERINFO *info) {
    DBFAREA *a = AREA(wa);
    info->handle = 0;
    if (!a->queryBitmap) return 0;
    RYOFILTER *f = newFilter(a);
    if (!f) return 0;
    std::memcpy(f->bitmap, a->queryBitmap, smaller(a->ryoFilterSize, a->queryBitmapSize));
    info->handle = int16_t(f->handle);
    return 1;
}

// The byte holding the record's bit in the filter named by the record, or
// in the active query bitmap for handle 0; null when there is none.
uint8_t *bitByte(DBFAREA *a, const DBRYOFILTERINFO *info, uint8_t *mask) {
    if (!a->ryoFilterList || info->recordNumber < 1) return nullptr;
    const uint32_t index = uint32_t(info->recordNumber - 1);
    if (index / 8 >= a->ryoFilterSize) return nullptr;
    *mask = uint8_t(0x80 >> (index % 8));
    if (info->handle != 0) {
        RYOFILTER *f = findFilter(a, info->handle);
        return f ? f->bitmap + index / 8 : nullptr;
    }
    if (!a->queryBitmap || index / 8 >= a->queryBitmapSize) return nullptr;
    return a->queryBitmap + index / 8;
}

uint16_t setBit(_WORKAREA_ *wa, DBRYOFILTERINFO *info) {
    uint8_t mask = 0;
    uint8_t *byte = bitByte(AREA(wa), info, &mask);
    if (!byte) return 0;
    if (info->operation) *byte |= mask;
    else *byte &= uint8_t(~mask);
    if (info->handle == 0) queryChanged(wa);
    return 1;
}

uint16_t getBit(_WORKAREA_ *wa, DBRYOFILTERINFO *info) {
    uint8_t mask = 0;
    const uint8_t *byte = bitByte(AREA(wa), info, &mask);
    info->operation = byte && (*byte & mask) ? 1 : 0;
    return byte ? 1 : 0;
}

// ---- Saved files. ----

bool writeAll(FILEOBJ *file, const uint8_t *bytes, uint32_t size) {
    return FILESEEK(file, 0, 0) == 0 && FILEWRITEHUGE(file, bytes, int32_t(size)) == int32_t(size);
}

// Write the bytes to a new file beside `name`, then put it in the place of
// any old file of that name: a failed write leaves the old file as it was.
bool writeBitmapFile(const char *name, const uint8_t *bytes, uint32_t size) {
    char temporary[KV_PATH_SIZE];
    const int descriptor = kvp_create_temp(name, temporary, sizeof temporary);
    if (descriptor < 0) return false;
    kvp_os()->close(descriptor);
    FILEOBJ *file = FILEOPEN(temporary, FILE_OPEN_EXCLUSIVE | FILE_QUIET, nullptr);
    bool written = file && writeAll(file, bytes, size);
    if (file && FILECLOSE(file) != 0) written = false;
    if (written) {
        FILEREMOVE(name);
        written = kvp_rename_file(temporary, name) == 0;
    }
    if (!written) FILEREMOVE(temporary);
    return written;
}

uint16_t save(_WORKAREA_ *wa, DBRYOFILTERINFO *info) {
    DBFAREA *a = AREA(wa);
    const char *name = info->fileName;
    if (!name || !*name) return RAISE(KVE_FILE_CREATE, "");
    const uint8_t *bytes = nullptr;
    uint32_t size = 0;
    if (info->handle != 0) {
        if (RYOFILTER *f = findFilter(a, info->handle)) {
            bytes = f->bitmap;
            size = a->ryoFilterSize;
        }
    } else {
        bytes = a->queryBitmap;
        size = a->queryBitmapSize;
    }
    if (!bytes || !writeBitmapFile(name, bytes, size)) return RAISE(KVE_FILE_CREATE, name);
    return 1;
}

uint16_t restore(_WORKAREA_ *wa, DBRYOFILTERINFO *info) {
    DBFAREA *a = AREA(wa);
    if (!info->fileName || !*info->fileName) return RAISE(KVE_FILE_OPEN, "");
    FILEOBJ *file = FILEOPEN(info->fileName, FILE_OPEN_SHARED | FILE_READONLY, nullptr);
    if (!file) return 0;  // reported by the file layer
    const int32_t length = FILESIZE(file);
    if (length <= 0) {
        FILECLOSE(file);
        return RAISE(length == 0 ? KVE_SEEK_ZERO : KVE_READ);
    }
    const uint32_t bytes = uint32_t(length);
    const uint32_t size = QUERYBITMAPBYTES(a) > bytes ? QUERYBITMAPBYTES(a) : bytes;
    uint8_t *bitmap = nullptr, *base = nullptr;
    bool loaded = allocatePair(size, &bitmap, &base) && FILESEEK(file, 0, 0) == 0 &&
                  FILEREADHUGE(file, bitmap, length) == length;
    FILECLOSE(file);
    if (!loaded) {
        const bool allocated = bitmap != nullptr;
        MEMFREE(bitmap);
        MEMFREE(base);
        return allocated ? RAISE(KVE_READ) : 0;
    }
    installQuery(wa, bitmap, base, size);
    queryChanged(wa);
    return 1;
}

}  // namespace

uint16_t RYOFILTERINFO(_WORKAREA_ *wa, int16_t code, void *arg) {
    auto *info = static_cast<DBRYOFILTERINFO *>(arg);
    if (code < kCreate || code > kGetBit) return 1;
    if (!info || !wa || !wa->driver_area) return 0;
    switch (code) {
    case kCreate: {
        RYOFILTER *f = newFilter(AREA(wa));
        info->handle = f ? int16_t(f->handle) : 0;
        return f ? 1 : 0;
    }
    case kActivate: return activate(wa, info);
    case kDestroy: return destroy(wa, info);
    case kCopy: return copyQuery(wa, info);
    case kSetBit: return setBit(wa, info);
    case kSave: return save(wa, info);
    case kRestore: return restore(wa, info);
    default: return getBit(wa, info);
    }
}

void RYOFILTERRELEASE(_WORKAREA_ *wa) {
    DBFAREA *a = AREA(wa);
    for (RYOFILTER *f = firstFilter(a); f;) {
        RYOFILTER *next = f->next;
        freeFilter(f);
        f = next;
    }
    a->ryoFilterList = nullptr;
    a->ryoFilterSize = 0;
}
