// Exported calls whose module is not built yet: each reports the call as
// unsupported (6230) and returns its failure value. A module that builds a
// call deletes its line here.
#include "engine/engine.h"

// Generates one complete exported function for each table line below, so callers can link to a
// name before its module exists. The three macros differ only in how they return: a given value,
// nothing, or an empty text. The parameters are unnamed and never read, and no work area is looked
// up, so a stub behaves the same whatever its arguments. The parameter list is passed with its own
// parentheses, which keeps its commas inside one macro argument, and #name turns the function name
// into the text handed to KVERROR.
#define PENDING(type, name, params, failure)                                   \
    ENGINE_EXPORT type name params {                                           \
        EngineCall call;                                                       \
        KVERROR(KVE_UNSUPPORTED, #name);                                       \
        return failure;                                                        \
    }
// The error is the only sign of failure here, as there is no return value. KV_DTADATAMESSAGE is
// made by this macro and is also called inside the engine, by KV_RLOCK and by closeCurrent, so its
// line can go only when another definition takes its place.
#define PENDING_VOID(name, params)                                             \
    ENGINE_EXPORT void name params {                                           \
        EngineCall call;                                                       \
        KVERROR(KVE_UNSUPPORTED, #name);                                       \
    }
// The result passes through emptyText because its form depends on the task: a host string when
// string_type is 0 and a host has strings, otherwise the task's return_text cut to a lone
// terminator, which overwrites a short text returned earlier. Without a task it is a static empty
// string, so a null TASKPTR result needs no test here.
#define PENDING_TEXT(name, params)                                             \
    ENGINE_EXPORT char *name params {                                          \
        EngineCall call;                                                       \
        KVERROR(KVE_UNSUPPORTED, #name);                                       \
        return emptyText(TASKPTR());                                           \
    }

PENDING_TEXT(KV_FILTERDLG, (uint16_t, char *, char *, int16_t))

