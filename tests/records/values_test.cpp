// Field values through the exported calls: each field type written and read
// in every form, field descriptions, V fields of widths 3, 4, 10 and 13
// with their stored bytes, and field names resolved with aliases, numbers
// and the 10-character cut.
#include <functional>
#include <string>

#include "driver/table/workarea.h"
#include "table/tablefixture.h"

namespace {

using tabletest::createTable;

// Gives each test a fresh table with one blank record, already current, so a test can write at
// once. Values go in through KV_REPLACE and are checked two ways: through the reading calls, which
// convert, and through bytesOf, which shows how the value is stored. Tests that need another
// layout create a second table, some after closing this one.
class ValuesTest : public orqtest::EngineTest {
protected:
    void SetUp() override {
        KV_SETERRORHOOK(1);
        ASSERT_NE(createTable(dir.file("VALUES.DBF"), "VALS",
                              {{"NAME", "C", 10, 0},
                               {"AMOUNT", "N", 8, 2},
                               {"RATE", "F", 6, 3},
                               {"BORN", "D", 8, 0},
                               {"ACTIVE", "L", 1, 0},
                               {"PACKED", "D", 3, 0},     // V, width 3
                               {"COUNTER", "I", 4, 0},    // V, width 4
                               {"VAR10", "V", 4, 0},      // V, width 10
                               {"VAR13", "V", 7, 0}}),    // V, width 13
                  0);
        KV_APPENDBLANK();
        ASSERT_EQ(KV_ERRORTEST(), 0);
    }

    // Asks for the area anew on each call, so no pointer is held across a close, an open or a
    // change of area.
    static DBFAREA *area() { return reinterpret_cast<DBFAREA *>(KV_SYSPROP(65008, 0)); }
    // Copies the field as it lies in the record buffer, not on disk. It takes the stored width,
    // which for a V field can differ from KV_FIELDWIDTH: PACKED has 3 bytes but reports 8. Copying
    // by length keeps zero bytes. The field must exist, since KV_FIELDNUM counts from 1 and
    // returns 0 for an unknown name, which would index before the array.
    static std::string bytesOf(const char *field) {
        const KVFIELD &f = area()->fields[KV_FIELDNUM(field) - 1];
        return std::string(reinterpret_cast<char *>(area()->record) + f.offset, f.width);
    }
};

TEST_F(ValuesTest, TablesOfFieldTypes) {
    struct Described {
        const char *field, *type;
        int16_t width, decimals;
    };
    // RATE was created as type F but is described as N: both hold a number as text, and callers
    // see one numeric type.
    const Described fields[] = {
        {"NAME", "C", 10, 0}, {"AMOUNT", "N", 8, 2}, {"RATE", "N", 6, 3},
        {"BORN", "D", 8, 0},  {"ACTIVE", "L", 1, 0},
    };
    for (const Described &d : fields) {
        SCOPED_TRACE(d.field);
        EXPECT_STREQ(KV_FIELDTYPE(d.field), d.type);
        EXPECT_EQ(KV_FIELDWIDTH(d.field), d.width);
        EXPECT_EQ(KV_FIELDDECIMALS(d.field), d.decimals);
    }
    // NAME is the first field, yet its offset in the record is 1, because byte 0 of a DBF record
    // is the deletion mark. Code that indexes the buffer with this call must therefore subtract 1.
    EXPECT_EQ(KV_FIELDOFFSET("NAME"), 2);  // the field's offset + 1
    EXPECT_EQ(KV_FIELDCOUNT(), 9);
    EXPECT_STREQ(KV_FIELDNAME(4), "BORN");
}

TEST_F(ValuesTest, CharacterFieldsArePaddedAndCut) {
    // Sixteen characters go into a field of ten: the tail is dropped without an error, as the
    // check of KV_ERRORTEST at the end confirms.
    KV_REPLACE("NAME", KV_VT_CHAR, "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(KV_GETSTRING("NAME"), "ABCDEFGHIJ");
    KV_REPLACE("NAME", KV_VT_CHAR, "abc");
    EXPECT_STREQ(KV_GETSTRING("NAME"), "abc       ");
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "abc");
    EXPECT_STREQ(KV_GETBYTE("NAME"), "a");
    KV_REPLACE("NAME", KV_VT_CHAR, nullptr);  // null data: empty text
    EXPECT_STREQ(KV_GETSTRING("NAME"), "          ");
    // True is -1 throughout these calls, so a comparison with 1 would fail.
    EXPECT_EQ(KV_EMPTY("NAME"), -1);
    KV_REPLACE("NAME", KV_VT_CHAR, "ab\xE9\xFF");
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "ab\xE9\xFF");  // high characters stay
    EXPECT_EQ(KV_EMPTY("NAME"), 0);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

// Trimming takes every blank and control character at the end, however
// many, and keeps those before the last other character.
TEST_F(ValuesTest, TrimmedTextLosesTrailingBlanksAndControls) {
    // The stored text is padded to ten characters, so most cases end in blanks as well as in their
    // own controls. "abcdefghi\t" fills the field exactly and puts the tab in its last byte, while
    // "ab \t \x1F" mixes blanks and controls, so trimming must not stop at the first change of
    // kind.
    const struct { const char *stored, *trimmed; } cases[] = {
        {"", ""}, {"a", "a"}, {"  a", "  a"}, {"a\x01", "a"}, {"\x01\x02", ""},
        {"a        b", "a        b"}, {"abcdefghi\t", "abcdefghi"}, {"ab \t \x1F", "ab"},
    };
    for (const auto &c : cases) {
        KV_REPLACE("NAME", KV_VT_CHAR, c.stored);
        EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), c.trimmed) << "stored \"" << c.stored << "\"";
    }
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(ValuesTest, NumbersAreStoredAsRightAlignedText) {
    double amount = -1234.567;
    // Rounded to two decimals, the value takes exactly the 8 characters of the field. The digits
    // lost here are gone: the reading calls work from the stored text and give -1234.57, and the
    // integer calls cut the fraction instead of rounding.
    KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
    EXPECT_EQ(bytesOf("AMOUNT"), "-1234.57");
    EXPECT_DOUBLE_EQ(KV_GETDOUBLE("AMOUNT"), -1234.57);
    EXPECT_EQ(KV_GETINTEGER("AMOUNT"), -1234);
    EXPECT_EQ(KV_GETLONG("AMOUNT"), -1234);
    int16_t small = 7;
    KV_REPLACE("AMOUNT", KV_VT_INT16, &small);
    EXPECT_EQ(bytesOf("AMOUNT"), "    7.00");
    int32_t large = 123456789;
    // With its two decimals the number needs 12 characters and the field has 8. The field is
    // filled with asterisks, so no shortened and wrong number is stored.
    KV_REPLACE("AMOUNT", KV_VT_INT32, &large);
    EXPECT_EQ(bytesOf("AMOUNT"), "********");
    double zero = 0;
    KV_REPLACE("RATE", KV_VT_DOUBLE, &zero);
    // A numeric field counts as empty when its value is zero, even though digits are stored.
    EXPECT_EQ(KV_EMPTY("RATE"), -1);
    // 0.0625 is exact in binary, so cutting it to three decimals is a true tie. The expected 0.063
    // rounds the half up; printf in its default rounding mode goes to the even digit and would
    // give 0.062.
    double rate = 0.0625;
    KV_REPLACE("RATE", KV_VT_DOUBLE, &rate);
    EXPECT_EQ(bytesOf("RATE"), " 0.063");
    EXPECT_EQ(KV_EMPTY("RATE"), 0);
}

TEST_F(ValuesTest, DatesAsDayNumbersAndDisplayText) {
    KV_SETDATEFORMAT(2);
    KV_SETCENTURY(1);  // DD/MM/CCYY
    // The display format governs the text passed in and read back, while the field itself holds
    // year, month and day in that order.
    KV_REPLACE("BORN", KV_VT_DATETEXT, "29/02/2000");
    EXPECT_EQ(bytesOf("BORN"), "20000229");
    EXPECT_STREQ(KV_GETDATESTRING("BORN"), "29/02/2000");
    EXPECT_EQ(KV_GETDATEJULIAN("BORN"), 2451604);
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. Such text empties the
    // field, unlike an impossible day number, which leaves the old date in place.
    KV_REPLACE("BORN", KV_VT_DATETEXT, "29/02/1900");  // no such day
    EXPECT_EQ(bytesOf("BORN"), "        ");

    int32_t day = 2440588;
    KV_REPLACE("BORN", KV_VT_DATE, &day);
    EXPECT_EQ(bytesOf("BORN"), "19700101");
    EXPECT_EQ(KV_EMPTY("BORN"), 0);
    // Day numbers outside the calendar show 2900 and keep the stored date.
    for (int32_t outside : {-5, 1, 2000000000}) {
        // Emptied on each pass so that the count below covers this pass alone: one box for BORN
        // and one for PACKED.
        ui.clear();
        KV_REPLACE("BORN", KV_VT_DATE, &outside);
        EXPECT_EQ(bytesOf("BORN"), "19700101") << outside;
        // Stores a known good date first, so that the refused write has something to leave
        // untouched.
        KV_REPLACE("PACKED", KV_VT_DATE, &day);
        KV_REPLACE("PACKED", KV_VT_DATE, &outside);
        EXPECT_EQ(KV_GETDATEJULIAN("PACKED"), day) << outside;
        ASSERT_EQ(ui.boxes.size(), 2u) << outside;
        EXPECT_NE(ui.boxes[0].text.find("2900"), std::string::npos) << ui.boxes[0].text;
    }
    // Day number 0 is the empty date and not an error, although 1 is refused above.
    int32_t empty = 0;
    KV_REPLACE("BORN", KV_VT_DATE, &empty);
    EXPECT_EQ(bytesOf("BORN"), "        ");
    EXPECT_EQ(KV_GETDATEJULIAN("BORN"), 0);
    EXPECT_STREQ(KV_GETDATESTRING("BORN"), "  /  /    ");
    EXPECT_EQ(KV_EMPTY("BORN"), -1);
    // Settings belong to the task and not to the table, so closing the table does not undo them.
    // VariantDateOfWidthThree expects an empty date with a two-digit year.
    KV_SETCENTURY(0);
    KV_SETDATEFORMAT(0);
}

TEST_F(ValuesTest, LogicalsReadYesAndWriteT) {
    // Puts the letter straight into the buffer, because a logical value written through KV_REPLACE
    // is stored as T or F and could not produce a Y.
    area()->record[KV_FIELDOFFSET("ACTIVE") - 1] = 'Y';
    EXPECT_EQ(KV_GETLOGICAL("ACTIVE"), -1);
    // Any nonzero number is meant as true: 5 is stored as T and reads back as -1, not as 5.
    int16_t no = 0, yes = 5;
    KV_REPLACE("ACTIVE", KV_VT_LOGICAL, &no);
    EXPECT_EQ(bytesOf("ACTIVE"), "F");
    EXPECT_EQ(KV_GETLOGICAL("ACTIVE"), 0);
    KV_REPLACE("ACTIVE", KV_VT_LOGICAL, &yes);
    EXPECT_EQ(bytesOf("ACTIVE"), "T");
    EXPECT_EQ(KV_GETLOGICAL("ACTIVE"), -1);
}

TEST_F(ValuesTest, VariantDateOfWidthThree) {
    // Must come before the first write: a blank record holds spaces here, while an empty date
    // written later is three zero bytes. Both forms have to read as no date.
    EXPECT_EQ(bytesOf("PACKED"), "   ");  // a blank record: no date
    EXPECT_STREQ(KV_GETSTRING("PACKED"), "        ");
    EXPECT_STREQ(KV_GETDATESTRING("PACKED"), "  /  /  ");
    EXPECT_EQ(KV_GETDATEJULIAN("PACKED"), 0);
    int32_t day = 2451604;  // 2000-02-29
    KV_REPLACE("PACKED", KV_VT_DATE, &day);
    // The day takes the low 5 bits, the month the next 4 and the year the rest. For 2000-02-29
    // that is 1024000 + 64 + 29 = 1024093, or 0x0FA05D, stored with the highest byte first as 0F
    // A0 5D.
    const uint32_t packed = 2000 * 512 + 2 * 32 + 29;
    EXPECT_EQ(bytesOf("PACKED"), std::string({char(packed >> 16), char(packed >> 8), char(packed)}));
    EXPECT_STREQ(KV_FIELDTYPE("PACKED"), "D");
    EXPECT_EQ(KV_FIELDWIDTH("PACKED"), 8);
    EXPECT_STREQ(KV_GETSTRING("PACKED"), "20000229");
    EXPECT_EQ(KV_GETDATEJULIAN("PACKED"), day);
    int32_t empty = 0;
    KV_REPLACE("PACKED", KV_VT_DATE, &empty);
    EXPECT_EQ(bytesOf("PACKED"), std::string(3, '\0'));
    EXPECT_STREQ(KV_GETSTRING("PACKED"), "        ");
}

TEST_F(ValuesTest, VariantIntegerOfWidthFour) {
    // Taken as a plain integer, four spaces would be 0x20202020, or 538976288, so a blank counter
    // needs handling of its own. The buffer shows four zero bytes after this read.
    EXPECT_EQ(KV_GETLONG("COUNTER"), 0);  // four spaces read as 0
    EXPECT_EQ(bytesOf("COUNTER"), std::string(4, '\0'));
    int32_t n = -70000;
    KV_REPLACE("COUNTER", KV_VT_INT32, &n);
    // -70000 is 0xFFFEEE90, stored with the lowest byte first, the opposite order to the packed
    // date.
    EXPECT_EQ(bytesOf("COUNTER"), std::string("\x90\xEE\xFE\xFF", 4));
    EXPECT_EQ(KV_GETLONG("COUNTER"), -70000);
    EXPECT_DOUBLE_EQ(KV_GETDOUBLE("COUNTER"), -70000.0);
    // As text the integer is right-aligned in ten columns, whatever the width of the field.
    EXPECT_STREQ(KV_GETSTRING("COUNTER"), "    -70000");
    double d = 12.9;
    KV_REPLACE("COUNTER", KV_VT_DOUBLE, &d);
    EXPECT_EQ(KV_GETLONG("COUNTER"), 12);  // truncated
    EXPECT_STREQ(KV_FIELDTYPE("COUNTER"), "N");
}

TEST_F(ValuesTest, VariantTextOfWidthTen) {
    EXPECT_STREQ(KV_FIELDTYPE("VAR10"), "C");
    EXPECT_EQ(KV_FIELDWIDTH("VAR10"), 4);  // blank: a text of width - 6
    KV_REPLACE("VAR10", KV_VT_CHAR, "ABCDEFGH");
    // The last two bytes hold the length of the text, low byte first, which leaves eight bytes for
    // the text itself. The explicit 10 is needed because the literal contains a zero byte.
    EXPECT_EQ(bytesOf("VAR10"), std::string("ABCDEFGH\x08\x00", 10));
    EXPECT_STREQ(KV_GETSTRING("VAR10"), "ABCDEFGH");
    EXPECT_EQ(KV_FIELDWIDTH("VAR10"), 8);
    KV_REPLACE("VAR10", KV_VT_CHAR, "ABC");
    // Text shorter than the declared 4 characters is stored with length 4, so "ABC" reads back
    // with one blank after it. The unused bytes are filled with spaces, and nothing of the longer
    // text before it remains.
    EXPECT_EQ(bytesOf("VAR10"), std::string("ABC     \x04\x00", 10));
    EXPECT_STREQ(KV_GETSTRING("VAR10"), "ABC ");
    int32_t n = 42;
    KV_REPLACE("VAR10", KV_VT_INT32, &n);
    // Where text keeps its length, an integer keeps 64002, which marks the type of the value. The
    // casts stop a byte above 127 from being extended as a negative char.
    EXPECT_EQ(uint8_t(bytesOf("VAR10")[8]) | uint8_t(bytesOf("VAR10")[9]) << 8, 64002);
    EXPECT_STREQ(KV_GETSTRING("VAR10"), "        42");
    int16_t yes = 1;
    KV_REPLACE("VAR10", KV_VT_LOGICAL, &yes);
    EXPECT_EQ(KV_GETLOGICAL("VAR10"), -1);
    EXPECT_STREQ(KV_FIELDTYPE("VAR10"), "L");
}

TEST_F(ValuesTest, VariantTextLongerThanTheFieldOverflowsToTheMemoFile) {
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    KV_REPLACE("VAR10", KV_VT_CHAR, text.c_str());
    EXPECT_EQ(KV_ERRORTEST(), 0);
    std::string bytes = bytesOf("VAR10");
    // The record keeps the first four characters and, in its last two bytes, the full length of
    // 26, although the field has room for just eight characters.
    EXPECT_EQ(bytes.substr(0, 4), "ABCD");
    EXPECT_EQ(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8, int(text.size()));
    EXPECT_EQ(std::string(KV_GETSTRING("VAR10")), text);
    double x = 2.5;  // a number record below width 13 lives in a memo block
    KV_REPLACE("VAR10", KV_VT_DOUBLE, &x);
    EXPECT_DOUBLE_EQ(KV_GETDOUBLE("VAR10"), 2.5);
    KV_CLOSE();
    // Reading after a reopen shows that the memo block and the record that refers to it both
    // reached the files.
    ASSERT_NE(KV_USE(dir.file("VALUES.DBF").c_str(), "VALS", 2, 3), 0);
    EXPECT_DOUBLE_EQ(KV_GETDOUBLE("VAR10"), 2.5);
}

// A kept-buffer append must not leave two records naming one memo block:
// changing either would overwrite the other's value.
TEST_F(ValuesTest, AppendKeepingTheBufferSharesNoVariantOverflowBlock) {
    const std::string first = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", second = "abcdefghijklmnopqrstuvwxyz0123";
    KV_REPLACE("VAR10", KV_VT_CHAR, first.c_str());
    KV_REPLACE("NAME", KV_VT_CHAR, "KEPT");
    // Unlike KV_APPENDBLANK, this starts the new record with the values of the current one. NAME
    // is carried over, but VAR10 must arrive empty, since a copied field would refer to the memo
    // block of record 1.
    KV_APPEND();
    EXPECT_EQ(KV_RECNO(), 2u);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "KEPT");
    EXPECT_STREQ(KV_GETTRIMSTRING("VAR10"), "");
    KV_REPLACE("VAR10", KV_VT_CHAR, second.c_str());
    // Leaving record 2 commits it, so both texts are then read back from their own records. They
    // differ in letters and in length, 26 and 30, so a shared block would show in either check.
    KV_GO(1);
    EXPECT_EQ(std::string(KV_GETSTRING("VAR10")), first);
    KV_GO(2);
    EXPECT_EQ(std::string(KV_GETSTRING("VAR10")), second);
    EXPECT_EQ(KV_ERRORTEST(), 0);
}

TEST_F(ValuesTest, MemoReferencesRefusePlainValues) {
    KV_CLOSE();
    ASSERT_NE(createTable(dir.file("NOTES.DBF"), "NOTES", {{"NOTE", "M", 10, 0}}), 0);
    KV_APPENDBLANK();
    KV_REPLACE("NOTE", KV_VT_MEMO, "kept text");
    ASSERT_EQ(KV_ERRORTEST(), 0);
    int32_t number = 5;
    double x = 1.5;
    int16_t yes = 1;
    // A memo field holds a reference to its text, not the text, so a plain value stored in its
    // place would cut the record off from the memo.
    const struct {
        int16_t type;
        const void *data;
    } puts[] = {{KV_VT_CHAR, "xyz"}, {KV_VT_INT32, &number}, {KV_VT_DOUBLE, &x},
                {KV_VT_LOGICAL, &yes}, {KV_VT_DATE, &number}, {KV_VT_DATETEXT, "01/02/99"}};
    for (const auto &put : puts) {
        KV_REPLACE("NOTE", put.type, put.data);
        EXPECT_EQ(KV_ERRORTEST(), KVE_REPLACE_TYPE) << "type " << put.type;
    }
    KV_GO(1);
    EXPECT_STREQ(KV_GETMEMO("NOTE", 0), "kept text");
}

TEST_F(ValuesTest, VariantNumberInlineFromWidthThirteen) {
    double x = 1000;
    KV_REPLACE("VAR13", KV_VT_DOUBLE, &x);
    std::string bytes = bytesOf("VAR13");
    EXPECT_EQ(uint8_t(bytes[0]), 6);  // 5 digits (4 + one decimal) + 1
    // The second byte is the number of decimals stored: 1 for 1000 and 3 for -0.125.
    // KV_FIELDDECIMALS does not simply repeat it, as it reports 2 for 1000.
    EXPECT_EQ(uint8_t(bytes[1]), 1);
    EXPECT_EQ(uint8_t(bytes[11]) | uint8_t(bytes[12]) << 8, 64004);
    EXPECT_DOUBLE_EQ(KV_GETDOUBLE("VAR13"), 1000.0);
    EXPECT_STREQ(KV_FIELDTYPE("VAR13"), "N");
    EXPECT_EQ(KV_FIELDDECIMALS("VAR13"), 2);
    x = -0.125;
    KV_REPLACE("VAR13", KV_VT_DOUBLE, &x);
    EXPECT_EQ(uint8_t(bytesOf("VAR13")[1]), 3);
    EXPECT_DOUBLE_EQ(KV_GETDOUBLE("VAR13"), -0.125);
    // The type belongs to the value and not to the field: the field that just held a number takes
    // a date and is read as one.
    int32_t day = 2440588;
    KV_REPLACE("VAR13", KV_VT_DATE, &day);
    EXPECT_STREQ(KV_GETSTRING("VAR13"), "19700101");
    EXPECT_EQ(KV_GETDATEJULIAN("VAR13"), day);
}

TEST_F(ValuesTest, VariantValuesSurviveReopen) {
    int32_t n = 123456;
    KV_REPLACE("COUNTER", KV_VT_INT32, &n);
    KV_REPLACE("VAR10", KV_VT_CHAR, "XYZ");
    KV_CLOSE();
    ASSERT_NE(KV_USE(dir.file("VALUES.DBF").c_str(), "VALS", 2, 3), 0);
    EXPECT_EQ(KV_GETLONG("COUNTER"), 123456);
    EXPECT_STREQ(KV_GETTRIMSTRING("VAR10"), "XYZ");
}

TEST_F(ValuesTest, TranslationTouchesOnlyCharacterFields) {
    KV_SETTRANSLATE(1);
    KV_REPLACE("NAME", KV_VT_CHAR, "M\xFCller");  // u-umlaut: 0xFC in ANSI, 0x81 in OEM
    // The same byte value as the umlaut, placed in a binary field. Were the whole record
    // translated, the counter would change from 0xFC to 0x81.
    int32_t n = 0xFC;
    KV_REPLACE("COUNTER", KV_VT_INT32, &n);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "M\xFCller") << "the buffer stays in ANSI";
    // Start of the first record: a 32-byte file header, nine field descriptors of 32 bytes and one
    // closing byte, 321 in all. A field added to the fixture changes this number.
    const size_t record = 32 * 9 + 33;
    // Both offsets are looked up before KV_CLOSE, because the names resolve against the open
    // table.
    const size_t name = record + size_t(KV_FIELDOFFSET("NAME")) - 1;
    const size_t counter = record + size_t(KV_FIELDOFFSET("COUNTER")) - 1;
    KV_CLOSE();
    const std::vector<uint8_t> bytes = tabletest::readBytes(dir.file("VALUES.DBF"));
    ASSERT_GT(bytes.size(), counter + 4);
    EXPECT_EQ(std::string(bytes.begin() + long(name), bytes.begin() + long(name) + 6), "M\x81ller");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(counter), bytes.begin() + long(counter) + 4),
              (std::vector<uint8_t>{0xFC, 0, 0, 0}))
        << "binary fields are not translated";

    ASSERT_NE(KV_USE(dir.file("VALUES.DBF").c_str(), "VALS", 2, 3), 0);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "M\x81ller") << "an open starts untranslated";
    KV_SETTRANSLATE(1);
    // Switching translation on does not convert what the buffer already holds; moving to the
    // record loads it again, this time translated.
    KV_GOTOP();
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "M\xFCller");
    EXPECT_EQ(KV_GETLONG("COUNTER"), 0xFC);
}

TEST_F(ValuesTest, EveryReadingCallOfAnUnknownFieldReports1500AndFails) {
    // Known values in two fields, so that the end of the test can tell whether a failed lookup
    // disturbed the record.
    KV_REPLACE("AMOUNT", KV_VT_CHAR, "12.5");
    KV_REPLACE("ACTIVE", KV_VT_CHAR, "T");
    // Each result is turned into text so that one loop can compare calls of different return
    // types. The failure value differs by call: KV_FIELDTYPE gives one blank where the other text
    // calls give an empty string, and a double prints with six decimals.
    struct Reader {
        const char *call;
        std::function<std::string()> read;
        const char *failure;
    };
    const Reader readers[] = {
        {"GETSTRING", [] { return std::string(KV_GETSTRING("NOSUCH")); }, ""},
        {"GETTRIMSTRING", [] { return std::string(KV_GETTRIMSTRING("NOSUCH")); }, ""},
        {"GETBYTE", [] { return std::string(KV_GETBYTE("NOSUCH")); }, ""},
        {"GETDATESTRING", [] { return std::string(KV_GETDATESTRING("NOSUCH")); }, ""},
        {"FIELDTYPE", [] { return std::string(KV_FIELDTYPE("NOSUCH")); }, " "},
        {"GETLOGICAL", [] { return std::to_string(KV_GETLOGICAL("NOSUCH")); }, "0"},
        {"GETINTEGER", [] { return std::to_string(KV_GETINTEGER("NOSUCH")); }, "0"},
        {"GETLONG", [] { return std::to_string(KV_GETLONG("NOSUCH")); }, "0"},
        {"GETDATEJULIAN", [] { return std::to_string(KV_GETDATEJULIAN("NOSUCH")); }, "0"},
        {"GETDOUBLE", [] { return std::to_string(KV_GETDOUBLE("NOSUCH")); }, "0.000000"},
        {"FIELDWIDTH", [] { return std::to_string(KV_FIELDWIDTH("NOSUCH")); }, "0"},
        {"FIELDDECIMALS", [] { return std::to_string(KV_FIELDDECIMALS("NOSUCH")); }, "0"},
        {"FIELDOFFSET", [] { return std::to_string(KV_FIELDOFFSET("NOSUCH")); }, "0"},
        {"FIELDNUM", [] { return std::to_string(KV_FIELDNUM("NOSUCH")); }, "0"},
    };
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.call);
        EXPECT_EQ(r.read(), r.failure);
        EXPECT_EQ(KV_ERRORTEST(), KVE_FIELD_NOT_FOUND);
    }
    EXPECT_EQ(KV_GETDOUBLE("AMOUNT"), 12.5) << "the record is untouched";
    EXPECT_EQ(KV_GETLOGICAL("ACTIVE"), -1);
}

TEST_F(ValuesTest, ReplaceRefusesUnknownTypes) {
    KV_REPLACE("NAME", KV_VT_CHAR, "KEEP");
    KV_REPLACE("NAME", 5, "LOST");
    EXPECT_EQ(KV_ERRORTEST(), KVE_REPLACE_TYPE);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "KEEP");
    // Address 16 lies in the lowest page, which is normally not mapped. The call has to test the
    // pointer before reading through it, or the test process would crash instead of reporting an
    // error.
    KV_REPLACE("NAME", KV_VT_CHAR, reinterpret_cast<const char *>(16));
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    // The reverse of MemoReferencesRefusePlainValues: memo text is refused by a character field,
    // with an error of its own.
    KV_REPLACE("NAME", KV_VT_MEMO, "TEXT");
    EXPECT_EQ(KV_ERRORTEST(), KVE_MEMO_REQUIRED);
    EXPECT_STREQ(KV_GETTRIMSTRING("NAME"), "KEEP");
}

TEST_F(ValuesTest, FieldNamesResolveAcrossAreas) {
    KV_REPLACE("NAME", KV_VT_CHAR, "FIRST");
    // Record 1 of VALS is written before the second table opens; VALS stays open, and the lookups
    // below reach it by its alias.
    KV_COMMIT();
    ASSERT_NE(createTable(dir.file("OTHER.DBF"), "OTHER", {{"NAME", "C", 6, 0}, {"CODE", "C", 2, 0}}), 0);
    KV_APPENDBLANK();
    KV_REPLACE("NAME", KV_VT_CHAR, "SECOND");
    const int16_t other = KV_WORKAREA(nullptr);

    struct Lookup {
        const char *name, *text;
    };
    // Both areas have a NAME with different text, so each answer shows which area was used. Case
    // does not matter, "->" and "." both separate the alias, and a number stands for the position
    // of a field. " +2" counts as neither a number nor a name.
    const Lookup lookups[] = {
        {"NAME", "SECOND"},         {"name", "SECOND"},
        {"VALS->NAME", "FIRST"},    {"vals.name", "FIRST"},
        {"VALS->1", "FIRST"},       {"1", "SECOND"},
        {" +2", ""},                {"NOSUCH->NAME", "SECOND"},  // unknown alias: current area
        {"NAMEXXXXXXYY", ""},       // cut to NAMEXXXXXX: not a field
    };
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(l.name);
        EXPECT_STREQ(KV_GETTRIMSTRING(l.name), l.text);
        // A name with an alias is looked up in another area, but the current area must be the same
        // afterwards.
        EXPECT_EQ(KV_WORKAREA(nullptr), other);
    }
    EXPECT_EQ(KV_ERRORTEST(), KVE_FIELD_NOT_FOUND);
    // Field numbers run from 1, and OTHER has two fields, so 0 and 3 lie just outside on either
    // side.
    for (const char *missing : {"0", "3", "VALS->NOSUCH"}) {
        SCOPED_TRACE(missing);
        EXPECT_STREQ(KV_GETSTRING(missing), "");
        EXPECT_EQ(KV_ERRORTEST(), KVE_FIELD_NOT_FOUND);
        EXPECT_EQ(KV_WORKAREA(nullptr), other);
    }
    EXPECT_EQ(KV_FIELDNUM("VALS->AMOUNT"), 2);
}

TEST_F(ValuesTest, TenCharacterNamesMatchOnTheirFirstTen) {
    ASSERT_NE(createTable(dir.file("LONG.DBF"), "LONG", {{"ABCDEFGHIJ", "C", 3, 0}}), 0);
    KV_APPENDBLANK();
    // The name has twelve characters and is cut to ten before the comparison, so it finds the
    // field.
    KV_REPLACE("ABCDEFGHIJKL", KV_VT_CHAR, "XY");
    EXPECT_EQ(KV_ERRORTEST(), 0);
    EXPECT_STREQ(KV_GETSTRING("abcdefghij"), "XY ");
}

// Names resolved once are remembered per area; what was remembered never
// outlives the table: another table in the same area, with the same names
// in other places, or without them, is answered from its own fields.
TEST_F(ValuesTest, RememberedNamesFollowTheTableOpenInTheArea) {
    KV_SETSTRINGTYPE(1);
    double amount = 12.5;
    KV_REPLACE("amount", KV_VT_DOUBLE, &amount);
    EXPECT_EQ(KV_FIELDNUM("AMOUNT"), 2);
    EXPECT_EQ(KV_FIELDNUM("Amount"), 2);
    // A longer name that begins with a remembered one must still miss; the cut at ten characters
    // does not apply to these seven.
    EXPECT_EQ(KV_FIELDNUM("AMOUNTS"), 0);
    EXPECT_EQ(KV_ERRORTEST(), KVE_FIELD_NOT_FOUND);
    KV_CLOSEALL();
    for (int round = 0; round < 2; ++round) {
        ASSERT_NE(createTable(dir.file("OTHER" + std::to_string(round) + ".DBF"), "OTHER",
                              {{"CODE", "C", 4, 0}, {"NAME", "C", 6, 0}, {"AMOUNT", "N", 5, 1}}),
                  0);
        KV_APPENDBLANK();
        // In VALS, AMOUNT was field 2, NAME field 1 and RATE field 3. Here the first two have
        // moved and RATE is missing, so an answer kept from the earlier table would be wrong for
        // each of them.
        EXPECT_EQ(KV_FIELDNUM("AMOUNT"), 3);
        EXPECT_EQ(KV_FIELDNUM("NAME"), 2);
        EXPECT_EQ(KV_FIELDNUM("RATE"), 0);
        EXPECT_EQ(KV_ERRORTEST(), KVE_FIELD_NOT_FOUND);
        KV_REPLACE("AMOUNT", KV_VT_DOUBLE, &amount);
        EXPECT_STREQ(KV_GETSTRING("AMOUNT"), " 12.5");
        KV_CLOSEALL();
    }
}

TEST_F(ValuesTest, WideCharacterFieldsReadTheFirst1023Bytes) {
    ASSERT_NE(createTable(dir.file("WIDE.DBF"), "WIDE", {{"TEXT", "C", 2000, 0}}), 0);
    KV_APPENDBLANK();
    std::string text(2000, 'w');
    KV_REPLACE("TEXT", KV_VT_CHAR, text.c_str());
    // A read of 1023 characters is therefore no proof that the text ends there; KV_FIELDWIDTH
    // gives the full width.
    EXPECT_EQ(std::string(KV_GETSTRING("TEXT")), std::string(1023, 'w'));
    EXPECT_EQ(KV_FIELDWIDTH("TEXT"), 2000);
}

}  // namespace
