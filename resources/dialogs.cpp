// The dialog templates, compiled from dialogs.def.
#include "resources/dialogs.h"

namespace {

// The definition file is read twice. Here each control line becomes a row tagged with its dialog's
// id, and the dialog lines expand to nothing; in the constructor the roles swap, and each dialog
// line becomes a call of add.
#define KV_DIALOG(id, width, height)
#define KV_CONTROL(dialog, id, kind, style, caption, x, y, width, height) \
    {dialog, {id, kind, style, caption, x, y, width, height}},
struct Entry {
    int dialog;
    KVCONTROLTEMPLATE control;
};
constexpr Entry kEntries[] = {
#include "resources/dialogs.def"
};
#undef KV_DIALOG
#undef KV_CONTROL

// Each dialog's controls are one run of kEntries.
struct Dialogs {
    KVCONTROLTEMPLATE controls[sizeof kEntries / sizeof kEntries[0]];
    KVDIALOGTEMPLATE dialogs[2];
    Dialogs() {
        int next = 0;
#define KV_DIALOG(id, width, height) add(id, width, height, next);
#define KV_CONTROL(dialog, id, kind, style, caption, x, y, width, height)
#include "resources/dialogs.def"
#undef KV_DIALOG
#undef KV_CONTROL
    }
    int count = 0;
    // Gathers one dialog's rows into the next free stretch of controls, so the definition file may
    // list them in any order. next is shared by the calls: a dialog starts where the one before it
    // ended.
    void add(int id, int width, int height, int &next) {
        KVDIALOGTEMPLATE &d = dialogs[count++];
        d = {int16_t(id), int16_t(width), int16_t(height), "Filter Builder", "Arial", 8, &controls[next], 0};
        for (const Entry &e : kEntries)
            if (e.dialog == id) {
                controls[next++] = e.control;
                ++d.controlCount;
            }
    }
};

const Dialogs &dialogs() {
    // The templates point into this object's own controls array, so hand out references to it; a
    // copy's templates would still point here.
    static const Dialogs all;
    return all;
}

}  // namespace

const KVDIALOGTEMPLATE *kv_dialog_template(int id) {
    for (const KVDIALOGTEMPLATE &d : dialogs().dialogs)
        if (d.id == id) return &d;
    return nullptr;
}

const KVCONTROLTEMPLATE *kv_dialog_control(const KVDIALOGTEMPLATE *dialog, int id) {
    if (!dialog) return nullptr;
    for (int i = 0; i < dialog->controlCount; ++i)
        if (dialog->controls[i].id == id) return &dialog->controls[i];
    return nullptr;
}
