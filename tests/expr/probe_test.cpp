/*
 * Prints whether four expressions that nearly fill the scratch buffer compile and evaluate, with
 * the first error of each, and asserts nothing about them.
 */
#include "expr/exprtest.h"
#include "include/orq3016.h"
namespace {
class Probe : public exprtest::WhiteBox {};
TEST_F(Probe, A) {
    for (const char *t : {"SPACE(32750) + STR(LEN(''))", "SPACE(32749) + IIF('' = '', 'a', 'b')",
                          "SPACE(32750) + IIF(EMPTY(''), 'a', 'b')", "SPACE(32742) + DTOS(CTOD(''))"}) {
        exprtest::Outcome o = run(t);
        printf("%s -> compiled %d eval %d err %d\n", t, o.compiled, o.evaluated, o.firstError);
    }
}
}
