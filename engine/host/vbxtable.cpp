// GETVBXTABLE: the table of engine entry points that a custom control of the
// Visual Basic host calls instead of importing the engine. The order of the
// 47 slots is fixed; each slot reaches the same function as the export of
// that name, and the table never moves.
#include "engine/engine.h"

namespace {

template <typename Function>
void *entry(Function *function) {
    return reinterpret_cast<void *>(function);
}

void *const kVbxTable[] = {
    entry(KV_BOF),           entry(KV_DELETED),        entry(KV_EOF),
    entry(KV_FOUND),         entry(KV_EMPTY),          entry(KV_SEEK),
    entry(KV_SETSCOPE),      entry(KV_RLOCK),          entry(LSTRCHR),
    entry(KV_MEMALLOC),      entry(KV_ORDERPOSGET),    entry(KV_FIELDTYPE),
    entry(KV_GETDATESTRING), entry(KV_GETTRIMSTRING),  entry(KV_FIELDNAME),
    entry(KV_GETMEMO),       entry(KV_INDEXKEY),       entry(KV_QUERYRECCOUNT),
    entry(KV_RECCOUNT),      entry(KV_GETLOGICAL),     entry(KV_SETORDER),
    entry(TASKPTR),          entry(KV_RECNO),          entry(GETFIELDINDEX),
    entry(KV_FIELDCOUNT),    entry(KV_FIELDNUM),       entry(KV_FIELDOFFSET),
    entry(KV_FIELDWIDTH),    entry(KV_DTADATAMESSAGE), entry(KV_DTAKILL),
    entry(KV_DTAREGISTER),   entry(KV_COMMIT),         entry(KV_GOBOTTOM),
    entry(KV_GOTOP),         entry(KV_GO),             entry(KV_SKIP),
    entry(KV_UNLOCK),        entry(KV_MEMDEALLOC),     entry(KV_ORDERPOSSET),
    entry(KV_REPLACE),       entry(KV_SETSOFTSEEK),    entry(KV_SETSTRINGTYPE),
    entry(KV_GETSTRING),     entry(ISTASKYOURS),       entry(KV_GETBLOB),
    entry(KV_GETBLOBLENGTH), entry(KV_GETSCOPE),
};
static_assert(sizeof kVbxTable / sizeof kVbxTable[0] == 47);

}  // namespace

ENGINE_EXPORT void *GETVBXTABLE(void) { return const_cast<void **>(kVbxTable); }
