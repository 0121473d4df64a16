// The Filter Builder's dialog procedure, DBFFILTERDLG and the choice of the
// surface it runs on.
#include "driver/ui/filterdlg.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "driver/index/orders.h"
#include "driver/methods.h"
#include "driver/query/filter.h"
#include "driver/table/workarea.h"
#include "driver/ui/scripted.h"
#include "driver/ui/statusbar.h"

namespace {

// One entry of the functions list: the text inserted into the expression and the status bar hint
// shown while the entry is selected.
struct FUNCTIONENTRY {
    const char *text;
    const char *hint;
};

// Entry order matters: initDialog adds the texts to the list in this order, and functionHint uses
// the selected list index directly as an index here. Each text ends in "()" because pick steps the
// caret back by one, so that "LEFT()" leaves it between the parentheses.
constexpr FUNCTIONENTRY kFunctions[] = {
    {"ALLTRIM()", "ALLTRIM(CharField) trims leading and trailing spaces"},
    {"AT()", "AT('SearchString', CharField) returns position of search in target"},
    {"CTOD()", "CTOD('string') converts string into date"},
    {"DATE()", "DATE() returns the system date (today)"},
    {"DAY()", "DAY(DateField) returns day as integer"},
    {"DELETED()", "DELETED() returns 1 if deleted and 0 if not"},
    {"DESCEND()", "DESCEND('string') creates descending key from string"},
    {"DTOC()", "DTOC(DateField) converts date to masked string"},
    {"DTOS()", "DTOS(DateField) converts date to CCYYMMDD string format"},
    {"EMPTY()", "EMPTY(AnyField) returns 1 if empty or 0 if not"},
    {"IIF()", "IIF(LogicalExpr, True Result, False Result)"},
    {"LEFT()", "LEFT(CharField, Length) returns leftmost characters"},
    {"LEN()", "LEN(Any Expression) returns length of result"},
    {"MONTH()", "MONTH(DateField) returns month as integer"},
    {"RECNO()", "RECNO() returns current physical record number"},
    {"RIGHT()", "RIGHT(CharField, Length) returns rightmost characters"},
    {"SPACE()", "SPACE(Length) returns empty string with Length spaces"},
    {"STR()", "STR(number, length, decimals) converts number to string"},
    {"SUBSTR()", "SUBSTR(string, start, length) return portion of string"},
    {"TIME()", "TIME() returns system time as HH:MM:SS"},
    {"TRIM()", "TRIM(CharField) trims trailing spaces"},
    {"UPPER()", "UPPER(string) converts string or char field to upper case"},
    {"VAL()", "VAL(string) converts string of numbers to numeric value"},
    {"YEAR()", "YEAR(DateField) returns year as integer"},
};
constexpr int kFunctionCount = int(sizeof kFunctions / sizeof kFunctions[0]);

struct CONTROLHINT {
    int16_t id;
    const char *hint;
};

// Hints that don't depend on the dialog's state. The fields list has two wordings, chosen in
// controlHint, and the functions list takes its hints from kFunctions.
constexpr CONTROLHINT kHints[] = {
    {IDC_CANCEL, "Cancel dialog without setting filter"},
    {IDC_EXECUTE, "Execute filter and exit"},
    {IDC_COUNT, "Count number of items in filter"},
    {IDC_TEST, "Test if expression is OK and can be optimized"},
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
    {IDC_TAGS, "Tag is index name - indexed on expression"},
};
constexpr const char *kFieldHint = "List of field names available with type, length, and decimals";
constexpr const char *kAliasFieldHint =
    "List of field alias names available with field name, type, length, and decimals";

// Operator texts: after a character field the quoted form goes in and the
// caret steps back between the quotes; ".NOT." steps back in any case.
struct OPERATORTEXT {
    int16_t id;
    // Inserted when the last field picked was of type C. For " = ''" with a step back of 1, the
    // caret lands between the two quotes, ready for the literal.
    const char *afterCharacter;
    const char *otherwise;
    int8_t backAfterCharacter;
    int8_t backOtherwise;
};

constexpr OPERATORTEXT kOperators[] = {
    {IDC_LESSEQUAL, " <= ''", " <= ", 1, 0},       {IDC_EQUAL, " = ''", " = ", 1, 0},
    {IDC_LESS, " < ''", " < ", 1, 0},              {IDC_CONTAINED, " $ ''", " $ ", 1, 0},
    {IDC_GREATEREQUAL, " >= ''", " >= ", 1, 0},    {IDC_GREATER, " > ''", " > ", 1, 0},
    {IDC_NOTEQUAL, " <> ''", " <> ", 1, 0},        {IDC_LEFTPAREN, " (", " (", 0, 0},
    {IDC_RIGHTPAREN, ") ", ") ", 0, 0},            {IDC_AND, " .AND. ", " .AND. ", 0, 0},
    {IDC_OR, " .OR. ", " .OR. ", 0, 0},            {IDC_NOT, " (.NOT.  )", " (.NOT.  )", 1, 1},
};

constexpr const char *kCreating = "creating query bitmap...";
constexpr const char *kNoFilter = "Error. No filter set.";
// Indexed by the level KV_QUERYTEST returns, 0 to 2; test() maps a level outside that range to
// entry 0.
constexpr const char *kTestResults[] = {"Expression cannot be optimized.", "Expression can be partially optimized.",
                                        "Expression can be fully optimized."};
// Longest expression in characters. It limits the edit control and sizes resultText, which has one
// byte more for the closing zero.
constexpr int kEditLimit = 255;

// The drawing objects of the dialog's lifetime.
struct DRAWING {
    bool made;
    uint32_t faceBrush, whiteBrush, whitePen, blackPen, shadowBrush, shadowPen;
};

// State of the one dialog that can run at a time. DBFFILTERDLG resets it before and after each
// run, and the window procedure ignores messages while `surface` is null.
struct DIALOGSTATE {
    _WORKAREA_ *wa;
    DialogSurface *surface;
    KVP_HWND window;
    KVP_HWND statusBar;
    // True for the query form, which has the tags list and Count and sets the query itself; false
    // for the filter form, which just hands the text back.
    bool queryForm;
    // True when the area carries an alias list; the fields list then shows aliases, and a pick is
    // translated back to the real field name.
    bool aliases;
    // Control whose hint was shown last, so that repeated mouse moves over it don't overwrite a
    // later status text such as a record count.
    int lastHintControl;
    int lastHintFunction;
    // Type letter of the field picked last. It selects the quoted or plain operator text and is
    // cleared by Count and Test.
    char lastFieldType;     // 0 = none
    // Whether a query set from this dialog is in force on the area; Cancel withdraws the query on
    // the strength of this flag.
    bool querySet;
    std::string result;
};

// Claimed by an atomic exchange in DBFFILTERDLG and given back on its exits after the claim. It
// guards the shared `dialog`, `drawing` and `resultText`.
std::atomic<bool> dialogBusy{false};
DIALOGSTATE dialog;
DRAWING drawing;
// Surface set through FILTERDLGUSESURFACE; when not null it is used in place of the window
// library, so no display is needed.
DialogSurface *installedSurface = nullptr;
// The result text outlives the dialog until the engine has copied it.
char resultText[kEditLimit + 1];

void makeDrawing() {
    if (drawing.made) return;
    drawing = DRAWING{true,           KV_COLOUR_BUTTONFACE,   KV_COLOUR_WHITE,       KV_COLOUR_WHITE,
                      KV_COLOUR_BLACK, KV_COLOUR_BUTTONSHADOW, KV_COLOUR_BUTTONSHADOW};
}

// The members are plain colour values, so clearing them, `made` included, is all it takes for the
// next makeDrawing to fill them again.
void deleteDrawing() { drawing = DRAWING{}; }

// The window surface of the plugin, loaded once when a display is named.
DialogSurface *windowSurface() {
    static DialogSurface *loaded = nullptr;
    static bool tried = false;
    if (loaded) return loaded;
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // An unset and an empty variable count alike. This test comes before `tried` is set, so a call
    // without a display doesn't use up the single load attempt.
    if ((!x || !*x) && (!wayland || !*wayland)) return nullptr;
    if (tried) return nullptr;
    tried = true;
    uintptr_t library = kvp_load_library("QQIXGTK.DLL");
    // By the Windows 3.x convention, a LoadLibrary result below 32 is an error code and not a
    // handle.
    if (library < 32) return nullptr;
    auto make = reinterpret_cast<KV_DIALOGSURFACE_FN>(kvp_get_proc(library, KV_DIALOGSURFACE_EXPORT));
    loaded = make ? make() : nullptr;
    // The toolkit cannot be unloaded safely: the library stays.
    return loaded;
}

// Without a status bar the text is dropped, so callers needn't check whether its creation
// succeeded.
void status(const char *text) {
    if (dialog.statusBar) kvp_send_message(dialog.statusBar, SB_SETTEXT, 0, intptr_t(text));
}

const char *controlHint(int id) {
    if (id == IDC_FIELDS) return dialog.aliases ? kAliasFieldHint : kFieldHint;
    for (const CONTROLHINT &h : kHints)
        if (h.id == id) return h.hint;
    return nullptr;
}

// The selected function's hint, when it is not the one shown last.
void functionHint() {
    int selected = dialog.surface->listSelection(IDC_FUNCTIONS);
    // A selection of -1 (nothing selected) falls out here too. Skipping the function shown last
    // keeps repaints and mouse moves from replacing other status texts.
    if (selected < 0 || selected >= kFunctionCount || selected == dialog.lastHintFunction) return;
    dialog.lastHintFunction = selected;
    status(kFunctions[selected].hint);
}

void mouseOver(int id) {
    if (id == IDC_FUNCTIONS) {
        // Coming from another control, the status bar shows that control's hint, so the function's
        // hint must be sent again even when the selection hasn't changed.
        if (dialog.lastHintControl != IDC_FUNCTIONS) dialog.lastHintFunction = -1;
        dialog.lastHintControl = IDC_FUNCTIONS;
        functionHint();
        return;
    }
    if (id == dialog.lastHintControl) return;
    const char *hint = controlHint(id);
    // A control without a hint leaves both the status text and lastHintControl as they were.
    if (!hint) return;
    dialog.lastHintControl = id;
    status(hint);
}

// Inserts into the expression, then moves the caret `back` characters to the left of where the
// insertion left it; 0 leaves it there.
void insert(const char *text, int back) {
    DialogSurface *s = dialog.surface;
    s->editInsert(IDC_EDIT, text);
    if (back) s->editSetCaret(IDC_EDIT, s->editCaret(IDC_EDIT) - back);
}

std::string upperAnsi(std::string text) {
    // The cast to uint8_t keeps bytes above 127 from being sign-extended where char is signed:
    // 0xE4 is passed as 228 and not as -28.
    for (char &c : text) c = char(kvp_ansi_upper_char(uint8_t(c)));
    return text;
}

// The area's list holds the driver's alias entries, linked first.
const FILTERALIASENTRY *firstAlias(_WORKAREA_ *wa) {
    return reinterpret_cast<const FILTERALIASENTRY *>(wa->filter_aliases);
}

const FILTERALIASENTRY *aliasNamed(const std::string &name) {
    for (auto *e = firstAlias(dialog.wa); e; e = e->link)
        if (strcasecmp(e->alias, name.c_str()) == 0) return e;
    return nullptr;
}

// Takes a line as fillFields built it. Without aliases, "NAME\tC\t20\t0" gives the name NAME and
// the type C, the character behind the first tab.
void pickField(const std::string &line) {
    size_t tab = line.find('\t');
    std::string name = line.substr(0, tab);
    char type = tab != std::string::npos && tab + 1 < line.size() ? line[tab + 1] : 0;
    if (dialog.aliases) {
        // In an alias line the second column is the field name, not the type, so both the name to
        // insert and the type letter come from the list entry.
        if (const FILTERALIASENTRY *e = aliasNamed(name)) {
            name = e->fieldName;
            type = e->typeLetter;
        }
    }
    // Remembered for the operator buttons: after a field of type C, "=" inserts a pair of quotes
    // with the caret between them.
    dialog.lastFieldType = type;
    insert(upperAnsi(name).c_str(), 0);
}

// Takes a line of fillTags, "name\tkey expression" in lower case. A tag with a character key goes
// in as QKEYVAL('name'); for other key types the key expression itself is inserted.
void pickTag(const std::string &line) {
    size_t end = line.find_first_of("\t ");
    std::string name = line.substr(0, end);
    // Order slots are numbered from 1, and a slot may be null. The name comparison ignores case
    // because the list line was lowered while the tag's own name was not.
    for (int n = 1; n <= dialog.wa->orderCount; ++n) {
        TAGREC *tag = ORDERSLOT(dialog.wa, n);
        if (tag && strcasecmp(tag->name, name.c_str()) == 0 && TAGKEYTYPE(tag) == KV_VT_CHAR) {
            insert(("QKEYVAL('" + name + "')").c_str(), 0);
            return;
        }
    }
    std::string rest = end == std::string::npos ? std::string() : line.substr(end + 1);
    insert(rest.c_str(), 0);
}

// A double-click or the space key on a list line.
void pick(int list) {
    DialogSurface *s = dialog.surface;
    int selected = s->listSelection(list);
    // A negative index means that nothing is selected, as in an empty list.
    if (selected < 0) return;
    std::string line = s->listText(list, selected);
    if (list == IDC_FIELDS)
        pickField(line);
    else if (list == IDC_FUNCTIONS)
        insert(line.c_str(), 1);
    else if (list == IDC_TAGS)
        pickTag(line);
    // Focus goes back to the edit box so that typing continues at the caret the insertion has just
    // placed.
    s->setFocus(IDC_EDIT);
}

// A query can leave its condition as a filter expression, a query expression or a bitmap; one of
// the three is enough.
bool areaHasCondition() {
    const DBFAREA *a = AREA(dialog.wa);
    return a->filterExpr || a->queryExpr || a->queryBitmap;
}

// Sets the text as the area's query under the wait cursor; the result of
// KV_QUERY, with the query-set flag updated.
int32_t setQuery(const std::string &text) {
    dialog.surface->waitCursor(true);
    status(kCreating);
    int32_t found = engine->KV_QUERY(text.c_str());
    // Success is read from the area and not from `found`: a valid expression that matches nothing
    // may yield 0 and still leave a condition set.
    dialog.querySet = areaHasCondition();
    dialog.surface->waitCursor(false);
    return found;
}

// Withdraws the area's current query first. The filter form then closes with the text as its
// result, while the query form sets the text as the new query and stays open if no condition comes
// of it.
void execute() {
    engine->KV_QUERY(nullptr);
    dialog.querySet = false;
    dialog.result.clear();
    std::string text = dialog.surface->editText(IDC_EDIT);
    // The filter form doesn't evaluate the text, so even an empty one closes with 1; DBFFILTERDLG
    // then passes a null text on.
    if (!dialog.queryForm) {
        dialog.result = text;
        dialog.surface->end(1);
        return;
    }
    if (!text.empty()) {
        setQuery(text);
        dialog.result = text;
    }
    // Tests the flag and not the number of records found, so a query matching no record still
    // closes the dialog with success.
    if (dialog.querySet)
        dialog.surface->end(1);
    else
        status(kNoFilter);
}

// Sets the text as the area's query to count its records and leaves it set. The dialog stays open,
// and Cancel withdraws the query through querySet.
void count() {
    dialog.lastFieldType = 0;
    dialog.querySet = false;
    dialog.result.clear();
    std::string text = dialog.surface->editText(IDC_EDIT);
    if (!text.empty()) {
        if (setQuery(text) != 0) {
            char line[64];
            std::snprintf(line, sizeof line, "%7ld records found", long(engine->KV_QUERYRECCOUNT()));
            status(line);
        } else {
            status("0 records found");
        }
    }
    // Comes last so that it replaces "0 records found" when the expression set no condition at
    // all, as opposed to one that matched nothing.
    if (!dialog.querySet) status(kNoFilter);
}

void test() {
    dialog.lastFieldType = 0;
    std::string text = dialog.surface->editText(IDC_EDIT);
    if (text.empty()) return;
    int16_t level = engine->KV_QUERYTEST(text.c_str());
    // A level outside 0 to 2, such as a negative one, reads as "cannot be optimized" and never
    // indexes past the table.
    status(kTestResults[level >= 0 && level <= 2 ? level : 0]);
}

void cancel() {
    dialog.result.clear();
    // Withdraws a query that Count set. If none was set from the dialog, the area's earlier
    // condition is left alone.
    if (dialog.querySet) engine->KV_QUERY(nullptr);
    dialog.surface->end(0);
}

// Operator buttons are handled from the table first; the switch takes the remaining controls.
// Picks from lists need a double-click, as a mere selection change must not insert anything.
void command(int id, int code) {
    for (const OPERATORTEXT &op : kOperators)
        if (op.id == id) {
            if (dialog.lastFieldType == 'C')
                insert(op.afterCharacter, op.backAfterCharacter);
            else
                insert(op.otherwise, op.backOtherwise);
            return;
        }
    switch (id) {
        case IDC_EXECUTE: execute(); return;
        case IDC_COUNT:
            // Guarded because the filter form must not set a query on the area; its text is only
            // handed back.
            if (dialog.queryForm) count();
            return;
        case IDC_TEST: test(); return;
        case IDC_CANCEL: cancel(); return;
        case IDC_FIELDS:
        case IDC_FUNCTIONS:
        case IDC_TAGS:
            if (code == LBN_DBLCLK) pick(id);
            return;
        default: return;
    }
}

// Fills the fields list either from the engine's field functions or from the area's alias entries.
// pickField parses these lines, so the column order here and the parsing there must change
// together.
void fillFields() {
    DialogSurface *s = dialog.surface;
    char line[160];
    if (!dialog.aliases) {
        KVTASK *task = engine->TASKPTR();
        // The task's string type is switched to 1 for the field calls below and put back after the
        // loop; without a task, 1 is also the value restored.
        int16_t oldType = task ? task->string_type : 1;
        engine->KV_SETSTRINGTYPE(1);
        int count = engine->KV_FIELDCOUNT();
        for (int i = 1; i <= count; ++i) {
            std::string name = engine->KV_FIELDNAME(uint16_t(i));
            std::string type = engine->KV_FIELDTYPE(name.c_str());
            char letter = type.empty() ? '?' : type[0];
            // Fields of types M, P and B are not offered for filter expressions.
            if (letter == 'M' || letter == 'P' || letter == 'B') continue;
            std::snprintf(line, sizeof line, "%s\t%c\t%d\t%d", name.c_str(), letter,
                          int(engine->KV_FIELDWIDTH(name.c_str())), int(engine->KV_FIELDDECIMALS(name.c_str())));
            s->listAdd(IDC_FIELDS, line);
        }
        engine->KV_SETSTRINGTYPE(oldType);
    } else {
        for (auto *e = firstAlias(dialog.wa); e; e = e->link) {
            if (e->typeLetter == 'M') continue;
            // A zero type letter is shown as '?', since a zero byte written by %c would end the
            // line there and lose the width and decimals.
            std::snprintf(line, sizeof line, "%s\t%s\t%c\t%d\t%d", e->alias, e->fieldName, e->typeLetter ? e->typeLetter : '?',
                          int(e->width), int(e->decimals));
            s->listAdd(IDC_FIELDS, line);
        }
        s->listHorizontalExtent(IDC_FIELDS, (s->baseWidth() * 18 + s->averageCharWidth()) * 2);
    }
    s->listSelect(IDC_FIELDS, 0);
}

void fillTags() {
    DialogSurface *s = dialog.surface;
    size_t longest = 0;
    for (int n = 1; n <= dialog.wa->orderCount; ++n) {
        TAGREC *tag = ORDERSLOT(dialog.wa, n);
        if (!tag) continue;
        std::string line = std::string(tag->name) + "\t" + tag->keyText;
        // Lowers the name and key text together; pickTag allows for this by comparing names
        // without regard to case.
        for (char &c : line) c = char(kvp_ansi_lower_char(uint8_t(c)));
        s->listAdd(IDC_TAGS, line.c_str());
        longest = std::max(longest, std::strlen(tag->keyText));
    }
    s->listSelect(IDC_TAGS, 0);
    // Room for the name column plus the longest key: with a base width of 8, an average width of 7
    // and a key of 30 characters, 8 * 13 + 7 * 30 = 314. With no key text the extent is left
    // alone.
    if (longest) s->listHorizontalExtent(IDC_TAGS, s->baseWidth() * 13 + s->averageCharWidth() * int(longest));
}

// Runs once on WM_INITDIALOG, after DBFFILTERDLG has filled `dialog`. The status bar is created
// first, as the hints go to it, and the tab stops are set before the lists are filled.
void initDialog(KVP_HWND window) {
    DialogSurface *s = dialog.surface;
    _WORKAREA_ *wa = dialog.wa;
    std::string caption =
        wa->dialog_title ? std::string(wa->dialog_title) : std::string("Filter Builder: ") + AREA(wa)->fileName;
    s->setCaption(caption.c_str());
    dialog.statusBar = STATUSBARCREATE(window, IDC_STATUSBAR, SB_BOTTOM, s);
    s->centre();
    if (dialog.aliases) {
        const int stops[] = {56, 112, 126, 144};
        s->listTabStops(IDC_FIELDS, stops, 4);
    } else {
        const int stops[] = {56, 70, 88};
        s->listTabStops(IDC_FIELDS, stops, 3);
    }
    if (dialog.queryForm) {
        const int stops[] = {52, 100};
        s->listTabStops(IDC_TAGS, stops, 2);
    }
    fillFields();
    for (const FUNCTIONENTRY &f : kFunctions) s->listAdd(IDC_FUNCTIONS, f.text);
    s->listSelect(IDC_FUNCTIONS, 0);
    if (dialog.queryForm) fillTags();
    s->editLimit(IDC_EDIT, kEditLimit);
    // dialog_text holds the caller's buffer at this point, so an existing expression comes up for
    // editing.
    s->editSetText(IDC_EDIT, wa->dialog_text ? wa->dialog_text : "");
    s->setFocus(IDC_EDIT);
    if (dialog.statusBar) {
        kvp_send_message(dialog.statusBar, SB_SETTEXTCOLOUR, 0, intptr_t(KVRGB(0, 0, 255)));
        KVLOGFONT font{};
        font.height = 10;
        font.weight = 500;
        std::strcpy(font.faceName, "MS Sans Serif");
        kvp_send_message(dialog.statusBar, SB_SETFONT, 0, intptr_t(&font));
        s->childShow(dialog.statusBar);
        status("Filter expression entry box");
    }
}

// A sunken frame of `width` pixels around a control.
void sunkenFrame(DialogCanvas *canvas, int id, int width) {
    KVRECT r = dialog.surface->controlRect(id);
    for (int i = 1; i <= width; ++i) {
        // Ring i lies i pixels outside the control. For x = 10 and width = 20 the control covers
        // 10 to 29, and ring 1 runs from 9 to 30. Dark top and left edges with white bottom and
        // right ones give the sunken look.
        int left = r.x - i, top = r.y - i, right = r.x + r.width - 1 + i, bottom = r.y + r.height - 1 + i;
        canvas->line(left, top, right, top, drawing.shadowPen);
        canvas->line(left, top, left, bottom, drawing.shadowPen);
        canvas->line(left, bottom, right, bottom, drawing.whitePen);
        canvas->line(right, top, right, bottom, drawing.whitePen);
    }
}

void drawFrames(DialogCanvas *canvas) {
    // A null canvas draws nothing.
    if (!canvas) return;
    sunkenFrame(canvas, IDC_FIELDS, 2);
    sunkenFrame(canvas, IDC_FUNCTIONS, 2);
    if (dialog.queryForm) sunkenFrame(canvas, IDC_TAGS, 2);
    sunkenFrame(canvas, IDC_EDIT, 1);
}

// Holds the engine lock while the dialog handles one message.
struct MessageLock {
    MessageLock() { kvp_engine_lock(); }
    ~MessageLock() { kvp_engine_unlock(); }
};

}  // namespace

// Dialog procedure called by the surface. A message for window 0 with DM_USESCRIPT installs a
// script instead; other messages are ignored unless they are for the window of the running dialog.
intptr_t BUILDFILTERDIALOG(KVP_HWND window, uint16_t message, uintptr_t wparam, intptr_t lparam) {
    if (window == 0 && message == DM_USESCRIPT) {
        MessageLock lock;
        // A script can't be exchanged under a running dialog; 0 tells the caller that it was
        // refused.
        if (dialogBusy) return 0;
        FILTERDLGSCRIPT(reinterpret_cast<KV_DIALOGSCRIPT_FN>(lparam), reinterpret_cast<void *>(wparam));
        return 1;
    }
    if (!dialog.surface || window != dialog.window) return 0;
    MessageLock lock;
    switch (message) {
        case WM_INITDIALOG: initDialog(window); return 1;
        // The low word is the control and the high word the notification code: 0x00020065 means
        // control 101 with code 2.
        case WM_COMMAND: command(int(wparam & 0xFFFF), int((wparam >> 16) & 0xFFFF)); return 1;
        case WM_VKEYTOITEM:
            if ((wparam & 0xFFFF) == VK_SPACE &&
                (lparam == IDC_FIELDS || lparam == IDC_FUNCTIONS || (lparam == IDC_TAGS && dialog.queryForm))) {
                pick(int(lparam));
                // For WM_VKEYTOITEM, -2 says the key has been dealt with and the list should do
                // nothing more; -1 asks for the list's default action.
                return -2;
            }
            return -1;
        case WM_MOUSEMOVE: mouseOver(int(wparam)); return 0;
        case WM_CTLCOLOR:
            // The functions list asks for its colours when it repaints, which also happens after a
            // selection by keyboard, so the hint follows without a mouse move.
            if (lparam == IDC_FUNCTIONS) functionHint();
            return intptr_t(drawing.faceBrush);
        case WM_PAINT: kvp_post_message(window, DM_DRAWFRAMES, 0, 0); return 0;
        case DM_DRAWFRAMES: drawFrames(reinterpret_cast<DialogCanvas *>(lparam)); return 0;
        default: return 0;
    }
}

// Stores the pointer without taking ownership; null goes back to the window library.
void FILTERDLGUSESURFACE(DialogSurface *surface) { installedSurface = surface; }

// Runs the dialog modally on the area. Returns 1 when it was confirmed, with wa->dialog_text
// pointing to the text or null if that is empty, and 0 when cancelled. Pending changes are flushed
// first, so that queries run from the dialog meet the written records.
uint16_t DBFFILTERDLG(WA *wa, uint16_t owner, char *buffer) {
    if (wa->pending_sync) DBFFORCEREL(wa);
    DBFFLUSH(wa);
    bool expected = false;
    // Claims the dialog in one atomic step, so that of two simultaneous callers one gets
    // KVE_DIALOG_IN_USE. Returns after this point must clear the flag again.
    if (!dialogBusy.compare_exchange_strong(expected, true)) return RAISE(KVE_DIALOG_IN_USE);
    DialogSurface *surface = installedSurface ? installedSurface : windowSurface();
    const KVDIALOGTEMPLATE *form = kv_dialog_template(wa->dialog_kind ? IDD_QUERYFORM : IDD_FILTERFORM);
    if (!surface || !form) {
        dialogBusy = false;
        return RAISE(KVE_UNSUPPORTED, "DBFFILTERDLG (no display, or no window library beside the driver)");
    }
    makeDrawing();
    STATUSBARREGISTER();
    dialog = DIALOGSTATE{};
    dialog.wa = wa;
    dialog.surface = surface;
    dialog.queryForm = wa->dialog_kind != 0;
    dialog.aliases = wa->filter_aliases != nullptr;
    // initDialog puts up the edit box's hint itself, so the edit box counts as already shown.
    dialog.lastHintControl = IDC_EDIT;
    dialog.lastHintFunction = -1;
    wa->dialog_text = buffer;
    dialog.window = kvp_create_window(BUILDFILTERDIALOG, &dialog);

    int result = 0;
    if (dialog.window) {
        // Gives up the engine lock at whatever depth it is held, or message handling on another
        // thread could never get it; the same depth is taken back after the run.
        int depth = kvp_engine_release();
        result = surface->run(*form, dialog.window, owner);
        kvp_engine_reacquire(depth);
        if (dialog.statusBar) STATUSBARDESTROY(dialog.statusBar);
        kvp_destroy_window(dialog.window);
    }
    if (result < 0) RAISE(KVE_UNSUPPORTED, "DBFFILTERDLG (the window cannot be shown)");
    // Anything but 1 counts as cancelled, including the negative result already reported and a
    // window that wasn't created.
    if (result != 1) result = 0;

    deleteDrawing();
    STATUSBARUNREGISTER();
    // The alias list is used up by the run, whatever its result. The link must be read before the
    // entry is freed.
    for (auto *e = reinterpret_cast<FILTERALIASENTRY *>(wa->filter_aliases); e;) {
        FILTERALIASENTRY *next = e->link;
        MEMFREE(e);
        e = next;
    }
    wa->filter_aliases = nullptr;

    // Copied to static storage because the reset of `dialog` below destroys dialog.result, while
    // the area keeps a pointer to the text.
    std::snprintf(resultText, sizeof resultText, "%s", dialog.result.c_str());
    wa->dialog_text = result == 1 && resultText[0] ? resultText : nullptr;
    dialog = DIALOGSTATE{};
    // Released after `dialog` is cleared, so the next caller can't have its fresh state wiped.
    dialogBusy = false;
    return uint16_t(result);
}
