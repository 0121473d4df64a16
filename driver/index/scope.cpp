// Scopes of the controlling order and their condition (scope.h).
#include "driver/index/scope.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/expr/expr.h"
#include "driver/index/orders.h"
#include "driver/methods.h"
#include "driver/query/visible.h"
#include "driver/table/datenum.h"
#include "driver/table/record.h"

// A lone top item stands in for the bottom as well, and both comparisons use only its length, so a
// scope of "AB" gives 0 for "ABC" and 1 for "AC". Descending order flips the sign, which works
// only because DBFSETSCOPE has put the higher value on top.
int SCOPEPLACE(const TAGREC *t, const uint8_t *key) {
    const SCOPEITEM *top = SCOPETOP(t);
    if (!top) return 0;
    const SCOPEITEM *bottom = SCOPEBOTTOM(t) ? SCOPEBOTTOM(t) : top;
    const int sign = TAGDESCENDING(t) ? -1 : 1;
    // An item of zero length sets no limit at its end.
    if (top->length && sign * KEYCOMPARE(t, key, top->keyBytes, top->length) < 0) return -1;
    if (bottom->length && sign * KEYCOMPARE(t, key, bottom->keyBytes, bottom->length) > 0) return 1;
    return 0;
}

namespace {

void itemFree(void *item) {
    auto *s = static_cast<SCOPEITEM *>(item);
    if (!s) return;
    MEMFREE(s->keyBytes);
    MEMFREE(s->text);
    MEMFREE(s);
}

SCOPEITEM *itemMake(_WORKAREA_ *wa, TAGREC *t, char *text) {
    auto *s = static_cast<SCOPEITEM *>(MEMALLOC(sizeof(SCOPEITEM)));
    if (!s) return nullptr;
    const uint16_t n = TAGKEYLENGTH(t);
    s->keyType = TAGKEYTYPE(t);
    // The cut is made in the caller's buffer, so an overlong scope value comes back shortened.
    if (!KEYISNUMBER(s->keyType) && std::strlen(text) > n) text[n] = 0;
    const size_t length = std::strlen(text);
    s->text = static_cast<char *>(MEMALLOC(static_cast<uint32_t>(length + 1)));
    s->keyBytes = static_cast<uint8_t *>(MEMALLOC(n + 9u));
    // Both pointers are assigned before either is tested, so itemFree never meets an unset one.
    if (!s->text || !s->keyBytes) {
        itemFree(s);
        return nullptr;
    }
    std::memcpy(s->text, text, length + 1);
    s->length = KEYFROMVALUE(s->keyBytes, text, static_cast<uint16_t>(length), t, 0);
    // The clamp keeps SCOPEPLACE from comparing past the end of a key.
    if (s->length > n) s->length = n;
    // Only the key bytes are translated; the text keeps the caller's character set for the
    // condition.
    if (s->keyType == KEY_CHARACTER && AREA(wa)->translate)
        kvp_ansi_to_oem(reinterpret_cast<char *>(s->keyBytes), reinterpret_cast<char *>(s->keyBytes), s->length);
    return s;
}

// A date value in the current date picture, for ctod().
std::string displayDate(_WORKAREA_ *wa, const char *text) {
    char date[9] = "        ";
    // A text shorter than eight characters keeps trailing blanks.
    std::memcpy(date, text, strnlen(text, 8));
    return DATETODISPLAY(date, wa->owner ? wa->owner->date_picture : "MM/DD/YY");
}

// The scope condition's text; empty when none can be made.
std::string conditionText(_WORKAREA_ *wa, TAGREC *t) {
    char field[KV_FIELD_NAME_SIZE + 1];
    ORDERKEYFIELD(wa, t, field);
    if (!field[0]) return {};
    const std::string key = t->keyText;
    const SCOPEITEM *top = SCOPETOP(t);
    const SCOPEITEM *bottom = SCOPEBOTTOM(t);
    // This is the type left by buildCondition's compile of the key text, so no other compile may
    // come between.
    const uint8_t type = static_cast<uint8_t>(EXPRRESULTTYPE() - 0x1000);
    std::string text = key;
    switch (type) {
    case EXPR_CHAR:
        text += std::string(bottom ? ">='" : "='") + top->text + "'";
        if (bottom) text += " .and. " + key + "<='" + bottom->text + "'";
        break;
    case EXPR_DATETEXT:
        text += std::string(bottom ? ">= ctod('" : "= ctod('") + displayDate(wa, top->text) + "')";
        if (bottom) text += " .and. " + key + "<= ctod('" + displayDate(wa, bottom->text) + "')";
        break;
    // A logical key uses the top value alone; a bottom value is ignored here.
    case EXPR_LOGICAL: text += std::string("= .") + top->text + "."; break;
    case EXPR_NUMBER:
        text += std::string(bottom ? ">=" : "=") + top->text;
        if (bottom) text += " .and. " + key + "<=" + bottom->text;
        break;
    // Any other type leaves the bare key text, which buildCondition rejects unless it compiles to
    // a logical value.
    default: break;
    }
    return text;
}

// Compiles the scope condition on a blank record; 1 when one was made.
uint16_t buildCondition(_WORKAREA_ *wa, TAGREC *t) {
    uint8_t *keyBlock = nullptr;
    if (!EXPRCOMPILE(t->keyText, &keyBlock)) return 0;
    // The block is not needed: this compile only sets the result type that conditionText reads.
    MEMFREE(keyBlock);
    const std::string text = conditionText(wa, t);
    if (text.empty()) return 0;
    DBFAREA *area = AREA(wa);
    uint8_t *saved = static_cast<uint8_t *>(MEMALLOC(area->recordLength + 1u));
    if (!saved) return 0;
    std::memcpy(saved, area->record, area->recordLength);
    const int16_t loaded = area->recordLoaded;
    RECORDBLANK(area);
    area->recordLoaded = 1;
    uint8_t *block = nullptr;
    const bool compiled = EXPRCOMPILE(text.c_str(), &block) && EXPRRESULTTYPE() - 0x1000 == EXPR_LOGICAL;
    // The record is put back before the result is tested, so success and failure both leave it as
    // it was.
    std::memcpy(area->record, saved, area->recordLength);
    area->recordLoaded = loaded;
    MEMFREE(saved);
    if (!compiled) {
        MEMFREE(block);
        return 0;
    }
    t->scopeExpr = block;
    return 1;
}

// Without an order or a condition no record is hidden; a condition that yields no result hides the
// record.
bool scopeHolds(_WORKAREA_ *wa) {
    const TAGREC *t = ORDERCURRENT(wa);
    if (!t || !t->scopeExpr) return true;
    const uint8_t *truth = EXPREXEC(t->scopeExpr);
    if (!truth) return false;
    int16_t value;
    std::memcpy(&value, truth, 2);
    return value != 0;
}

// Constructing this static object registers scopeHolds with the visibility test.
struct INSTALL {
    INSTALL() { visibleHooks.scopeHolds = scopeHolds; }
} install;

}  // namespace

void SCOPEFREE(TAGREC *t) {
    itemFree(t->topScope);
    itemFree(t->bottomScope);
    MEMFREE(t->scopeExpr);
    // Null pointers make SCOPED report no scope and keep a second call from freeing the items
    // again.
    t->topScope = t->bottomScope = nullptr;
    t->scopeExpr = nullptr;
}

uint16_t DBFCLEARSCOPE(WA *wa) {
    ORDERCACHERESET(wa);
    if (TAGREC *t = ORDERCURRENT(wa)) SCOPEFREE(t);
    return 1;
}

uint16_t DBFSETSCOPE(WA *wa, DBSCOPE *scope) {
    RECORDSYNC(wa);
    DBFFLUSH(wa);
    TAGREC *t = ORDERCURRENT(wa);
    if (wa->orderCount <= 0 || !t || !scope || !scope->low) return 0;
    ORDERCACHERESET(wa);
    // The old scope goes first, so a failed allocation below leaves the order with no scope.
    SCOPEFREE(t);
    SCOPEITEM *top = itemMake(wa, t, scope->low);
    SCOPEITEM *bottom = scope->high ? itemMake(wa, t, scope->high) : nullptr;
    if (!top || (scope->high && !bottom)) {
        itemFree(top);
        itemFree(bottom);
        return 0;
    }
    t->topScope = top;
    t->bottomScope = bottom;
    // This must follow the assignments, which conditionText reads, and precede the swap, because
    // it writes the top item as the lower bound. For A to C, swapping first would ask for >='C'
    // and <='A', which nothing meets.
    const uint16_t built = buildCondition(wa, t);
    // In a descending order the value met first is the higher one.
    if (TAGDESCENDING(t) && bottom) {
        t->topScope = bottom;
        t->bottomScope = top;
    }
    // 0 here means only that no condition was made; the scope items stay set and still limit
    // navigation.
    return built;
}
