// The "StatusBarClass" window procedure, its class registration and its
// painting.
#include "driver/ui/statusbar.h"

#include <atomic>
#include <cstring>

namespace {

// Runs a one-line status bar as a child of a dialog surface, driven by window messages.
// STATUSBARCREATE ties a BARWINDOW to a new platform window and sends WM_CREATE, which allocates
// the state block that later messages read and change. Layout stores the bar's rectangle, and
// painting draws from that rectangle and the state. Mouse messages go on to the parent as
// WM_COMMAND. The count below gates creation only, so bars that already exist keep working when it
// reaches 0.
std::atomic<int> registrations{0};

BARWINDOW *barOf(KVP_HWND window) { return static_cast<BARWINDOW *>(kvp_window_user(window)); }

STATUSBARSTATE *stateOf(BARWINDOW *bar) {
    return bar ? reinterpret_cast<STATUSBARSTATE *>(bar->words[0]) : nullptr;
}

// The bar takes the parent's width and the font's height plus 10 pixels, at
// the bottom (bit 1), the top (bit 2) or the given top (bit 4).
void place(KVP_HWND window, BARWINDOW *bar, STATUSBARSTATE *state, int top, int width, int height) {
    int h = bar->surface->fontHeight(state->customFont ? &state->font : nullptr);
    KVRECT r{0, top, width, h + 10};
    // SB_BOTTOM wins if both edge bits are set; with neither, the given top stands. Either edge
    // puts the bar's outermost row one pixel outside the parent: with a client height of 300 and a
    // 16-pixel font, the 26-pixel bar starts at 275 and its last row is 300, just past the
    // client's last row, 299.
    if (bar->style & SB_BOTTOM)
        r.y = height - h - 9;
    else if (bar->style & SB_TOP)
        r.y = -1;
    bar->rect = r;
    bar->surface->childMove(window, r);
}

void placeInParent(KVP_HWND window, BARWINDOW *bar, STATUSBARSTATE *state, int top) {
    int width = 0, height = 0;
    bar->surface->clientSize(&width, &height);
    place(window, bar, state, top, width, height);
}

void paint(BARWINDOW *bar, STATUSBARSTATE *state, DialogCanvas *canvas) {
    // Drawing is relative to the bar's own corner, so only the size from the last layout matters
    // here.
    const int w = bar->rect.width, h = bar->rect.height;
    const uint32_t grey = KVRGB(128, 128, 128);
    canvas->fill(KVRECT{0, 0, w, h}, state->background);
    switch (state->frameStyle) {
        case SB_RECESSED:
            canvas->line(0, 0, w - 1, 0, KV_COLOUR_BLACK);
            canvas->line(0, 1, w - 1, 1, KV_COLOUR_WHITE);
            canvas->line(0, h - 1, w - 1, h - 1, KV_COLOUR_BLACK);
            // The inner panel: 4 pixels in at the sides, 3 at the top, 4 at
            // the bottom; lit from the bottom right.
            canvas->line(4, 3, w - 5, 3, grey);
            canvas->line(4, 3, 4, h - 5, grey);
            canvas->line(4, h - 5, w - 5, h - 5, KV_COLOUR_WHITE);
            canvas->line(w - 5, 3, w - 5, h - 5, KV_COLOUR_WHITE);
            break;
        case SB_RAISED:
            canvas->line(0, 0, w - 1, 0, KV_COLOUR_BLACK);
            canvas->line(0, 1, w - 1, 1, KV_COLOUR_WHITE);
            canvas->line(0, h - 2, w - 1, h - 2, grey);
            canvas->line(0, h - 1, w - 1, h - 1, KV_COLOUR_BLACK);
            break;
        // SB_SETSTYLE stores whatever value it is given, so an unknown style also lands here and
        // is drawn flat.
        default:
            canvas->line(0, 0, w - 1, 0, KV_COLOUR_BLACK);
            canvas->line(0, h - 1, w - 1, h - 1, KV_COLOUR_BLACK);
            break;
    }
    if (state->text && *state->text) {
        // The 10 pixels that place() adds to the font height come off again: a 26-pixel bar leaves
        // a 16-pixel text row starting at y 5.
        KVRECT area{12, 5, w - 24, h - 10};
        canvas->text(area, state->text, state->customFont ? &state->font : nullptr,
                     (state->textFlags & SB_BOLD) ? 700 : 0, state->textFlags & SB_ITALIC,
                     state->textFlags & SB_UNDERLINE, state->textFlags & SB_STRIKEOUT, state->textColour);
    }
}

intptr_t create(KVP_HWND window, BARWINDOW *bar) {
    auto *state = static_cast<STATUSBARSTATE *>(kvp_block_alloc(sizeof(STATUSBARSTATE)));
    if (!state) return -1;
    bar->words[0] = reinterpret_cast<uintptr_t>(state);
    bar->words[1] = bar->surface->colourDisplay() ? 1 : 0;
    if (bar->words[1]) {
        state->frameStyle = SB_RECESSED;
        state->background = KV_COLOUR_BUTTONFACE;
    } else {
        state->frameStyle = SB_FLAT;
        state->background = KV_COLOUR_WHITE;
    }
    state->textColour = KV_COLOUR_BLACK;
    // The zero-filled block already means no text and the system font, so the bar can be measured
    // now. Top 0 counts only when neither edge bit is set.
    placeInParent(window, bar, state, 0);
    return 0;
}

// 1526 to 1528: a colour display takes the new value, others keep theirs.
template <typename T>
intptr_t exchange(BARWINDOW *bar, T &field, intptr_t value) {
    // A result of 0 is ambiguous: it is also the old value when the colour was black.
    if (!bar->words[1]) return 0;
    intptr_t old = intptr_t(field);
    field = T(value);
    return old;
}

}  // namespace

intptr_t STATUSBARWNDPROC(KVP_HWND window, uint16_t message, uintptr_t wparam, intptr_t lparam) {
    BARWINDOW *bar = barOf(window);
    if (!bar) return 0;
    // Creation comes before the state check because no state block exists until it has run.
    if (message == WM_CREATE) return create(window, bar);
    STATUSBARSTATE *state = stateOf(bar);
    if (!state) return 0;
    switch (message) {
        case SB_LAYOUT: {
            // The int16_t cast keeps the sign of the top, so 0xFFFF means -1.
            place(window, bar, state, int(int16_t(wparam)), int(lparam & 0xFFFF), int((lparam >> 16) & 0xFFFF));
            return 0;
        }
        case SB_SETTEXT: {
            const char *text = reinterpret_cast<const char *>(lparam);
            char *copy = nullptr;
            if (text) {
                size_t n = std::strlen(text);
                copy = static_cast<char *>(kvp_block_alloc(n + 1));
                // Only n bytes are copied; the terminator is the last byte of the zero-filled
                // block.
                if (copy) std::memcpy(copy, text, n);
            }
            // The old text is freed only after the copy is made, so lparam may point at the bar's
            // own current text.
            if (state->text) kvp_block_free(state->text);
            state->text = copy;
            state->textFlags = uint16_t(wparam);
            bar->surface->childInvalidate(window);
            // Clearing with null counts as success; 0 means the copy could not be allocated, and
            // the bar then has no text.
            return copy != nullptr || !text;
        }
        case SB_SETTEXTCOLOUR: return exchange(bar, state->textColour, lparam);
        case SB_SETSTYLE: return exchange(bar, state->frameStyle, lparam);
        case SB_SETBACKGROUND: return exchange(bar, state->background, lparam);
        case SB_SETFONT: {
            const auto *font = reinterpret_cast<const KVLOGFONT *>(lparam);
            if (font) {
                std::memcpy(&state->font, font, sizeof(KVLOGFONT));
                state->customFont = 1;
            } else {
                state->customFont = 0;
            }
            // Placement follows the font fields because the bar's height is measured from them.
            placeInParent(window, bar, state, int(int16_t(wparam)));
            return 0;
        }
        case WM_GETTEXT: {
            const char *text = state->text ? state->text : "";
            size_t n = std::strlen(text);
            char *out = reinterpret_cast<char *>(lparam);
            // Without a buffer the full length is returned. Catching a size of 0 here also keeps
            // wparam - 1 below from wrapping round.
            if (!out || wparam == 0) return intptr_t(n);
            // One byte is kept for the terminator: "Ready" with wparam 4 gives "Rea" and a result
            // of 3.
            size_t copied = n < wparam - 1 ? n : wparam - 1;
            std::memcpy(out, text, copied);
            out[copied] = 0;
            return intptr_t(copied);
        }
        case WM_PAINT:
            if (lparam) paint(bar, state, reinterpret_cast<DialogCanvas *>(lparam));
            return 0;
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK: {
            uint16_t code = message == WM_LBUTTONUP       ? SB_LEFTUP
                            : message == WM_LBUTTONDBLCLK ? SB_LEFTDOUBLE
                            : message == WM_MBUTTONUP     ? SB_MIDDLEUP
                            : message == WM_MBUTTONDBLCLK ? SB_MIDDLEDOUBLE
                            : message == WM_RBUTTONUP     ? SB_RIGHTUP
                                                          : SB_RIGHTDOUBLE;
            // The uint16_t cast stops a negative id from spreading into the code's half. Id 5 with
            // SB_LEFTDOUBLE gives 0x20005.
            kvp_send_message(bar->parent, WM_COMMAND, uintptr_t(uint16_t(bar->id)) | (uintptr_t(code) << 16),
                             intptr_t(window));
            return 0;
        }
        case WM_DESTROY:
            if (state->text) kvp_block_free(state->text);
            kvp_block_free(state);
            // Clearing the word makes any later message stop at the state check instead of
            // reaching the freed block.
            bar->words[0] = 0;
            return 0;
        default: return 0;
    }
}

void STATUSBARREGISTER() { ++registrations; }

void STATUSBARUNREGISTER() {
    // A surplus call leaves the count at 0; at -1, the next registration would only bring it back
    // to 0 and creation would still be refused.
    if (registrations > 0) --registrations;
}

int STATUSBARREGISTRATIONS() { return registrations; }

KVP_HWND STATUSBARCREATE(KVP_HWND parent, int16_t id, uint32_t style, DialogSurface *surface) {
    if (registrations <= 0 || !surface) return 0;
    auto *bar = static_cast<BARWINDOW *>(kvp_block_alloc(sizeof(BARWINDOW)));
    if (!bar) return 0;
    bar->parent = parent;
    bar->id = id;
    bar->style = style;
    bar->surface = surface;
    KVP_HWND window = kvp_create_window(STATUSBARWNDPROC, bar);
    if (!window) {
        kvp_block_free(bar);
        return 0;
    }
    // The surface must know the child before WM_CREATE, whose handler already moves it with
    // childMove.
    surface->childAdd(window, id);
    if (kvp_send_message(window, WM_CREATE, 0, 0) != 0) {
        surface->childRemove(window);
        kvp_destroy_window(window);
        kvp_block_free(bar);
        return 0;
    }
    return window;
}

void STATUSBARDESTROY(KVP_HWND window) {
    BARWINDOW *bar = barOf(window);
    if (!bar) return;
    // WM_DESTROY goes first, while the window still leads to its BARWINDOW; the bar is freed last
    // because its surface pointer is needed in between.
    kvp_send_message(window, WM_DESTROY, 0, 0);
    bar->surface->childRemove(window);
    kvp_destroy_window(window);
    kvp_block_free(bar);
}

STATUSBARSTATE *STATUSBARSTATEOF(KVP_HWND window) { return stateOf(barOf(window)); }
