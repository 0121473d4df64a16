/* The value record and the parameter records that cross between the engine
 * library and a driver library.
 *
 * Frozen by the driver interface: field order, widths and the type codes below
 * are what every driver (the QIX driver and any outside one) reads and writes.
 * The engine builds these records on its stack for one method call; the driver
 * reads the fields named and writes only the fields marked "out".
 * Usable from C and C++. */
#ifndef ORQ_COMMON_KVVALUE_H
#define ORQ_COMMON_KVVALUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* RDE types: the driver a work area is bound to for its whole life. */
enum {
    KV_RDE_NTX = 1,
    KV_RDE_CDX = 2,
    KV_RDE_QIX = 3,
    KV_RDE_REMOTE_NTX = 11,
    KV_RDE_REMOTE_CDX = 12,
    KV_RDE_REMOTE_QIX = 13
};

/* _VALUE_ type codes (frozen). */
enum {
    KV_VT_DESCRIBE = 0,     /* in: describe the field; out: its type code */
    KV_VT_INT16 = 1,
    KV_VT_INT32 = 2,
    KV_VT_DOUBLE = 8,
    KV_VT_NUMERIC = 10,     /* numeric field (describe result) */
    KV_VT_DATE = 0x20,      /* 32-bit day number */
    KV_VT_LOGICAL = 0x80,
    KV_VT_SEEKKEY = 0x100,  /* binary seek key, width = key length */
    KV_VT_CHAR = 0x400,
    KV_VT_DATETEXT = 0x420, /* date as text in the current date picture */
    KV_VT_MEMO = 0xC00,
    KV_VT_PICTURE = 0x1000,
    KV_VT_BLOB = 0x2000,
    KV_VT_BLOBCOPY = 0x2001 /* blob copied into the caller's buffer */
};

/* The value record; also the work area's value record. */
typedef struct _VALUE_ {
    uint16_t type;     /* type code: form wanted or given */
    uint16_t width;    /* field width or text length */
    uint16_t decimals; /* decimals of a numeric field */
    uint16_t offset;   /* offset of the field in the record */
    union {
        void *ptr;     /* text or binary data for the text kinds */
        char *text;
        int16_t i16;
        int32_t i32;
        uint32_t u32;
        double d;
        int16_t logical;
        uint8_t bytes[8];
    } value;
    uint32_t length;   /* length of a binary large object */
} _VALUE_;

/* DBFOPEN / DBFNEW. */
typedef struct DBOPENINFO {
    uint16_t area;        /* in: work-area number; out: 0 on failure */
    const char *fileName; /* table file name as the caller gave it */
    const char *alias;    /* alias as the caller gave it */
    uint16_t shared;      /* 1 unless the open mode is exclusive */
    uint16_t readOnly;    /* 1 when the open mode is read-only */
} DBOPENINFO;

/* DBFADDFIELD. */
typedef struct DBFIELDINFO {
    const char *name;  /* upper-cased by the engine */
    uint16_t type;     /* 0x400 C, 0x20 D, 10 F/N, 0x80 L, 0xC00 M, 0 other */
    uint16_t letter;   /* type letter, set when type is 0 */
    uint16_t width;
    uint16_t decimals;
} DBFIELDINFO;

/* Order list calls: file name or order number in, result out. */
typedef struct DBORDERINFO {
    _VALUE_ *target;   /* text pointer or 16-bit number in value, type unset */
    _VALUE_ *second;   /* left unset by the engine */
    _VALUE_ *result;   /* out: 16-bit value returned to the application */
} DBORDERINFO;

/* The order condition record of DBFORDERCREATE: the FOR text is its second
 * field and the descending flag its 19th 16-bit word; the engine sets nothing
 * else. Laid out as 16-bit words around one pointer for that reason. */
typedef struct DBORDERCONDINFO {
    uint16_t reserved0;
    const char *forCondition; /* null when none */
    uint16_t words[16];
    uint16_t descending;      /* the 19th 16-bit word */
    uint16_t tail[8];
} DBORDERCONDINFO;

typedef struct DBORDERCREATEINFO {
    DBORDERCONDINFO *condition;
    const char *indexFile;   /* null for the default */
    const char *tagName;     /* null when none */
    int16_t option;          /* caller's value, -1 replaced by 1 */
    _VALUE_ *result;         /* out: the new order number, positive on success */
    _VALUE_ *keyExpression;  /* value.text holds the key expression */
} DBORDERCREATEINFO;

typedef struct DBFILTERINFO {
    _VALUE_ *compiled;   /* null value */
    _VALUE_ *expression; /* value.text holds the filter text */
} DBFILTERINFO;

/* The roll-your-own filter record of DBFORDERINFO codes 91 to 98; the engine
 * sets every field a code does not use to 0. */
typedef struct DBRYOFILTERINFO {
    int16_t handle;       /* filter handle from 1, 0 = the active query bitmap;
                             out for codes 91 and 94 */
    int16_t operation;    /* code 92: 1..7; code 95: set (non-zero) or clear;
                             out for code 98: 1 when the bit is set */
    int32_t recordNumber; /* codes 95 and 98 */
    const char *fileName; /* codes 96 and 97: zero-terminated, OEM */
} DBRYOFILTERINFO;

/* Locate flags in the 7th value of DBSCOPEINFO. */
enum {
    KV_LOCATE_FORWARD = 1,
    KV_LOCATE_BACKWARD = 2,
    KV_LOCATE_NEW = 4,
    KV_LOCATE_CONTINUE = 8
};

typedef struct DBSCOPEINFO {
    _VALUE_ *compiled;  /* 1st: the driver stores the compiled condition */
    _VALUE_ *condition; /* 2nd: condition text */
    _VALUE_ *unused3;
    _VALUE_ *unused4;
    _VALUE_ *unused5;
    _VALUE_ *result;    /* 6th, out: record number found, 0 when none */
    _VALUE_ *flags;     /* 7th: KV_LOCATE_* in value */
} DBSCOPEINFO;

typedef struct DBSCOPE {
    char *low;  /* or null */
    char *high; /* or null */
} DBSCOPE;

struct _WORKAREA_;

typedef struct _DBRELINFO_ {
    _VALUE_ *compiled;           /* null value */
    _VALUE_ *keyExpression;      /* value.text holds the relation expression */
    struct _WORKAREA_ *parent;
    struct _WORKAREA_ *child;
    struct _DBRELINFO_ *next;    /* the driver chains its copies here */
} _DBRELINFO_;

/* DBFLOCK methods. */
enum {
    KV_LOCK_FILE = 1,
    KV_LOCK_RECORD = 2,
    KV_LOCK_TEST = 3,  /* record 0 tests the file lock */
    KV_LOCK_LIST = 4,
    KV_LOCK_COUNT = 5
};

typedef struct DBLOCKINFO {
    uint32_t recordNumber;
    uint16_t method;
    uint16_t result;    /* out: non-zero on success or when locked */
    uint32_t *list;     /* method 4: locked record numbers */
    uint16_t count;     /* out, method 5 */
} DBLOCKINFO;

typedef struct _FILTERALIAS_ {
    struct _FILTERALIAS_ *link;
    char alias[16];     /* at most 15 characters */
    char fieldName[17];
    uint16_t fieldNumber;
} _FILTERALIAS_;

/* DBTRANSINFO flags and text formats. */
enum {
    KV_TRANS_IMAGES = 1,  /* whole record images, same structure */
    KV_TRANS_TOTEXT = 4,
    KV_TEXT_DELIMITED = 21,
    KV_TEXT_SDF = 22
};

typedef struct DBTRANSINFO {
    struct _WORKAREA_ *destination; /* null when exporting to a text file */
    DBSCOPEINFO scope;              /* only scope.condition is set */
    uint16_t flags;
    uint16_t mapCount;
    uint16_t *fieldMap;             /* mapCount pairs: source, destination */
    const char *textFile;
    uint16_t textFormat;
} DBTRANSINFO;

#ifdef __cplusplus
}
#endif

#endif
