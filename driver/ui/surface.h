// The dialog surface: what the headless Filter Builder needs of a windowing
// system. The dialog procedure (BUILDFILTERDIALOG) and the status bar window
// procedure (STATUSBARWNDPROC) hold all behaviour; a surface only shows the
// controls of a template, keeps their contents, and turns what the user does
// into messages to those procedures:
//
//   button pressed            WM_COMMAND  wparam = id | BN_CLICKED << 16
//   list line double-clicked  WM_COMMAND  wparam = id | LBN_DBLCLK << 16
//                             (the line is selected first)
//   key in a list             WM_VKEYTOITEM  wparam = key, lparam = list id;
//                             a result of -1 asks for the default behaviour
//   mouse over a control      WM_MOUSEMOVE  wparam = control id
//   function list selection   WM_CTLCOLOR  lparam = 1006 (the list repaints)
//   window closed / Escape    WM_COMMAND  wparam = 2 (Cancel)
//   dialog painted            WM_PAINT  lparam = the canvas; then the
//                             surface delivers the dialog's posted messages
//                             (kvp_peek_message) with the same canvas
//   status bar painted        WM_PAINT to the bar window, lparam = canvas
//   mouse released / double-  WM_LBUTTONUP ... WM_RBUTTONDBLCLK to the bar
//   clicked over the bar
//
// Two surfaces exist: the scripted one (driver/ui/scripted.h) that tests
// drive, and the GTK window surface of the plugin library beside the driver
// (driver/ui/gtk), loaded only when a display is available. Pixel geometry:
// x across, y down, from the dialog's client origin.
#ifndef ORQ_DRIVER_UI_SURFACE_H
#define ORQ_DRIVER_UI_SURFACE_H

#include <cstdint>
#include <string>

#include "include/kvplatform.h"
#include "resources/dialogs.h"

enum : uint16_t {
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_PAINT = 0x000F,
    WM_CTLCOLOR = 0x0019,
    WM_VKEYTOITEM = 0x002E,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209
};
enum : uint16_t { BN_CLICKED = 0, LBN_DBLCLK = 2 };
enum : uint16_t { VK_SPACE = 0x20 };

// RGB colours as 0x00BBGGRR.
constexpr uint32_t KVRGB(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
constexpr unsigned KVRED(uint32_t c) { return c & 0xFF; }
constexpr unsigned KVGREEN(uint32_t c) { return (c >> 8) & 0xFF; }
constexpr unsigned KVBLUE(uint32_t c) { return (c >> 16) & 0xFF; }

// The system colours the dialog draws with.
constexpr uint32_t KV_COLOUR_BUTTONFACE = KVRGB(192, 192, 192);
constexpr uint32_t KV_COLOUR_BUTTONSHADOW = KVRGB(128, 128, 128);
constexpr uint32_t KV_COLOUR_WHITE = KVRGB(255, 255, 255);
constexpr uint32_t KV_COLOUR_BLACK = KVRGB(0, 0, 0);

// A font description of 50 bytes, laid out as the platform's logical font.
struct KVLOGFONT {
    int16_t height, width, escapement, orientation, weight;
    uint8_t italic, underline, strikeOut, charSet;
    uint8_t outPrecision, clipPrecision, quality, pitchAndFamily;
    char faceName[32];
};
static_assert(sizeof(KVLOGFONT) == 50, "a font description is 50 bytes");

struct KVRECT {
    int x, y, width, height;
};

// Drawing on one window during one paint.
class DialogCanvas {
public:
    virtual ~DialogCanvas() = default;
    virtual void fill(const KVRECT &area, uint32_t colour) = 0;
    // A one-pixel line from (x1, y1) to (x2, y2), both ends included.
    virtual void line(int x1, int y1, int x2, int y2, uint32_t colour) = 0;
    // One line of text with a transparent background, bottom-aligned in
    // `area`; `font` null is the system font. weight 700 is bold.
    virtual void text(const KVRECT &area, const char *text, const KVLOGFONT *font, int weight, bool italic,
                      bool underline, bool strikeOut, uint32_t colour) = 0;
};

class DialogSurface {
public:
    virtual ~DialogSurface() = default;
    // Shows `dialog` modal to `owner` for the window `window` (whose
    // procedure is BUILDFILTERDIALOG), sends it WM_INITDIALOG and delivers the
    // user's actions until end() is called; returns the code given to end().
    // -1 when the dialog could not be shown.
    virtual int run(const KVDIALOGTEMPLATE &dialog, KVP_HWND window, KVP_HWND owner) = 0;
    virtual void end(int result) = 0;

    virtual void setCaption(const char *caption) = 0;
    virtual void centre() = 0;
    // Dialog base units in pixels (average character width and height of the
    // dialog font).
    virtual int baseWidth() = 0;
    virtual int baseHeight() = 0;
    // Average character width of the dialog font in pixels.
    virtual int averageCharWidth() = 0;
    virtual void clientSize(int *width, int *height) = 0;
    virtual KVRECT controlRect(int id) = 0;
    // Character height of a font (null = the system font).
    virtual int fontHeight(const KVLOGFONT *font) = 0;
    // At least 640 x 480 pixels and 16 colours.
    virtual bool colourDisplay() = 0;

    // Lists. Tab stops are in dialog units; a line is kept as given.
    virtual void listTabStops(int id, const int *stops, int count) = 0;
    virtual void listAdd(int id, const char *line) = 0;
    virtual int listCount(int id) = 0;
    virtual std::string listText(int id, int index) = 0;
    virtual void listSelect(int id, int index) = 0;
    virtual int listSelection(int id) = 0;  // -1 = none
    virtual void listHorizontalExtent(int id, int pixels) = 0;

    // The edit box. Positions count characters from 0.
    virtual void editLimit(int id, int characters) = 0;
    virtual void editSetText(int id, const char *text) = 0;
    virtual std::string editText(int id) = 0;
    // Replaces the selection (or inserts at the caret); the caret follows.
    virtual void editInsert(int id, const char *text) = 0;
    virtual int editCaret(int id) = 0;
    virtual void editSetCaret(int id, int position) = 0;

    virtual void setFocus(int id) = 0;
    virtual void waitCursor(bool on) = 0;

    // Child windows of the dialog (the status bar): placed, shown and
    // repainted by the surface, which sends them WM_PAINT.
    virtual void childAdd(KVP_HWND child, int id) = 0;
    virtual void childMove(KVP_HWND child, const KVRECT &area) = 0;
    virtual void childShow(KVP_HWND child) = 0;
    virtual void childInvalidate(KVP_HWND child) = 0;
    virtual void childRemove(KVP_HWND child) = 0;
};

// The plugin library exports this name; it returns the surface, or null when
// no display can be opened.
extern "C" typedef DialogSurface *(*KV_DIALOGSURFACE_FN)(void);
#define KV_DIALOGSURFACE_EXPORT "ORQDIALOGSURFACE"

#endif
