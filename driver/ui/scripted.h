// The scripted dialog surface: a surface without a screen whose user is a
// script. While a dialog runs, the script injects what a user does (double-
// clicks, keys, button presses, mouse moves, typing) and reads back what the
// user would see (edit text and caret, list lines and selections, the status
// bar text as last painted, the caption, the focus, the frames drawn).
//
// The dialog procedure's message DM_USESCRIPT (driver/ui/filterdlg.h), sent
// with window 0, installs it for the dialogs that follow: each dialog paints
// once, then calls script(surface, context); a dialog still open when the
// script returns is cancelled as by the close box. A null script removes
// it. Every member is virtual so that a caller holding the header reaches
// the library's own code.
//
// Geometry: dialog base units of 6 x 13 pixels (average character width 6),
// a 640 x 480 colour display, a system font 16 pixels high and a described
// font as high as its height.
#ifndef ORQ_DRIVER_UI_SCRIPTED_H
#define ORQ_DRIVER_UI_SCRIPTED_H

#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/ui/surface.h"

class ScriptedSurface;
typedef void (*KV_DIALOGSCRIPT_FN)(ScriptedSurface *surface, void *context);

// Installs the scripted surface running `script` (null: removes it).
void FILTERDLGSCRIPT(KV_DIALOGSCRIPT_FN script, void *context);

struct SCRIPTEDCONTROL {
    KVCONTROLKIND kind;
    KVRECT rect;                    // pixels
    std::vector<std::string> lines; // list lines
    std::vector<int> tabStops;
    int selection = -1;
    int extent = 0;
    std::string text;               // edit text
    int caret = 0;
    int limit = 0;                  // 0 = none
};

class ScriptedSurface : public DialogSurface {
public:
    ScriptedSurface(KV_DIALOGSCRIPT_FN script, void *context) : script_(script), context_(context) {}

    // What the user does.
    virtual void press(int id);
    virtual void doubleClick(int list, int line);
    virtual void select(int list, int line);      // a click: selection only
    virtual int key(int list, int virtualKey);    // the dialog's answer
    virtual void mouseOver(int id);
    virtual void type(const char *text);          // into the edit box at the caret
    // What the user sees.
    virtual std::string statusText();             // as last painted
    virtual std::string caption();
    virtual int focus();
    virtual bool ended();
    virtual int tabStopCount(int list);
    virtual int tabStop(int list, int index);
    virtual int extent(int list);
    virtual int limit(int id);
    virtual int framesDrawn();                    // sunken frame lines in the last paint
    virtual int waitCursorShown();                // times the wait cursor came on
    virtual KVP_HWND statusBar();
    virtual KVRECT statusBarRect();
    virtual bool centred();
    virtual void repaint();

    int run(const KVDIALOGTEMPLATE &dialog, KVP_HWND window, KVP_HWND owner) override;
    void end(int result) override;
    void setCaption(const char *caption) override;
    void centre() override;
    int baseWidth() override;
    int baseHeight() override;
    int averageCharWidth() override;
    void clientSize(int *width, int *height) override;
    KVRECT controlRect(int id) override;
    int fontHeight(const KVLOGFONT *font) override;
    bool colourDisplay() override;
    void listTabStops(int id, const int *stops, int count) override;
    void listAdd(int id, const char *line) override;
    int listCount(int id) override;
    std::string listText(int id, int index) override;
    void listSelect(int id, int index) override;
    int listSelection(int id) override;
    void listHorizontalExtent(int id, int pixels) override;
    void editLimit(int id, int characters) override;
    void editSetText(int id, const char *text) override;
    std::string editText(int id) override;
    void editInsert(int id, const char *text) override;
    int editCaret(int id) override;
    void editSetCaret(int id, int position) override;
    void setFocus(int id) override;
    void waitCursor(bool on) override;
    void childAdd(KVP_HWND child, int id) override;
    void childMove(KVP_HWND child, const KVRECT &area) override;
    void childShow(KVP_HWND child) override;
    void childInvalidate(KVP_HWND child) override;
    void childRemove(KVP_HWND child) override;

private:
    SCRIPTEDCONTROL *control(int id);
    void send(uint16_t message, uintptr_t wparam, intptr_t lparam);

    KV_DIALOGSCRIPT_FN script_;
    void *context_;
    KVP_HWND window_ = 0;
    std::map<int, SCRIPTEDCONTROL> controls_;
    int width_ = 0, height_ = 0;
    std::string caption_;
    int focus_ = 0;
    bool ended_ = false;
    int result_ = 0;
    bool centred_ = false;
    int waitShown_ = 0;
    int frameLines_ = 0;
    KVP_HWND bar_ = 0;
    KVRECT barRect_{};
    std::string barText_;
    friend class ScriptedCanvas;
};

#endif
