/* The built-in collation of single characters of code page 1252.
 *
 * English ("eng", "enc", "enu", "usa", or no language) keeps plain byte
 * order. Every other language uses one Western European order, tailored for
 * a few languages. A character's place is decided by, in turn:
 *
 *   1. its group: the character 0 (the empty text) first, then everything
 *      that is neither a letter nor a digit (controls, blank, punctuation,
 *      symbols) in byte order, then the digits (¹ ² ³ right after 1 2 3),
 *      then the letters;
 *   2. for letters, the base letter a..z; a letter with a diacritic sorts
 *      with its base letter (Ä and Å with A, Ç with C, Ø with O, ß with S,
 *      Æ with A and Œ with O after their other forms); Þ and µ follow z;
 *   3. the diacritic, in the order: none, acute, grave, circumflex,
 *      diaeresis, tilde, ring, cedilla, stroke, caron, hook, ordinal,
 *      ligature, sharp s;
 *   4. the case: lower case before upper case of the same letter;
 *   5. the code itself, so that two different characters never compare
 *      equal.
 *
 * Tailorings (by the first three letters of the language, any case):
 *   Spanish ("es*"): Ñ is a letter of its own between N and O.
 *   Swedish, Finnish ("sve", "fin"): Å, then Ä (Æ), then Ö (Ø) after Z.
 *   Danish, Norwegian ("dan", "nor", "non"): Æ (Ä), then Ø (Ö), then Å
 *   after Z.
 * German ("deu" ...) and French ("fra" ...) use the order as it stands: an
 * umlaut sorts as its base vowel, ß as s. */
#include <cstring>

#include "platform/internal.h"

namespace {

enum Mark : uint8_t {
    kNone, kAcute, kGrave, kCircumflex, kDiaeresis, kTilde, kRing, kCedilla,
    kStroke, kCaron, kHook, kOrdinal, kLigature, kSharp
};

enum Group : uint8_t { kEmpty, kSymbol, kDigitGroup, kLetter };

/* Base letters step by 4 so that tailored letters fit between them. */
constexpr int kStep = 4;
constexpr int primaryOf(char base) { return (base - 'a' + 1) * kStep; }
constexpr int kAfterZ = primaryOf('z');
constexpr int kThorn = kAfterZ + 16;
constexpr int kMicro = kAfterZ + 20;

struct Letter {
    uint8_t code;
    char base; /* 0: primary given in `special` */
    Mark mark;
    int special;
};

/* Letters above 127, capitals only where a lower-case partner exists at
 * code + 0x20 (the partner is derived). */
const Letter kLetters[] = {
    {0x83, 'f', kHook, 0},      {0x8A, 's', kCaron, 0},     {0x8C, 'o', kLigature, 0},
    {0x8E, 'z', kCaron, 0},     {0x9A, 's', kCaron, 0},     {0x9C, 'o', kLigature, 0},
    {0x9E, 'z', kCaron, 0},     {0x9F, 'y', kDiaeresis, 0}, {0xFF, 'y', kDiaeresis, 0},
    {0xAA, 'a', kOrdinal, 0},   {0xBA, 'o', kOrdinal, 0},   {0xB5, 0, kNone, kMicro},
    {0xC0, 'a', kGrave, 0},     {0xC1, 'a', kAcute, 0},     {0xC2, 'a', kCircumflex, 0},
    {0xC3, 'a', kTilde, 0},     {0xC4, 'a', kDiaeresis, 0}, {0xC5, 'a', kRing, 0},
    {0xC6, 'a', kLigature, 0},  {0xC7, 'c', kCedilla, 0},   {0xC8, 'e', kGrave, 0},
    {0xC9, 'e', kAcute, 0},     {0xCA, 'e', kCircumflex, 0}, {0xCB, 'e', kDiaeresis, 0},
    {0xCC, 'i', kGrave, 0},     {0xCD, 'i', kAcute, 0},     {0xCE, 'i', kCircumflex, 0},
    {0xCF, 'i', kDiaeresis, 0}, {0xD0, 'd', kStroke, 0},    {0xD1, 'n', kTilde, 0},
    {0xD2, 'o', kGrave, 0},     {0xD3, 'o', kAcute, 0},     {0xD4, 'o', kCircumflex, 0},
    {0xD5, 'o', kTilde, 0},     {0xD6, 'o', kDiaeresis, 0}, {0xD8, 'o', kStroke, 0},
    {0xD9, 'u', kGrave, 0},     {0xDA, 'u', kAcute, 0},     {0xDB, 'u', kCircumflex, 0},
    {0xDC, 'u', kDiaeresis, 0}, {0xDD, 'y', kAcute, 0},     {0xDE, 0, kNone, kThorn},
    {0xDF, 's', kSharp, 0},
};

struct Key {
    int group = 0, primary = 0, secondary = 0, tertiary = 0;
};

struct Order {
    Key keys[256];
};

Order buildGeneric() {
    Order order;
    for (int c = 0; c < 256; ++c) {
        Key &key = order.keys[c];
        key.group = c == 0 ? kEmpty : kSymbol;
        if (c >= '0' && c <= '9') key = {kDigitGroup, c - '0', 0, 0};
        if (c >= 'a' && c <= 'z') key = {kLetter, primaryOf(static_cast<char>(c)), kNone, 0};
        if (c >= 'A' && c <= 'Z') key = {kLetter, primaryOf(static_cast<char>(c - 'A' + 'a')), kNone, 1};
    }
    order.keys[0xB9] = {kDigitGroup, 1, 1, 0};
    order.keys[0xB2] = {kDigitGroup, 2, 1, 0};
    order.keys[0xB3] = {kDigitGroup, 3, 1, 0};
    for (const Letter &letter : kLetters) {
        int primary = letter.base ? primaryOf(letter.base) : letter.special;
        int upper = kvp_is_char_upper(letter.code);
        order.keys[letter.code] = {kLetter, primary, letter.mark, upper};
        if (letter.code >= 0xC0 && letter.code <= 0xDE && letter.code != 0xDF)
            order.keys[letter.code + 0x20] = {kLetter, primary, letter.mark, 0};
    }
    return order;
}

/* Gives both cases of a Latin-1 capital the place `primary`. */
void place(Order &order, uint8_t capital, int primary) {
    order.keys[capital].primary = primary;
    order.keys[capital + 0x20].primary = primary;
}

Order buildSpanish() {
    Order order = buildGeneric();
    place(order, 0xD1, primaryOf('n') + 2);
    order.keys[0xD1].secondary = order.keys[0xF1].secondary = kNone;
    return order;
}

Order buildSwedish() {
    Order order = buildGeneric();
    place(order, 0xC5, kAfterZ + 1);
    place(order, 0xC4, kAfterZ + 2);
    place(order, 0xC6, kAfterZ + 2);
    place(order, 0xD6, kAfterZ + 3);
    place(order, 0xD8, kAfterZ + 3);
    return order;
}

Order buildDanish() {
    Order order = buildGeneric();
    place(order, 0xC6, kAfterZ + 1);
    place(order, 0xC4, kAfterZ + 1);
    place(order, 0xD8, kAfterZ + 2);
    place(order, 0xD6, kAfterZ + 2);
    place(order, 0xC5, kAfterZ + 3);
    return order;
}

bool languageIs(const char *language, const char *const *names) {
    for (; *names; ++names) {
        bool same = true;
        for (int i = 0; i < 3 && same; ++i) {
            char c = language[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == (*names)[i];
        }
        if (same) return true;
    }
    return false;
}

const Order *orderFor(const char *language) {
    static const char *const kEnglish[] = {"eng", "enc", "enu", "usa", nullptr};
    static const char *const kSwedish[] = {"sve", "fin", nullptr};
    static const char *const kDanish[] = {"dan", "nor", "non", nullptr};
    if (!language || !*language) return nullptr;
    bool named = std::strlen(language) >= 3;
    if (named && languageIs(language, kEnglish)) return nullptr;
    static const Order generic = buildGeneric();
    static const Order spanish = buildSpanish();
    static const Order swedish = buildSwedish();
    static const Order danish = buildDanish();
    if ((language[0] == 'e' || language[0] == 'E') && (language[1] == 's' || language[1] == 'S'))
        return &spanish;
    if (named && languageIs(language, kSwedish)) return &swedish;
    if (named && languageIs(language, kDanish)) return &danish;
    return &generic;
}

int compareInts(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

extern "C" {

KVP_API int kvp_compare_char(const char *language, uint8_t a, uint8_t b) {
    if (a == b) return 0;
    const Order *order = orderFor(language);
    if (!order) return compareInts(a, b);
    const Key &x = order->keys[a];
    const Key &y = order->keys[b];
    if (int r = compareInts(x.group, y.group)) return r;
    if (int r = compareInts(x.primary, y.primary)) return r;
    if (int r = compareInts(x.secondary, y.secondary)) return r;
    if (int r = compareInts(x.tertiary, y.tertiary)) return r;
    return compareInts(a, b);
}

}  // extern "C"
