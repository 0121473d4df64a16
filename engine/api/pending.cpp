// Exported calls whose module is not built yet: each reports the call as
// unsupported (6230) and returns its failure value. A module that builds a
// call deletes its line here.
#include "engine/engine.h"

#define PENDING(type, name, params, failure)                                   \
    ENGINE_EXPORT type name params {                                           \
        EngineCall call;                                                       \
        KVERROR(KVE_UNSUPPORTED, #name);                                       \
        return failure;                                                        \
    }
#define PENDING_VOID(name, params)                                             \
    ENGINE_EXPORT void name params {                                           \
        EngineCall call;                                                       \
        KVERROR(KVE_UNSUPPORTED, #name);                                       \
    }
#define PENDING_TEXT(name, params)                                             \
    ENGINE_EXPORT char *name params {                                          \
        EngineCall call;                                                       \
        KVERROR(KVE_UNSUPPORTED, #name);                                       \
        return emptyText(TASKPTR());                                           \
    }

PENDING(int32_t, KV_ORDERRECNO, (void), 0)
PENDING(double, KV_ORDERPOSGET, (void), 0)
PENDING(int16_t, KV_ORDERPOSSET, (double), 0)
PENDING_TEXT(KV_KEYDATA, (void))
PENDING(int16_t, KV_KEYADD, (const char *), 0)
PENDING(int16_t, KV_KEYDROP, (const char *), 0)
PENDING(int16_t, KV_SETSCOPE, (const char *, const char *), 0)
PENDING_TEXT(KV_GETSCOPE, (int16_t))
PENDING_VOID(KV_PACK, (void))
PENDING_VOID(KV_ZAP, (void))
PENDING_VOID(KV_SETPASSWORD, (const char *))
PENDING(int16_t, KV_DBFENCRYPT, (void), 0)
PENDING(int16_t, KV_DBFDECRYPT, (void), 0)
PENDING_TEXT(KV_ENCRYPT, (char *, const char *, int16_t))
PENDING_TEXT(KV_DECRYPT, (char *, const char *, int16_t))
PENDING(int16_t, KV_COPYSTRUCTURE, (const char *, const char *), 0)
PENDING(int16_t, KV_COPYFILE, (const char *), 0)
PENDING(int16_t, KV_COPYFILETEXT, (const char *, int16_t), 0)
PENDING(int16_t, KV_APPENDFROM, (const char *, int16_t, const char *), 0)
PENDING(int16_t, KV_COPYSTRUCTUREEXTENDED, (const char *), 0)
PENDING(int16_t, KV_CREATEFROM, (const char *, const char *, const char *, uint16_t), 0)

