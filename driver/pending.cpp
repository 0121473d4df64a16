// Methods not built yet: each reports 6230 with its name and fails.
// A module that implements a method removes its line here.
#include "driver/methods.h"

// The stubs ignore their arguments by design.
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define PENDING(name, ...)                         \
    uint16_t name(__VA_ARGS__) {                   \
        engine->KVERROR(KVE_UNSUPPORTED, #name);   \
        return 0;                                  \
    }

PENDING(DBFPACK, WA *)
PENDING(DBFTRANS, WA *, DBTRANSINFO *)
PENDING(DBFTRANSREC, WA *, DBTRANSINFO *)
PENDING(DBFZAP, WA *)
PENDING(DBFCHILDEND, WA *, _DBRELINFO_ *)
PENDING(DBFCHILDSTART, WA *, _DBRELINFO_ *)
PENDING(DBFCHILDSYNC, WA *, _DBRELINFO_ *)
PENDING(DBFSYNCCHILDREN, WA *)
PENDING(DBFCLEARREL, WA *)
PENDING(DBFFORCEREL, WA *)
PENDING(DBFRELEVAL, WA *, _DBRELINFO_ *)
PENDING(DBFSETREL, WA *, _DBRELINFO_ *)
PENDING(DBFCLEARFILTER, WA *)
PENDING(DBFCLEARLOCATE, WA *)
PENDING(DBFCLEARSCOPE, WA *)
PENDING(DBFSETFILTER, WA *, DBFILTERINFO *)
PENDING(DBFSETLOCATE, WA *, DBSCOPEINFO *)
PENDING(DBFSETSCOPE, WA *, DBSCOPE *)
PENDING(DBFSETQUERY, WA *, const char *expression)
PENDING(DBFTESTQUERY, WA *, const char *expression)
PENDING(DBFQUERYCOUNT, WA *, int32_t *inout)
PENDING(DBFFILTERALIAS, WA *, _FILTERALIAS_ *)
PENDING(DBFSETQUERYBIT, WA *, int16_t on, _VALUE_ *)
PENDING(DBFGETQUERYBIT, WA *, int32_t recno)
PENDING(DBFSETPASSWORD, WA *, const char *password)
PENDING(DBFENCRYPTDBF, WA *)
PENDING(DBFDECRYPTDBF, WA *)
PENDING(DBFORDERKEYUPDATE, WA *, const char *tag, int16_t add)
