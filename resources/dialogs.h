// The dialog templates carried by the driver library (resources/dialogs.def):
// per dialog its size and its controls with id, kind, style, caption and
// position in dialog units. A dialog unit is a quarter of the dialog font's
// average character width across and an eighth of its height down.
#ifndef ORQ_RESOURCES_DIALOGS_H
#define ORQ_RESOURCES_DIALOGS_H

#include <cstdint>

enum KVCONTROLKIND { KV_CTL_BUTTON, KV_CTL_LIST, KV_CTL_EDIT, KV_CTL_STATIC };

enum {
    KV_LIST_NOTIFY = 0x01,     // tells the dialog of double-clicks
    KV_LIST_TABSTOPS = 0x02,   // expands TABs to the list's tab stops
    KV_LIST_WANTKEYS = 0x04,   // hands key presses to the dialog first
    KV_EDIT_HSCROLL = 0x10,    // one line, scrolls sideways
    KV_EDIT_MULTILINE = 0x20
};

struct KVCONTROLTEMPLATE {
    int16_t id;                // -1 for static texts
    KVCONTROLKIND kind;
    uint16_t style;
    const char *caption;       // '&' marks the mnemonic letter
    int16_t x, y, width, height;
};

struct KVDIALOGTEMPLATE {
    int16_t id;
    int16_t width, height;
    const char *caption;       // "Filter Builder"
    const char *fontName;      // "Arial"
    int16_t fontPoints;        // 8
    const KVCONTROLTEMPLATE *controls;
    int16_t controlCount;
};

// Template 101 or 102, or null for any other id.
const KVDIALOGTEMPLATE *kv_dialog_template(int id);
// The control with this id in the template, or null.
const KVCONTROLTEMPLATE *kv_dialog_control(const KVDIALOGTEMPLATE *dialog, int id);

#endif
