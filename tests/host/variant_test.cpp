// Host variants into and out of fields, host strings of raw bytes, what the
// calls do without a host or under string type 1, and the host's table of
// engine entry points.
#include <dlfcn.h>

#include <string>

#include "host/hosttest.h"

namespace {

using hosttest::HostTest;
using hosttest::Variant;

// Tests start on record 2 of PEOPLE. getVariant resolves the returned handle through the test
// host, so it fits only while that host is registered; the test that unregisters it compares the
// returned pointer directly.
class Variants : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        createPeople();  // on Bob: NAME "Bob", AMOUNT -3, BORN empty, OK F, NOTES empty
    }
    std::string getVariant(const char *name) { return host().result(KV_GETVARIANT(name)); }
};

// The order of the cases matters for BORN, which the loop does not reset: the last case expects
// the 19951231 left by "string into date". NAME and AMOUNT are set back to "Bob" and -3 before
// each case, so a refused variant must show exactly those values.
TEST_F(Variants, EachVariantTypeIntoEachFieldType) {
    struct Case {
        const char *name;
        Variant variant;
        const char *field;
        const char *stored;  // KV_GETSTRING (KV_GETMEMO for NOTES) afterwards
        int16_t error;
    } cases[] = {
        {"empty into character", hosttest::emptyVariant(), "NAME", "        ", 0},
        {"empty into numeric", hosttest::emptyVariant(), "AMOUNT", "    0.00", 0},
        {"empty into date", hosttest::emptyVariant(), "BORN", "        ", 0},
        {"empty into logical", hosttest::emptyVariant(), "OK", "F", 0},
        {"empty into memo", hosttest::emptyVariant(), "NOTES", "", 0},
        {"integer into character", hosttest::integerVariant(42), "NAME", "42      ", 0},
        {"integer into numeric", hosttest::integerVariant(42), "AMOUNT", "   42.00", 0},
        {"integer into logical", hosttest::integerVariant(-1), "OK", "T", 0},
        {"integer into memo", hosttest::integerVariant(7), "NOTES", "7", 0},
        {"double into character", hosttest::doubleVariant(2.5), "NAME", "2.5     ", 0},
        {"double into numeric", hosttest::doubleVariant(2.5), "AMOUNT", "    2.50", 0},
        {"double into logical", hosttest::doubleVariant(0.2), "OK", "F", 0},
        {"string into character", hosttest::stringVariant("Zed"), "NAME", "Zed     ", 0},
        {"long string into character", hosttest::stringVariant("Zebediah Q"), "NAME", "Zebediah", 0},
        {"string into numeric", hosttest::stringVariant("19.99"), "AMOUNT", "   19.99", 0},
        {"string into date", hosttest::stringVariant("12/31/95"), "BORN", "19951231", 0},
        {"string into logical", hosttest::stringVariant("1"), "OK", "T", 0},
        {"string into memo", hosttest::stringVariant("a memo"), "NOTES", "a memo", 0},
        {"text into numeric", hosttest::stringVariant("many"), "AMOUNT", "   -3.00", 2800},
        {"null", hosttest::nullVariant(), "NAME", "Bob     ", 2800},
        {"date", hosttest::dateVariant(35064), "BORN", "19951231", 2800},  // unchanged
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KV_GO(2);
        KV_REPLACE("NAME", KV_VT_CHAR, "Bob");
        const double amount = -3;
        KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
        KV_PUTVARIANT(c.field, &c.variant);
        EXPECT_EQ(KV_ERRORTEST(), c.error);
        const bool isMemo = std::string(c.field) == "NOTES";
        EXPECT_EQ(isMemo ? memo(c.field) : field(c.field), c.stored);
        // field() reads under string type 1, so this holds only if the helper and the call under
        // test both put the type back.
        EXPECT_EQ(task->string_type, 0);
    }
    EXPECT_EQ(host().live(), 0u) << "strings made for conversions are destroyed";
}

// A logical gives -1 or 0, the Visual Basic values of True and False. Numbers lose their leading
// blanks, while character fields keep their trailing ones.
TEST_F(Variants, FieldsComeOutAsVariantTexts) {
    KV_GO(1);
    EXPECT_EQ(getVariant("OK"), "-1");
    EXPECT_EQ(getVariant("AMOUNT"), "12.50");
    EXPECT_EQ(getVariant("BORN"), "01/31/24");
    EXPECT_EQ(getVariant("NAME"), "Ann     ");
    EXPECT_EQ(getVariant("NOTES"), "first");
    KV_GO(2);
    EXPECT_EQ(getVariant("OK"), "0");
    // A blank record tells an unfilled number from a stored zero: its AMOUNT comes out as "0",
    // without the two decimals that 12.50 shows.
    KV_APPENDBLANK();
    EXPECT_EQ(getVariant("AMOUNT"), "0");
    EXPECT_EQ(getVariant("PEOPLE->NAME"), "        ");
    EXPECT_EQ(KV_ERRORTEST(), 0);
    // An unknown field still yields a host string, an empty one, along with error 1500.
    EXPECT_EQ(getVariant("NOSUCH"), "");
    EXPECT_EQ(KV_ERRORTEST(), 1500);
}

// The second table becomes area 2 and stands on record 3 (Cy), while PEOPLE stays on record 2.
// Reading the plain NAME as "Cy" shows that the qualified write reached the other area without
// moving this one.
TEST_F(Variants, AliasQualifiedNamesLeaveTheCurrentAreaAsItWas) {
    ASSERT_EQ(createPeople("other", "OTHER"), 2);
    KV_GO(3);
    const Variant name = hosttest::stringVariant("Via");
    KV_PUTVARIANT("PEOPLE->NAME", &name);
    EXPECT_EQ(task->current_area, 2);
    EXPECT_EQ(getVariant("PEOPLE->NAME"), "Via     ");
    EXPECT_EQ(getVariant("NAME"), "Cy      ");
    EXPECT_EQ(task->current_area, 2);
}

TEST_F(Variants, StringTypeOneMakesBothCallsDoNothing) {
    task->string_type = 1;
    EXPECT_EQ(KV_GETVARIANT("NAME"), nullptr);
    const Variant name = hosttest::stringVariant("Nope");
    KV_PUTVARIANT("NAME", &name);
    EXPECT_EQ(field("NAME"), "Bob     ");
    EXPECT_EQ(KV_ERRORTEST(), 0);
    // The list keeps destroyed strings too, so its being empty proves that not even a temporary
    // one was made, SetUp included.
    EXPECT_TRUE(host().strings.empty());
}

TEST_F(Variants, WithoutAHostTextsArePointersAndVariantsCannotBeRead) {
    kvp_register_host(nullptr);
    EXPECT_STREQ(KV_GETVARIANT("OK"), "0");
    const Variant name = hosttest::stringVariant("Nope");
    KV_PUTVARIANT("NAME", &name);
    EXPECT_EQ(KV_ERRORTEST(), 6230);
    EXPECT_EQ(field("NAME"), "Bob     ");
    const char bytes[] = {'a', 'b', 0, 'c', 'd'};
    // Without a host the result is a plain C string, so the text ends at the zero byte although 5
    // bytes were passed.
    EXPECT_STREQ(KV_RECTOSTRING(bytes, 5), "ab");
}

TEST_F(Variants, RecordBytesBecomeAHostStringOfTheirLength) {
    const char bytes[] = {'a', 'b', 0, 'c', 'd'};
    // A host string carries its length, so the zero byte in the middle and the two bytes after it
    // survive.
    EXPECT_EQ(host().result(KV_RECTOSTRING(bytes, 5)), std::string(bytes, 5));
    EXPECT_EQ(host().result(KV_RECTOSTRING(bytes, 0)), "");
    // Cleared so that the box count below covers only the call with the unreadable address 16.
    // That call reports 3150 in a box, returns an empty string and leaves KV_ERRORTEST at 0.
    ui.clear();
    EXPECT_EQ(host().result(KV_RECTOSTRING(reinterpret_cast<const void *>(16), 5)), "");
    ASSERT_EQ(ui.boxes.size(), 1u);  // shown, not recorded
    EXPECT_NE(ui.boxes[0].text.find("3150"), std::string::npos);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

// Entries are found by position, so the order of the names is part of what is checked: slot i must
// hold the address exported under names[i].
TEST(VbxTable, FortySevenEntriesReachTheExports) {
    const char *names[] = {
        "KV_BOF", "KV_DELETED", "KV_EOF", "KV_FOUND", "KV_EMPTY", "KV_SEEK", "KV_SETSCOPE", "KV_RLOCK",
        "LSTRCHR", "KV_MEMALLOC", "KV_ORDERPOSGET", "KV_FIELDTYPE", "KV_GETDATESTRING", "KV_GETTRIMSTRING",
        "KV_FIELDNAME", "KV_GETMEMO", "KV_INDEXKEY", "KV_QUERYRECCOUNT", "KV_RECCOUNT", "KV_GETLOGICAL",
        "KV_SETORDER", "TASKPTR", "KV_RECNO", "GETFIELDINDEX", "KV_FIELDCOUNT", "KV_FIELDNUM",
        "KV_FIELDOFFSET", "KV_FIELDWIDTH", "KV_DTADATAMESSAGE", "KV_DTAKILL", "KV_DTAREGISTER", "KV_COMMIT",
        "KV_GOBOTTOM", "KV_GOTOP", "KV_GO", "KV_SKIP", "KV_UNLOCK", "KV_MEMDEALLOC", "KV_ORDERPOSSET",
        "KV_REPLACE", "KV_SETSOFTSEEK", "KV_SETSTRINGTYPE", "KV_GETSTRING", "ISTASKYOURS", "KV_GETBLOB",
        "KV_GETBLOBLENGTH", "KV_GETSCOPE",
    };
    static_assert(std::size(names) == 47);
    // RTLD_NOLOAD yields a handle only if the library is already in the process. The addresses
    // from dlsym therefore belong to the same loaded copy that GETVBXTABLE describes; a path that
    // is not loaded gives null.
    void *engine = dlopen((std::string(ORQ_LIB_DIR) + "/libORQ3016.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(engine, nullptr);
    auto *table = static_cast<void **>(GETVBXTABLE());
    EXPECT_EQ(GETVBXTABLE(), table);
    for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(table[i], dlsym(engine, names[i])) << names[i];
    dlclose(engine);
}

}  // namespace
