// KV_FILTERDLG: the Filter Builder of the current work area. The engine
// fills the area's three dialog fields, lets the driver run the dialog and
// returns the text it left; the fields are empty again afterwards.
#include <cstring>

#include "engine/engine.h"

namespace {

constexpr size_t kDialogTextLength = 255;

// Copies at most 255 characters; the caller's text is left as it is.
void copyCut(char *out, const char *text) {
    size_t n = strnlen(text, kDialogTextLength);
    std::memcpy(out, text, n);
    out[n] = 0;
}

void clearDialogFields(_WORKAREA_ *area) {
    area->dialog_text = nullptr;
    area->dialog_title = nullptr;
    area->dialog_kind = 0;
}

}  // namespace

ENGINE_EXPORT char *KV_FILTERDLG(uint16_t ownerWindow, char *initial, char *title, int16_t kind) {
    EngineCall call;
    KVTASK *task = nullptr;
    _WORKAREA_ *area = dispatchArea(&task);
    if (!area) return emptyText(TASKPTR());
    if ((initial && !readableText(initial)) || (title && !readableText(title))) return emptyText(task);
    clearDialogFields(area);

    char text[kDialogTextLength + 1] = "";
    if (initial && *initial) {
        copyCut(text, initial);
    } else {
        char *filter = sharedTextBuffer();
        filter[0] = 0;
        area->methods->DBFFILTERTEXT(area, filter);
        copyCut(text, filter);
    }
    char caption[kDialogTextLength + 1] = "";
    if (title && *title) {
        copyCut(caption, title);
        area->dialog_title = caption;
    }
    area->dialog_kind = kind;

    int16_t remembered = task->current_area;
    area->methods->DBFFILTERDLG(area, ownerWindow, text);
    task->current_area = remembered;

    char *shared = sharedTextBuffer();
    shared[0] = 0;
    if (area->dialog_text) copyCut(shared, area->dialog_text);
    clearDialogFields(area);
    return returnText(task, shared);
}
