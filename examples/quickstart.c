/* quickstart: the smallest complete program on the engine.
 *
 * Opens the table named on the command line (quickstart.dbf by default), or
 * creates it when it does not exist yet, appends three records, lists every
 * record and closes the table.
 *
 *   build/bin/quickstart [table]
 */
#include <stdio.h>

#include "orq3016.h"

enum { OPEN_EXCLUSIVE = 2 };

/* Opens the table quietly (error level 0: a missing file shows no message);
 * creates it when the open fails. Returns the work area or 0. */
static int16_t open_or_create(const char *file) {
    int16_t previous = KV_ERRORLEVEL(0);
    int16_t area = KV_USE(file, "QUICK", OPEN_EXCLUSIVE, KV_RDE_QIX);
    KV_ERRORLEVEL(previous);
    if (area) return area;

    /* KV_CREATEFIELD upper-cases its texts in place: pass writable arrays. */
    char name[] = "name", character[] = "C";
    char amount[] = "amount", numeric[] = "N";
    area = KV_CREATENEW(file, "QUICK", KV_RDE_QIX, 2);
    if (!area) return 0;
    KV_CREATEFIELD(name, character, 20, 0);
    KV_CREATEFIELD(amount, numeric, 10, 2);
    return KV_CREATEEXEC() ? area : 0;
}

static void append_customer(const char *name, double amount) {
    KV_APPENDBLANK();
    KV_REPLACE("NAME", KV_VT_CHAR, name);
    KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
}

int main(int argc, char **argv) {
    const char *file = argc > 1 ? argv[1] : "quickstart";
    if (!open_or_create(file)) return 1;

    append_customer("Ada", 12.50);
    append_customer("Boris", 7.25);
    append_customer("Clara", 100.00);
    KV_COMMIT();

    printf("%s: %ld records\n", KV_BASENAME(), (long)KV_RECCOUNT());
    for (KV_GOTOP(); !KV_EOF(); KV_SKIP(1)) {
        /* Text results stay valid until the next text-returning call. */
        char *text = KV_GETTRIMSTRING("NAME");
        printf("%5lu  %-20s", (unsigned long)KV_RECNO(), text ? text : "");
        printf(" %10.2f\n", KV_GETDOUBLE("AMOUNT"));
    }
    KV_CLOSE();
    return 0;
}
