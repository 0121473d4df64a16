// The Filter Builder's window surface on GTK 3 (see driver/ui/surface.h for
// the messages it delivers). Controls sit at their template positions in a
// fixed container, converted from dialog units with the base units of the
// dialog font; lists are tree views whose tab stops become column widths; the
// status bar is a drawing area painted by its window procedure through a
// cairo canvas. The dialog runs in a nested main loop on the calling thread,
// which must be the thread that first opened a dialog: the toolkit serves
// one thread, and run() refuses the others.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver/ui/surface.h"

namespace {

// Upper bound on the columns a list line is split into. The store has one column more, because
// column 0 keeps the whole line.
constexpr int kMaxColumns = 6;

// What run() knows of one template control. `outer` and `widget` are the same for a button or a
// one-line entry; a list or a multi-line edit box has its `widget` inside a scrolled window, the
// `outer`; a static text has no `widget`, which is why the methods below test it. `store` is set
// for lists alone and belongs to the tree view. A `limit` of 0 means no limit.
struct GTKCONTROL {
    int id = 0;
    KVCONTROLKIND kind = KV_CTL_STATIC;
    KVRECT rect{};
    GtkWidget *outer = nullptr;   // what sits in the container
    GtkWidget *widget = nullptr;  // the button, tree view, entry or text view
    GtkListStore *store = nullptr;
    int limit = 0;
};

void setColour(cairo_t *cr, uint32_t colour) {
    cairo_set_source_rgb(cr, KVRED(colour) / 255.0, KVGREEN(colour) / 255.0, KVBLUE(colour) / 255.0);
}

// Lends the cairo context of a running draw handler to the window procedures. It does not own the
// context, so it must not be kept after the handler returns; the handlers below make one on their
// stack for each draw.
class CairoCanvas : public DialogCanvas {
public:
    explicit CairoCanvas(cairo_t *cr) : cr_(cr) {}
    void fill(const KVRECT &a, uint32_t colour) override {
        setColour(cr_, colour);
        cairo_rectangle(cr_, a.x, a.y, a.width, a.height);
        cairo_fill(cr_);
    }
    void line(int x1, int y1, int x2, int y2, uint32_t colour) override {
        setColour(cr_, colour);
        cairo_set_line_width(cr_, 1.0);
        // A one-pixel row or column covering both end pixels.
        if (y1 == y2) {
            // A one-pixel stroke is centred on its path, so the half pixel puts it on exactly one
            // row, and the extra 1 takes in the far end pixel: from 3 to 7 it runs to 8 and covers
            // five pixels. Without the offset the line would blur over two rows.
            cairo_move_to(cr_, std::min(x1, x2), y1 + 0.5);
            cairo_line_to(cr_, std::max(x1, x2) + 1, y1 + 0.5);
        } else if (x1 == x2) {
            cairo_move_to(cr_, x1 + 0.5, std::min(y1, y2));
            cairo_line_to(cr_, x1 + 0.5, std::max(y1, y2) + 1);
        } else {
            cairo_move_to(cr_, x1 + 0.5, y1 + 0.5);
            cairo_line_to(cr_, x2 + 0.5, y2 + 0.5);
        }
        cairo_stroke(cr_);
    }
    // Draws one line of text standing on the bottom edge of the rectangle and cut with an ellipsis
    // where it is wider than the rectangle. `font` supplies only the height; weight and the three
    // styles come from the other arguments.
    void text(const KVRECT &a, const char *text, const KVLOGFONT *font, int weight, bool italic, bool underline,
              bool strikeOut, uint32_t colour) override {
        PangoLayout *layout = pango_cairo_create_layout(cr_);
        PangoFontDescription *d = pango_font_description_new();
        // "MS Sans Serif" and "System" are looked up as the sans face.
        pango_font_description_set_family(d, "Sans");
        // The height may be negative, so its magnitude is taken; a missing font or a height of 0
        // counts as 12. Scaled by 1.2 below, 12 becomes 14.4 pixels.
        int height = font && font->height ? (font->height < 0 ? -font->height : font->height) : 12;
        pango_font_description_set_absolute_size(d, height * PANGO_SCALE * 1.2);
        pango_font_description_set_weight(d, weight >= 700 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        if (italic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
        pango_layout_set_font_description(layout, d);
        PangoAttrList *attrs = pango_attr_list_new();
        if (underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (strikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attrs);
        pango_layout_set_text(layout, text, -1);
        pango_layout_set_width(layout, a.width * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        setColour(cr_, colour);
        // The measured height places the text: in a rectangle at y 4 and 20 high, text 15 high
        // starts at 9.
        cairo_move_to(cr_, a.x, a.y + a.height - h);
        pango_cairo_show_layout(cr_, layout);
        pango_attr_list_unref(attrs);
        pango_font_description_free(d);
        g_object_unref(layout);
    }

private:
    cairo_t *cr_;
};

// Border colours are listed top, right, bottom, left: light above and left with dark below and
// right looks raised, and the pressed state swaps them. The zero padding and minimum sizes keep a
// theme from making a control larger than its template rectangle.
constexpr const char *kStyle =
    "window, .orq-dialog { background-color: #c0c0c0; }"
    "label { font: 8pt Sans; }"
    "button { font: 8pt Sans; padding: 0; margin: 0; min-height: 0; min-width: 0; border-radius: 0;"
    " background-image: none; background-color: #c0c0c0; box-shadow: none; text-shadow: none;"
    " border: 1px solid; border-color: #ffffff #404040 #404040 #ffffff; }"
    "button:active { border-color: #404040 #ffffff #ffffff #404040; }"
    "treeview, entry, textview { font: 8pt Sans; }"
    "entry { min-height: 0; padding: 0 2px; border-radius: 0; border: none; box-shadow: none; }"
    "scrolledwindow { border: none; }";

// One object serves one dialog after another. run() builds the widgets, GTK's signals come in
// through the static handlers at the end, which turn them into messages for the dialog procedure,
// and that procedure calls back into the overrides to read and change controls. Widget pointers
// and `controls_` hold only while run() is active; the base units and the thread are set once by
// start().
class GtkSurface : public DialogSurface {
public:
    // Must succeed before any other method is used: it records the owning thread and measures the
    // font that all positions depend on. gtk_init_check reports a missing display by returning
    // false, where gtk_init would end the process.
    bool start() {
        if (!gtk_init_check(nullptr, nullptr)) return false;
        thread_ = g_thread_self();
        GtkCssProvider *css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
        // Added to the screen, the style reaches every GTK window this process shows there, not
        // just the dialog.
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        measureFont();
        return true;
    }

    // Shows one dialog and returns the value given to end(), or -1 on a foreign thread. The order
    // matters: the controls must exist before WM_INITDIALOG, whose handler fills them, and their
    // colours are asked for after it.
    int run(const KVDIALOGTEMPLATE &dialog, KVP_HWND window, KVP_HWND) override {
        // The toolkit serves only the thread that started it.
        if (g_thread_self() != thread_) return -1;
        dialogWindow_ = window;
        result_ = 0;
        ended_ = false;
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_window_set_title(GTK_WINDOW(window_), dialog.caption);
        fixed_ = gtk_fixed_new();
        gtk_style_context_add_class(gtk_widget_get_style_context(fixed_), "orq-dialog");
        width_ = toX(dialog.width);
        height_ = toY(dialog.height);
        gtk_widget_set_size_request(fixed_, width_, height_);
        gtk_container_add(GTK_CONTAINER(window_), fixed_);
        g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
        g_signal_connect(window_, "key-press-event", G_CALLBACK(onDialogKey), this);
        // Connected after the default handler, so the dialog's own painting lands on top of the
        // controls that handler has drawn.
        g_signal_connect_after(fixed_, "draw", G_CALLBACK(onDialogDraw), this);
        for (int i = 0; i < dialog.controlCount; ++i) build(dialog.controls[i]);
        kvp_send_message(dialogWindow_, WM_INITDIALOG, 0, 0);
        paintControls();
        gtk_widget_show_all(window_);
        // gtk_widget_show_all has just shown the bar as well, so its visibility is put back to
        // what childShow() asked for.
        if (bar_) gtk_widget_set_visible(bar_, barShown_);
        // A focus set during WM_INITDIALOG could not be granted before the window was shown; it is
        // granted here.
        if (focusPending_) gtk_widget_grab_focus(focusPending_);
        loop_ = g_main_loop_new(nullptr, FALSE);
        // The dialog may already have ended in WM_INITDIALOG, when there was no loop for end() to
        // quit; entering the loop then would wait for an end that never comes.
        if (!ended_) g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        // The events left over are run off while the pointers and `controls_` are still in place.
        // `ended_` is set by now, so send() drops whatever they would tell the dialog.
        gtk_widget_destroy(window_);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        window_ = fixed_ = bar_ = nullptr;
        focusPending_ = nullptr;
        controls_.clear();
        return result_;
    }

    // Only marks the end and asks the loop to stop; the widgets stay alive until run() destroys
    // them, so a handler further up the stack can still use its own widget.
    void end(int result) override {
        result_ = result;
        ended_ = true;
        if (loop_) g_main_loop_quit(loop_);
    }

    void setCaption(const char *caption) override { gtk_window_set_title(GTK_WINDOW(window_), caption); }
    void centre() override { gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER); }
    int baseWidth() override { return baseWidth_; }
    int baseHeight() override { return baseHeight_; }
    int averageCharWidth() override { return baseWidth_; }
    void clientSize(int *width, int *height) override {
        *width = width_;
        *height = height_;
    }
    KVRECT controlRect(int id) override {
        GTKCONTROL *c = control(id);
        return c ? c->rect : KVRECT{};
    }
    // Line height for a font, with about a fifth added as text() does, and two pixels of space: a
    // height of -10 gives 10 + 2 + 2 = 14. A missing font or a height of 0 gives the dialog's base
    // height.
    int fontHeight(const KVLOGFONT *font) override {
        if (!font || !font->height) return baseHeight_;
        int h = font->height < 0 ? -font->height : font->height;
        return h + h / 5 + 2;
    }
    bool colourDisplay() override {
        GdkDisplay *display = gdk_display_get_default();
        GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
        // A display need not name a primary monitor; the first one stands in. With no monitor at
        // all the area stays 0 by 0 and the answer is false.
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        GdkRectangle area{};
        if (monitor) gdk_monitor_get_geometry(monitor, &area);
        GdkVisual *visual = gdk_screen_get_system_visual(gdk_screen_get_default());
        // 16 colours take 4 bits a pixel.
        return area.width >= 640 && area.height >= 480 && gdk_visual_get_depth(visual) >= 4;
    }

    // Replaces the columns of a list. `count` stops make `count` + 1 columns, up to kMaxColumns,
    // and the last one after the stops takes its natural width. The lines in the store are
    // untouched, so stops may be set before or after listAdd().
    void listTabStops(int id, const int *stops, int count) override {
        GTKCONTROL *c = control(id);
        if (!c || !c->widget) return;
        GtkTreeView *tree = GTK_TREE_VIEW(c->widget);
        GList *columns = gtk_tree_view_get_columns(tree);
        for (GList *l = columns; l; l = l->next) gtk_tree_view_remove_column(tree, GTK_TREE_VIEW_COLUMN(l->data));
        g_list_free(columns);
        int previous = 0;
        for (int i = 0; i <= count && i < kMaxColumns; ++i) {
            GtkTreeViewColumn *column = addColumn(tree, i + 1);
            if (i < count) {
                gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
                // Stops are distances from the left edge, whereas a column needs its own width.
                // With a base width of 6, stops 40 and 60 give columns of 40 * 6 / 4 = 60 and 20 *
                // 6 / 4 = 30 pixels.
                gtk_tree_view_column_set_fixed_width(column, toX(stops[i] - previous));
                previous = stops[i];
            }
        }
    }
    // Stores the line twice: whole in column 0, which listText() returns with its tabs, and cut at
    // the tabs in the columns that are shown. "A\tB\tC" puts A, B and C in columns 1 to 3 and
    // leaves the others unset.
    void listAdd(int id, const char *line) override {
        GTKCONTROL *c = control(id);
        if (!c || !c->store) return;
        GtkTreeIter it;
        gtk_list_store_append(c->store, &it);
        gtk_list_store_set(c->store, &it, 0, line, -1);
        std::string rest = line;
        for (int column = 1; column <= kMaxColumns; ++column) {
            // The last column does not look for a tab, so it takes all that remains of the line.
            size_t tab = column < kMaxColumns ? rest.find('\t') : std::string::npos;
            gtk_list_store_set(c->store, &it, column, rest.substr(0, tab).c_str(), -1);
            if (tab == std::string::npos) break;
            rest = rest.substr(tab + 1);
        }
    }
    int listCount(int id) override {
        GTKCONTROL *c = control(id);
        return c && c->store ? gtk_tree_model_iter_n_children(GTK_TREE_MODEL(c->store), nullptr) : 0;
    }
    std::string listText(int id, int index) override {
        GTKCONTROL *c = control(id);
        GtkTreeIter it;
        if (!c || !c->store || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c->store), &it, nullptr, index))
            return std::string();
        gchar *text = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(c->store), &it, 0, &text, -1);
        std::string out = text ? text : "";
        g_free(text);
        return out;
    }
    // An index outside the list is ignored and the old selection stays. Moving the cursor also
    // fires "changed" when the selection changes, so the dialog hears of it through onSelection().
    void listSelect(int id, int index) override {
        GTKCONTROL *c = control(id);
        if (!c || !c->widget || index < 0 || index >= listCount(id)) return;
        GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(c->widget), path, nullptr, FALSE);
        gtk_tree_path_free(path);
    }
    // Index of the selected line, or -1 if there is none. The list is flat, so the first number of
    // the path is the line.
    int listSelection(int id) override {
        GTKCONTROL *c = control(id);
        if (!c || !c->widget) return -1;
        GtkTreeModel *model = nullptr;
        GtkTreeIter it;
        if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(c->widget)), &model, &it))
            return -1;
        GtkTreePath *path = gtk_tree_model_get_path(model, &it);
        int index = gtk_tree_path_get_indices(path)[0];
        gtk_tree_path_free(path);
        return index;
    }
    // Asking for a tree view wider than its scrolled window is what makes the horizontal scroll
    // bar appear; the height is left to the widget.
    void listHorizontalExtent(int id, int pixels) override {
        GTKCONTROL *c = control(id);
        if (c && c->widget) gtk_widget_set_size_request(c->widget, pixels, -1);
    }

    // An entry enforces the limit while the user types. A text view has no such setting, so there
    // the limit is kept and applied when editText() reads the text.
    void editLimit(int id, int characters) override {
        GTKCONTROL *c = control(id);
        if (!c) return;
        c->limit = characters;
        if (GTK_IS_ENTRY(c->widget)) gtk_entry_set_max_length(GTK_ENTRY(c->widget), characters);
    }
    void editSetText(int id, const char *text) override {
        GTKCONTROL *c = control(id);
        if (!c) return;
        if (GTK_IS_ENTRY(c->widget))
            gtk_entry_set_text(GTK_ENTRY(c->widget), text);
        else
            gtk_text_buffer_set_text(buffer(c), text, -1);
    }
    std::string editText(int id) override {
        GTKCONTROL *c = control(id);
        if (!c) return std::string();
        if (GTK_IS_ENTRY(c->widget)) return gtk_entry_get_text(GTK_ENTRY(c->widget));
        GtkTextIter from, to;
        gtk_text_buffer_get_bounds(buffer(c), &from, &to);
        gchar *text = gtk_text_buffer_get_text(buffer(c), &from, &to, FALSE);
        std::string out = text;
        g_free(text);
        if (c->limit > 0 && int(out.size()) > c->limit) out.resize(size_t(c->limit));
        return out;
    }
    // Replaces a selection, if there is one, and leaves the caret behind the new text, so that
    // successive inserts follow one another. The entry needs its caret moved by hand:
    // gtk_editable_insert_text only updates `position`.
    void editInsert(int id, const char *text) override {
        GTKCONTROL *c = control(id);
        if (!c) return;
        if (GTK_IS_ENTRY(c->widget)) {
            GtkEditable *e = GTK_EDITABLE(c->widget);
            gtk_editable_delete_selection(e);
            gint position = gtk_editable_get_position(e);
            gtk_editable_insert_text(e, text, -1, &position);
            gtk_editable_set_position(e, position);
        } else {
            gtk_text_buffer_delete_selection(buffer(c), TRUE, TRUE);
            gtk_text_buffer_insert_at_cursor(buffer(c), text, -1);
        }
    }
    // The position counts characters, not bytes, for both kinds of edit box, and editSetCaret()
    // takes it in the same unit.
    int editCaret(int id) override {
        GTKCONTROL *c = control(id);
        if (!c) return 0;
        if (GTK_IS_ENTRY(c->widget)) return gtk_editable_get_position(GTK_EDITABLE(c->widget));
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_mark(buffer(c), &at, gtk_text_buffer_get_insert(buffer(c)));
        return gtk_text_iter_get_offset(&at);
    }
    void editSetCaret(int id, int position) override {
        GTKCONTROL *c = control(id);
        if (!c) return;
        if (GTK_IS_ENTRY(c->widget)) {
            gtk_editable_set_position(GTK_EDITABLE(c->widget), position);
        } else {
            GtkTextIter at;
            gtk_text_buffer_get_iter_at_offset(buffer(c), &at, position);
            gtk_text_buffer_place_cursor(buffer(c), &at);
        }
    }

    // Before the window is realized the widget is only remembered, and run() grabs the focus once
    // everything is shown; the last call wins.
    void setFocus(int id) override {
        GTKCONTROL *c = control(id);
        if (!c || !c->widget) return;
        if (gtk_widget_get_realized(window_)) {
            // Keep the caret where it is: an entry selects its text on focus.
            int caret = editCaret(id);
            gtk_widget_grab_focus(c->widget);
            if (GTK_IS_ENTRY(c->widget)) gtk_editable_select_region(GTK_EDITABLE(c->widget), caret, caret);
        } else {
            focusPending_ = c->widget;
        }
    }
    void waitCursor(bool on) override {
        GdkWindow *w = window_ ? gtk_widget_get_window(window_) : nullptr;
        if (!w) return;
        GdkCursor *cursor = on ? gdk_cursor_new_for_display(gdk_window_get_display(w), GDK_WATCH) : nullptr;
        // A null cursor gives the window back its inherited one. GDK keeps its own reference, so
        // ours is dropped right away.
        gdk_window_set_cursor(w, cursor);
        if (cursor) g_object_unref(cursor);
        // The caller goes on working on this thread without returning to the main loop, so the
        // change has to be pushed out now to be seen.
        paintNow();
    }

    // Gives the bar a drawing area in the dialog, hidden until childShow(). Only one child is
    // kept: `barWindow_` names the window that receives its paint and mouse messages, and the
    // other child methods ignore any other window.
    void childAdd(KVP_HWND child, int) override {
        barWindow_ = child;
        bar_ = gtk_drawing_area_new();
        gtk_widget_add_events(bar_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        g_signal_connect(bar_, "draw", G_CALLBACK(onBarDraw), this);
        g_signal_connect(bar_, "button-press-event", G_CALLBACK(onBarButton), this);
        g_signal_connect(bar_, "button-release-event", G_CALLBACK(onBarButton), this);
        gtk_fixed_put(GTK_FIXED(fixed_), bar_, 0, 0);
        barShown_ = false;
    }
    void childMove(KVP_HWND child, const KVRECT &a) override {
        if (child != barWindow_ || !bar_) return;
        barRect_ = a;
        // The bar's last pixel row may fall outside the client area.
        gtk_fixed_move(GTK_FIXED(fixed_), bar_, a.x, a.y < 0 ? 0 : a.y);
        // With a client height of 300, a bar at 280 that is 21 high would end at 301, so it gets
        // 20. Asking for more would stretch the container and with it the window.
        gtk_widget_set_size_request(bar_, a.width, a.y + a.height > height_ ? height_ - a.y : a.height);
    }
    void childShow(KVP_HWND child) override {
        if (child != barWindow_ || !bar_) return;
        barShown_ = true;
        gtk_widget_show(bar_);
    }
    // Repaints at once and not at the next turn of the loop, so a status text set in the middle of
    // a long handler becomes visible.
    void childInvalidate(KVP_HWND child) override {
        if (child != barWindow_ || !bar_) return;
        gtk_widget_queue_draw(bar_);
        paintNow();
    }
    // Only the link is cut. The drawing area lives until run() destroys the window, and its
    // handlers do nothing once `barWindow_` is 0.
    void childRemove(KVP_HWND child) override {
        if (child != barWindow_) return;
        barWindow_ = 0;
    }

private:
    // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the
    // base height; fractions are dropped. With the base 6 by 13, 7 units across are 10 pixels and
    // 14 units down are 22.
    int toX(int units) const { return units * baseWidth_ / 4; }
    int toY(int units) const { return units * baseHeight_ / 8; }

    void measureFont() {
        PangoFontMap *map = pango_cairo_font_map_get_default();
        PangoContext *context = pango_font_map_create_context(map);
        PangoLayout *layout = pango_layout_new(context);
        PangoFontDescription *d = pango_font_description_from_string("Sans 8");
        pango_layout_set_font_description(layout, d);
        pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // Average width of the 52 letters, rounded: w / 26 is twice the average, and adding 1
        // before halving rounds it. A width of 338 gives 13, then 14 / 2 = 7.
        baseWidth_ = (w / 26 + 1) / 2;
        baseHeight_ = h;
        // A font that measures implausibly small, or not at all, would collapse every control, so
        // fixed values take over.
        if (baseWidth_ < 4) baseWidth_ = 6;
        if (baseHeight_ < 8) baseHeight_ = 13;
        pango_font_description_free(d);
        g_object_unref(layout);
        g_object_unref(context);
    }

    GTKCONTROL *control(int id) {
        auto found = controls_.find(id);
        return found == controls_.end() ? nullptr : &found->second;
    }
    static GtkTextBuffer *buffer(GTKCONTROL *c) { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->widget)); }

    GtkTreeViewColumn *addColumn(GtkTreeView *tree, int storeColumn) {
        GtkCellRenderer *cell = gtk_cell_renderer_text_new();
        g_object_set(cell, "ypad", 0, NULL);
        GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes("", cell, "text", storeColumn, NULL);
        gtk_tree_view_append_column(tree, column);
        return column;
    }

    // Once the dialog has ended, late signals must not reach its procedure. Handlers that need the
    // answer or pass a canvas send directly and test `ended_` themselves.
    void send(uint16_t message, uintptr_t wparam, intptr_t lparam) {
        if (!ended_) kvp_send_message(dialogWindow_, message, wparam, lparam);
    }

    // Makes the widgets for one template entry, places them in the container and ties their
    // signals to the handlers. The number stored as "orq-id" on an object is how a handler finds
    // out which control it came from.
    void build(const KVCONTROLTEMPLATE &t) {
        GTKCONTROL c;
        c.id = t.id;
        c.kind = t.kind;
        c.rect = KVRECT{toX(t.x), toY(t.y), toX(t.width), toY(t.height)};
        std::string caption = t.caption;
        // The template marks a button's access key with an ampersand, GTK with an underscore:
        // "&Test" becomes "_Test".
        for (char &ch : caption)
            if (ch == '&') ch = '_';
        switch (t.kind) {
            case KV_CTL_BUTTON:
                c.widget = c.outer = gtk_button_new_with_mnemonic(caption.c_str());
                g_object_set_data(G_OBJECT(c.widget), "orq-id", GINT_TO_POINTER(t.id));
                g_signal_connect(c.widget, "clicked", G_CALLBACK(onClicked), this);
                break;
            case KV_CTL_LIST: {
                GType types[kMaxColumns + 1];
                for (GType &type : types) type = G_TYPE_STRING;
                c.store = gtk_list_store_newv(kMaxColumns + 1, types);
                c.widget = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c.store));
                // The tree view holds its own reference now, so `c.store` stays valid exactly as
                // long as the widget does.
                g_object_unref(c.store);
                GtkTreeView *tree = GTK_TREE_VIEW(c.widget);
                gtk_tree_view_set_headers_visible(tree, FALSE);
                gtk_tree_view_set_enable_search(tree, FALSE);
                addColumn(tree, 1);
                c.outer = gtk_scrolled_window_new(nullptr, nullptr);
                gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c.outer), GTK_POLICY_AUTOMATIC,
                                               GTK_POLICY_AUTOMATIC);
                gtk_container_add(GTK_CONTAINER(c.outer), c.widget);
                g_object_set_data(G_OBJECT(c.widget), "orq-id", GINT_TO_POINTER(t.id));
                g_signal_connect(c.widget, "button-press-event", G_CALLBACK(onListButton), this);
                g_signal_connect(c.widget, "key-press-event", G_CALLBACK(onListKey), this);
                // The "changed" signal hands over the selection object and not the tree, so the
                // selection needs the id too.
                g_object_set_data(G_OBJECT(gtk_tree_view_get_selection(tree)), "orq-id", GINT_TO_POINTER(t.id));
                g_signal_connect(gtk_tree_view_get_selection(tree), "changed", G_CALLBACK(onSelection), this);
                break;
            }
            case KV_CTL_EDIT:
                if (t.style & KV_EDIT_MULTILINE) {
                    c.widget = gtk_text_view_new();
                    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(c.widget), GTK_WRAP_WORD_CHAR);
                    c.outer = gtk_scrolled_window_new(nullptr, nullptr);
                    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c.outer), GTK_POLICY_NEVER,
                                                   GTK_POLICY_AUTOMATIC);
                    gtk_container_add(GTK_CONTAINER(c.outer), c.widget);
                } else {
                    c.widget = c.outer = gtk_entry_new();
                    gtk_entry_set_has_frame(GTK_ENTRY(c.widget), FALSE);
                    gtk_entry_set_width_chars(GTK_ENTRY(c.widget), 1);
                }
                break;
            case KV_CTL_STATIC:
                c.outer = gtk_label_new(t.caption);
                gtk_label_set_xalign(GTK_LABEL(c.outer), 0.0f);
                gtk_label_set_yalign(GTK_LABEL(c.outer), 0.0f);
                break;
        }
        gtk_widget_set_size_request(c.outer, c.rect.width, c.rect.height);
        gtk_fixed_put(GTK_FIXED(fixed_), c.outer, c.rect.x, c.rect.y);
        // Controls with a negative id are placed but not recorded, so control() cannot find them
        // and they send no WM_MOUSEMOVE.
        if (t.id >= 0) {
            GtkWidget *hover = c.widget ? c.widget : c.outer;
            gtk_widget_add_events(hover, GDK_ENTER_NOTIFY_MASK);
            g_object_set_data(G_OBJECT(hover), "orq-id", GINT_TO_POINTER(t.id));
            g_signal_connect(hover, "enter-notify-event", G_CALLBACK(onEnter), this);
            controls_[t.id] = c;
        }
    }

    // Each control is painted on the colour the dialog answers to
    // WM_CTLCOLOR; a selected list line keeps its highlight.
    void paintControls() {
        for (auto &entry : controls_) {
            GTKCONTROL &c = entry.second;
            if (!c.widget || c.kind == KV_CTL_BUTTON) continue;
            // Runs after WM_INITDIALOG, when the dialog is able to answer with its colours.
            // Buttons and static texts were skipped above and keep the common style.
            const uint32_t colour = uint32_t(kvp_send_message(dialogWindow_, WM_CTLCOLOR, 0, c.id));
            char css[160];
            std::snprintf(css, sizeof css,
                          "treeview:not(:selected), entry, text { background-color: #%02x%02x%02x; }",
                          KVRED(colour), KVGREEN(colour), KVBLUE(colour));
            GtkCssProvider *provider = gtk_css_provider_new();
            gtk_css_provider_load_from_data(provider, css, -1, nullptr);
            // Bound to this one widget, and one step above the common style so that it wins over
            // it.
            gtk_style_context_add_provider(gtk_widget_get_style_context(c.widget), GTK_STYLE_PROVIDER(provider),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
            g_object_unref(provider);
        }
    }

    // Paints what is pending now, without handling input.
    void paintNow() {
        // Returns quietly when there is no window on screen yet, as during WM_INITDIALOG; the
        // first draw then shows the current state anyway.
        GdkWindow *w = window_ ? gtk_widget_get_window(window_) : nullptr;
        if (!w) return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_process_updates(w, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gdk_display_flush(gdk_window_get_display(w));
    }

    static int idOf(gpointer object) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(object), "orq-id")); }

    static void onClicked(GtkButton *button, GtkSurface *s) {
        // A command carries the control id in the low 16 bits and the notification code above
        // them.
        s->send(WM_COMMAND, uintptr_t(uint16_t(idOf(button))) | (uintptr_t(BN_CLICKED) << 16), 0);
    }
    static gboolean onDelete(GtkWidget *, GdkEvent *, GtkSurface *s) {
        // The 2 is IDC_CANCEL, so closing the window takes the same path as the Cancel button.
        // Returning TRUE keeps GTK from destroying the window itself; that is left to run().
        s->send(WM_COMMAND, uintptr_t(2), 0);
        return TRUE;
    }
    static gboolean onDialogKey(GtkWidget *, GdkEventKey *event, GtkSurface *s) {
        if (event->keyval != GDK_KEY_Escape) return FALSE;
        s->send(WM_COMMAND, uintptr_t(2), 0);
        return TRUE;
    }
    static gboolean onListButton(GtkWidget *tree, GdkEventButton *event, GtkSurface *s) {
        // The single presses before a double click pass through to the tree view, so the line is
        // already selected when the dialog hears LBN_DBLCLK.
        if (event->type != GDK_2BUTTON_PRESS || event->button != 1) return FALSE;
        s->send(WM_COMMAND, uintptr_t(uint16_t(idOf(tree))) | (uintptr_t(LBN_DBLCLK) << 16), 0);
        return TRUE;
    }
    // Offers the space bar to the dialog first. The answer -2 means the dialog has dealt with it
    // and stops the key here; after any other answer the tree view handles it as usual.
    static gboolean onListKey(GtkWidget *tree, GdkEventKey *event, GtkSurface *s) {
        if (event->keyval != GDK_KEY_space || s->ended_) return FALSE;
        intptr_t answer = kvp_send_message(s->dialogWindow_, WM_VKEYTOITEM, VK_SPACE, idOf(tree));
        return answer == -2;
    }
    static void onSelection(GtkTreeSelection *selection, GtkSurface *s) {
        // Here the message only tells the dialog that the list's selection has changed; the colour
        // it answers with is not used.
        s->send(WM_CTLCOLOR, 0, idOf(selection));
    }
    static gboolean onEnter(GtkWidget *widget, GdkEventCrossing *, GtkSurface *s) {
        s->send(WM_MOUSEMOVE, uintptr_t(idOf(widget)), 0);
        return FALSE;
    }
    static gboolean onDialogDraw(GtkWidget *, cairo_t *cr, GtkSurface *s) {
        if (s->ended_) return FALSE;
        CairoCanvas canvas(cr);
        kvp_send_message(s->dialogWindow_, WM_PAINT, 0, intptr_t(&canvas));
        KVP_MSG posted;
        // The dialog posts DM_DRAWFRAMES to itself while painting. It is taken from the queue
        // here, while the cairo context is still valid, and each message gets the canvas in place
        // of its own lparam.
        while (kvp_peek_message(&posted, s->dialogWindow_, KVP_PM_REMOVE))
            kvp_send_message(posted.window, posted.message, posted.wparam, intptr_t(&canvas));
        return FALSE;
    }
    static gboolean onBarDraw(GtkWidget *, cairo_t *cr, GtkSurface *s) {
        if (!s->barWindow_) return FALSE;
        CairoCanvas canvas(cr);
        // Drawn in the bar's own coordinates; a bar placed above the client
        // area is shifted back.
        if (s->barRect_.y < 0) cairo_translate(cr, 0, s->barRect_.y);
        kvp_send_message(s->barWindow_, WM_PAINT, 0, intptr_t(&canvas));
        return TRUE;
    }
    static gboolean onBarButton(GtkWidget *, GdkEventButton *event, GtkSurface *s) {
        if (!s->barWindow_) return FALSE;
        uint16_t message = 0;
        bool released = event->type == GDK_BUTTON_RELEASE, twice = event->type == GDK_2BUTTON_PRESS;
        // A plain press sends nothing. GDK reports a double click as press, release, press, double
        // press, release, so the bar receives up, double click, up.
        if (!released && !twice) return FALSE;
        if (event->button == 1) message = released ? WM_LBUTTONUP : WM_LBUTTONDBLCLK;
        if (event->button == 2) message = released ? WM_MBUTTONUP : WM_MBUTTONDBLCLK;
        if (event->button == 3) message = released ? WM_RBUTTONUP : WM_RBUTTONDBLCLK;
        if (message) kvp_send_message(s->barWindow_, message, 0, 0);
        return TRUE;
    }

    GThread *thread_ = nullptr;
    KVP_HWND dialogWindow_ = 0;
    GtkWidget *window_ = nullptr;
    GtkWidget *fixed_ = nullptr;
    // Widget that asked for the focus before the window was realized.
    GtkWidget *focusPending_ = nullptr;
    // Set only while run() is at its loop; null tells end() that there is nothing to quit.
    GMainLoop *loop_ = nullptr;
    std::map<int, GTKCONTROL> controls_;
    int width_ = 0, height_ = 0;
    // Pixel size of the average character; start() replaces these values with measured ones.
    int baseWidth_ = 6, baseHeight_ = 13;
    int result_ = 0;
    bool ended_ = false;
    KVP_HWND barWindow_ = 0;
    GtkWidget *bar_ = nullptr;
    KVRECT barRect_{};
    bool barShown_ = false;
};

}  // namespace

// The library's entry point: returns the one surface, or null if GTK could not start. The first
// call decides for good, so a failed start is not tried again, and its thread becomes the only one
// run() accepts. The surface is never deleted; callers must not delete it either.
extern "C" __attribute__((visibility("default"))) DialogSurface *ORQDIALOGSURFACE(void) {
    static GtkSurface *surface = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto *made = new GtkSurface();
        if (made->start())
            surface = made;
        else
            delete made;
    }
    return surface;
}
