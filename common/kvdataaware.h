/* The data-aware protocol: windows (controls) registered for a field of a
 * work area, the notices they are sent and the registration node that the
 * engine, the driver and the controls all read.
 *
 * _WORKAREA_.data_aware is the head of a doubly linked list of KVDTANODE,
 * null when no window is registered. The engine allocates each node with
 * KV_MEMALLOC, keeps one node per window and area, and frees the list when
 * the table closes. The node's address travels with notice 1131, so its
 * layout is fixed. A control answers 1131 by storing a host string with its
 * unsaved edit in `pending`; the driver stores that text into the field
 * before the record is written, destroys the host string and clears
 * `pending` again.
 *
 * The state words (_WORKAREA_.data_aware_state, KV_DTA_* in kvtask.h) are
 * set only by a host; the engine tests them and clears all three when the
 * last registration of the area goes. Usable from C and C++. */
#ifndef ORQ_COMMON_KVDATAAWARE_H
#define ORQ_COMMON_KVDATAAWARE_H

#include <stdint.h>

#include "kvarea.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Notices (WM_USER + 101 .. 107). wParam is 0 unless said otherwise. */
enum {
    KV_DTA_POSITIONED = 1125,   /* on a record; also acknowledges a registration */
    KV_DTA_AT_BOF = 1126,
    KV_DTA_CLOSING = 1127,
    KV_DTA_EMPTY = 1128,
    KV_DTA_AT_EOF = 1129,
    KV_DTA_FAILED = 1130,       /* wParam: one of the KV_DTA_FAILED_* reasons */
    KV_DTA_REQUEST = 1131       /* lParam: the window's KVDTANODE */
};

/* Reasons of KV_DTA_FAILED. */
enum {
    KV_DTA_FAILED_NO_AREA = 27704,
    KV_DTA_FAILED_NO_FIELD = 27705,
    KV_DTA_FAILED_NO_MEMORY = 27707
};

typedef struct KVDTANODE {
    struct KVDTANODE *previous;  /* null for the first */
    struct KVDTANODE *next;      /* null for the last */
    uint16_t window;
    int16_t control;             /* the registration's control value */
    KVFIELD *field;              /* the driver's entry of the registered field */
    uintptr_t pending;           /* host string of an unsaved edit, 0 = none */
} KVDTANODE;

#ifdef __cplusplus
}
#endif

#endif
