/* The part of the QIX driver's work area that the engine reads and writes.
 *
 * The QIX work area begins with KVQIXHEAD: the KVAREAHEAD every driver work
 * area begins with (kvarea.h), then the current record buffer, which the
 * engine hands out (KV_SYSPROP 65000), and the two change marks, which the
 * engine saves and puts back around a DBFGOHOT that only refreshes the
 * driver's caches. Everything behind the head is the driver's alone. The
 * driver allocates KV_QIX_AREA_SIZE bytes for its work area (KV_SYSPROP
 * 65010 reports that size); its record never grows past it.
 *
 * In C++ the head derives from KVAREAHEAD, so that the driver's record can
 * derive from it and keep naming the head's fields directly; in C it holds
 * KVAREAHEAD as its first member. Both are the bytes of KVQIXHEADLAYOUT,
 * which the asserts below pin. */
#ifndef ORQ_COMMON_KVQIXAREA_H
#define ORQ_COMMON_KVQIXAREA_H

#include <stddef.h>
#include <stdint.h>

#include "kvarea.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { KV_QIX_AREA_SIZE = 2048 };

/* The head as both languages lay it out. */
typedef struct KVQIXHEADLAYOUT {
    KVAREAHEAD area;
    uint8_t *record;               /* engine reads: the current record */
    int16_t hot;                   /* engine reads and restores */
    int16_t headerDirty;           /* engine reads and restores */
} KVQIXHEADLAYOUT;

#ifdef __cplusplus
}

struct KVQIXHEAD : KVAREAHEAD {
    uint8_t *record;
    int16_t hot;
    int16_t headerDirty;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(KVQIXHEAD) == sizeof(KVQIXHEADLAYOUT), "QIX head size");
static_assert(offsetof(KVQIXHEAD, fieldCount) == 0, "QIX head begins with KVAREAHEAD");
static_assert(offsetof(KVQIXHEAD, record) == offsetof(KVQIXHEADLAYOUT, record), "QIX head: record");
static_assert(offsetof(KVQIXHEAD, hot) == offsetof(KVQIXHEADLAYOUT, hot), "QIX head: hot");
static_assert(offsetof(KVQIXHEAD, headerDirty) == offsetof(KVQIXHEADLAYOUT, headerDirty), "QIX head: headerDirty");
#pragma GCC diagnostic pop
#else
typedef KVQIXHEADLAYOUT KVQIXHEAD;
#endif

#ifdef __cplusplus
#define KV_QIX_LAYOUT_ASSERT static_assert
#else
#define KV_QIX_LAYOUT_ASSERT _Static_assert
#endif
KV_QIX_LAYOUT_ASSERT(offsetof(KVQIXHEADLAYOUT, record) == sizeof(KVAREAHEAD), "record follows the head");
KV_QIX_LAYOUT_ASSERT(offsetof(KVQIXHEADLAYOUT, hot) == offsetof(KVQIXHEADLAYOUT, record) + sizeof(uint8_t *),
                     "hot follows record");
KV_QIX_LAYOUT_ASSERT(offsetof(KVQIXHEADLAYOUT, headerDirty) == offsetof(KVQIXHEADLAYOUT, hot) + sizeof(int16_t),
                     "headerDirty follows hot");
#undef KV_QIX_LAYOUT_ASSERT

#endif
