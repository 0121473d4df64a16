// A stand-in for a library outside the system, in one of four variants
// chosen at build time. It keeps call counters that tests read through the
// exported standinCount; calls made as the library is let go (reset and
// uninitialisation) are also appended, one name a line, to the file named
// by $STANDIN_LOG, which outlives the library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/kvarea.h"
#include "common/kvslots.h"

// Fakes a table driver or a communication layer that does no real work, while the calls tests care
// about bump a counter kept by name. In the driver variants, LoadFuncTable stores the host's
// services pointer and GetFuncTable, where exported, hands out the method table. The open method
// then allocates an area through those services, and alias, info and close work on that area.
// LoadFuncTable must therefore run before any open or close. The fake table is empty, so its
// record count, record number and flags come back as zero.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::map<std::string, int> counters;

void count(const char *name) { ++counters[name]; }

[[maybe_unused]] void countAndLog(const char *name) {
    count(name);
    const char *log = std::getenv("STANDIN_LOG");
    if (!log) return;
    if (FILE *file = std::fopen(log, "a")) {
        std::fprintf(file, "%s\n", name);
        std::fclose(file);
    }
}

}  // namespace

STANDIN_EXPORT int standinCount(const char *name) {
    // A lookup with find leaves the map unchanged, so asking for a name that was never counted
    // gives 0 and adds no entry.
    auto found = counters.find(name);
    return found == counters.end() ? 0 : found->second;
}

#if defined(STANDIN_DRIVER) || defined(STANDIN_NO_GETFUNCTABLE) || defined(STANDIN_REMOTE)

namespace {

KVSERVICES *services = nullptr;

struct StandinArea {
    KVAREAHEAD head;
    // Room for the ten characters that open copies at most, plus a terminator.
    char alias[11];
};

StandinArea *standin(WA *wa) { return static_cast<StandinArea *>(wa->driver_area); }

uint16_t flagOut(WA *, int16_t *out) {
    *out = 0;
    return 1;
}
uint16_t ok(WA *) { return 1; }

uint16_t goTop(WA *) {
    count("DBFGOTOP");
    return 1;
}

// The last DBFORDERINFO call, for the tests of the engine's filter calls.
struct OrderInfoCall {
    int16_t code = 0;
    DBRYOFILTERINFO record{};
    std::string fileName;
} lastOrderInfo;

// Filter handle 99 fails; create and copy answer handle 5, get bit reports
// odd record numbers as set.
uint16_t orderInfo(WA *, int16_t code, void *arg) {
    count("DBFORDERINFO");
    auto *record = static_cast<DBRYOFILTERINFO *>(arg);
    lastOrderInfo.code = code;
    lastOrderInfo.record = *record;
    lastOrderInfo.fileName = record->fileName ? record->fileName : "";
    if (record->handle == 99) return 0;
    if (code == KV_ORDER_RYO_CREATE || code == KV_ORDER_RYO_COPY) record->handle = 5;
    if (code == KV_ORDER_RYO_GETBIT) record->operation = record->recordNumber % 2;
    return 1;
}

// The last DBFORDERKEYUPDATE call with the caller key the engine had set.
struct KeyUpdateCall {
    std::string tag;
    int16_t add = -1;
    std::string callerKey;
    bool hadCallerKey = false;
} lastKeyUpdate;

// Tag "NONE" names no order.
uint16_t keyUpdate(WA *wa, const char *tag, int16_t add) {
    count("DBFORDERKEYUPDATE");
    const KVAREAHEAD *head = static_cast<const KVAREAHEAD *>(wa->driver_area);
    lastKeyUpdate.tag = tag ? tag : "(null)";
    lastKeyUpdate.add = add;
    lastKeyUpdate.hadCallerKey = head->callerKey != nullptr;
    lastKeyUpdate.callerKey = head->callerKey ? head->callerKey : "";
    return tag && std::strcmp(tag, "NONE") == 0 ? 0 : 0xFFFF;
}
uint16_t go(WA *, uint32_t) { return 1; }
uint16_t skip(WA *, int32_t) { return 1; }

uint16_t syncChildren(WA *) {
    count("DBFSYNCCHILDREN");
    return 1;
}

uint16_t alias(WA *wa, char *buffer) {
    std::strcpy(buffer, standin(wa) ? standin(wa)->alias : "");
    return 1;
}

uint16_t info(WA *wa, int16_t code, _VALUE_ *value) {
    // Other codes, or a work area with no driver area attached, return 0 and leave the value
    // untouched.
    if (code != KV_INFO_ALIAS || !standin(wa)) return 0;
    std::strcpy(value->value.text, standin(wa)->alias);
    return 1;
}

uint16_t open(WA *wa, DBOPENINFO *info) {
    count("DBFOPEN");
    auto *area = static_cast<StandinArea *>(services->KV_MEMALLOC(sizeof(StandinArea)));
    if (!area) {
        info->area = 0;
        return 0;
    }
    std::strncpy(area->alias, info->alias, 10);
    // Only ASCII letters change, whatever the locale: "people" becomes "PEOPLE".
    for (char *c = area->alias; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    area->head.memoFile = KV_NO_MEMO_FILE;
    wa->driver_area = area;
    wa->owner->current_area = static_cast<int16_t>(info->area);
    return 1;
}

uint16_t close(WA *wa) {
    count("DBFCLOSE");
    services->KV_MEMDEALLOC(wa->driver_area);
    // Cleared so that later alias and info calls see that there is no area, not a pointer to freed
    // memory.
    wa->driver_area = nullptr;
    return 1;
}

uint16_t recCount(WA *, int32_t *out) {
    *out = 0;
    return 1;
}

uint16_t recNo(WA *, _VALUE_ *value) {
    value->value.u32 = 0;
    return 1;
}

uint16_t filterText(WA *, char *buffer) {
    buffer[0] = '\0';
    return 1;
}

// The method name doubles as the counter key, so DBFCHILDSTART is counted under "DBFCHILDSTART".
#define RELATION_METHOD(name)                                                  \
    uint16_t name(WA *, _DBRELINFO_ *) {                                       \
        count(#name);                                                          \
        return 1;                                                              \
    }
RELATION_METHOD(DBFCHILDSTART)
RELATION_METHOD(DBFCHILDEND)
RELATION_METHOD(DBFCHILDSYNC)
RELATION_METHOD(DBFRELEVAL)

DBFMETHODS makeMethods() {
    DBFMETHODS m{};
    m.DBFBOF = flagOut;
    m.DBFEOF = flagOut;
    m.DBFFOUND = flagOut;
    m.DBFGOBOTTOM = ok;
    m.DBFGO = go;
    m.DBFGOTOP = goTop;
    m.DBFORDERINFO = orderInfo;
    m.DBFORDERKEYUPDATE = keyUpdate;
    m.DBFSKIP = skip;
    m.DBFSKIPFILTER = skip;
    m.DBFFLUSH = ok;
    m.DBFRECCOUNT = recCount;
    m.DBFRECNO = recNo;
    m.DBFALIAS = alias;
    m.DBFCLOSE = close;
    m.DBFINFO = info;
    m.DBFOPEN = open;
    m.DBFCHILDEND = DBFCHILDEND;
    m.DBFCHILDSTART = DBFCHILDSTART;
    m.DBFCHILDSYNC = DBFCHILDSYNC;
    m.DBFSYNCCHILDREN = syncChildren;
    m.DBFRELEVAL = DBFRELEVAL;
    m.DBFFILTERTEXT = filterText;
    return m;
}

DBFMETHODS methods = makeMethods();

}  // namespace

STANDIN_EXPORT KVSERVICES *standinServices(void) { return services; }

STANDIN_EXPORT int16_t standinLastOrderInfo(DBRYOFILTERINFO *record, char *fileName) {
    *record = lastOrderInfo.record;
    std::strcpy(fileName, lastOrderInfo.fileName.c_str());
    return lastOrderInfo.code;
}

// The tag, add flag and caller key of the last key update; the result is
// whether a caller key was set during that call.
STANDIN_EXPORT int standinLastKeyUpdate(char *tag, int16_t *add, char *callerKey) {
    std::strcpy(tag, lastKeyUpdate.tag.c_str());
    *add = lastKeyUpdate.add;
    std::strcpy(callerKey, lastKeyUpdate.callerKey.c_str());
    return lastKeyUpdate.hadCallerKey;
}

STANDIN_EXPORT void LoadFuncTable(KVSERVICES *table) {
    count("LoadFuncTable");
    // Only the pointer is kept, so the host's table must outlive the opens and closes that use it.
    services = table;
}

#ifndef STANDIN_NO_GETFUNCTABLE
namespace {
bool refuseTable = false;
}  // namespace

// While set, GetFuncTable answers with a null table.
STANDIN_EXPORT void standinRefuseTable(int refuse) { refuseTable = refuse != 0; }

STANDIN_EXPORT DBFMETHODS *GetFuncTable(void) {
    count("GetFuncTable");
    return refuseTable ? nullptr : &methods;
}
#endif

#ifdef STANDIN_REMOTE
// The server is there for every file whose name does not start with "down".
STANDIN_EXPORT int16_t IsServerLoaded(const char *fileName) {
    count("IsServerLoaded");
    return fileName && std::strncmp(fileName, "down", 4) == 0 ? 1 : 0;
}

// A transaction is done for every non-zero action; the last area and
// action are kept.
namespace {
WA *transactionArea = nullptr;
int16_t transactionAction = 0;
}  // namespace

STANDIN_EXPORT int16_t CSTransaction(WA *wa, int16_t action) {
    count("CSTransaction");
    transactionArea = wa;
    transactionAction = action;
    return action != 0 ? 1 : 0;
}

STANDIN_EXPORT WA *standinLastTransaction(int16_t *action) {
    *action = transactionAction;
    return transactionArea;
}

// Clean-up succeeds for every text but "fail".
STANDIN_EXPORT int16_t TPSCleanup(const char *text) {
    countAndLog("TPSCleanup");
    return text && std::strcmp(text, "fail") == 0 ? 0 : 1;
}

STANDIN_EXPORT void SETTRANSLATE(WA *) { count("SETTRANSLATE"); }

STANDIN_EXPORT void RESETCOMMLAYER(void) { countAndLog("RESETCOMMLAYER driver"); }
#endif

#endif

#ifdef STANDIN_COMM
STANDIN_EXPORT int16_t RVCOMMINIT(void) {
    count("RVCOMMINIT");
    return 0;
}
STANDIN_EXPORT void RVCOMMUNINIT(void) { countAndLog("RVCOMMUNINIT"); }
STANDIN_EXPORT void RESETCOMMLAYER(void) { countAndLog("RESETCOMMLAYER comm"); }
#endif
