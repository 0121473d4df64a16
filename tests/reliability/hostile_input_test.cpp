// Random texts (fixed seed, bounded count) as file names, aliases, field
// names and types, expressions, keys and values through the exported calls,
// with a real memo table open: nothing crashes, every call that answers
// with failure has reported a numbered code from the message table, and the
// table's stored records are untouched by it all.
#include <unistd.h>

#include <random>

#include "reliability/reliability.h"

namespace {

using namespace reltest;

constexpr int kRounds = 2500;

// Each call group draws its input, makes its calls and ends in expectNumbered, which drains the
// reported errors so that a code is charged to the group that caused it. Field and expression
// calls need the RELY area selected, so the groups that can change the selection finish with
// backToRely.
class HostileInputTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        KV_SETSTRINGTYPE(1);
        ASSERT_TRUE(createTable(dir.file("RELY.DBF"), true));
        // The area number is kept because later calls open and select other areas, and this is the
        // only way back to this one.
        rely = KV_USE(dir.file("RELY.DBF").c_str(), kAlias, kShared, 3);
        ASSERT_NE(rely, 0);
        for (uint32_t id = 1; id <= 5; ++id) {  // record 5 takes the random values
            KV_APPENDBLANK();
            putVersion({id, 0}, true);
            KV_COMMIT();
        }
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }

    // Bytes of every kind: letters, digits, path and expression punctuation,
    // control characters and the upper half (never a zero: these are texts).
    std::string bytes(size_t maxLength) {
        static const std::string punctuation = "/\\.:*?<>|\"' ()[]{},;+-=!$#&%@^~_`";
        std::string text;
        // About one text in eight may be eight times longer than asked: for maxLength 12 the usual
        // range is 0 to 12 and the long one 0 to 96. Empty texts occur in both.
        const size_t length = rng() % 8 == 0 ? rng() % (maxLength * 8 + 1) : rng() % (maxLength + 1);
        for (size_t i = 0; i < length; ++i) {
            switch (rng() % 5) {
            case 0: text += static_cast<char>('A' + rng() % 26); break;
            case 1: text += static_cast<char>('0' + rng() % 10); break;
            case 2: text += punctuation[rng() % punctuation.size()]; break;
            case 3: text += static_cast<char>(1 + rng() % 31); break;
            default: text += static_cast<char>(128 + rng() % 128); break;
            }
        }
        return text;
    }

    // Soups of expression tokens with now and then a run of random bytes.
    std::string expression() {
        static const char *tokens[] = {"ID",     "SEQ",   "TAG",    "NOTE",    "RELY->TAG", "rely->id", "UPPER(",
                                       "SUBSTR(", "STR(", "VAL(",   "DTOC(",   "CTOD(",     "IIF(",     "LEN(",
                                       "TRIM(",  "DATE()", "RECNO()", "'abc'", "\"x\"",     "1",        "3.5",
                                       "-",      ".T.",   ".AND.",  ".OR.",    ".NOT.",     "(",        ")",
                                       ",",      "+",     "*",      "/",       "$",         "=",        "<",
                                       ">=",     "!",     "&",      "->",      "NOPE->X",   "'",        "999999999999999999999"};
        std::string text;
        // The piece count, 0 to 11, is drawn once before the loop. Pieces are joined without
        // spaces, so neighbours can fuse: ID followed by SEQ reads as IDSEQ.
        for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i)
            text += rng() % 6 == 0 ? bytes(6) : tokens[rng() % (sizeof tokens / sizeof *tokens)];
        return text;
    }

    // A name that stays inside the test's directory.
    std::string localName(size_t maxLength) {
        std::string name = bytes(maxLength);
        // Both separators are replaced, so "a/../b" becomes "a_.._b" and cannot climb out of the
        // directory.
        for (char &c : name)
            if (c == '/' || c == '\\') c = '_';
        return dir.file(name);
    }

    // The errors of the call just made. A failure answer must come with a
    // code; every code must be one of the message table.
    void expectNumbered(bool failed, const std::string &what) {
        const int trapped = KV_ERRORTEST();
        std::vector<int> shown = shownCodes(ui);
        // An error may arrive trapped or in a box, so both sources are merged before asking
        // whether a failure was reported.
        if (trapped) shown.push_back(trapped);
        for (int code : shown) EXPECT_TRUE(knownCode(code)) << what << ": code " << code;
        // With start position 0, rfind matches only at the very beginning, so a box that has the
        // prefix further in still fails.
        for (const orqtest::Box &box : ui.boxes)
            EXPECT_EQ(box.text.rfind("Error: ", 0), 0u) << what << ": box without a code: " << box.text;
        if (failed) {
            EXPECT_FALSE(shown.empty()) << what << ": failed without a code";
        }
        // Only the number of distinct keys matters, for the coverage check at the end of the test.
        for (int code : shown) ++seenCodes[code];
        ui.clear();
    }

    // Errors left here are dropped unchecked, so expectNumbered has to run before this.
    void backToRely() {
        if (KV_WORKAREA(nullptr) != rely) KV_SELECT(rely);
        KV_ERRORTEST();
    }

    void openRandom() {
        const std::string name = rng() % 2 ? dir.file(bytes(30)) : bytes(30);
        const std::string alias = bytes(12);
        const int16_t area = KV_USE(name.c_str(), alias.c_str(), static_cast<int16_t>(rng() % 4), 3);
        expectNumbered(area == 0, "KV_USE");
        // Extra areas are closed so they do not pile up over the rounds, but never RELY itself,
        // which later rounds need. KV_CLOSE names no area, so it comes before the switch back.
        if (area != 0 && area != rely) KV_CLOSE();
        backToRely();
    }

    void createRandom() {
        const std::string name = localName(20), alias = bytes(12);
        const int16_t fields = static_cast<int16_t>(rng() % 6);
        const int16_t area = KV_CREATENEW(name.c_str(), alias.c_str(), 3, fields);
        expectNumbered(area == 0, "KV_CREATENEW");
        if (area == 0) return backToRely();
        for (int16_t f = 0; f < fields; ++f) {
            std::string field = bytes(12), type = rng() % 2 ? std::string(1, "CNDLMVIF"[rng() % 8]) : bytes(3);
            // Widths run from -50 to 349 and decimals from -5 to 24, so a draw of 10 gives a width
            // of -40; negative and oversized values both reach the call.
            KV_CREATEFIELD(field.data(), type.data(), static_cast<int16_t>(static_cast<int>(rng() % 400) - 50),
                           static_cast<int16_t>(static_cast<int>(rng() % 30) - 5));
            expectNumbered(false, "KV_CREATEFIELD");
        }
        const int16_t done = KV_CREATEEXEC();
        // This call answers -1 for success, unlike the calls above where 0 means failure.
        expectNumbered(done != -1, "KV_CREATEEXEC");
        if (done == -1 && KV_WORKAREA(nullptr) != rely) KV_CLOSE();
        backToRely();
    }

    void fieldCalls() {
        const std::string field = rng() % 3 ? bytes(14) : expression();
        switch (rng() % 6) {
        case 0: (void)KV_GETSTRING(field.c_str()); break;
        case 1: (void)KV_GETMEMO(field.c_str(), static_cast<int16_t>(static_cast<int>(rng() % 100) - 20)); break;
        case 2: (void)KV_FIELDTYPE(field.c_str()); break;
        case 3: (void)KV_GETDOUBLE(field.c_str()); break;
        case 4: (void)KV_FIELDWIDTH(field.c_str()); break;
        default: {
            static const int16_t types[] = {1, 2, 8, 0x20, 0x80, 0x400, 0x420, 0xC00, 0x1000, 0x2000, 0, 3, -1, 0x7FFF};
            std::string value = bytes(40);
            // The type code is drawn without regard to the text, so the call may read a binary
            // number through this pointer. A 3-byte text is padded to 16 bytes to keep such a read
            // inside the buffer.
            value.resize(std::max<size_t>(value.size(), 16), ' ');  // room for any numeric kind
            static const char *names[] = {"ID", "SEQ", "TAG", "NOTE"};
            // Expression calls move the record pointer, so it is set right before the write;
            // otherwise the random value could land in records 1 to 4, which the test compares at
            // the end.
            KV_GO(5);
            // Half the writes name a real field, so that some get past the name lookup to the
            // value handling.
            const char *target = rng() % 2 ? field.c_str() : names[rng() % 4];
            KV_REPLACE(target, types[rng() % (sizeof types / sizeof *types)], value.c_str());
            KV_COMMIT();
            break;
        }
        }
        expectNumbered(false, "field call on '" + field + "'");
    }

    void expressionCalls() {
        const std::string text = expression();
        switch (rng() % 6) {
        case 0: (void)KV_EVALSTRING(text.c_str()); break;
        case 1: (void)KV_EVALLOGICAL(text.c_str()); break;
        case 2: (void)KV_EVALNUMERIC(text.c_str()); break;
        case 3: {
            const int16_t kind = KV_EVALTEST(text.c_str());
            // Here an answer of 0 counts as failure and must come with a code, hence the check of
            // its own and the early return.
            expectNumbered(kind == 0, "KV_EVALTEST(" + text + ")");
            return;
        }
        case 4:
            // Moving through the table after setting the filter gives it records to be applied to;
            // one check afterwards covers all four calls.
            KV_SETFILTER(text.c_str());
            KV_GOTOP();
            KV_SKIP(1);
            KV_SETFILTER("");
            break;
        default: (void)KV_LOCATE(text.c_str(), static_cast<int16_t>(rng() % 2), 0); break;
        }
        expectNumbered(false, "expression '" + text + "'");
    }

    void areaCalls() {
        const std::string text = bytes(14);
        switch (rng() % 4) {
        case 0: (void)KV_WORKAREA(text.c_str()); break;
        case 1: (void)KV_SEEK(text.c_str()); break;
        case 2: (void)KV_ALIAS(static_cast<int16_t>(static_cast<int>(rng() % 600) - 300)); break;
        default: (void)KV_SELECT(static_cast<int16_t>(static_cast<int>(rng() % 600) - 300)); break;
        }
        expectNumbered(false, "area call '" + text + "'");
        backToRely();
    }

    // The fixed seed makes a failing round number repeatable.
    std::mt19937 rng{0x0AC1D5u};
    std::map<int, int> seenCodes;
    int16_t rely = 0;
};

TEST_F(HostileInputTest, RandomTextsFailByNumberAndCrashNothing) {
    KV_GO(1);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Of ten draws, one opens, one creates, three go to fields, three to expressions and two
        // to areas: roughly 250, 250, 750, 750 and 500 of the 2500 rounds.
        switch (rng() % 10) {
        case 0: openRandom(); break;
        case 1: createRandom(); break;
        case 2: case 3: case 4: fieldCalls(); break;
        case 5: case 6: case 7: expressionCalls(); break;
        default: areaCalls(); break;
        }
        if (HasFailure()) return;
    }
    // Without this the test could pass while nearly every input was turned away by the same few
    // checks.
    EXPECT_GE(seenCodes.size(), 10u) << "the random texts reach few of the checks";
    // The records the random values were not aimed at are as stored, and
    // the table closes and opens cleanly.
    backToRely();
    KV_CLOSE();
    ASSERT_EQ(KV_ERRORTEST(), 0);
    ASSERT_NE(KV_USE(dir.file("RELY.DBF").c_str(), kAlias, kExclusive, 3), 0);
    EXPECT_EQ(KV_RECCOUNT(), 5);
    // Record 5 is left out because fieldCalls writes random values into it.
    for (uint32_t id = 1; id <= 4; ++id) {
        KV_GO(id);
        EXPECT_TRUE(readCurrent(true).holds({id, 0}, true)) << "record " << id;
    }
    EXPECT_EQ(memoRunsClash(dir.file("RELY.QMO"), true), "");
    KV_CLOSE();
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

}  // namespace
