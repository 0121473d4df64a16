// The status bar window class "StatusBarClass": a bar along an edge of its
// parent window that shows one line of text in a frame, with its own colours
// and font, and reports mouse clicks to the parent. STATUSBARWNDPROC is its
// window procedure (exported by the library).
//
// A bar window is a platform window whose user pointer is its BARWINDOW.
// The window keeps the handle of its state block (STATUSBARSTATE, a zero-
// filled global block) in its first window word and the colour-display flag
// in its second. The class must be registered while bars are created;
// registration is counted and the class goes away when the count drops to 0.
//
// Messages (user-message base + 500 and on):
//   1524 lay out: wparam top (layout bit 4), lparam parent width | height << 16
//   1525 set text: wparam text flags, lparam text (copied)
//   1526 text colour, 1527 frame style, 1528 background colour: lparam the
//        new value, result the old one; without colour display nothing
//        changes and the result is 0
//   1529 font: wparam top, lparam a KVLOGFONT (null = the system font)
//   WM_GETTEXT: copies the text into lparam (wparam bytes), result its length
#ifndef ORQ_DRIVER_UI_STATUSBAR_H
#define ORQ_DRIVER_UI_STATUSBAR_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/ui/surface.h"

enum : uint16_t {
    SB_LAYOUT = KVP_WM_USER + 500,  // 1524
    SB_SETTEXT,                     // 1525
    SB_SETTEXTCOLOUR,               // 1526
    SB_SETSTYLE,                    // 1527
    SB_SETBACKGROUND,               // 1528
    SB_SETFONT,                     // 1529
    WM_GETTEXT = 0x000D
};
enum : int32_t { SB_RECESSED = 1000, SB_RAISED = 1001, SB_FLAT = 1002 };
// Layout bits: the low bits of the window style.
enum : uint32_t { SB_BOTTOM = 1, SB_TOP = 2, SB_GIVENTOP = 4 };
// Text flags.
enum : uint16_t { SB_BOLD = 1, SB_ITALIC = 2, SB_UNDERLINE = 4, SB_STRIKEOUT = 8 };
// Mouse codes sent to the parent in WM_COMMAND's high word.
enum : uint16_t {
    SB_LEFTUP = 1, SB_LEFTDOUBLE, SB_MIDDLEUP, SB_MIDDLEDOUBLE, SB_RIGHTUP, SB_RIGHTDOUBLE
};

struct STATUSBARSTATE {
    int32_t frameStyle;
    uint32_t background;
    uint32_t textColour;
    char *text;            // global block holding a copy, null = none
    uint16_t textFlags;
    KVLOGFONT font;
    uint16_t customFont;   // 1 = use `font`, 0 = the system font
};

struct BARWINDOW {
    KVP_HWND parent;
    int16_t id;
    uint32_t style;
    KVRECT rect;
    uintptr_t words[2];    // state block, colour-display flag
    DialogSurface *surface;
};

DRIVER_EXPORT intptr_t STATUSBARWNDPROC(KVP_HWND window, uint16_t message, uintptr_t wparam, intptr_t lparam);

// Counted class registration.
void STATUSBARREGISTER();
void STATUSBARUNREGISTER();
int STATUSBARREGISTRATIONS();
// Creates a bar as child `id` of `parent` on `surface`; 0 when the class is
// not registered or creation failed (the window is then gone again).
KVP_HWND STATUSBARCREATE(KVP_HWND parent, int16_t id, uint32_t style, DialogSurface *surface);
void STATUSBARDESTROY(KVP_HWND bar);
// The bar's state, or null.
STATUSBARSTATE *STATUSBARSTATEOF(KVP_HWND bar);

#endif
