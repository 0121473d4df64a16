// The engine services table handed to every driver library: each slot is
// the exported engine call of the same name, in the frozen slot order.
#include "engine/engine.h"

KVSERVICES engineServices = {
    KV_DTAREQUEST,     // 0
    LSTRCHR,           // 1
    LNEXTCHAR,         // 2
    LPREVCHAR,         // 3
    LMEMCMP,           // 4
    KV_MEMALLOC,       // 5
    KV_MEMREALLOC,     // 6
    KV_FIELDTYPE,      // 7
    KV_GETSTRING,      // 8
    KV_QUERY,          // 9
    KV_FIELDNAME,      // 10
    KV_INDEXKEY,       // 11
    KV_INDEXKEYFIELD,  // 12
    KV_QUERYRECCOUNT,  // 13
    KV_GETLOGICAL,     // 14
    KV_INDEXOPEN,      // 15
    KV_QUERYTEST,      // 16
    KV_INDEXTYPE,      // 17
    TASKPTR,           // 18
    GETFIELDINDEX,     // 19
    KV_FIELDCOUNT,     // 20
    KV_FIELDDECIMALS,  // 21
    KV_FIELDWIDTH,     // 22
    KV_WORKAREA,       // 23
    KVERROR,           // 24
    RDECHILDEND,       // 25
    RDECHILDSTART,     // 26
    RDECHILDSYNC,      // 27
    RDERELEVAL,        // 28
    KV_DTADATAMESSAGE, // 29
    KV_MEMDEALLOC,     // 30
    KV_SETFILTER,      // 31
    KV_SETSTRINGTYPE,  // 32
    KVERRORMSG,        // 33
    KV_GETMEMO,        // 34
};

static_assert(sizeof(KVSERVICES) == KV_SERVICE_SLOTS * sizeof(void *));
