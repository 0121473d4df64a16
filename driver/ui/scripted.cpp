// The scripted dialog surface.
#include "driver/ui/scripted.h"

#include <memory>

#include "driver/ui/filterdlg.h"
#include "driver/ui/statusbar.h"

namespace {

// Fixed font measures in place of real ones, so that positions and sizes come out the same on
// every machine.
constexpr int kBaseWidth = 6, kBaseHeight = 13, kSystemFontHeight = 16;

// Owns the surface that FILTERDLGUSESURFACE only points to; it has to live until another one is
// set.
std::unique_ptr<ScriptedSurface> installed;

}  // namespace

// Records what a paint drew: the last text on the bar, the frame lines on
// the dialog.
class ScriptedCanvas : public DialogCanvas {
public:
    ScriptedCanvas(ScriptedSurface *surface, bool bar) : surface_(surface), bar_(bar) {}
    void fill(const KVRECT &, uint32_t) override {}
    void line(int, int, int, int, uint32_t) override {
        if (!bar_) ++surface_->frameLines_;
    }
    void text(const KVRECT &, const char *text, const KVLOGFONT *, int, bool, bool, bool, uint32_t) override {
        if (bar_) surface_->barText_ = text;
    }

private:
    ScriptedSurface *surface_;
    bool bar_;
};

// Installs a script for the dialogs that follow, or removes it when `script` is null. The old
// surface is withdrawn before reset() deletes it, so that no dialog can be left pointing at a
// deleted object.
void FILTERDLGSCRIPT(KV_DIALOGSCRIPT_FN script, void *context) {
    FILTERDLGUSESURFACE(nullptr);
    installed.reset(script ? new ScriptedSurface(script, context) : nullptr);
    FILTERDLGUSESURFACE(installed.get());
}

SCRIPTEDCONTROL *ScriptedSurface::control(int id) {
    auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : &found->second;
}

// As on a real window, nothing reaches the dialog procedure once the dialog has ended; a script
// may go on calling without harm.
void ScriptedSurface::send(uint16_t message, uintptr_t wparam, intptr_t lparam) {
    if (!ended_) kvp_send_message(window_, message, wparam, lparam);
}

// Plays a whole dialog without a loop: WM_INITDIALOG, a first paint, then the script, which acts
// as the user and calls press(), type() and the like. When it returns, the dialog is over.
int ScriptedSurface::run(const KVDIALOGTEMPLATE &dialog, KVP_HWND window, KVP_HWND) {
    window_ = window;
    controls_.clear();
    ended_ = false;
    result_ = 0;
    frameLines_ = 0;
    waitShown_ = 0;
    barText_.clear();
    width_ = dialog.width * kBaseWidth / 4;
    height_ = dialog.height * kBaseHeight / 8;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const KVCONTROLTEMPLATE &c = dialog.controls[i];
        // Controls with a negative id cannot be addressed, so they are left out.
        if (c.id < 0) continue;
        SCRIPTEDCONTROL &made = controls_[c.id];
        made.kind = c.kind;
        made.rect = KVRECT{c.x * kBaseWidth / 4, c.y * kBaseHeight / 8, c.width * kBaseWidth / 4,
                           c.height * kBaseHeight / 8};
    }
    kvp_send_message(window_, WM_INITDIALOG, 0, 0);
    repaint();
    if (script_ && !ended_) script_(this, context_);
    // A script that leaves the dialog open is taken to cancel it, so the dialog's own closing code
    // runs. If even that does not end it, the next line does, with result 0.
    if (!ended_) send(WM_COMMAND, IDC_CANCEL, 0);
    if (!ended_) end(0);
    return result_;
}

void ScriptedSurface::repaint() {
    if (ended_) return;
    ScriptedCanvas canvas(this, false);
    // Counted afresh, so framesDrawn() tells of the latest paint alone.
    frameLines_ = 0;
    kvp_send_message(window_, WM_PAINT, 0, intptr_t(&canvas));
    KVP_MSG posted;
    // Messages the dialog posted while painting, such as DM_DRAWFRAMES, are delivered now with the
    // same canvas, so their lines are counted too.
    while (kvp_peek_message(&posted, window_, KVP_PM_REMOVE))
        kvp_send_message(posted.window, posted.message, posted.wparam, intptr_t(&canvas));
    if (bar_) childInvalidate(bar_);
}

void ScriptedSurface::end(int result) {
    ended_ = true;
    result_ = result;
}

void ScriptedSurface::press(int id) { send(WM_COMMAND, uintptr_t(uint16_t(id)) | (uintptr_t(BN_CLICKED) << 16), 0); }

// Selects the line first, as the first click of a real double click would, because the dialog may
// ask for the selection when the command arrives.
void ScriptedSurface::doubleClick(int list, int line) {
    listSelect(list, line);
    send(WM_COMMAND, uintptr_t(uint16_t(list)) | (uintptr_t(LBN_DBLCLK) << 16), 0);
}

void ScriptedSurface::select(int list, int line) {
    listSelect(list, line);
    // The same notice the GTK surface sends when a selection changes.
    send(WM_CTLCOLOR, 0, list);
}

// Returns the dialog's answer as it is, or -1 once the dialog has ended; no default action of a
// list follows.
int ScriptedSurface::key(int list, int virtualKey) {
    if (ended_) return -1;
    return int(kvp_send_message(window_, WM_VKEYTOITEM, uintptr_t(virtualKey), list));
}

void ScriptedSurface::mouseOver(int id) { send(WM_MOUSEMOVE, uintptr_t(id), 0); }

// Typing always goes to the condition's edit box, at its caret and within its limit, whatever
// focus() says.
void ScriptedSurface::type(const char *text) { editInsert(IDC_EDIT, text); }

std::string ScriptedSurface::statusText() { return barText_; }
std::string ScriptedSurface::caption() { return caption_; }
int ScriptedSurface::focus() { return focus_; }
bool ScriptedSurface::ended() { return ended_; }

int ScriptedSurface::tabStopCount(int list) {
    SCRIPTEDCONTROL *c = control(list);
    return c ? int(c->tabStops.size()) : 0;
}

// The stop in dialog units, as the dialog gave it, or -1 for an unknown list or an index out of
// range.
int ScriptedSurface::tabStop(int list, int index) {
    SCRIPTEDCONTROL *c = control(list);
    return c && index >= 0 && index < int(c->tabStops.size()) ? c->tabStops[index] : -1;
}

int ScriptedSurface::extent(int list) {
    SCRIPTEDCONTROL *c = control(list);
    return c ? c->extent : 0;
}

int ScriptedSurface::limit(int id) {
    SCRIPTEDCONTROL *c = control(id);
    return c ? c->limit : 0;
}

int ScriptedSurface::framesDrawn() { return frameLines_; }
int ScriptedSurface::waitCursorShown() { return waitShown_; }
KVP_HWND ScriptedSurface::statusBar() { return bar_; }
KVRECT ScriptedSurface::statusBarRect() { return barRect_; }
bool ScriptedSurface::centred() { return centred_; }

void ScriptedSurface::setCaption(const char *caption) { caption_ = caption ? caption : ""; }
void ScriptedSurface::centre() { centred_ = true; }
int ScriptedSurface::baseWidth() { return kBaseWidth; }
int ScriptedSurface::baseHeight() { return kBaseHeight; }
int ScriptedSurface::averageCharWidth() { return kBaseWidth; }

void ScriptedSurface::clientSize(int *width, int *height) {
    *width = width_;
    *height = height_;
}

KVRECT ScriptedSurface::controlRect(int id) {
    SCRIPTEDCONTROL *c = control(id);
    return c ? c->rect : KVRECT{};
}

int ScriptedSurface::fontHeight(const KVLOGFONT *font) {
    // The magnitude of the height, without the spacing the GTK surface adds: -11 gives 11. No font
    // or a height of 0 gives the system font's 16.
    return font && font->height ? (font->height < 0 ? -font->height : font->height) : kSystemFontHeight;
}

bool ScriptedSurface::colourDisplay() { return true; }

void ScriptedSurface::listTabStops(int id, const int *stops, int count) {
    if (SCRIPTEDCONTROL *c = control(id)) c->tabStops.assign(stops, stops + count);
}

void ScriptedSurface::listAdd(int id, const char *line) {
    if (SCRIPTEDCONTROL *c = control(id)) c->lines.emplace_back(line);
}

int ScriptedSurface::listCount(int id) {
    SCRIPTEDCONTROL *c = control(id);
    return c ? int(c->lines.size()) : 0;
}

std::string ScriptedSurface::listText(int id, int index) {
    SCRIPTEDCONTROL *c = control(id);
    return c && index >= 0 && index < int(c->lines.size()) ? c->lines[index] : std::string();
}

void ScriptedSurface::listSelect(int id, int index) {
    // An index out of range clears the selection, whereas the GTK surface leaves it as it was.
    if (SCRIPTEDCONTROL *c = control(id)) c->selection = index >= 0 && index < int(c->lines.size()) ? index : -1;
}

int ScriptedSurface::listSelection(int id) {
    SCRIPTEDCONTROL *c = control(id);
    return c ? c->selection : -1;
}

void ScriptedSurface::listHorizontalExtent(int id, int pixels) {
    if (SCRIPTEDCONTROL *c = control(id)) c->extent = pixels;
}

void ScriptedSurface::editLimit(int id, int characters) {
    if (SCRIPTEDCONTROL *c = control(id)) c->limit = characters;
}

void ScriptedSurface::editSetText(int id, const char *text) {
    SCRIPTEDCONTROL *c = control(id);
    if (!c) return;
    c->text = text ? text : "";
    // A limit of 0 means none. The caret goes to the end of what was kept, so it never points past
    // the text.
    if (c->limit > 0 && int(c->text.size()) > c->limit) c->text.resize(size_t(c->limit));
    c->caret = int(c->text.size());
}

std::string ScriptedSurface::editText(int id) {
    SCRIPTEDCONTROL *c = control(id);
    return c ? c->text : std::string();
}

// An edit box refuses what would pass its limit, as a user would see.
void ScriptedSurface::editInsert(int id, const char *text) {
    SCRIPTEDCONTROL *c = control(id);
    if (!c || !text) return;
    std::string piece = text;
    // Only the part that fits is inserted: with a limit of 10 and 8 characters present, a piece of
    // 5 is cut to 2, and a full box takes nothing.
    if (c->limit > 0 && c->text.size() + piece.size() > size_t(c->limit))
        piece.resize(size_t(c->limit) > c->text.size() ? size_t(c->limit) - c->text.size() : 0);
    // Relies on the caret lying within the text, since std::string::insert throws beyond the end;
    // editSetText() and editSetCaret() keep it there.
    c->text.insert(size_t(c->caret), piece);
    c->caret += int(piece.size());
}

int ScriptedSurface::editCaret(int id) {
    SCRIPTEDCONTROL *c = control(id);
    return c ? c->caret : 0;
}

void ScriptedSurface::editSetCaret(int id, int position) {
    SCRIPTEDCONTROL *c = control(id);
    if (!c) return;
    c->caret = position < 0 ? 0 : position > int(c->text.size()) ? int(c->text.size()) : position;
}

void ScriptedSurface::setFocus(int id) { focus_ = id; }

void ScriptedSurface::waitCursor(bool on) {
    // Counts how often the cursor was switched on; switching it off leaves the count alone.
    if (on) ++waitShown_;
}

void ScriptedSurface::childAdd(KVP_HWND child, int) { bar_ = child; }

void ScriptedSurface::childMove(KVP_HWND child, const KVRECT &area) {
    if (child == bar_) barRect_ = area;
}

// Paints at once, so statusText() is filled as soon as the bar is shown.
void ScriptedSurface::childShow(KVP_HWND child) { childInvalidate(child); }

void ScriptedSurface::childInvalidate(KVP_HWND child) {
    // The second test matters when there is no bar: a child of 0 would then equal `bar_`.
    if (child != bar_ || !bar_) return;
    ScriptedCanvas canvas(this, true);
    // Cleared first, so a paint that draws no text leaves an empty string and not the previous
    // message. If several texts are drawn, the last one stays.
    barText_.clear();
    kvp_send_message(child, WM_PAINT, 0, intptr_t(&canvas));
}

void ScriptedSurface::childRemove(KVP_HWND child) {
    // Later paints are ignored from here on, but the last text and rectangle can still be read.
    if (child == bar_) bar_ = 0;
}
