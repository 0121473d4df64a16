/* The task record, the work-area table and the _WORKAREA_ record.
 *
 * The engine owns all three; a driver reaches the task record through the
 * TASKPTR service and receives a _WORKAREA_ as the first argument of every
 * method. Fields the driver writes are marked "driver". Task handles are 32
 * bits wide (thread ids) and never folded.
 *
 * Invariants: a task record is free exactly when task_handle is 0; the scratch
 * buffer and the work-area table exist exactly while the task has at least one
 * work area; slot 0 of the work-area table is never used. */
#ifndef ORQ_COMMON_KVTASK_H
#define ORQ_COMMON_KVTASK_H

#include <stdint.h>

#include "kvvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KV_MAX_TASKS = 24,
    KV_WORKAREA_SLOTS = 250,      /* numbered 1..249; slot 0 unused */
    KV_MAX_WORKAREA = 249,
    KV_SCRATCH_SIZE = 32750,
    KV_RETURN_TEXT_SIZE = 256,
    KV_DATE_PICTURE_SIZE = 11,
    KV_DRIVER_TYPES = 6,          /* handles for RDE types 1, 2, 3, 11, 12, 13 */
    KV_SYSPROPS = 8,
    KV_DRIVER_ENTRY_SIZE = 258,   /* at least 258 bytes */
    KV_DRIVER_KEY_SIZE = 256
};

/* Indices of KVTASK.system_properties; the order is the task record's. */
enum {
    KV_SP_LOCAL_CACHING = 0,      /* default 1 */
    KV_SP_ADDITIVE_QUERIES = 1,
    KV_SP_SECOND_PASS = 2,
    KV_SP_OBJECT_HEADERS = 3,     /* default 1 */
    KV_SP_LOOSE_MATCHING = 4,
    KV_SP_COMMIT_FLUSH = 5,
    KV_SP_NO_PRODUCTION = 6,      /* production index off */
    KV_SP_GERMAN = 7              /* German collation */
};

struct DBFMETHODS;

/* One slot of the work-area table. */
typedef struct KVAREASLOT {
    uint16_t rde_type;            /* 0 = free */
    struct _WORKAREA_ *area;      /* null when free */
} KVAREASLOT;

typedef struct KVTASK {
    uint32_t task_handle;         /* 0 marks a free record */
    char *scratch_buffer;         /* KV_SCRATCH_SIZE bytes */
    int16_t error_trap;           /* 1 = errors recorded instead of shown */
    int16_t soft_seek;
    int16_t deleted_filter;
    int16_t exact;
    int16_t century;
    int16_t error_level;          /* 0, 1 or 2 */
    char date_picture[KV_DATE_PICTURE_SIZE];
    int16_t date_format;          /* 99 = from the profile */
    int16_t string_type;          /* 0 host strings, 1 pointers */
    uint16_t gauge_window;
    int16_t lock_timeout;         /* seconds */
    int16_t current_area;         /* 0 = none */
    uintptr_t driver_handles[KV_DRIVER_TYPES];
    void *driver_block;
    int16_t lock_mode[2];
    int16_t property_1200;
    /* Driver scratch: working area of the index engine; the engine never
     * reads or writes it. */
    int16_t driver_prefix_length;
    uint8_t driver_entry[KV_DRIVER_ENTRY_SIZE];
    uint8_t driver_key[KV_DRIVER_KEY_SIZE];
    uint16_t memo_block_size;
    KVAREASLOT *area_table;       /* KV_WORKAREA_SLOTS slots */
    int16_t system_properties[KV_SYSPROPS];
    int16_t epoch;                /* 0 = not set, counts as 1900 */
    char return_text[KV_RETURN_TEXT_SIZE];
} KVTASK;

/* Data-aware state words of a work area. */
enum { KV_DTA_POSITION_OFF = 0, KV_DTA_ALL_OFF = 1, KV_DTA_CHANGED = 2 };

typedef struct _WORKAREA_ {
    KVTASK *owner;
    struct DBFMETHODS *methods;
    uint16_t number;
    uint16_t field_extent;             /* driver */
    _VALUE_ *value;                    /* expression results; order numbers */
    void *children;                    /* driver: relations of this parent */
    uintptr_t pending_sync;            /* driver: the pending relation node */
    int16_t child_depth;               /* driver */
    int16_t dialog_kind;
    char *dialog_text;
    char *dialog_title;
    _FILTERALIAS_ *filter_aliases;     /* freed by the engine at close */
    int16_t currentOrderNumber;        /* driver: 0 = natural order */
    int16_t orderCount;                /* driver */
    void *orderSlots;                  /* driver */
    int16_t orderSlotCapacity;         /* driver */
    uint8_t password_flag;             /* driver */
    uint8_t password[8];               /* driver: prepared cipher key */
    void *memo_header;                 /* driver */
    void *driver_area;                 /* driver: starts with KVAREAHEAD */
    void *data_aware;                  /* engine: registered windows */
    void *current_field;               /* KVFIELD last resolved */
    int16_t data_aware_state[3];
    int16_t explicit_lock;             /* engine: 1 during KV_RLOCK/KV_FLOCK */
    int16_t key_evaluation;            /* 1 while evaluating an index key */
} _WORKAREA_;

/* The parameter of GETFIELDINDEX. */
typedef struct KVFIELDLOOKUP {
    KVTASK *task;            /* in */
    int16_t saved_area;      /* out: current area on entry */
    int16_t target_area;     /* out: area where the field was found */
    const char *name;        /* in */
    char alias_part[11];     /* out */
    char field_part[11];     /* out */
    int16_t field_index;     /* out: 0 = not found */
} KVFIELDLOOKUP;

#ifdef __cplusplus
}
#endif

#endif
