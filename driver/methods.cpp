// The driver method table and the three exports every driver library has.
#include "driver/methods.h"

#include <cstring>

#include "include/kvplatform.h"

// Hands the driver's methods to the host as one table of function pointers and keeps the services
// the host passes in. LoadFuncTable has to run before any method that uses engine, which is null
// until then; putBytes, for one, calls through it. The same call replaces the default separators
// below with those of the "intl" profile section.
KVSERVICES *engine = nullptr;
char decimalSeparator = '.';
char thousandsSeparator = ',';

namespace {

// Entries are matched to slots by position alone, so a new method must go exactly where DBFMETHODS
// declares it.
DBFMETHODS methodTable = {
    DBFBOF,
    DBFEOF,
    DBFFOUND,
    DBFGOBOTTOM,
    DBFGO,
    DBFGOTOP,
    DBFSEEK,
    DBFSKIP,
    DBFSKIPFILTER,
    DBFADDFIELD,
    DBFAPPEND,
    DBFDELETE,
    DBFDELETED,
    DBFFIELDCOUNT,
    DBFFIELDNAME,
    DBFFLUSH,
    DBFGETVALUE,
    DBFGOCOLD,
    DBFGOHOT,
    DBFPUTREC,
    DBFPUTVALUE,
    DBFRECALL,
    DBFRECCOUNT,
    DBFRECNO,
    DBFSETFIELDEXTENT,
    DBFALIAS,
    DBFCLOSE,
    DBFCREATE,
    DBFINFO,
    DBFNEW,
    DBFOPEN,
    DBFRELEASE,
    DBFSYSNAME,
    DBFPACK,
    DBFTRANS,
    DBFTRANSREC,
    DBFZAP,
    DBFCHILDEND,
    DBFCHILDSTART,
    DBFCHILDSYNC,
    DBFSYNCCHILDREN,
    DBFCLEARREL,
    DBFFORCEREL,
    DBFRELEVAL,
    DBFUNSUPPORTED,
    DBFSETREL,
    DBFORDERLISTADD,
    DBFORDERLISTCLEAR,
    DBFORDERLISTDELETE,
    DBFORDERLISTFOCUS,
    DBFORDERLISTREBUILD,
    DBFORDERCREATE,
    DBFORDERINFO,
    DBFCLEARFILTER,
    DBFCLEARLOCATE,
    DBFCLEARSCOPE,
    DBFFILTERTEXT,
    DBFSETFILTER,
    DBFSETLOCATE,
    DBFSETSCOPE,
    DBFCLEARQUERY,
    DBFSETQUERY,
    DBFTESTQUERY,
    DBFQUERYCOUNT,
    DBFFILTERALIAS,
    DBFFILTERDLG,
    DBFSETQUERYBIT,
    DBFGETQUERYBIT,
    DBFCOMPILE,
    DBFEVALBLOCK,
    DBFLOCK,
    DBFUNLOCK,
    DBFSETPASSWORD,
    DBFENCRYPTDBF,
    DBFDECRYPTDBF,
    DBFORDERKEYUPDATE,
    DBFCHECK,
};

// Checks the size of the type, not the list above: entries missing at its end would still compile,
// as null pointers.
static_assert(sizeof(DBFMETHODS) == KV_METHOD_SLOTS * sizeof(void *));

char firstCharacter(const char *key, char fallback) {
    char text[8];
    // The empty default makes a missing key look like an empty one, and both then give the
    // fallback. Only the first character of a longer setting is used.
    kvp_get_profile_string("intl", key, "", text, sizeof text);
    return text[0] ? text[0] : fallback;
}

}  // namespace

DRIVER_EXPORT DBFMETHODS *GetFuncTable(void) { return &methodTable; }

// The table holds the added slots too (common/kvslots.h).
DRIVER_EXPORT uint16_t GetFuncTableSize(void) { return KV_METHOD_SLOTS; }

DRIVER_EXPORT void LoadFuncTable(KVSERVICES *services) {
    engine = services;
    decimalSeparator = firstCharacter("sDecimal", '.');
    thousandsSeparator = firstCharacter("sThousand", ',');
}

// The QIX driver serves local files only: it is always "loaded".
DRIVER_EXPORT int16_t IsServerLoaded(const char *) { return 0; }

DRIVER_EXPORT uint16_t DBFUNSUPPORTED(void *) { return SHOW(KVE_UNSUPPORTED); }
