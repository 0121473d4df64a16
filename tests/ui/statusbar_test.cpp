// The "StatusBarClass" window procedure, white-box: counted registration,
// creation defaults on colour and plain displays, the layout bits, messages
// 1524 to 1529, the three frames and the text as painted, and mouse clicks
// reported to the parent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/ui/scripted.h"
#include "driver/ui/statusbar.h"

namespace {

// A parent of 400 x 300 pixels on a display that may lack colour.
class Parent : public ScriptedSurface {
public:
    Parent() : ScriptedSurface(nullptr, nullptr) {}
    void clientSize(int *width, int *height) override {
        *width = 400;
        *height = 300;
    }
    // Tests clear the flag before make(), so that the bar already finds a plain display when it is
    // created.
    bool colourDisplay() override { return colour; }
    // Keeps only the latest placement, so a check must follow the message whose layout it is
    // about.
    void childMove(KVP_HWND, const KVRECT &area) override { placed = area; }
    void childInvalidate(KVP_HWND) override { ++invalidated; }
    bool colour = true;
    KVRECT placed{};
    int invalidated = 0;
};

// Everything one WM_PAINT drew. A weight of -1 means that no text was drawn, as opposed to 0,
// which is what plain text is painted with.
struct Drawn {
    std::vector<KVRECT> fills;
    std::vector<std::vector<int>> lines;  // x1, y1, x2, y2, colour
    std::string text;
    KVRECT textArea{};
    int weight = -1;
    bool italic = false, underline = false, strikeOut = false;
    uint32_t colour = 0;
    const KVLOGFONT *font = nullptr;
};

// Stands in for the real canvas and writes into a Drawn owned by the caller, which has to outlive
// it. Fill colours are dropped; line colours are stored as int beside the coordinates, so that a
// line compares as one vector.
class Recorder : public DialogCanvas {
public:
    explicit Recorder(Drawn &d) : d_(d) {}
    void fill(const KVRECT &a, uint32_t) override { d_.fills.push_back(a); }
    void line(int x1, int y1, int x2, int y2, uint32_t c) override { d_.lines.push_back({x1, y1, x2, y2, int(c)}); }
    void text(const KVRECT &a, const char *t, const KVLOGFONT *f, int w, bool i, bool u, bool s, uint32_t c) override {
        d_.text = t;
        d_.textArea = a;
        d_.font = f;
        d_.weight = w;
        d_.italic = i;
        d_.underline = u;
        d_.strikeOut = s;
        d_.colour = c;
    }

private:
    Drawn &d_;
};

// Global because the parent's window procedure is a plain function without access to the fixture;
// SetUp empties both lists for each test.
std::vector<uintptr_t> commands;
std::vector<intptr_t> senders;
intptr_t parentProc(KVP_HWND, uint16_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_COMMAND) {
        commands.push_back(wparam);
        senders.push_back(lparam);
    }
    return 0;
}

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        STATUSBARREGISTER();
        parentWindow = kvp_create_window(parentProc, nullptr);
        commands.clear();
        senders.clear();
    }
    void TearDown() override {
        // The bar goes before its parent. A test that destroys the bar itself and makes no new one
        // must set bar to 0, or it would be destroyed twice.
        if (bar) STATUSBARDESTROY(bar);
        kvp_destroy_window(parentWindow);
        while (STATUSBARREGISTRATIONS() > 0) STATUSBARUNREGISTER();
    }
    // Remembers the bar for TearDown and paint(), and returns 0 when creation fails. The id 2001
    // comes back in the commands sent to the parent.
    KVP_HWND make(uint32_t style) {
        bar = STATUSBARCREATE(parentWindow, 2001, style, &parent);
        return bar;
    }
    // Paints synchronously: the recorder travels as the message's lparam, and by the time the send
    // returns the drawing is complete in d.
    Drawn paint() {
        Drawn d;
        Recorder r(d);
        kvp_send_message(bar, WM_PAINT, 0, intptr_t(&r));
        return d;
    }
    Parent parent;
    KVP_HWND parentWindow = 0;
    KVP_HWND bar = 0;
};

TEST_F(StatusBarTest, RegistrationIsCounted) {
    // SetUp has registered once already, so the count goes to 2 here and back to 1 below, and the
    // class is still there for make().
    STATUSBARREGISTER();  // a second registration only counts
    STATUSBARUNREGISTER();
    ASSERT_NE(make(SB_BOTTOM), 0);
    STATUSBARDESTROY(bar);
    bar = 0;
    STATUSBARUNREGISTER();
    EXPECT_EQ(STATUSBARREGISTRATIONS(), 0);
    EXPECT_EQ(make(SB_BOTTOM), 0);  // the class is gone
}

TEST_F(StatusBarTest, CreationOnAColourDisplay) {
    ASSERT_NE(make(SB_BOTTOM), 0);
    STATUSBARSTATE *s = STATUSBARSTATEOF(bar);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frameStyle, SB_RECESSED);
    EXPECT_EQ(s->background, KV_COLOUR_BUTTONFACE);
    EXPECT_EQ(s->textColour, KV_COLOUR_BLACK);
    EXPECT_EQ(s->text, nullptr);
    EXPECT_EQ(s->customFont, 0);
    // System font 16 pixels high: the bar is 26 high at 300 - 16 - 9.
    EXPECT_EQ(parent.placed.x, 0);
    EXPECT_EQ(parent.placed.y, 275);
    EXPECT_EQ(parent.placed.width, 400);
    EXPECT_EQ(parent.placed.height, 26);
    // Each setter answers with the value it replaced, so the first change returns the creation
    // default.
    EXPECT_EQ(kvp_send_message(bar, SB_SETTEXTCOLOUR, 0, intptr_t(KVRGB(0, 0, 255))), intptr_t(KV_COLOUR_BLACK));
    EXPECT_EQ(s->textColour, KVRGB(0, 0, 255));
    EXPECT_EQ(kvp_send_message(bar, SB_SETSTYLE, 0, SB_RAISED), SB_RECESSED);
    EXPECT_EQ(kvp_send_message(bar, SB_SETBACKGROUND, 0, intptr_t(KVRGB(1, 2, 3))), intptr_t(KV_COLOUR_BUTTONFACE));
    EXPECT_EQ(s->background, KVRGB(1, 2, 3));
}

// Without colour the setters answer 0 and change nothing, and the checks on the state after the
// three calls confirm it.
TEST_F(StatusBarTest, APlainDisplayKeepsFlatWhite) {
    parent.colour = false;
    ASSERT_NE(make(SB_BOTTOM), 0);
    STATUSBARSTATE *s = STATUSBARSTATEOF(bar);
    EXPECT_EQ(s->frameStyle, SB_FLAT);
    EXPECT_EQ(s->background, KV_COLOUR_WHITE);
    EXPECT_EQ(kvp_send_message(bar, SB_SETTEXTCOLOUR, 0, intptr_t(KVRGB(0, 0, 255))), 0);
    EXPECT_EQ(kvp_send_message(bar, SB_SETSTYLE, 0, SB_RAISED), 0);
    EXPECT_EQ(kvp_send_message(bar, SB_SETBACKGROUND, 0, 0), 0);
    EXPECT_EQ(s->textColour, KV_COLOUR_BLACK);
    EXPECT_EQ(s->frameStyle, SB_FLAT);
    EXPECT_EQ(s->background, KV_COLOUR_WHITE);
}

TEST_F(StatusBarTest, LayoutBitsPlaceTheBar) {
    ASSERT_NE(make(SB_TOP), 0);
    // The top edge lies one pixel outside the parent. A bar at the bottom does the same on the
    // other side: 275 + 26 = 301 in a parent 300 high.
    EXPECT_EQ(parent.placed.y, -1);
    STATUSBARDESTROY(bar);
    ASSERT_NE(make(SB_GIVENTOP), 0);
    // The lparam packs the new width in the low 16 bits and the height above them. The 50 in
    // wparam is the top edge, used with SB_GIVENTOP; the bottom bar given the same message ignores
    // it and lands at 480 - 16 - 9 = 455.
    kvp_send_message(bar, SB_LAYOUT, 50, intptr_t(640 | (480 << 16)));
    EXPECT_EQ(parent.placed.y, 50);
    EXPECT_EQ(parent.placed.width, 640);
    STATUSBARDESTROY(bar);
    ASSERT_NE(make(SB_BOTTOM), 0);
    kvp_send_message(bar, SB_LAYOUT, 50, intptr_t(640 | (480 << 16)));
    EXPECT_EQ(parent.placed.y, 480 - 16 - 9);
    // A font of height 10 makes the bar 20 high, laid out in the parent.
    KVLOGFONT font{};
    font.height = 10;
    kvp_send_message(bar, SB_SETFONT, 0, intptr_t(&font));
    EXPECT_EQ(parent.placed.height, 20);
    // Changing the font lays the bar out anew from the parent's own 300 pixels, not from the 480
    // sent before, which gives 281.
    EXPECT_EQ(parent.placed.y, 300 - 10 - 9);
    EXPECT_EQ(STATUSBARSTATEOF(bar)->customFont, 1);
    kvp_send_message(bar, SB_SETFONT, 0, 0);  // back to the system font
    EXPECT_EQ(STATUSBARSTATEOF(bar)->customFont, 0);
    EXPECT_EQ(parent.placed.height, 26);
}

TEST_F(StatusBarTest, TextIsCopiedAndPaintedWithItsFlags) {
    ASSERT_NE(make(SB_BOTTOM), 0);
    std::string text = "42 records";
    kvp_send_message(bar, SB_SETTEXT, SB_BOLD | SB_UNDERLINE, intptr_t(text.c_str()));
    // Altering the source string after the message shows that the bar holds its own copy.
    text = "changed";
    EXPECT_EQ(parent.invalidated, 1);
    char back[64];
    // The answer is the length without the terminating null, 10 for "42 records".
    EXPECT_EQ(kvp_send_message(bar, WM_GETTEXT, sizeof back, intptr_t(back)), 10);
    EXPECT_STREQ(back, "42 records");
    Drawn d = paint();
    EXPECT_EQ(d.text, "42 records");
    EXPECT_EQ(d.weight, 700);
    EXPECT_TRUE(d.underline);
    EXPECT_FALSE(d.italic);
    EXPECT_FALSE(d.strikeOut);
    EXPECT_EQ(d.font, nullptr);
    // Inset 12 at the sides and 5 at top and bottom.
    EXPECT_EQ(d.textArea.x, 12);
    EXPECT_EQ(d.textArea.y, 5);
    EXPECT_EQ(d.textArea.width, 400 - 24);
    EXPECT_EQ(d.textArea.height, 26 - 10);
    // The flags of a new text replace the old ones: bold is no longer asked for, so the weight
    // falls from 700 to 0.
    kvp_send_message(bar, SB_SETTEXT, SB_ITALIC | SB_STRIKEOUT, intptr_t("x"));
    d = paint();
    EXPECT_EQ(d.weight, 0);
    EXPECT_TRUE(d.italic);
    EXPECT_TRUE(d.strikeOut);
}

TEST_F(StatusBarTest, EachFrameStyleDrawsItsLines) {
    ASSERT_NE(make(SB_BOTTOM), 0);
    struct {
        int32_t style;
        size_t lines;
    } const styles[] = {{SB_RECESSED, 7}, {SB_RAISED, 4}, {SB_FLAT, 2}};
    // One bar goes through the three styles in turn, so each paint must depend on the current
    // style and carry over no lines from the one before.
    for (const auto &c : styles) {
        kvp_send_message(bar, SB_SETSTYLE, 0, c.style);
        Drawn d = paint();
        SCOPED_TRACE(c.style);
        ASSERT_EQ(d.fills.size(), 1u);
        EXPECT_EQ(d.fills[0].width, 400);
        EXPECT_EQ(d.fills[0].height, 26);
        ASSERT_EQ(d.lines.size(), c.lines);
        EXPECT_EQ(d.lines.front()[1], 0);  // black along the top
        EXPECT_EQ(d.lines.front()[4], int(KV_COLOUR_BLACK));
    }
    kvp_send_message(bar, SB_SETSTYLE, 0, SB_RECESSED);
    Drawn d = paint();
    // The inner panel: grey at top and left, white at bottom and right.
    EXPECT_EQ(d.lines[3], (std::vector<int>{4, 3, 395, 3, int(KVRGB(128, 128, 128))}));
    // Lines are checked by drawing order, so reordering them in the paint code breaks these two
    // checks. The panel keeps 4 pixels from each side: in a bar 400 wide, columns run from 0 to
    // 399 and the panel from 4 to 395.
    EXPECT_EQ(d.lines[5], (std::vector<int>{4, 21, 395, 21, int(KV_COLOUR_WHITE)}));
}

TEST_F(StatusBarTest, MouseButtonsAreReportedToTheParent) {
    ASSERT_NE(make(SB_BOTTOM), 0);
    const uint16_t messages[] = {WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MBUTTONUP,
                                 WM_MBUTTONDBLCLK, WM_RBUTTONUP, WM_RBUTTONDBLCLK};
    for (uint16_t m : messages) kvp_send_message(bar, m, 0, 0);
    ASSERT_EQ(commands.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(commands[i] & 0xFFFF, 2001u);
        // The high word numbers the event from 1 in the order of the array above, over the bar's
        // id in the low word. WM_MBUTTONUP at index 2 is sent as 3, making the whole value 3 *
        // 65536 + 2001 = 198609.
        EXPECT_EQ(commands[i] >> 16, i + 1);
        EXPECT_EQ(senders[i], intptr_t(bar));
    }
}

}  // namespace
