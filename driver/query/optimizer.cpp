// The query optimiser (see optimizer.h).
#include "driver/query/optimizer.h"

#include <cstring>
#include <vector>

#include "driver/expr/expr.h"
#include "driver/expr/functions.h"
#include "driver/index/key.h"
#include "driver/index/orders.h"
#include "driver/query/bitmap.h"
#include "driver/query/keyscan.h"
#include "driver/table/record.h"
#include "include/kvplatform.h"

namespace {

enum Quality : int16_t { UNKNOWN = 0, SUPERSET = 1, EXACT = 2 };

enum Relation : uint8_t { LESS = 1, EQUAL = 2, GREATER = 4, CONTAINS = 8, EXACTLY = 16 };

enum : uint16_t {
    ROW_EQUAL_LOGICAL = 55,  // "=" for L,L: the comparison a bare logical stands for
    ROW_QKEYVAL_FIRST = 135,
    ROW_QKEYVAL_LAST = 138,
    ROW_DELETED = 78,
    CODE_NOTEQUAL = 19,
    CODE_GREATEREQUAL = 21,
    CODE_LESSEQUAL = 23,
    CODE_CONCAT = 25,
    CODE_CONTAINS = 70,
    CODE_EXACTEQUAL = 80,
    CODE_EQUAL = 82,
    CODE_GREATER = 100,
    CODE_LESS = 110,
    CODE_NOT = 12,
    CODE_OR = 150,
    CODE_AND = 160
};

enum { STACK_DEPTH = 64 };

// A comparison "key op value" over one order as a test of each key, in
// ascending key order: the keys below the value, equal to it and above it
// (over n bytes), with the tie rules of a shorter against a longer side.
struct PREDICATE {
    TAGREC *tag;
    uint8_t relations;
    uint8_t search[KEY_MAX_LENGTH + 8];
    uint16_t n;
    int lessA, lessB;    // ties of the keys below
    int laterA, laterB;  // ties of the equal keys
    bool skipping;       // keys equal over n are not above the value
    bool equalRuns;      // "==" needs the whole key side
};

// One entry of the walk's stack: an operand (of a comparison or function)
// or a logical answer.
struct ENTRY {
    bool answer;        // a logical answer with a quality (and a bitmap)
    bool dependent;     // operand: its value depends on the record
    uint8_t type;       // operand: type letter
    uint32_t start;     // code offsets of the entry's tokens
    uint32_t end;
    TAGREC *keyOrder;   // operand: the order a QKEYVAL call names
    uint8_t *bitmap;    // answer: null when unknown (and in test mode)
    int16_t quality;    // answer
    bool pending;       // answer: its scan is still to run (`predicate`)
    PREDICATE predicate;
};

// A constant operand's value.
struct CONSTANT {
    uint8_t type;
    uint16_t length;
    uint8_t bytes[KEY_MAX_LENGTH + 8];
    double number;
    bool truth;
};

struct WALK {
    _WORKAREA_ *wa;
    DBFAREA *a;
    const uint8_t *code;
    bool test;
    uint32_t size;       // bitmap bytes
    int32_t records;
    ENTRY stack[STACK_DEPTH];
    int depth;
    bool stop;           // not optimisable
    bool loose;
    bool secondPass;
};

// ---- Bitmaps. ----

uint8_t *newBitmap(WALK &w) { return static_cast<uint8_t *>(MEMALLOC(w.size)); }

void setBit(uint8_t *bitmap, uint32_t size, uint32_t recNo) {
    if (recNo < 1 || (recNo - 1) / 8 >= size) return;
    bitmap[(recNo - 1) / 8] |= uint8_t(0x80u >> ((recNo - 1) % 8));
}

// Bits of records beyond the table stay clear: they are set by the bit
// upkeep when records are appended.
void clearTail(WALK &w, uint8_t *bitmap) {
    const uint32_t records = w.records > 0 ? uint32_t(w.records) : 0;
    const uint32_t full = records / 8;
    if (full < w.size && records % 8) bitmap[full] &= uint8_t(0xFF00u >> (records % 8));
    const uint32_t from = full + (records % 8 ? 1 : 0);
    if (from < w.size) std::memset(bitmap + from, 0, w.size - from);
}

void invert(WALK &w, uint8_t *bitmap) {
    for (uint32_t i = 0; i < w.size; ++i) bitmap[i] = uint8_t(~bitmap[i]);
    clearTail(w, bitmap);
}

void release(ENTRY &e) {
    MEMFREE(e.bitmap);
    e.bitmap = nullptr;
}

// ---- Tokens. ----

const uint8_t *tokensOf(const uint8_t *block) { return block + EXPRCODESTART(block); }

uint32_t tokensLength(const uint8_t *tokens) {
    uint32_t at = 0;
    while (EXPRWORD(tokens + at) != EXPR_END) at += EXPRTOKENSIZE(tokens + at);
    return at;
}

const EXPRFUNC &rowOf(uint16_t word) { return EXPRFUNCTIONS[word]; }

// The field entry a field token names, or null.
const KVFIELD *fieldOf(WALK &w, const uint8_t *token) {
    const uint16_t field = EXPRWORD(token + 2);
    const uint16_t areaNumber = EXPRWORD(token + 4);
    KVTASK *task = w.wa->owner;
    if (!task || !task->area_table || areaNumber < 1 || areaNumber >= KV_WORKAREA_SLOTS) return nullptr;
    _WORKAREA_ *area = task->area_table[areaNumber].area;
    if (!area || !area->driver_area) return nullptr;
    auto *head = static_cast<KVAREAHEAD *>(area->driver_area);
    if (field < 1 || field > head->fieldCount) return nullptr;
    return &head->fields[field - 1];
}

// The width of an operand made of character fields joined by "+", 0 when it
// is anything else.
uint16_t concatenatedWidth(WALK &w, const uint8_t *tokens, uint32_t length) {
    uint32_t width = 0;
    for (uint32_t at = 0; at < length; at += EXPRTOKENSIZE(tokens + at)) {
        const uint16_t word = EXPRWORD(tokens + at);
        if (word == EXPR_KIND_CHARFIELD) {
            const KVFIELD *f = fieldOf(w, tokens + at);
            if (!f || f->type != 'C') return 0;
            width += f->width;
        } else if (word < EXPR_ROWS && word >= EXPR_ROW_FIRST_OPERATOR && rowOf(word).code == CODE_CONCAT &&
                   rowOf(word).resultType == EXPR_CHAR) {
            continue;
        } else {
            return 0;
        }
    }
    return width > 0xFFFF ? 0 : uint16_t(width);
}

// The rest of a key expression only joins the matched part with "+".
bool onlyJoined(const uint8_t *rest, uint32_t length) {
    int count = 1;
    for (uint32_t at = 0; at < length; at += EXPRTOKENSIZE(rest + at)) {
        const uint16_t word = EXPRWORD(rest + at);
        if (word <= EXPR_KIND_NUMLITERAL) {
            ++count;
            continue;
        }
        if (word >= EXPR_ROWS) return false;
        const EXPRFUNC &row = rowOf(word);
        count -= row.argumentCount;
        if (count < 1 && !(row.code == CODE_CONCAT && row.resultType == EXPR_CHAR)) return false;
        count += 1;
    }
    return count == 1;
}

uint8_t keyTypeLetter(uint16_t keyType) {
    switch (keyType) {
    case KEY_CHARACTER: return 'C';
    case KEY_LOGICAL: return 'L';
    case KEY_DATE: return 'D';
    default: return 'N';
    }
}

// ---- Orders. ----

struct MATCH {
    TAGREC *tag;
    uint16_t keySide;      // K
    bool forMatch;         // the operand is the order's FOR condition
    bool outsideUnknown;   // the order lacks the records outside its FOR condition
    bool inexact;          // accepted by loose matching only
};

// Whether `tag` can answer the operand; mode 0 first pass, 1 second pass or
// controlling order.
bool ORDERMATCH(WALK &w, TAGREC *tag, const ENTRY &operand, int mode, uint8_t type, MATCH &m) {
    const bool narrow = TAGUNIQUE(tag) || (TAGFLAGS(tag) & (TAG_ROLL_YOUR_OWN | TAG_CALLER_KEYED));
    if (narrow && !w.loose) return false;
    if (type == 'n') type = 'N';
    if (type == 'd') type = 'D';
    const uint8_t *operandTokens = w.code + operand.start;
    const uint32_t operandLength = operand.end - operand.start;
    const bool useFor = tag->forExpr && !w.loose && mode == 0;
    const uint8_t *orderBlock = useFor ? tag->forExpr : tag->keyExpr;
    if (!orderBlock) return false;
    const uint8_t *orderTokens = tokensOf(orderBlock);
    const uint32_t orderLength = tokensLength(orderTokens);
    m = MATCH{tag, 0, false, false, narrow};
    if (operandLength <= orderLength && std::memcmp(operandTokens, orderTokens, operandLength) == 0) {
        if (operandLength == orderLength) {
            m.keySide = TAGKEYLENGTH(tag);
            m.forMatch = useFor;
            m.outsideUnknown = !useFor && tag->forExpr && !w.loose;
            return true;
        }
        if (!useFor && type == 'C' && onlyJoined(orderTokens + operandLength, orderLength - operandLength)) {
            const uint16_t width = concatenatedWidth(w, operandTokens, operandLength);
            if (width > 0 && width <= TAGKEYLENGTH(tag)) {
                m.keySide = width;
                m.outsideUnknown = tag->forExpr && !w.loose;
                return true;
            }
        }
    }
    if (!w.loose) return false;
    // Loose matching: key type and first field.
    if (keyTypeLetter(TAGKEYTYPE(tag)) != type) return false;
    const uint8_t *first = nullptr;
    for (uint32_t at = 0; at < orderLength; at += EXPRTOKENSIZE(orderTokens + at))
        if (EXPRWORD(orderTokens + at) <= EXPR_KIND_NUMTEXTFIELD) {
            first = orderTokens + at;
            break;
        }
    if (!first || EXPRWORD(operandTokens) > EXPR_KIND_NUMTEXTFIELD || std::memcmp(first + 2, operandTokens + 2, 4) != 0)
        return false;
    uint16_t width = type == 'N' ? 8 : 0;
    if (type != 'N')
        for (uint32_t at = 0; at < operandLength; at += EXPRTOKENSIZE(operandTokens + at))
            if (EXPRWORD(operandTokens + at) <= EXPR_KIND_NUMTEXTFIELD)
                if (const KVFIELD *f = fieldOf(w, operandTokens + at)) width = uint16_t(width + f->width);
    if (width == 0) return false;
    m.keySide = width < TAGKEYLENGTH(tag) ? width : TAGKEYLENGTH(tag);
    m.inexact = true;
    return true;
}

bool chooseOrder(WALK &w, const ENTRY &operand, uint8_t type, MATCH &m) {
    _WORKAREA_ *wa = w.wa;
    if (operand.keyOrder) {
        m = MATCH{operand.keyOrder, TAGKEYLENGTH(operand.keyOrder), false, false, false};
        return true;
    }
    if (TAGREC *current = ORDERCURRENT(wa); current && ORDERMATCH(w, current, operand, 1, type, m)) return true;
    for (int n = 1; n <= wa->orderCount; ++n)
        if (TAGREC *t = ORDERSLOT(wa, n); t && ORDERMATCH(w, t, operand, 0, type, m)) return true;
    if (w.secondPass)
        for (int n = 1; n <= wa->orderCount; ++n)
            if (TAGREC *t = ORDERSLOT(wa, n); t && ORDERMATCH(w, t, operand, 1, type, m)) return true;
    return false;
}

// ---- Constants. ----

bool evaluateConstant(WALK &w, const ENTRY &e, CONSTANT &out) {
    if (e.start == e.end) {
        // The ".T." a bare logical operand is compared with.
        out.type = EXPR_LOGICAL;
        out.truth = true;
        out.length = 1;
        return true;
    }
    const uint32_t header = EXPRCODESTART(w.code);
    std::vector<uint8_t> block(header + (e.end - e.start) + 2 + EXPR_BLOCK_SPARE, 0);
    std::memcpy(block.data(), w.code, header);
    std::memcpy(block.data() + header, w.code + e.start, e.end - e.start);
    block[header + (e.end - e.start)] = 0xFF;
    block[header + (e.end - e.start) + 1] = 0xFF;
    const uint8_t *result = EXPREXEC(block.data());
    if (!result) return false;
    out.type = uint8_t(EXPRRESULTTYPE() & 0xFF);
    int16_t length = EXPRRESULTLEN();
    if (length < 0) return false;
    switch (out.type) {
    case EXPR_LOGICAL: out.truth = (result[0] | result[1]) != 0; out.length = 1; break;
    case EXPR_NUMBER:
    case EXPR_DAYNUM: std::memcpy(&out.number, result, sizeof out.number); out.length = 8; break;
    case EXPR_CHAR:
    case EXPR_DATETEXT:
        if (length > KEY_MAX_LENGTH) length = KEY_MAX_LENGTH;
        std::memcpy(out.bytes, result, size_t(length));
        out.length = uint16_t(length);
        break;
    default: return false;
    }
    return true;
}

// ---- Key range scans. ----

struct SCAN {
    uint8_t *bitmap;
    uint32_t size;
    const uint8_t *search;
    uint16_t keySide;    // K
    uint16_t valueLength;
    bool keyLeft;        // contains: the key is the left operand of "$"
    uint32_t keys;       // keys met
};

bool visitAll(void *context, const uint8_t *, uint32_t recNo) {
    auto *s = static_cast<SCAN *>(context);
    setBit(s->bitmap, s->size, recNo);
    ++s->keys;
    return true;
}

// As the "$" row decides: an empty text, or one that starts with a zero
// byte, is contained in nothing and contains nothing.
bool contained(const uint8_t *needle, uint16_t n, const uint8_t *hay, uint16_t h) {
    if (n == 0 || h == 0 || needle[0] == 0 || hay[0] == 0) return false;
    for (int32_t i = 0; i + n <= h; ++i)
        if (std::memcmp(hay + i, needle, n) == 0) return true;
    return false;
}

bool visitContains(void *context, const uint8_t *key, uint32_t recNo) {
    auto *s = static_cast<SCAN *>(context);
    ++s->keys;
    const bool hit = s->keyLeft ? contained(key, s->keySide, s->search, s->valueLength)
                                : contained(s->search, s->valueLength, key, s->keySide);
    if (hit) setBit(s->bitmap, s->size, recNo);
    return true;
}

// 1 the key satisfies the predicate, 0 it does not, -1 neither it nor any
// later key does.
int predicateAt(const PREDICATE &p, const uint8_t *key) {
    // Most keys differ from the value in their first byte.
    const KEYORDER &order = p.tag->keyOrder;
    int c;
    if (p.n > 0 && order.mode != 2 && key[0] != p.search[0]) {
        const uint8_t x = order.mode == 0 ? key[0] : order.rank[key[0]];
        const uint8_t y = order.mode == 0 ? p.search[0] : order.rank[p.search[0]];
        c = x < y ? -1 : 1;
    } else {
        c = KEYORDERCOMPARE(&order, key, p.search, p.n);
    }
    if (c < 0) return (p.relations & LESS) ? 1 : 0;
    if (c > 0) return (p.relations & GREATER) ? 1 : -1;
    if ((p.relations & LESS) && p.lessA < p.lessB) return 1;
    if ((p.relations & EQUAL) && p.equalRuns && p.laterA >= p.laterB) return 1;
    if (p.relations & GREATER) return p.skipping ? 0 : 1;
    return -1;
}

// One pass over an order setting the bits of the keys that satisfy every
// predicate; it starts where the first predicate without keys below its
// value starts, and ends where one of them can hold no more.
struct PASS {
    uint8_t *bitmap;
    uint32_t size;
    const PREDICATE *predicates[2];
    int count;
};

bool visitPass(void *context, const uint8_t *key, uint32_t recNo) {
    auto *pass = static_cast<PASS *>(context);
    bool all = true;
    for (int i = 0; i < pass->count; ++i) {
        const int r = predicateAt(*pass->predicates[i], key);
        if (r < 0) return false;
        if (r == 0) all = false;
    }
    if (all) setBit(pass->bitmap, pass->size, recNo);
    return true;
}

int16_t runPass(WALK &w, const PREDICATE *const *predicates, int count, uint8_t *bitmap) {
    PASS pass{bitmap, w.size, {predicates[0], count > 1 ? predicates[1] : nullptr}, count};
    const PREDICATE *start = nullptr;
    for (int i = 0; i < count; ++i)
        if (!(predicates[i]->relations & LESS)) {
            start = predicates[i];
            break;
        }
    return KEYSCAN(w.wa, predicates[0]->tag, start ? start->search : nullptr, start ? start->n : 0, visitPass,
                   &pass);
}

// Runs the pending scan of an answer; an order found empty where keys
// below the value were wanted leaves the comparison unanswered.
void materialise(WALK &w, ENTRY &e) {
    if (!e.pending) return;
    e.pending = false;
    e.bitmap = newBitmap(w);
    const PREDICATE *p = &e.predicate;
    const int16_t r = e.bitmap ? runPass(w, &p, 1, e.bitmap) : int16_t(KEYSCAN_FAILED);
    if (r == KEYSCAN_FAILED || (r == KEYSCAN_EMPTY && (e.predicate.relations & LESS))) {
        release(e);
        e.quality = UNKNOWN;
    }
}

uint8_t relationsOf(uint16_t row) {
    switch (rowOf(row).code) {
    case CODE_LESS: return LESS;
    case CODE_LESSEQUAL: return LESS | EQUAL;
    case CODE_GREATER: return GREATER;
    case CODE_GREATEREQUAL: return GREATER | EQUAL;
    case CODE_EQUAL: return EQUAL;
    case CODE_EXACTEQUAL: return EQUAL | EXACTLY;
    case CODE_NOTEQUAL: return LESS | GREATER;
    case CODE_CONTAINS: return CONTAINS;
    default: return 0;
    }
}

// The records of `tag` (every key's record) as a bitmap, for FOR matches
// and for the records outside a conditional order.
bool orderRecords(WALK &w, TAGREC *tag, uint8_t *bitmap) {
    SCAN s{};
    s.bitmap = bitmap;
    s.size = w.size;
    return KEYSCAN(w.wa, tag, nullptr, 0, visitAll, &s) != KEYSCAN_FAILED;
}

// Answers "key op value" (or "value op key"); the answer's quality, with its
// bitmap in *out (build mode).
int16_t KEYRANGEBITMAP(WALK &w, uint16_t row, const ENTRY &left, const ENTRY &right, uint8_t **out,
                       int16_t *orderNumber, PREDICATE *deferred = nullptr, bool *isDeferred = nullptr) {
    *out = nullptr;
    if (isDeferred) *isDeferred = false;
    *orderNumber = 0;
    if (left.dependent == right.dependent) return UNKNOWN;
    const bool keyLeft = left.dependent;
    const ENTRY &keySide = keyLeft ? left : right;
    const ENTRY &valueSide = keyLeft ? right : left;
    uint8_t relations = relationsOf(row);
    if (!relations || w.wa->orderCount <= 0) return UNKNOWN;
    const bool exchanged = !keyLeft && ((relations & LESS) != 0) != ((relations & GREATER) != 0);
    if (exchanged) relations = uint8_t(relations ^ (LESS | GREATER));
    MATCH m;
    const uint8_t type = uint8_t(rowOf(row).argumentTypes[0]);
    if (!chooseOrder(w, keySide, type, m)) return UNKNOWN;
    TAGREC *tag = m.tag;
    *orderNumber = tag->orderNumber;
    const int16_t quality = (m.outsideUnknown || m.inexact) ? SUPERSET : EXACT;
    if (m.forMatch && !(relations & (EQUAL | LESS | GREATER))) return UNKNOWN;
    CONSTANT value;
    if (!evaluateConstant(w, valueSide, value)) return UNKNOWN;
    if (w.test) return quality;

    // Search bytes.
    uint8_t search[KEY_MAX_LENGTH + 8];
    std::memset(search, ' ', sizeof search);
    uint16_t V;
    uint16_t K = m.keySide;
    if (value.type == EXPR_LOGICAL) {
        search[0] = value.truth ? 'T' : 'F';
        V = 1;
    } else if (value.type == EXPR_NUMBER || value.type == EXPR_DAYNUM) {
        NUMTOKEY(value.number, search);
        V = 8;
        K = 8;
    } else {
        V = value.length;
        std::memcpy(search, value.bytes, V);
        if (w.a->translate && TAGKEYTYPE(tag) == KEY_CHARACTER)
            kvp_ansi_to_oem(reinterpret_cast<char *>(search), reinterpret_cast<char *>(search), V);
    }
    uint8_t *bitmap = newBitmap(w);
    if (!bitmap) return UNKNOWN;
    SCAN s{};
    s.bitmap = bitmap;
    s.size = w.size;
    s.search = search;
    s.keySide = K;
    s.valueLength = V;
    const uint16_t n = K < V ? K : V;
    bool ok = true;
    auto scan = [&](const uint8_t *from, uint16_t length, KEYVISIT visit) {
        const int16_t r = KEYSCAN(w.wa, tag, from, length, visit, &s);
        if (r == KEYSCAN_FAILED) ok = false;
        return r;
    };
    if (m.forMatch) {
        // The key side is the FOR condition itself: the order's records are
        // those for which it holds.
        scan(nullptr, 0, visitAll);
        bool wantTrue = value.type == EXPR_LOGICAL ? value.truth : true;
        if (relations & (LESS | GREATER)) wantTrue = !wantTrue;
        if (!wantTrue) invert(w, bitmap);
    } else if (relations & CONTAINS) {
        s.keyLeft = keyLeft;
        if (scan(nullptr, 0, visitContains) == KEYSCAN_EMPTY) {
            MEMFREE(bitmap);
            return UNKNOWN;
        }
    } else {
        // Ties between a shorter and a longer side decided as character
        // comparisons decide them (a longer first operand that is
        // otherwise equal counts as equal).
        const int kv[2] = {K, V}, vk[2] = {V, K};
        const int *lessTie = keyLeft || exchanged ? kv : vk;
        const int *laterTie = keyLeft ? kv : vk;
        PREDICATE p{};
        p.tag = tag;
        p.relations = relations;
        std::memcpy(p.search, search, sizeof p.search);
        p.n = n;
        p.lessA = lessTie[0];
        p.lessB = lessTie[1];
        p.laterA = laterTie[0];
        p.laterB = laterTie[1];
        p.skipping = keyLeft || n == K;
        p.equalRuns = !(relations & EXACTLY) || n == K;
        if (deferred && !m.outsideUnknown) {
            // The scan waits: an .AND. with another comparison over the same
            // order makes one pass of both.
            *deferred = p;
            *isDeferred = true;
            MEMFREE(bitmap);
            return quality;
        }
        const PREDICATE *one = &p;
        const int16_t r = runPass(w, &one, 1, bitmap);
        if (r == KEYSCAN_FAILED) ok = false;
        if (r == KEYSCAN_EMPTY && (relations & LESS)) {
            MEMFREE(bitmap);
            return UNKNOWN;
        }
    }
    if (ok && m.outsideUnknown) {
        // Records outside the order's FOR condition may satisfy the
        // comparison too: they are kept, for evaluation.
        uint8_t *inside = newBitmap(w);
        if (!inside || !orderRecords(w, tag, inside)) ok = false;
        if (inside) {
            invert(w, inside);
            for (uint32_t i = 0; i < w.size; ++i) bitmap[i] |= inside[i];
            MEMFREE(inside);
        }
    }
    if (!ok) {
        MEMFREE(bitmap);
        return UNKNOWN;
    }
    clearTail(w, bitmap);
    *out = bitmap;
    return quality;
}

// ---- The walk. ----

ENTRY &top(WALK &w, int below = 0) { return w.stack[w.depth - 1 - below]; }

bool push(WALK &w, const ENTRY &e) {
    if (w.depth >= STACK_DEPTH) {
        w.stop = true;
        return false;
    }
    w.stack[w.depth++] = e;
    return true;
}

ENTRY operandEntry(bool dependent, uint8_t type, uint32_t start, uint32_t end) {
    ENTRY e{};
    e.dependent = dependent;
    e.type = type;
    e.start = start;
    e.end = end;
    return e;
}

// A logical operand taken as an answer: a constant gives the full or the
// empty bitmap, anything else is the comparison "operand = .T.".
void makeAnswer(WALK &w, ENTRY &e) {
    if (e.answer) return;
    e.answer = true;
    e.bitmap = nullptr;
    if (!e.dependent) {
        CONSTANT value;
        if (!evaluateConstant(w, e, value) || value.type != EXPR_LOGICAL) {
            e.quality = UNKNOWN;
            return;
        }
        e.quality = EXACT;
        if (w.test) return;
        e.bitmap = newBitmap(w);
        if (!e.bitmap) {
            e.quality = UNKNOWN;
            return;
        }
        if (value.truth) invert(w, e.bitmap);
        return;
    }
    // The ".T." the comparison is made with has no tokens of its own.
    ENTRY truth = operandEntry(false, EXPR_LOGICAL, 0, 0);
    truth.answer = false;
    uint8_t *bitmap = nullptr;
    int16_t order = 0;
    e.quality = e.type == EXPR_LOGICAL
                    ? KEYRANGEBITMAP(w, ROW_EQUAL_LOGICAL, e, truth, &bitmap, &order, &e.predicate, &e.pending)
                    : int16_t(UNKNOWN);
    e.bitmap = bitmap;
}

// An answer used as an operand (a comparison inside a function's
// arguments or compared again): its bitmap goes, it depends on the record.
void makeOperand(ENTRY &e) {
    if (!e.answer) return;
    e.pending = false;
    release(e);
    e.answer = false;
    e.dependent = true;
    e.type = EXPR_LOGICAL;
    e.keyOrder = nullptr;
}

// Two pending scans over the same order become one pass.
bool mergeAnd(WALK &w, ENTRY &a, ENTRY &b) {
    if (!a.pending || !b.pending || a.predicate.tag != b.predicate.tag || w.test) return false;
    uint8_t *bitmap = newBitmap(w);
    if (!bitmap) return false;
    const PREDICATE *both[2] = {&a.predicate, &b.predicate};
    const int16_t r = runPass(w, both, 2, bitmap);
    const bool emptyBelow = r == KEYSCAN_EMPTY && ((a.predicate.relations | b.predicate.relations) & LESS);
    if (r == KEYSCAN_FAILED || emptyBelow) {
        MEMFREE(bitmap);
        return false;
    }
    a.pending = b.pending = false;
    a.bitmap = bitmap;
    b.bitmap = nullptr;
    a.quality = (a.quality == EXACT && b.quality == EXACT) ? EXACT : SUPERSET;
    return true;
}

void combineAnd(WALK &w) {
    ENTRY &b = top(w);
    ENTRY &a = top(w, 1);
    if (mergeAnd(w, a, b)) {
        a.end = b.end;
        w.depth -= 1;
        return;
    }
    materialise(w, a);
    materialise(w, b);
    ENTRY r = a;
    r.end = b.end;
    if (a.quality != UNKNOWN && b.quality != UNKNOWN) {
        r.quality = (a.quality == EXACT && b.quality == EXACT) ? EXACT : SUPERSET;
        if (!w.test)
            for (uint32_t i = 0; i < w.size; ++i) r.bitmap[i] &= b.bitmap[i];
        release(b);
    } else if (a.quality != UNKNOWN) {
        r.quality = SUPERSET;
    } else if (b.quality != UNKNOWN) {
        r.quality = SUPERSET;
        r.bitmap = b.bitmap;
    } else {
        r.quality = UNKNOWN;
    }
    w.depth -= 2;
    w.stack[w.depth++] = r;
}

void combineOr(WALK &w) {
    ENTRY &b = top(w);
    ENTRY &a = top(w, 1);
    materialise(w, a);
    materialise(w, b);
    ENTRY r = a;
    r.end = b.end;
    if (a.quality != UNKNOWN && b.quality != UNKNOWN) {
        r.quality = (a.quality == EXACT && b.quality == EXACT) ? EXACT : SUPERSET;
        if (!w.test)
            for (uint32_t i = 0; i < w.size; ++i) r.bitmap[i] |= b.bitmap[i];
        release(b);
    } else {
        release(a);
        release(b);
        r.bitmap = nullptr;
        r.quality = UNKNOWN;
    }
    w.depth -= 2;
    w.stack[w.depth++] = r;
}

void negate(WALK &w) {
    ENTRY &a = top(w);
    materialise(w, a);
    if (a.quality == EXACT) {
        if (!w.test) invert(w, a.bitmap);
    } else {
        release(a);
        a.quality = UNKNOWN;
    }
}

// A string literal that names an order of the home area and is the
// argument of QKEYVAL: that order.
TAGREC *keyValOrder(WALK &w, const uint8_t *token) {
    const uint8_t *next = token + EXPRTOKENSIZE(token);
    const uint16_t word = EXPRWORD(next);
    if (word < ROW_QKEYVAL_FIRST || word > ROW_QKEYVAL_LAST) return nullptr;
    const uint16_t length = EXPRWORD(token + 2);
    for (int n = 1; n <= w.wa->orderCount; ++n) {
        TAGREC *t = ORDERSLOT(w.wa, n);
        if (!t || strlen(t->name) != length) continue;
        bool same = true;
        for (uint16_t i = 0; i < length && same; ++i)
            same = kvp_ansi_upper_char(token[4 + i]) == kvp_ansi_upper_char(uint8_t(t->name[i]));
        if (same) return t;
    }
    return nullptr;
}

void walkToken(WALK &w, uint32_t at) {
    const uint8_t *token = w.code + at;
    const uint16_t word = EXPRWORD(token);
    const uint32_t end = at + EXPRTOKENSIZE(token);
    if (word <= EXPR_KIND_NUMTEXTFIELD) {
        push(w, operandEntry(true, uint8_t(rowOf(word).resultType), at, end));
        return;
    }
    if (word == EXPR_KIND_CHARLITERAL) {
        ENTRY e = operandEntry(false, EXPR_CHAR, at, end);
        if (TAGREC *t = keyValOrder(w, token)) {
            e.dependent = true;
            e.keyOrder = t;
        }
        push(w, e);
        return;
    }
    if (word == EXPR_KIND_NUMLITERAL) {
        push(w, operandEntry(false, EXPR_NUMBER, at, end));
        return;
    }
    if (word >= EXPR_ROWS) {
        w.stop = true;
        return;
    }
    const EXPRFUNC &row = rowOf(word);
    if (row.rowClass == EXPR_CLASS_CONSTANT) {
        push(w, operandEntry(false, EXPR_LOGICAL, at, end));
        return;
    }
    if (row.rowClass == EXPR_CLASS_LOGICAL) {
        const int arguments = row.code == CODE_NOT ? 1 : 2;
        if (w.depth < arguments) {
            w.stop = true;
            return;
        }
        for (int i = 0; i < arguments; ++i) makeAnswer(w, top(w, i));
        if (row.code == CODE_NOT) {
            negate(w);
            top(w).end = end;
        } else if (row.code == CODE_AND) {
            combineAnd(w);
            top(w).end = end;
        } else {
            combineOr(w);
            top(w).end = end;
        }
        return;
    }
    const int arguments = row.argumentCount;
    if (w.depth < arguments) {
        w.stop = true;
        return;
    }
    if (row.rowClass == EXPR_CLASS_COMPARISON) {
        ENTRY &left = top(w, 1);
        ENTRY &right = top(w);
        makeOperand(left);
        makeOperand(right);
        ENTRY r = operandEntry(false, EXPR_LOGICAL, left.start, end);
        if (!left.dependent && !right.dependent) {
            w.depth -= 2;
            push(w, r);
            return;
        }
        uint8_t *bitmap = nullptr;
        int16_t order = 0;
        r.answer = true;
        r.quality = KEYRANGEBITMAP(w, word, left, right, &bitmap, &order, &r.predicate, &r.pending);
        if (r.quality == UNKNOWN) {
            // The comparison as a whole may be an order's FOR condition.
            ENTRY whole = operandEntry(true, EXPR_LOGICAL, left.start, end);
            ENTRY truth = operandEntry(false, EXPR_LOGICAL, 0, 0);
            r.quality = KEYRANGEBITMAP(w, ROW_EQUAL_LOGICAL, whole, truth, &bitmap, &order, &r.predicate, &r.pending);
        }
        r.bitmap = bitmap;
        w.depth -= 2;
        push(w, r);
        return;
    }
    // Functions and arithmetic: the result depends on the record when an
    // argument does, for DELETED() and for functions of the record's state.
    bool dependent = word == ROW_DELETED || (row.rowClass == EXPR_CLASS_FUNCTION && arguments == 0);
    uint32_t start = at;
    TAGREC *keyOrder = nullptr;
    for (int i = arguments - 1; i >= 0; --i) {
        ENTRY &arg = top(w, i);
        makeOperand(arg);
        if (i == arguments - 1) start = arg.start;
        dependent = dependent || arg.dependent;
        if (arg.keyOrder) keyOrder = arg.keyOrder;
    }
    w.depth -= arguments;
    ENTRY r = operandEntry(dependent, uint8_t(row.resultType), start, end);
    if (word >= ROW_QKEYVAL_FIRST && word <= ROW_QKEYVAL_LAST) r.keyOrder = keyOrder;
    push(w, r);
}

}  // namespace

int16_t QUERYOPTIMIZE(_WORKAREA_ *wa, const uint8_t *code, bool test) {
    DBFAREA *a = AREA(wa);
    a->queryPartial = 0;
    WALK w{};
    w.wa = wa;
    w.a = a;
    w.code = code;
    w.test = test;
    w.records = RECORDCOUNT(a);
    w.size = QUERYBITMAPBYTES(a);
    KVTASK *task = wa->owner;
    w.loose = task && task->system_properties[KV_SP_LOOSE_MATCHING];
    w.secondPass = task && task->system_properties[KV_SP_SECOND_PASS];
    for (uint32_t at = EXPRCODESTART(code); EXPRWORD(code + at) != EXPR_END && !w.stop;
         at += EXPRTOKENSIZE(code + at))
        walkToken(w, at);
    int16_t quality = UNKNOWN;
    uint8_t *bitmap = nullptr;
    if (!w.stop && w.depth == 1) {
        makeAnswer(w, top(w));
        materialise(w, top(w));
        quality = top(w).quality;
        bitmap = top(w).bitmap;
        top(w).bitmap = nullptr;
    }
    for (int i = 0; i < w.depth; ++i) release(w.stack[i]);
    if (quality == UNKNOWN) {
        MEMFREE(bitmap);
        return 0;
    }
    a->queryPartial = quality == SUPERSET ? 1 : 0;
    if (!test) {
        MEMFREE(a->queryResult);
        a->queryResult = bitmap;
    }
    return 1;
}
