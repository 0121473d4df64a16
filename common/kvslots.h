/* The two tables of entry points between the engine and a driver.
 *
 * DBFMETHODS: the driver method table, owned by the driver (static data, never
 * freed): the 76 slots every driver has, then the slots this engine added
 * (slot 76, DBFCHECK, kvcheck.h). A driver library whose table is longer
 * than 76 slots says so through its export GetFuncTableSize; the engine
 * calls an added slot only of such a library. Every method returns non-zero for success and 0 after
 * reporting its failure through the services (DBFADDFIELD excepted: 0 added,
 * 1 failed, 2 table exists). Every first argument is the _WORKAREA_, except
 * slot 44.
 *
 * KVSERVICES: the engine services table, 35 slots, handed to a driver by
 * LoadFuncTable. Each entry is the exported engine call of the same name.
 *
 * Slot order is frozen: outside drivers index these tables by position, and
 * new slots only ever go behind the last one. */
#ifndef ORQ_COMMON_KVSLOTS_H
#define ORQ_COMMON_KVSLOTS_H

#include <stdint.h>

#include "kvcheck.h"
#include "kvtask.h"
#include "kvvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the calling contract between the engine and a driver library as two structs of function
   pointers. Calls go down into the driver through DBFMETHODS, with the work area as the state both
   sides share, and come back up into the engine through KVSERVICES for memory, errors, field
   lookups and relations. The three typedefs behind the tables give the signatures by which the
   tables change hands: the driver returns its own and receives the engine's. Two enumerations then
   number the questions that the DBFINFO and DBFORDERINFO slots answer, so that one slot serves
   many queries. */
typedef _WORKAREA_ WA;

/* The struct holds nothing but pointers, so a member's position is its slot number and the number
   at the end of each line must match it. Inserting, removing or reordering a member shifts all
   later slots, and a driver built separately would then be entered at the wrong function without
   any error from the compiler or linker. Changing a parameter type has the same reach, since both
   sides must agree on it. */
typedef struct DBFMETHODS {
    /* The answer goes through the out pointer because the return value is already taken by the
       status. A position that is not at the beginning of the file thus gives a return of 1 with 0
       stored in *out, and a caller that tests only the return value mistakes success for the
       answer. */
    uint16_t (*DBFBOF)(WA *, int16_t *out);                       /* 0 */
    uint16_t (*DBFEOF)(WA *, int16_t *out);                       /* 1 */
    uint16_t (*DBFFOUND)(WA *, int16_t *out);                     /* 2 */
    uint16_t (*DBFGOBOTTOM)(WA *);                                /* 3 */
    uint16_t (*DBFGO)(WA *, uint32_t recno);                      /* 4 */
    uint16_t (*DBFGOTOP)(WA *);                                   /* 5 */
    uint16_t (*DBFSEEK)(WA *, int16_t soft, _VALUE_ *key);        /* 6 */
    uint16_t (*DBFSKIP)(WA *, int32_t count);                     /* 7 */
    uint16_t (*DBFSKIPFILTER)(WA *, int32_t count);               /* 8 */
    /* A shared test for non-zero success reads this slot backwards: 0 is the good result here, and
       both 1 and 2 are refusals that the caller has to tell apart. */
    uint16_t (*DBFADDFIELD)(WA *, DBFIELDINFO *);                 /* 9 */
    uint16_t (*DBFAPPEND)(WA *, int16_t keepBuffer);              /* 10 */
    uint16_t (*DBFDELETE)(WA *);                                  /* 11 */
    uint16_t (*DBFDELETED)(WA *, uint16_t *out);                  /* 12 */
    uint16_t (*DBFFIELDCOUNT)(WA *, uint16_t *out);               /* 13 */
    /* No buffer size is passed, so the caller must supply enough room. A name as KVFIELD holds it
       needs KV_FIELD_NAME_SIZE bytes: 10 characters and the terminator make 11. */
    uint16_t (*DBFFIELDNAME)(WA *, uint16_t field, char *buffer); /* 14 */
    uint16_t (*DBFFLUSH)(WA *);                                   /* 15 */
    uint16_t (*DBFGETVALUE)(WA *, uint16_t field, _VALUE_ *);     /* 16 */
    uint16_t (*DBFGOCOLD)(WA *);                                  /* 17 */
    /* A call does not prove that the record was changed. For a QIX area the engine also calls this
       just to refresh the driver's caches, and saves hot and headerDirty before it and puts them
       back afterwards, so that no change is recorded. */
    uint16_t (*DBFGOHOT)(WA *);                                   /* 18 */
    uint16_t (*DBFPUTREC)(WA *, const uint8_t *image);            /* 19 */
    uint16_t (*DBFPUTVALUE)(WA *, uint16_t field, _VALUE_ *);     /* 20 */
    uint16_t (*DBFRECALL)(WA *);                                  /* 21 */
    uint16_t (*DBFRECCOUNT)(WA *, int32_t *out);                  /* 22 */
    /* The record number comes back in a _VALUE_, whereas DBFGO takes a plain uint32_t, so the
       result has to be unpacked before it can be used to return to the same record. */
    uint16_t (*DBFRECNO)(WA *, _VALUE_ *);                        /* 23 */
    uint16_t (*DBFSETFIELDEXTENT)(WA *, int16_t count);           /* 24 */
    uint16_t (*DBFALIAS)(WA *, char *buffer);                     /* 25 */
    uint16_t (*DBFCLOSE)(WA *);                                   /* 26 */
    uint16_t (*DBFCREATE)(WA *);                                  /* 27 */
    uint16_t (*DBFINFO)(WA *, int16_t code, _VALUE_ *);           /* 28 */
    uint16_t (*DBFNEW)(WA *, DBOPENINFO *);                       /* 29 */
    uint16_t (*DBFOPEN)(WA *, DBOPENINFO *);                      /* 30 */
    uint16_t (*DBFRELEASE)(WA *);                                 /* 31 */
    uint16_t (*DBFSYSNAME)(WA *, char *buffer);                   /* 32 */
    uint16_t (*DBFPACK)(WA *);                                    /* 33 */
    uint16_t (*DBFTRANS)(WA *, DBTRANSINFO *);                    /* 34 */
    uint16_t (*DBFTRANSREC)(WA *, DBTRANSINFO *);                 /* 35 */
    uint16_t (*DBFZAP)(WA *);                                     /* 36 */
    uint16_t (*DBFCHILDEND)(WA *, _DBRELINFO_ *);                 /* 37 */
    uint16_t (*DBFCHILDSTART)(WA *, _DBRELINFO_ *);               /* 38 */
    uint16_t (*DBFCHILDSYNC)(WA *, _DBRELINFO_ *);                /* 39 */
    uint16_t (*DBFSYNCCHILDREN)(WA *);                            /* 40 */
    uint16_t (*DBFCLEARREL)(WA *);                                /* 41 */
    uint16_t (*DBFFORCEREL)(WA *);                                /* 42 */
    uint16_t (*DBFRELEVAL)(WA *, _DBRELINFO_ *);                  /* 43 */
    /* The parameter is an untyped pointer, so a body here must not read work area fields through
       it. */
    uint16_t (*DBFUNSUPPORTED)(void *);                           /* 44 */
    uint16_t (*DBFSETREL)(WA *, _DBRELINFO_ *);                   /* 45 */
    uint16_t (*DBFORDERLISTADD)(WA *, DBORDERINFO *);             /* 46 */
    uint16_t (*DBFORDERLISTCLEAR)(WA *);                          /* 47 */
    uint16_t (*DBFORDERLISTDELETE)(WA *, DBORDERINFO *);          /* 48 */
    uint16_t (*DBFORDERLISTFOCUS)(WA *, DBORDERINFO *);           /* 49 */
    uint16_t (*DBFORDERLISTREBUILD)(WA *);                        /* 50 */
    uint16_t (*DBFORDERCREATE)(WA *, DBORDERCREATEINFO *);        /* 51 */
    /* What arg points to depends on the code, and void * keeps the compiler from checking it. A
       new code therefore needs its argument type agreed on both sides; DBFINFO differs in taking a
       _VALUE_ for each of its codes. */
    uint16_t (*DBFORDERINFO)(WA *, int16_t code, void *arg);      /* 52 */
    uint16_t (*DBFCLEARFILTER)(WA *);                             /* 53 */
    uint16_t (*DBFCLEARLOCATE)(WA *);                             /* 54 */
    uint16_t (*DBFCLEARSCOPE)(WA *);                              /* 55 */
    uint16_t (*DBFFILTERTEXT)(WA *, char *buffer);                /* 56 */
    uint16_t (*DBFSETFILTER)(WA *, DBFILTERINFO *);               /* 57 */
    uint16_t (*DBFSETLOCATE)(WA *, DBSCOPEINFO *);                /* 58 */
    uint16_t (*DBFSETSCOPE)(WA *, DBSCOPE *);                     /* 59 */
    uint16_t (*DBFCLEARQUERY)(WA *);                              /* 60 */
    uint16_t (*DBFSETQUERY)(WA *, const char *expression);        /* 61 */
    uint16_t (*DBFTESTQUERY)(WA *, const char *expression);       /* 62 */
    uint16_t (*DBFQUERYCOUNT)(WA *, int32_t *inout);              /* 63 */
    uint16_t (*DBFFILTERALIAS)(WA *, _FILTERALIAS_ *);            /* 64 */
    uint16_t (*DBFFILTERDLG)(WA *, uint16_t owner, char *buffer); /* 65 */
    uint16_t (*DBFSETQUERYBIT)(WA *, int16_t on, _VALUE_ *);      /* 66 */
    uint16_t (*DBFGETQUERYBIT)(WA *, int32_t recno);              /* 67 */
    uint16_t (*DBFCOMPILE)(WA *, const char *expression);         /* 68 */
    uint16_t (*DBFEVALBLOCK)(WA *, _VALUE_ *);                    /* 69 */
    uint16_t (*DBFLOCK)(WA *, DBLOCKINFO *);                      /* 70 */
    uint16_t (*DBFUNLOCK)(WA *, uint32_t recno);                  /* 71 */
    uint16_t (*DBFSETPASSWORD)(WA *, const char *password);       /* 72 */
    uint16_t (*DBFENCRYPTDBF)(WA *);                              /* 73 */
    uint16_t (*DBFDECRYPTDBF)(WA *);                              /* 74 */
    /* The last of the frozen slots. The caller's key text is not a parameter: the engine leaves it
       in KVAREAHEAD.callerKey before the call and the driver clears it, so a stale pointer is not
       taken for the key of a later call. */
    uint16_t (*DBFORDERKEYUPDATE)(WA *, const char *tag, int16_t add); /* 75 */
    /* Added by this engine. */
    uint16_t (*DBFCHECK)(WA *, DBCHECKINFO *);                    /* 76 */
} DBFMETHODS;

/* KV_FROZEN_METHOD_SLOTS is both the length of the shortest table and the index of the first added
   slot. A slot may be called when its index is below the table's length: for DBFCHECK 76 < 76
   fails with a 76-slot driver, and 76 < 77 holds with a full one. A slot added at the end must
   raise KV_METHOD_SLOTS too. */
enum { KV_METHOD_SLOTS = 77, KV_FROZEN_METHOD_SLOTS = 76, KV_SERVICE_SLOTS = 35 };

typedef struct KVSERVICES {
    int16_t (*KV_DTAREQUEST)(void);                                      /* 0 */
    char *(*LSTRCHR)(const char *text, int16_t c);                       /* 1 */
    void (*LNEXTCHAR)(uint8_t *key, uint16_t length, uint16_t collate);  /* 2 */
    void (*LPREVCHAR)(uint8_t *key, uint16_t length, uint16_t collate);  /* 3 */
    int16_t (*LMEMCMP)(const void *a, const void *b, uint16_t length,
                       int16_t oem, int16_t character, int16_t german);  /* 4 */
    /* Blocks obtained here belong to the engine's allocator, so they are resized through slot 6
       and released through slot 30, not with the C library's realloc and free. */
    void *(*KV_MEMALLOC)(uint32_t size);                                 /* 5 */
    void *(*KV_MEMREALLOC)(void *block, uint32_t size);                  /* 6 */
    char *(*KV_FIELDTYPE)(const char *field);                            /* 7 */
    char *(*KV_GETSTRING)(const char *field);                            /* 8 */
    int32_t (*KV_QUERY)(const char *expression);                         /* 9 */
    char *(*KV_FIELDNAME)(uint16_t field);                               /* 10 */
    char *(*KV_INDEXKEY)(void);                                          /* 11 */
    char *(*KV_INDEXKEYFIELD)(void);                                     /* 12 */
    int32_t (*KV_QUERYRECCOUNT)(void);                                   /* 13 */
    int16_t (*KV_GETLOGICAL)(const char *field);                         /* 14 */
    int16_t (*KV_INDEXOPEN)(const char *file);                           /* 15 */
    int16_t (*KV_QUERYTEST)(const char *expression);                     /* 16 */
    int16_t (*KV_INDEXTYPE)(void);                                       /* 17 */
    KVTASK *(*TASKPTR)(void);                                            /* 18 */
    int16_t (*GETFIELDINDEX)(KVFIELDLOOKUP *lookup);                     /* 19 */
    int16_t (*KV_FIELDCOUNT)(void);                                      /* 20 */
    int16_t (*KV_FIELDDECIMALS)(const char *field);                      /* 21 */
    int16_t (*KV_FIELDWIDTH)(const char *field);                         /* 22 */
    int16_t (*KV_WORKAREA)(const char *alias);                           /* 23 */
    int16_t (*KVERROR)(uint16_t code, const char *parameter);            /* 24 */
    /* The four relation services take the relation record alone, while driver slots 37, 38, 39 and
       43 also take the work area. The signatures differ, so a service cannot be placed directly in
       the matching driver slot. */
    uint16_t (*RDECHILDEND)(_DBRELINFO_ *);                              /* 25 */
    uint16_t (*RDECHILDSTART)(_DBRELINFO_ *);                            /* 26 */
    uint16_t (*RDECHILDSYNC)(_DBRELINFO_ *);                             /* 27 */
    uint16_t (*RDERELEVAL)(_DBRELINFO_ *);                               /* 28 */
    void (*KV_DTADATAMESSAGE)(uint16_t message);                         /* 29 */
    int16_t (*KV_MEMDEALLOC)(void *block);                               /* 30 */
    void (*KV_SETFILTER)(const char *expression);                        /* 31 */
    void (*KV_SETSTRINGTYPE)(int16_t type);                              /* 32 */
    void (*KVERRORMSG)(uint16_t code);                                   /* 33 */
    char *(*KV_GETMEMO)(const char *field, int16_t width);               /* 34 */
} KVSERVICES;

/* Exports of every driver library. */
typedef DBFMETHODS *(*KV_GETFUNCTABLE_FN)(void);
/* A method reports its failure through these services before it returns 0, so the driver must have
   the table before any method that can fail is called. */
typedef void (*KV_LOADFUNCTABLE_FN)(KVSERVICES *services);
typedef int16_t (*KV_ISSERVERLOADED_FN)(const char *fileName);

/* DBFINFO codes used by the engine. */
enum {
    KV_INFO_BASENAME = 1,
    KV_INFO_ALIAS = 2,
    KV_INFO_DATE = 3,
    KV_INFO_RECSIZE = 4,
    KV_INFO_ENCRYPTED = 5,
    /* Stands apart from the run 1 to 5. These numbers are separate from the DBFORDERINFO codes: 1
       is KV_INFO_BASENAME here and KV_ORDER_NUMBER there, so a code means something only together
       with its slot. */
    KV_INFO_COMMIT = 99
};

/* DBFORDERINFO codes used by the engine. */
enum {
    KV_ORDER_NUMBER = 1,
    KV_ORDER_KEY = 2,
    KV_ORDER_FILENAME = 3,
    KV_ORDER_RECNO = 4,
    KV_ORDER_TYPE = 5,
    KV_ORDER_POSGET = 6,
    KV_ORDER_POSSET = 7,
    KV_ORDER_TAGNAME = 8,
    KV_ORDER_TAGAREA = 9,
    KV_ORDER_KEYFIELD = 10,
    KV_ORDER_CONDITION = 11,
    KV_ORDER_SCOPE_TOP = 12,
    KV_ORDER_SCOPE_BOTTOM = 13,
    KV_ORDER_KEYDATA = 14,
    /* The numbers in these three names fall while the codes rise: 3004 is 15, 3002 is 16 and 3000
       is 17. Map them one by one, not by arithmetic on the name. */
    KV_ORDER_PROP_3004 = 15,
    KV_ORDER_PROP_3002 = 16,
    KV_ORDER_PROP_3000 = 17,
    KV_ORDER_FLIP = 18,
    /* The RYO codes form their own block, 91 to 98, leaving 19 to 90 unassigned in this list. */
    KV_ORDER_RYO_CREATE = 91,
    KV_ORDER_RYO_ACTIVATE = 92,
    KV_ORDER_RYO_DESTROY = 93,
    KV_ORDER_RYO_COPY = 94,
    KV_ORDER_RYO_SETBIT = 95,
    KV_ORDER_RYO_SAVE = 96,
    KV_ORDER_RYO_RESTORE = 97,
    KV_ORDER_RYO_GETBIT = 98
};

#ifdef __cplusplus
}
#endif

#endif
