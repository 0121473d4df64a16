// The Filter Builder through KV_FILTERDLG on the scripted surface: a script
// plays the user (double-clicks, keys, buttons, mouse moves) while the real
// engine and the loaded driver run the dialog on a fixture table, and reads
// back what the user would see.
#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "driver/ui/filterdlg.h"
#include "driver/ui/scripted.h"
#include "include/orq3016.h"
#include "support/testenv.h"
#include "table/tablefixture.h"

namespace {

// Drives a modal dialog from inside its own call: a test passes a lambda to dialog(), which stores
// it in the fixture, installs play() as the surface's script and calls KV_FILTERDLG. The driver
// calls play() with the live surface, and the lambda acts and checks there, ending with Cancel or
// Execute. Only afterwards does the test look at the returned text and at the query or filter left
// in the engine. Expected counts rest on the fixture's ages running from 1 to kRecords, so AGE >
// 18 finds 42 of the 60.
constexpr int kRecords = 60;

using Script = std::function<void(ScriptedSurface &)>;

// Owns the table, the pointer into the driver and the script in progress. Scripts address fields
// by list row, so a change to the column order in SetUp moves the rows they double-click.
class FilterDialogTest : public orqtest::EngineTest {
protected:
    // A failed ASSERT here leaves SetUp early and the test body is skipped, but TearDown still
    // runs. That is why install() has to cope with a dialogProcedure that was never found.
    void SetUp() override {
        // The memo column NOTES stands before SALARY on purpose: leaving it out of the list moves
        // SALARY up to row 4.
        area = tabletest::createTable(dir.file("people"), "PEOPLE",
                                      {{"NAME", "C", 10, 0},
                                       {"AGE", "N", 3, 0},
                                       {"BORN", "D", 8, 0},
                                       {"ACTIVE", "L", 1, 0},
                                       {"NOTES", "M", 10, 0},
                                       {"SALARY", "N", 9, 2}});
        ASSERT_NE(area, 0);
        // Record n gets the name Pn and the age n, both handed over as text; the other columns
        // stay blank.
        for (int i = 1; i <= kRecords; ++i) {
            KV_APPENDBLANK();
            std::string name = "P" + std::to_string(i), age = std::to_string(i);
            KV_REPLACE("NAME", KV_VT_CHAR, name.c_str());
            KV_REPLACE("AGE", KV_VT_CHAR, age.c_str());
        }
        KV_COMMIT();
        // The driver is loaded now; its scripted surface is reached by name.
        void *driver = dlopen(ORQ_LIB_DIR "/libQQIX3016.so", RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD yields null unless the library is already in the process, so this checks
        // that creating the table loaded the driver.
        ASSERT_NE(driver, nullptr);
        dialogProcedure = reinterpret_cast<KVP_WNDPROC>(dlsym(driver, "BUILDFILTERDIALOG"));
        // Drops only the reference taken by the dlopen above. The engine's own load keeps the
        // library mapped, so the procedure address looked up before stays usable.
        dlclose(driver);
        ASSERT_NE(dialogProcedure, nullptr);
    }
    // Installs the scripted surface through the dialog procedure.
    void install(KV_DIALOGSCRIPT_FN script, void *context) {
        // The pointer is null when SetUp stopped early, and again once the last table has taken
        // the driver with it; nothing is installed or removed then.
        if (dialogProcedure)
            dialogProcedure(0, DM_USESCRIPT, reinterpret_cast<uintptr_t>(context), reinterpret_cast<intptr_t>(script));
    }
    void TearDown() override {
        // Removed before the base class cleans up, because the call goes through a pointer into
        // the driver, which must still be loaded.
        install(nullptr, nullptr);
        orqtest::EngineTest::TearDown();
    }

    // Runs KV_FILTERDLG with `script` as the user; returns its text.
    std::string dialog(int16_t kind, const Script &script, const char *initial = nullptr, const char *title = nullptr) {
        // Kept in the fixture because the installed callback is a plain function pointer and
        // carries nothing but a context pointer. Only one script can be held, so dialog() must not
        // be called again from inside a script.
        current = script;
        install(&FilterDialogTest::play, this);
        // Returns only when the dialog has closed, so a script may capture the test's locals by
        // reference. The result is copied into a std::string before the surface is touched again.
        std::string text = KV_FILTERDLG(0, const_cast<char *>(initial), const_cast<char *>(title), kind);
        install(nullptr, nullptr);
        return text;
    }
    // Static so that it fits the callback type; install() passed the fixture as the context, and
    // the cast gets it back.
    static void play(ScriptedSurface *surface, void *self) { static_cast<FilterDialogTest *>(self)->current(*surface); }

    // Creates NAME first and AGE second, which gives the tag rows 0 and 1 that the query form test
    // reads. Other columns get no tag, and the optimisation test relies on that for ACTIVE.
    bool indexTags() {
        return KV_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr) > 0 &&
               KV_INDEXTAG(nullptr, "AGE", "AGE", 0, 0, nullptr) > 0;
    }

    int16_t area = 0;
    // Valid only while the driver is loaded; a test that closes the last table must set it back to
    // null.
    KVP_WNDPROC dialogProcedure = nullptr;
    Script current;
};

// Checks the state at opening, before any input. The frame total counts four sides for each pixel
// of thickness: two lists of 2 pixels give 16 and the edit box gives 4, together 20.
TEST_F(FilterDialogTest, OpensWithFieldsFunctionsCaptionAndStatus) {
    dialog(0, [&](ScriptedSurface &s) {
        // "Filter Builder: " and the table's full file name.
        EXPECT_EQ(s.caption().rfind("Filter Builder: /", 0), 0u) << s.caption();
        std::string name = s.caption();
        // The path is compared in lower case, so the case in which the engine reports the file
        // name does not matter. The cast is needed because tolower is undefined for negative char
        // values.
        for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(name.find("/people.dbf"), std::string::npos) << s.caption();
        // Memo fields are left out; each line is name, type, width, decimals.
        ASSERT_EQ(s.listCount(IDC_FIELDS), 5);
        EXPECT_EQ(s.listText(IDC_FIELDS, 0), "NAME\tC\t10\t0");
        EXPECT_EQ(s.listText(IDC_FIELDS, 1), "AGE\tN\t3\t0");
        EXPECT_EQ(s.listText(IDC_FIELDS, 2), "BORN\tD\t8\t0");
        EXPECT_EQ(s.listText(IDC_FIELDS, 3), "ACTIVE\tL\t1\t0");
        EXPECT_EQ(s.listText(IDC_FIELDS, 4), "SALARY\tN\t9\t2");
        EXPECT_EQ(s.listSelection(IDC_FIELDS), 0);
        ASSERT_EQ(s.tabStopCount(IDC_FIELDS), 3);
        EXPECT_EQ(s.tabStop(IDC_FIELDS, 0), 56);
        EXPECT_EQ(s.tabStop(IDC_FIELDS, 1), 70);
        EXPECT_EQ(s.tabStop(IDC_FIELDS, 2), 88);
        // The functions occupy rows 0 to 23; later tests pick them by these row numbers.
        ASSERT_EQ(s.listCount(IDC_FUNCTIONS), 24);
        EXPECT_EQ(s.listText(IDC_FUNCTIONS, 0), "ALLTRIM()");
        EXPECT_EQ(s.listText(IDC_FUNCTIONS, 23), "YEAR()");
        EXPECT_EQ(s.listSelection(IDC_FUNCTIONS), 0);
        EXPECT_EQ(s.listCount(IDC_TAGS), 0);  // the filter form has no tag list
        EXPECT_EQ(s.limit(IDC_EDIT), 255);
        EXPECT_EQ(s.focus(), IDC_EDIT);
        EXPECT_TRUE(s.centred());
        EXPECT_EQ(s.statusText(), "Filter expression entry box");
        // Frames around both lists (2 pixels) and the edit box (1 pixel).
        EXPECT_EQ(s.framesDrawn(), 2 * 2 * 4 + 4);
        s.press(IDC_CANCEL);
    });
}

// A given title replaces the whole caption, prefix included, and is cut from 300 to 255
// characters. The caret opens behind the initial text, at 7 for the seven characters of "AGE > 3".
TEST_F(FilterDialogTest, CaptionFromTheTitleAndEditFromTheInitialText) {
    dialog(0, [](ScriptedSurface &s) {
        EXPECT_EQ(s.caption(), "Pick people");
        EXPECT_EQ(s.editText(IDC_EDIT), "AGE > 3");
        EXPECT_EQ(s.editCaret(IDC_EDIT), 7);
        s.press(IDC_CANCEL);
    }, "AGE > 3", "Pick people");
    const std::string longTitle(300, 't');
    dialog(0, [](ScriptedSurface &s) {
        EXPECT_EQ(s.caption(), std::string(255, 't'));
        s.press(IDC_CANCEL);
    }, nullptr, longTitle.c_str());
}

TEST_F(FilterDialogTest, InitialTextIsCutTo255Characters) {
    // The text is 45 characters over the limit. dialog() casts away const to pass it, so the size
    // check after the dialog shows that the cut was not made in this buffer.
    std::string longText(300, 'x');
    dialog(0, [](ScriptedSurface &s) {
        EXPECT_EQ(s.editText(IDC_EDIT).size(), 255u);
        s.press(IDC_CANCEL);
    }, longText.c_str());
    EXPECT_EQ(longText.size(), 300u);  // the caller's text is left whole
}

// The kind of the field picked last decides whether a comparison brings quotes. That choice
// outlives typing, joiners and clearing the text, and changes with the next field picked.
TEST_F(FilterDialogTest, FieldsAreInsertedUpperCaseAndCharacterFieldsQuoteTheOperator) {
    std::string result = dialog(0, [](ScriptedSurface &s) {
        s.doubleClick(IDC_FIELDS, 0);  // NAME, character
        EXPECT_EQ(s.editText(IDC_EDIT), "NAME");
        s.press(IDC_EQUAL);
        EXPECT_EQ(s.editText(IDC_EDIT), "NAME = ''");
        EXPECT_EQ(s.editCaret(IDC_EDIT), 8);  // between the quotes
        s.type("P7");
        // Typing left the caret at 10, before the closing quote. Moving it to 11 puts the joiner
        // outside the literal, and its 7 characters then bring the caret to 18.
        s.editSetCaret(IDC_EDIT, int(s.editText(IDC_EDIT).size()));
        s.press(IDC_AND);
        EXPECT_EQ(s.editText(IDC_EDIT), "NAME = 'P7' .AND. ");  // joiners are never quoted
        EXPECT_EQ(s.editCaret(IDC_EDIT), 18);
        s.press(IDC_LESS);  // the character field is still the one picked last
        EXPECT_EQ(s.editText(IDC_EDIT), "NAME = 'P7' .AND.  < ''");
        // Clearing the text does not reset the remembered field; it is the double-click on AGE
        // below that turns quoting off.
        s.editSetText(IDC_EDIT, "");
        s.doubleClick(IDC_FIELDS, 1);  // AGE, numeric
        s.press(IDC_GREATEREQUAL);
        EXPECT_EQ(s.editText(IDC_EDIT), "AGE >= ");
        EXPECT_EQ(s.editCaret(IDC_EDIT), 7);
        // A button press has to give the focus back to the edit box, so that the user can go on
        // typing the value.
        EXPECT_EQ(s.focus(), IDC_EDIT);
        s.type("40");
        s.press(IDC_EXECUTE);  // Go in the filter form
        EXPECT_TRUE(s.ended());
    });
    EXPECT_EQ(result, "AGE >= 40");
}

// One button with the text it adds after a character field and after a field of another type.
// caretBack is the distance of the caret from the end of the text: 1 is just before a closing
// quote or parenthesis, 0 is the very end.
struct OperatorCase {
    int16_t button;
    const char *afterCharacter;
    const char *otherwise;
    int caretBack;  // after a character field
};

TEST_F(FilterDialogTest, EveryOperatorButtonInsertsItsText) {
    const OperatorCase cases[] = {
        {IDC_LESSEQUAL, " <= ''", " <= ", 1}, {IDC_EQUAL, " = ''", " = ", 1},
        {IDC_LESS, " < ''", " < ", 1},        {IDC_CONTAINED, " $ ''", " $ ", 1},
        {IDC_GREATEREQUAL, " >= ''", " >= ", 1}, {IDC_GREATER, " > ''", " > ", 1},
        {IDC_NOTEQUAL, " <> ''", " <> ", 1},  {IDC_LEFTPAREN, " (", " (", 0},
        {IDC_RIGHTPAREN, ") ", ") ", 0},      {IDC_AND, " .AND. ", " .AND. ", 0},
        {IDC_OR, " .OR. ", " .OR. ", 0},      {IDC_NOT, " (.NOT.  )", " (.NOT.  )", 1},
    };
    dialog(0, [&](ScriptedSurface &s) {
        for (const OperatorCase &c : cases) {
            SCOPED_TRACE(c.button);
            // Each round starts from an empty text and picks a field anew, so neither text nor
            // field type carries over from the button before.
            s.editSetText(IDC_EDIT, "");
            s.doubleClick(IDC_FIELDS, 1);  // AGE: numeric
            s.press(c.button);
            EXPECT_EQ(s.editText(IDC_EDIT), std::string("AGE") + c.otherwise);
            // After a numeric field nothing is quoted, so only NOT holds the caret back, before
            // its parenthesis: "AGE (.NOT.  )" has 13 characters and the caret stands at 12.
            const int numericBack = c.button == IDC_NOT ? 1 : 0;
            EXPECT_EQ(s.editCaret(IDC_EDIT), int(s.editText(IDC_EDIT).size()) - numericBack);
            s.editSetText(IDC_EDIT, "");
            s.doubleClick(IDC_FIELDS, 0);  // NAME: character
            s.press(c.button);
            EXPECT_EQ(s.editText(IDC_EDIT), std::string("NAME") + c.afterCharacter);
            // For "NAME <= ''" the length is 10 and caretBack is 1, so the caret is expected at 9,
            // between the quotes.
            EXPECT_EQ(s.editCaret(IDC_EDIT), int(s.editText(IDC_EDIT).size()) - c.caretBack);
        }
        s.press(IDC_CANCEL);
    });
}

TEST_F(FilterDialogTest, NotLeavesTheCaretBeforeTheClosingParenthesis) {
    std::string result = dialog(0, [](ScriptedSurface &s) {
        s.press(IDC_NOT);
        EXPECT_EQ(s.editText(IDC_EDIT), " (.NOT.  )");
        EXPECT_EQ(s.editCaret(IDC_EDIT), 9);
        s.doubleClick(IDC_FIELDS, 3);  // ACTIVE
        EXPECT_EQ(s.editText(IDC_EDIT), " (.NOT.  ACTIVE)");
        s.press(IDC_EXECUTE);
    });
    // The text comes back exactly as it stood in the edit box; the leading space is not trimmed.
    EXPECT_EQ(result, " (.NOT.  ACTIVE)");
}

// A function leaves the caret at 6 in the seven characters of "UPPER()", so a field picked next
// becomes its argument with no caret movement in between.
TEST_F(FilterDialogTest, FunctionsGoInWithTheCaretBetweenTheParentheses) {
    dialog(0, [](ScriptedSurface &s) {
        s.doubleClick(IDC_FUNCTIONS, 21);  // UPPER()
        EXPECT_EQ(s.editText(IDC_EDIT), "UPPER()");
        EXPECT_EQ(s.editCaret(IDC_EDIT), 6);
        s.doubleClick(IDC_FIELDS, 0);
        EXPECT_EQ(s.editText(IDC_EDIT), "UPPER(NAME)");
        s.press(IDC_CANCEL);
    });
}

// The list's answer to a key tells who deals with it: -2 means the dialog has handled it, -1 asks
// for the list's usual action. Only the space bar gives -2 here.
TEST_F(FilterDialogTest, SpaceInAListInsertsAndOtherKeysKeepTheirDefault) {
    dialog(0, [](ScriptedSurface &s) {
        s.select(IDC_FIELDS, 2);
        EXPECT_EQ(s.key(IDC_FIELDS, VK_SPACE), -2);
        EXPECT_EQ(s.editText(IDC_EDIT), "BORN");
        EXPECT_EQ(s.key(IDC_FIELDS, 'A'), -1);
        s.select(IDC_FUNCTIONS, 3);  // DATE()
        EXPECT_EQ(s.key(IDC_FUNCTIONS, VK_SPACE), -2);
        // Insertion adds no separator: DATE() goes in directly at the caret, which stood behind
        // BORN.
        EXPECT_EQ(s.editText(IDC_EDIT), "BORNDATE()");
        EXPECT_EQ(s.key(IDC_FUNCTIONS, 0x28), -1);  // an arrow key
        s.press(IDC_CANCEL);
    });
}

TEST_F(FilterDialogTest, HintsFollowTheMouseAndTheFunctionSelection) {
    dialog(0, [](ScriptedSurface &s) {
        struct {
            int16_t id;
            const char *hint;
        } const hints[] = {
            {IDC_CANCEL, "Cancel dialog without setting filter"},
            {IDC_EXECUTE, "Execute filter and exit"},
            {IDC_TEST, "Test if expression is OK and can be optimized"},
            {IDC_FIELDS, "List of field names available with type, length, and decimals"},
            {IDC_EDIT, "Filter expression entry box"},
            {IDC_LESSEQUAL, "less than or equal to"},
            {IDC_EQUAL, "equal to"},
            {IDC_LESS, "less than"},
            {IDC_CONTAINED, "is contained in"},
            {IDC_GREATEREQUAL, "greater than or equal to"},
            {IDC_LEFTPAREN, "left parenthesis to change eval order"},
            {IDC_GREATER, "greater than"},
            {IDC_NOTEQUAL, "not equal to"},
            {IDC_RIGHTPAREN, "right parenthesis to change eval order"},
            {IDC_AND, "logical AND separates two expressions"},
            {IDC_OR, "logical OR separates two expressions"},
            {IDC_NOT, "logical NOT negates the following expression"},
        };
        // Neighbouring entries name different controls, so each move is a change of control;
        // hovering over the same one twice would leave the status alone.
        for (const auto &h : hints) {
            s.mouseOver(h.id);
            EXPECT_EQ(s.statusText(), h.hint) << h.id;
        }
        // The hint for this list describes the selected function rather than the list itself, and
        // row 0 is still selected from the opening.
        s.mouseOver(IDC_FUNCTIONS);
        EXPECT_EQ(s.statusText(), "ALLTRIM(CharField) trims leading and trailing spaces");
        s.select(IDC_FUNCTIONS, 18);  // the list repaints: the hint follows
        EXPECT_EQ(s.statusText(), "SUBSTR(string, start, length) return portion of string");
        s.select(IDC_FUNCTIONS, 19);
        s.mouseOver(IDC_FUNCTIONS);
        EXPECT_EQ(s.statusText(), "TIME() returns system time as HH:MM:SS");
        s.press(IDC_CANCEL);
    });
}

// The status line also carries messages, so a small mouse movement over the same control must not
// wipe one out. The hint returns only after the mouse reaches a different control.
TEST_F(FilterDialogTest, TheHintOfTheControlShownLastIsNotShownAgain) {
    // Kind 1 opens the query form, which adds Count and the tag list to what the filter form of
    // kind 0 has.
    dialog(1, [](ScriptedSurface &s) {
        s.mouseOver(IDC_EQUAL);
        EXPECT_EQ(s.statusText(), "equal to");
        s.press(IDC_EXECUTE);  // empty text: the query form stays open
        EXPECT_FALSE(s.ended());
        EXPECT_EQ(s.statusText(), "Error. No filter set.");
        s.mouseOver(IDC_EQUAL);
        EXPECT_EQ(s.statusText(), "Error. No filter set.");
        s.mouseOver(IDC_LESS);
        EXPECT_EQ(s.statusText(), "less than");
        s.mouseOver(IDC_COUNT);
        EXPECT_EQ(s.statusText(), "Count number of items in filter");
        s.mouseOver(IDC_TAGS);
        EXPECT_EQ(s.statusText(), "Tag is index name - indexed on expression");
        s.press(IDC_CANCEL);
    });
}

// The filter form accepts an empty text and closes, whereas the query form stays open and reports
// an error for the same press.
TEST_F(FilterDialogTest, GoWithAnEmptyTextClosesWithAnEmptyResult) {
    bool ended = false;
    std::string result = dialog(0, [&](ScriptedSurface &s) {
        s.press(IDC_EXECUTE);
        ended = s.ended();
    }, "");
    EXPECT_TRUE(ended);
    EXPECT_EQ(result, "");
}

TEST_F(FilterDialogTest, CancelReturnsEmptyTextWhateverWasTyped) {
    std::string result = dialog(0, [](ScriptedSurface &s) {
        s.type("AGE > 5");
        s.press(IDC_CANCEL);
    });
    EXPECT_EQ(result, "");
}

// Test leaves the opening status untouched when there is nothing to examine, while Count answers
// the same empty text with an error.
TEST_F(FilterDialogTest, TestWithAnEmptyTextDoesNothing) {
    dialog(1, [](ScriptedSurface &s) {
        s.press(IDC_TEST);
        EXPECT_EQ(s.statusText(), "Filter expression entry box");
        EXPECT_FALSE(s.ended());
        s.press(IDC_COUNT);  // Count with an empty text
        EXPECT_EQ(s.statusText(), "Error. No filter set.");
        s.press(IDC_CANCEL);
    });
}

TEST_F(FilterDialogTest, QueryFormListsTagsWithLowerCaseKeys) {
    ASSERT_TRUE(indexTags());
    std::string result = dialog(1, [](ScriptedSurface &s) {
        // A failed ASSERT inside a script returns from the lambda only; the code after dialog()
        // still runs.
        ASSERT_EQ(s.listCount(IDC_TAGS), 2);
        EXPECT_EQ(s.listText(IDC_TAGS, 0), "name\tname");
        EXPECT_EQ(s.listText(IDC_TAGS, 1), "age\tage");
        EXPECT_EQ(s.listSelection(IDC_TAGS), 0);
        ASSERT_EQ(s.tabStopCount(IDC_TAGS), 2);
        EXPECT_EQ(s.tabStop(IDC_TAGS, 0), 52);
        EXPECT_EQ(s.tabStop(IDC_TAGS, 1), 100);
        EXPECT_EQ(s.extent(IDC_TAGS), s.baseWidth() * 13 + s.averageCharWidth() * 4);
        // Frames around three lists and the edit box.
        EXPECT_EQ(s.framesDrawn(), 3 * 2 * 4 + 4);
        // The kind of key decides what goes in: a character key is wrapped as QKEYVAL with the tag
        // name in quotes, a numeric key goes in as its bare expression.
        s.doubleClick(IDC_TAGS, 0);  // a character key: answered from the order
        EXPECT_EQ(s.editText(IDC_EDIT), "QKEYVAL('name')");
        s.editSetText(IDC_EDIT, "");
        s.doubleClick(IDC_TAGS, 1);  // a numeric key: its expression
        EXPECT_EQ(s.editText(IDC_EDIT), "age");
        s.press(IDC_CANCEL);
    });
    EXPECT_EQ(result, "");
}

TEST_F(FilterDialogTest, CountShowsTheRecordsFoundRightAligned) {
    ASSERT_TRUE(indexTags());
    std::string result = dialog(1, [](ScriptedSurface &s) {
        s.type("AGE > 18");  // 42 of 60
        s.press(IDC_COUNT);
        // The number is padded to seven places, five spaces and two digits here. A count of zero
        // is shown without padding, as the next check expects.
        EXPECT_EQ(s.statusText(), "     42 records found");
        EXPECT_GE(s.waitCursorShown(), 1);
        EXPECT_FALSE(s.ended());
        s.editSetText(IDC_EDIT, "AGE > 100");
        s.press(IDC_COUNT);
        EXPECT_EQ(s.statusText(), "0 records found");
        // Counting AGE > 100 replaced the earlier query, so AGE > 18 is counted afresh before
        // Execute closes the dialog.
        s.editSetText(IDC_EDIT, "AGE > 18");
        s.press(IDC_COUNT);
        s.press(IDC_EXECUTE);
        EXPECT_TRUE(s.ended());
    });
    EXPECT_EQ(result, "AGE > 18");
    EXPECT_EQ(KV_QUERYRECCOUNT(), 42);  // Execute leaves the query set
}

// Count sets a real query in the engine, not just a number in the status line, so Cancel has to
// take it away again: afterwards all 60 records count, not 10.
TEST_F(FilterDialogTest, CancelClearsAQuerySetByCount) {
    std::string result = dialog(1, [](ScriptedSurface &s) {
        s.type("AGE <= 10");
        s.press(IDC_COUNT);
        EXPECT_EQ(s.statusText(), "     10 records found");
        s.press(IDC_CANCEL);
    });
    EXPECT_EQ(result, "");
    EXPECT_EQ(KV_QUERYRECCOUNT(), kRecords);  // no query stands: every record passes
    KV_GOTOP();
    EXPECT_EQ(KV_RECNO(), 1);
}

// An unfinished comparison is refused like an empty text, with the same status and the dialog left
// open. Test also copes with it and reports that it cannot be optimised.
TEST_F(FilterDialogTest, ExecuteOnAConditionThatDoesNotCompileStaysOpen) {
    dialog(1, [&](ScriptedSurface &s) {
        s.type("AGE >");
        s.press(IDC_EXECUTE);
        EXPECT_FALSE(s.ended());
        EXPECT_EQ(s.statusText(), "Error. No filter set.");
        s.press(IDC_TEST);
        EXPECT_EQ(s.statusText(), "Expression cannot be optimized.");
        s.press(IDC_CANCEL);
    });
    EXPECT_FALSE(ui.boxes.empty());  // the compile error was reported
}

// Only AGE and NAME have tags. AGE > 18 can be answered wholly from an index, joining it with
// ACTIVE leaves one side without a tag, and ACTIVE alone has none to use.
TEST_F(FilterDialogTest, TestReportsHowFarTheConditionIsOptimised) {
    ASSERT_TRUE(indexTags());
    dialog(1, [](ScriptedSurface &s) {
        s.type("AGE > 18");
        s.press(IDC_TEST);
        EXPECT_EQ(s.statusText(), "Expression can be fully optimized.");
        s.editSetText(IDC_EDIT, "AGE > 18 .AND. ACTIVE");
        s.press(IDC_TEST);
        EXPECT_EQ(s.statusText(), "Expression can be partially optimized.");
        s.editSetText(IDC_EDIT, "ACTIVE");
        s.press(IDC_TEST);
        EXPECT_EQ(s.statusText(), "Expression cannot be optimized.");
        s.press(IDC_CANCEL);
    });
}

TEST_F(FilterDialogTest, TheFilterFormReturnsTheTextWithoutSettingAFilter) {
    ASSERT_NE(KV_QUERY("AGE < 5"), 0);  // a query from before the dialog goes with Go
    ASSERT_EQ(KV_QUERYRECCOUNT(), 4);
    std::string result = dialog(0, [](ScriptedSurface &s) {
        s.editSetText(IDC_EDIT, "AGE > 50");
        s.press(IDC_EXECUTE);
    });
    EXPECT_EQ(result, "AGE > 50");
    // Go hands back the text and nothing more: the engine's filter stays empty, and the earlier
    // query that passed 4 records is gone, so all 60 count again.
    EXPECT_STREQ(KV_DBFILTER(), "");
    EXPECT_EQ(KV_QUERYRECCOUNT(), kRecords);
}

// dialog() passes a null initial text here, and that is what makes the dialog take the current
// filter. The empty string used for the empty Go test is a text of its own.
TEST_F(FilterDialogTest, TheInitialTextDefaultsToTheCurrentFilter) {
    KV_SETFILTER("AGE < 7");
    dialog(0, [](ScriptedSurface &s) {
        EXPECT_EQ(s.editText(IDC_EDIT), "AGE < 7");
        s.press(IDC_CANCEL);
    });
}

TEST_F(FilterDialogTest, AliasesReplaceFieldNamesAndAreConsumed) {
    char alias[] = "Given name of the person";
    ASSERT_EQ(KV_FILTERALIAS(alias, "NAME"), -1);
    char age[] = "Years";
    ASSERT_EQ(KV_FILTERALIAS(age, "AGE"), -1);
    dialog(0, [](ScriptedSurface &s) {
        // Once any alias is registered, only aliased fields are listed: 2 rows instead of 5.
        ASSERT_EQ(s.listCount(IDC_FIELDS), 2);
        // The alias of 24 characters is cut to 15 and stands in a column before the field name,
        // which is why a fourth tab stop is needed.
        EXPECT_EQ(s.listText(IDC_FIELDS, 0), "Given name of t\tNAME\tC\t10\t0");
        EXPECT_EQ(s.listText(IDC_FIELDS, 1), "Years\tAGE\tN\t3\t0");
        ASSERT_EQ(s.tabStopCount(IDC_FIELDS), 4);
        EXPECT_EQ(s.tabStop(IDC_FIELDS, 3), 144);
        EXPECT_EQ(s.extent(IDC_FIELDS), (s.baseWidth() * 18 + s.averageCharWidth()) * 2);
        s.mouseOver(IDC_FIELDS);
        EXPECT_EQ(s.statusText(),
                  "List of field alias names available with field name, type, length, and decimals");
        s.doubleClick(IDC_FIELDS, 0);
        EXPECT_EQ(s.editText(IDC_EDIT), "NAME");
        // The quotes show that the field's type is still found although the alias column has
        // shifted the others by one.
        s.press(IDC_EQUAL);
        EXPECT_EQ(s.editText(IDC_EDIT), "NAME = ''");
        EXPECT_EQ(s.editCaret(IDC_EDIT), 8);
        s.press(IDC_CANCEL);
    });
    // The list was consumed: the next dialog shows the fields themselves.
    dialog(0, [](ScriptedSurface &s) {
        EXPECT_EQ(s.listCount(IDC_FIELDS), 5);
        s.press(IDC_CANCEL);
    });
}

TEST_F(FilterDialogTest, ASecondDialogWhileOneRunsIsRefused) {
    // Written by the second thread and read by the test after the dialog has closed.
    std::atomic<int16_t> refused{0};
    dialog(0, [&](ScriptedSurface &s) {
        // Another task opens its own table and asks for a dialog meanwhile.
        std::thread other([&] {
            KV_SETERRORHOOK(1);
            // The thread needs a table of its own: without an open area the call would fail with
            // KVE_WORKAREA and say nothing about the dialog in use.
            if (tabletest::createTable(dir.file("other"), "OTHER", {{"CODE", "C", 4, 0}})) {
                // Called directly and not through dialog(), which would overwrite the running
                // script and remove the surface under the first dialog.
                std::string text = KV_FILTERDLG(0, nullptr, nullptr, 0);
                refused = KV_ERRORTEST();
                EXPECT_EQ(text, "");
                KV_CLOSEALL();
            }
        });
        // Joined before Cancel, so the first dialog is sure to be open during the whole attempt,
        // and the captured locals outlive the thread.
        other.join();
        s.press(IDC_CANCEL);
    });
    EXPECT_EQ(refused.load(), KVE_DIALOG_IN_USE);
    // Once closed, the next dialog runs.
    bool ran = false;
    dialog(0, [&](ScriptedSurface &s) {
        ran = true;
        s.press(IDC_CANCEL);
    });
    EXPECT_TRUE(ran);
}

TEST_F(FilterDialogTest, WithoutAnAreaOrADisplayTheDialogIsRefused) {
    KV_SETERRORHOOK(1);
    // With no scripted surface the dialog needs a real display, so removing both display variables
    // below leaves it nothing to open on.
    install(nullptr, nullptr);
    const char *display = std::getenv("DISPLAY");
    // The value is copied before unsetenv, which may invalidate what getenv returned. Afterwards
    // the old pointer serves only to tell whether the variable was set at all.
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    std::string savedWayland = wayland ? wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_STREQ(KV_FILTERDLG(0, nullptr, nullptr, 0), "");
    EXPECT_EQ(KV_ERRORTEST(), KVE_UNSUPPORTED);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    if (wayland) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
    // An address of 16 cannot belong to a caller's text; it has to be refused with KVE_ADDRESS,
    // not read.
    EXPECT_STREQ(KV_FILTERDLG(0, reinterpret_cast<char *>(16), nullptr, 0), "");
    EXPECT_EQ(KV_ERRORTEST(), KVE_ADDRESS);
    KV_CLOSEALL();
    // Without this, TearDown would call install() through an address in a library that is no
    // longer loaded.
    dialogProcedure = nullptr;  // the driver went with the last table
    EXPECT_STREQ(KV_FILTERDLG(0, nullptr, nullptr, 0), "");
    EXPECT_EQ(KV_ERRORTEST(), KVE_WORKAREA);
    KV_SETERRORHOOK(0);
}

}  // namespace
