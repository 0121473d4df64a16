// Copying on real files: the exact bytes of both text formats, imports of
// well-formed and hostile text, round trips, and the bulk calls with their
// error paths.
#include <string>

#include "maint/maintfixture.h"

namespace mainttest {
namespace {

// The memo is left out of both text formats, so a fixed line has 4 + 6 + 1 + 8 = 19 columns.
const std::vector<FieldDef> kMixed = {
    {"NAME", "C", 4, 0}, {"AMOUNT", "N", 6, 2}, {"OK", "L", 1, 0}, {"NOTES", "M", 10, 0}, {"BORN", "D", 8, 0}};

class Copy : public MaintTest {};

TEST_F(Copy, DelimitedAndFixedExportsHaveTheExactBytes) {
    create("MIX.DBF", kMixed);
    add({{"NAME", "AB"}, {"AMOUNT", "12.5"}, {"NOTES", "not exported"}, {"BORN", "20260131"}});
    add({{"OK", "T"}});
    ASSERT_EQ(KV_COPYFILETEXT(path("mix.txt").c_str(), 21), -1);
    // Character values are quoted and lose their blanks at the right, the number loses those at
    // the left, and a comma follows the last value as well. Unfilled fields give an empty quoted
    // text, nothing for the number, F for the logical and eight blanks for the date. The memo
    // leaves no empty place between the commas.
    EXPECT_EQ(bytesText(readFile(path("mix.txt"))),
              "\"AB\",12.50,F,20260131,\r\n\"\",,T,        ,\r\n\x1A");
    ASSERT_EQ(KV_COPYFILETEXT(path("mix.sdf").c_str(), 22), -1);
    // Each value keeps its field width here, so 12.5 stands as a blank and 12.50 in the six
    // columns of AMOUNT. A blank logical stays blank, unlike in the delimited format.
    EXPECT_EQ(bytesText(readFile(path("mix.sdf"))),
              "AB   12.50 20260131\r\n          T        \r\n\x1A");
    EXPECT_EQ(error(), 0);
}

TEST_F(Copy, ExportHonoursTheDeletedSettingAndRefusesBadTypes) {
    create("T.DBF", {{"NAME", "C", 3, 0}});
    EXPECT_EQ(KV_COPYFILETEXT(path("none.txt").c_str(), 21), -1);  // nothing to write
    EXPECT_FALSE(fileExists(path("none.txt")));
    add({{"NAME", "a"}});
    add({{"NAME", "b"}});
    // add leaves the new record current, so this marks b and leaves a alone.
    KV_DELETE();
    KV_COMMIT();
    EXPECT_EQ(KV_COPYFILETEXT(path("x.txt").c_str(), 23), 0);
    EXPECT_EQ(error(), 6100);
    KV_SETDELETED(1);
    ASSERT_EQ(KV_COPYFILETEXT(path("x.txt").c_str(), 21), -1);
    KV_SETDELETED(0);
    EXPECT_EQ(bytesText(readFile(path("x.txt"))), "\"a\",\r\n\x1A");
}

TEST_F(Copy, DelimitedImportSplitsQuotedValuesAndFormatsNumbers) {
    // NOTES stands between NAME and QTY to show that a memo takes no place in the text: the second
    // value of a line goes to QTY, the third to OK, and further ones are dropped.
    create("T.DBF", {{"NAME", "C", 10, 0}, {"NOTES", "M", 10, 0}, {"QTY", "N", 5, 1}, {"OK", "L", 1, 0}});
    writeFile(path("in.txt"), std::vector<uint8_t>{});
    const std::string text =
        "\"X,Y\",7,T,ignored,more\r\n"
        "\r\n"                        // an empty line appends nothing
        "\"unclosed,12\r\n"           // runs to the line end
        "plain,-2.25\n"               // a lone LF ends a line too
        "\"a\"b\",3\r\n"              // a quote not before a comma stays
        "\"last\",1";                 // no final line end
    writeFile(path("in.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(KV_APPENDFROM(path("in.txt").c_str(), 21, nullptr), -1);
    // Six lines give five records. The unclosed value takes in its comma and is cut to the 10
    // characters of NAME, so QTY stays blank. With one decimal, -2.25 is rounded away from zero to
    // -2.3. Blanks are cut at the right only, hence those before 7.0.
    EXPECT_EQ(rows({"NAME", "QTY", "OK"}),
              (std::vector<std::string>{"X,Y|  7.0|T", "unclosed,1||", "plain| -2.3|", "a\"b|  3.0|", "last|  1.0|"}));
}

TEST_F(Copy, FixedImportCutsLinesIntoFields) {
    create("T.DBF", {{"NAME", "C", 4, 0}, {"QTY", "N", 3, 0}});
    // The literal is split after the end byte because a is a hex digit: joined, the escape would
    // run on into the next word. The byte ends the import, so the line behind it makes no record.
    const std::string text = "abcd 12\r\nxy\r\nlonger than the record\r\n\x1A" "after the end\r\n";
    writeFile(path("in.sdf"), std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(KV_APPENDFROM(path("in.sdf").c_str(), 22, nullptr), -1);
    // The columns go in as they stand, without conversion: from the over-long line NAME takes
    // long, and QTY the next three bytes, er and a blank. The short line xy leaves QTY blank.
    EXPECT_EQ(rows({"NAME", "QTY"}), (std::vector<std::string>{"abcd| 12", "xy|", "long|er"}));
    // With a memo field the line is cut field by field, skipping it.
    create("M.DBF", {{"A", "C", 2, 0}, {"NOTES", "M", 10, 0}, {"B", "C", 3, 0}});
    const std::string memoText = "12345\r\n1\r\n";
    writeFile(path("m.sdf"), std::vector<uint8_t>(memoText.begin(), memoText.end()));
    ASSERT_EQ(KV_APPENDFROM(path("m.sdf").c_str(), 22, nullptr), -1);
    EXPECT_EQ(rows({"A", "B"}), (std::vector<std::string>{"12|345", "1|"}));
}

TEST_F(Copy, HostileTextNeverOverrunsAndAppendsWhatTheFormatSays) {
    create("T.DBF", {{"NAME", "C", 8, 0}, {"QTY", "N", 4, 0}});
    std::string text = "\"" + std::string(200000, 'L') + "\",5\r\nnext,6\r\n";
    // Since 37 is odd, the sequence runs through all 256 byte values before it repeats, among them
    // quotes, commas, CR and LF. Only 0x1A is replaced, by 0, because it marks the end of the text
    // and the last line, end,9, has to be reached.
    for (int i = 0; i < 3000; ++i) text += char((i * 37 + 11) % 256 == 0x1A ? 0 : (i * 37 + 11) % 256);
    text += "\r\nend,9";
    writeFile(path("bad.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(KV_APPENDFROM(path("bad.txt").c_str(), 21, nullptr), -1);
    std::vector<std::string> got = rows({"NAME", "QTY"});
    ASSERT_GE(got.size(), 3u);
    // The cut drops the closing quote and the 5 behind it, so QTY is blank, while the next line is
    // still found at its own start.
    EXPECT_EQ(got.front(), "LLLLLLLL|");  // the over-long line, cut at the buffer
    EXPECT_EQ(got[1], "next|   6");
    EXPECT_EQ(got.back(), "end|   9");
    ASSERT_EQ(KV_APPENDFROM(path("bad.txt").c_str(), 22, nullptr), -1);
    EXPECT_EQ(error(), 0);
    // Missing and empty files.
    EXPECT_EQ(KV_APPENDFROM(path("missing.txt").c_str(), 21, nullptr), 0);
    EXPECT_EQ(error(), 1800);
    writeFile(path("empty.txt"), {});
    // An empty file is refused with a code of its own, apart from that of a missing one.
    EXPECT_EQ(KV_APPENDFROM(path("empty.txt").c_str(), 21, nullptr), 0);
    EXPECT_EQ(error(), 2300);
}

// Numbers that already stand as the field writes them are stored as they
// are; the rest are converted. Both give the bytes a numeric write gives.
TEST_F(Copy, ImportedNumbersMatchNumericWrites) {
    create("T.DBF", {{"TWO", "N", 7, 2}, {"NONE", "N", 4, 0}});
    // 12.50 already has the form of its field, while .5 and 1e2 need converting. 12345 is too wide
    // for the four columns of NONE, 1234.567 has a decimal too many for TWO, and abc is no number
    // at all.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"12.50", "12"}, {"-3.00", "-3"}, {"0.00", "0"}, {"-0.00", "-0"}, {"007.00", "007"}, {".5", "1e2"},
        {"1.5", "12345"}, {"9999.99", "-999"}, {"1234.567", "+5"}, {"abc", " 7"}, {"-", ""}};
    std::string text;
    for (const auto &[two, none] : values) text += two + "," + none + "\r\n";
    writeFile(path("n.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(KV_APPENDFROM(path("n.txt").c_str(), 21, nullptr), -1);
    std::vector<std::string> imported = rows({"TWO", "NONE"});
    KV_ZAP();
    for (const auto &[two, none] : values) {
        KV_APPENDBLANK();
        for (const auto &[field, value] : {std::pair{"TWO", two}, std::pair{"NONE", none}}) {
            // strtod gives 0 for an empty text, which would store a zero; skipping the write
            // leaves the field blank, as the import must. For abc and - it gives 0 too, and there
            // the import has to match a written zero.
            if (value.empty()) continue;
            double number = std::strtod(value.c_str(), nullptr);
            KV_REPLACE(field, KV_VT_DOUBLE, &number);
        }
        KV_COMMIT();
    }
    EXPECT_EQ(imported, rows({"TWO", "NONE"}));
}

// A first line of 31 characters and then lines of 30, each with CR LF, put
// a CR on the last byte of the first 64,512-byte read and its LF on the
// first byte of the next.
TEST_F(Copy, LineEndSplitAcrossReadsMakesNoExtraRecord) {
    create("T.DBF", {{"LINE", "C", 40, 0}});
    std::string text = std::string(31, '#') + "\r\n";
    for (int i = 1; i < 3000; ++i) {
        std::string line = std::to_string(i);
        text += line + std::string(30 - line.size(), '.') + "\r\n";
    }
    // These two checks hold the premise: with other line lengths the break would no longer fall
    // between two reads, and the test would prove nothing.
    ASSERT_EQ(text[64511], '\r');
    ASSERT_EQ(text[64512], '\n');
    writeFile(path("lines.sdf"), std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(KV_APPENDFROM(path("lines.sdf").c_str(), 22, nullptr), -1);
    ASSERT_EQ(KV_RECCOUNT(), 3000);
    // The split line, 2015, is record 2016. Its neighbours and the last record show that the LF
    // was not taken for a line of its own, which would shift what follows.
    for (uint32_t r : {2015u, 2016u, 2017u, 3000u}) {
        KV_GO(r);
        std::string line = std::to_string(r - 1);
        EXPECT_EQ(trimmed("LINE"), line + std::string(30 - line.size(), '.'));
    }
}

struct RoundTrip {
    const char *name;
    int16_t format;
};

class TextRoundTrip : public MaintTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(TextRoundTrip, ReproducesEveryValue) {
    const std::vector<FieldDef> fields = {
        {"NAME", "C", 12, 0}, {"AMOUNT", "N", 10, 2}, {"COUNT", "N", 5, 0}, {"BORN", "D", 8, 0}, {"OK", "L", 1, 0}};
    create("SRC.DBF", fields);
    add({{"NAME", "Smith"}, {"AMOUNT", "-1234.56"}, {"COUNT", "42"}, {"BORN", "19991231"}, {"OK", "T"}});
    add({{"NAME", "O'Neil & Co"}, {"AMOUNT", "0.01"}, {"COUNT", "-7"}, {"BORN", "20240229"}, {"OK", "F"}});
    add({{"NAME", ""}});
    const std::vector<std::string> before = rows({"NAME", "AMOUNT", "COUNT", "BORN", "OK"});
    ASSERT_EQ(KV_COPYFILETEXT(path("out.txt").c_str(), GetParam().format), -1);
    ASSERT_EQ(KV_COPYSTRUCTURE(path("DST.DBF").c_str(), "DST"), -1);
    // The export and the structure copy need SRC as the current table; opening DST then makes it
    // the target of the import.
    open("DST.DBF");
    ASSERT_EQ(KV_APPENDFROM(path("out.txt").c_str(), GetParam().format, nullptr), -1);
    std::vector<std::string> after = rows({"NAME", "AMOUNT", "COUNT", "BORN", "OK"});
    ASSERT_EQ(after.size(), before.size());
    // A blank logical field is exported as F in the delimited format.
    EXPECT_EQ(after.back(), GetParam().format == 21 ? "||||F" : "||||");
    // The last row has been checked above; putting the original back lets one comparison cover the
    // others.
    after.back() = before.back();
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Formats, TextRoundTrip,
                         ::testing::Values(RoundTrip{"Delimited", 21}, RoundTrip{"Fixed", 22}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Copy, CopyFileWithImagesKeepsDeletedRecords) {
    create("SRC.DBF", {{"NAME", "C", 5, 0}, {"QTY", "N", 4, 0}});
    add({{"NAME", "one"}, {"QTY", "1"}});
    add({{"NAME", "two"}, {"QTY", "2"}});
    KV_DELETE();
    KV_COMMIT();
    ASSERT_EQ(KV_COPYFILE(path("DST.DBF").c_str()), -1);
    EXPECT_EQ(KV_WORKAREA("SRC"), KV_WORKAREA(nullptr));
    open("DST.DBF", OPEN_EXCLUSIVE, "DST");
    EXPECT_EQ(rows({"NAME", "QTY"}), (std::vector<std::string>{"one|   1", "two|   2|*"}));
    // To an existing file: the creation fails.
    KV_SELECT(int16_t(KV_WORKAREA("SRC")));
    EXPECT_EQ(KV_COPYFILE(path("DST.DBF").c_str()), 0);
    EXPECT_EQ(error(), 1600);  // the new file cannot be created
}

TEST_F(Copy, CopyFileThroughTheFieldMapCarriesMemosAndPictures) {
    create("SRC.DBF", {{"NAME", "C", 5, 0}, {"NOTES", "M", 10, 0}, {"RATE", "F", 8, 3}});
    writeFile(path("pic.bmp"), bitmapFile());
    add({{"NAME", "text"}, {"NOTES", "@ a memo text"}, {"RATE", "1.5"}});
    add({{"NAME", "pic"}});
    KV_REPLACE("NOTES", KV_VT_PICTURE, path("pic.bmp").c_str());
    KV_COMMIT();
    KV_SETPASSWORD("pw");  // an enciphered record's text arrives readable
    add({{"NAME", "secret"}, {"NOTES", "hidden text"}});
    ASSERT_EQ(KV_COPYFILE(path("DST.DBF").c_str()), -1);
    open("DST.DBF", OPEN_EXCLUSIVE, "DST");
    KV_GO(1);
    EXPECT_EQ(memo("NOTES"), "@ a memo text");  // a text, though it begins with '@'
    EXPECT_EQ(trimmed("RATE"), "   1.500");
    KV_GO(3);
    EXPECT_EQ(trimmed("NAME"), "secre");
    EXPECT_EQ(memo("NOTES"), "hidden text");
    EXPECT_EQ(get("RATE"), "        ");  // a blank number stays blank
    KV_GO(2);
    // KV_FIELDTYPE answers for the current record's content, so the move to record 2 must come
    // first.
    EXPECT_STREQ(KV_FIELDTYPE("NOTES"), "B");  // a picture arrives as an object
    std::vector<uint8_t> bytes(size_t(KV_GETBLOBLENGTH("NOTES")));
    KV_GETBLOB("NOTES", bytes.data());
    EXPECT_EQ(bytes, bitmapFile());  // behind the picture's own header
}

TEST_F(Copy, AppendFromMatchesFieldsByName) {
    create("SRC.DBF", {{"QTY", "N", 4, 0}, {"NAME", "C", 6, 0}, {"EXTRA", "C", 2, 0}});
    add({{"QTY", "1"}, {"NAME", "keep"}});
    add({{"QTY", "2"}, {"NAME", "gone"}});
    KV_DELETE();
    KV_COMMIT();
    add({{"QTY", "30"}, {"NAME", "big"}});
    KV_CLOSE();
    create("DST.DBF", {{"NAME", "C", 4, 0}, {"QTY", "N", 5, 1}});
    ASSERT_EQ(KV_APPENDFROM(path("SRC.DBF").c_str(), 3, nullptr), -1);
    // The deleted record is left out although the deleted setting is off. QTY is written anew for
    // the target, so 1 becomes 1.0 in five columns.
    EXPECT_EQ(rows({"NAME", "QTY"}), (std::vector<std::string>{"keep|  1.0", "big| 30.0"}));
    ASSERT_EQ(KV_APPENDFROM(path("SRC.DBF").c_str(), 3, "QTY > 10"), -1);
    EXPECT_EQ(KV_RECCOUNT(), 3);
    // An empty condition works like none: both live records are appended, 3 + 2 = 5.
    ASSERT_EQ(KV_APPENDFROM(path("SRC.DBF").c_str(), 3, ""), -1);
    EXPECT_EQ(KV_RECCOUNT(), 5);
    EXPECT_EQ(KV_WORKAREA("APPSOURCE"), 0);  // closed again
    EXPECT_EQ(TASKPTR()->deleted_filter, 0);
    KV_SETDELETED(1);
    ASSERT_EQ(KV_APPENDFROM(path("SRC.DBF").c_str(), 3, nullptr), -1);
    EXPECT_EQ(TASKPTR()->deleted_filter, 1);
    KV_SETDELETED(0);
    EXPECT_EQ(KV_RECCOUNT(), 7);
}

TEST_F(Copy, AppendFromErrorPaths) {
    create("NUM.DBF", {{"NAME", "N", 4, 0}});
    add({{"NAME", "1"}});
    KV_CLOSE();
    create("OTHER.DBF", {{"ZZZ", "C", 4, 0}});
    add({{"ZZZ", "z"}});
    KV_CLOSE();
    create("DST.DBF", {{"NAME", "C", 4, 0}});
    const int16_t deleted = 0;
    struct Case {
        const char *file;
        int16_t type;
        int code;
    };
    // Types 2, 14 and 32 are refused. With the accepted type 3 the fields decide: a numeric NAME
    // does not go into a character one (400), and a source that shares no field name gives 500.
    for (Case c : {Case{"NUM.DBF", 2, 6200}, Case{"NUM.DBF", 14, 6100}, Case{"NUM.DBF", 3, 400},
                   Case{"OTHER.DBF", 3, 500}, Case{"NUM.DBF", 32, 6200}}) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.type));
        EXPECT_EQ(KV_APPENDFROM(path(c.file).c_str(), c.type, nullptr), 0);
        EXPECT_EQ(error(), c.code);
        // After each failure the target is still empty, the source area is closed and the task
        // settings are as before; 1 is the string type set by SetUp.
        EXPECT_EQ(KV_RECCOUNT(), 0);
        EXPECT_EQ(KV_WORKAREA("APPSOURCE"), 0);
        EXPECT_EQ(TASKPTR()->deleted_filter, deleted);
        EXPECT_EQ(TASKPTR()->string_type, 1);
    }
}

TEST_F(Copy, TranslatedAppendAndReadOnlyTarget) {
    create("OEM.DBF", {{"NAME", "C", 4, 0}});
    add({{"NAME", "u"}});
    KV_CLOSE();
    std::vector<uint8_t> dbf = readFile(path("OEM.DBF"));
    // Bytes 8 and 9 of the header hold its length, where the first record starts; the 1 steps over
    // that record's flag byte to NAME.
    dbf[le16(dbf, 8) + 1] = 0x81;  // u with diaeresis in the OEM set
    writeFile(path("OEM.DBF"), dbf);
    create("ANSI.DBF", {{"NAME", "C", 4, 0}});
    // Type 33 translates the characters on the way and type 3 takes the bytes as they are, so one
    // source gives two different records.
    ASSERT_EQ(KV_APPENDFROM(path("OEM.DBF").c_str(), 33, nullptr), -1);
    ASSERT_EQ(KV_APPENDFROM(path("OEM.DBF").c_str(), 3, nullptr), -1);
    KV_GO(1);
    EXPECT_EQ(uint8_t(get("NAME")[0]), 0xFC);  // read through OEM-to-ANSI
    KV_GO(2);
    EXPECT_EQ(uint8_t(get("NAME")[0]), 0x81);  // as stored
    KV_CLOSE();
    writeFile(path("in.txt"), {'"', 'x', '"', ',', '\r', '\n'});
    open("ANSI.DBF", OPEN_READONLY);
    EXPECT_EQ(KV_APPENDFROM(path("in.txt").c_str(), 21, nullptr), 0);
    EXPECT_EQ(error(), 2000);
    EXPECT_EQ(KV_RECCOUNT(), 2);
}

TEST_F(Copy, StructureFilesDescribeAndRecreateTables) {
    // A width of 300 does not fit in one byte, and VAL is stored wider than declared; both widths
    // have to come through the structure file intact.
    create("SRC.DBF", {{"NAME", "C", 300, 0}, {"AMOUNT", "N", 9, 2}, {"VAL", "V", 4, 0}, {"NOTES", "M", 10, 0}});
    ASSERT_EQ(KV_COPYSTRUCTUREEXTENDED(path("STRUC.DBF").c_str()), -1);
    const int16_t source = KV_WORKAREA(nullptr);
    open("STRUC.DBF", OPEN_EXCLUSIVE, "S");
    EXPECT_EQ(rows({"FIELD_NAME", "FIELD_TYPE", "FIELD_LEN", "FIELD_DEC"}),
              (std::vector<std::string>{"NAME|C|  300|  0", "AMOUNT|N|    9|  2", "VAL|V|    4|  0",
                                        "NOTES|M|   10|  0"}));
    KV_CLOSE();
    KV_SELECT(source);
    const int created = KV_CREATEFROM(path("NEW.DBF").c_str(), "NEW", path("STRUC.DBF").c_str(), 3);
    ASSERT_NE(created, 0);
    EXPECT_EQ(KV_WORKAREA(nullptr), created);
    EXPECT_EQ(KV_WORKAREA("xxStruc"), 0);
    EXPECT_EQ(KV_FIELDWIDTH("NAME"), 300);
    EXPECT_EQ(KV_FIELDDECIMALS("AMOUNT"), 2);
    EXPECT_EQ(KV_FIELDWIDTH("VAL"), 4);  // as created: stored 10 wide
    EXPECT_STREQ(KV_FIELDTYPE("NOTES"), "M");
}

TEST_F(Copy, CreateFromErrorPaths) {
    EXPECT_EQ(KV_CREATEFROM(path("NEW.DBF").c_str(), "NEW", path("MISSING.DBF").c_str(), 3), 0);
    EXPECT_EQ(error(), 3154);
    create("SRC.DBF", {{"NAME", "C", 4, 0}});
    ASSERT_EQ(KV_COPYSTRUCTUREEXTENDED(path("STRUC.DBF").c_str()), -1);
    KV_CLOSE();
    open("STRUC.DBF", OPEN_EXCLUSIVE, "S");
    // STRUC.DBF has one record, for NAME, and it is current after opening. Deleting it leaves no
    // field to create, hence 1200.
    KV_DELETE();
    KV_COMMIT();
    KV_CLOSE();
    EXPECT_EQ(KV_CREATEFROM(path("NEW.DBF").c_str(), "NEW", path("STRUC.DBF").c_str(), 3), 0);
    EXPECT_EQ(error(), 1200);
    // The failed call leaves no area open, neither for the structure nor for the new table.
    EXPECT_EQ(KV_WORKAREA(nullptr), 0);
    open("STRUC.DBF", OPEN_EXCLUSIVE, "S");
    KV_RECALL();
    KV_COMMIT();
    KV_CLOSE();
    EXPECT_NE(KV_CREATEFROM(path("NEW.DBF").c_str(), "NEW", path("STRUC.DBF").c_str(), 3), 0);
    EXPECT_EQ(KV_FIELDWIDTH("NAME"), 4);
}

}  // namespace
}  // namespace mainttest
