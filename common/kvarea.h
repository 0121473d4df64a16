/* The parts of driver records that the engine reads or writes directly.
 *
 * Every driver work area begins with a KVAREAHEAD and every file object with
 * a KVFILEHEAD, so the engine can read the field table, the bof/eof flags and
 * the file handles (KV_COMMIT) and set `translate` and `turboRead` without
 * knowing the rest of the driver's record. A driver of another RDE type that
 * wants the engine's field and commit calls lays out the same heads. */
#ifndef ORQ_COMMON_KVAREA_H
#define ORQ_COMMON_KVAREA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { KV_PATH_SIZE = 256, KV_FIELD_NAME_SIZE = 11 };

/* Field entry: one per field, in field order. */
typedef struct KVFIELD {
    char name[KV_FIELD_NAME_SIZE]; /* up to 10 characters, upper case */
    char type;                     /* type letter */
    uint16_t width;
    uint16_t decimals;
    uint16_t offset;               /* first field at 1, after the delete flag */
} KVFIELD;

typedef struct KVFILEHEAD {
    char path[KV_PATH_SIZE];       /* as resolved when opened */
    uint16_t openStyle;
    uint16_t cacheMode;            /* 0 cached exclusive, 1 cached shared, 2 direct */
    uint16_t openCount;
    int32_t handle;                /* operating-system descriptor */
} KVFILEHEAD;

/* KVFILEHEAD.cacheMode of a file whose writes go straight to the system. */
enum { KV_CACHE_DIRECT = 2 };

/* memoFile value meaning "no memo file open". */
#define KV_NO_MEMO_FILE ((KVFILEHEAD *)~(uintptr_t)0)

typedef struct KVAREAHEAD {
    int16_t fieldCount;            /* engine reads */
    KVFIELD *fields;               /* engine reads */
    int16_t bof;                   /* engine reads */
    int16_t eof;                   /* engine reads */
    KVFILEHEAD *dbfFile;           /* engine reads the handle */
    KVFILEHEAD *memoFile;          /* KV_NO_MEMO_FILE when none */
    int16_t translate;             /* engine writes */
    int16_t turboRead;             /* engine writes */
    const char *callerKey;         /* engine writes: KV_RYOKEYADD's key text for
                                      DBFORDERKEYUPDATE; the driver clears it */
} KVAREAHEAD;

#ifdef __cplusplus
}
#endif

#endif
