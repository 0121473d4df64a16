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

PENDING(DBFFILTERDLG, WA *, uint16_t owner, char *buffer)
