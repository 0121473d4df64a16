// The Filter Builder: a modal dialog that helps a user compose an xBase
// condition for a work area from its fields (or the filter aliases the
// application registered), a fixed set of functions and, in the query form
// (dialog 101), the area's index tags; operator buttons insert text at the
// caret of the edit box. The query form's Execute sets the condition as the
// area's query, Count sets it and shows how many records pass, Test shows
// how far it can be optimised; the filter form (dialog 102) only returns the
// text. DBFFILTERDLG (driver/methods.h) runs it; BUILDFILTERDIALOG is its
// dialog procedure.
//
// The logic is headless: it runs against a DialogSurface (driver/ui/
// surface.h). The surface is the one a test installed (driver/ui/scripted.h)
// or else the window surface of the plugin library "QQIXGTK.DLL", loaded
// beside the driver only when a display is named (DISPLAY or
// WAYLAND_DISPLAY); without either, or when the surface cannot show the
// window, DBFFILTERDLG reports 6230 and returns 0.
//
// Invariants: one dialog runs at a time per library (a second DBFFILTERDLG
// meanwhile is refused with 775 "Dialog in use"); the dialog state, the
// drawing colours and the status bar class registration exist only while
// DBFFILTERDLG runs; the engine lock is released while the dialog waits for
// the user and taken again for each message it handles; the area's filter
// alias list is empty afterwards.
#ifndef ORQ_DRIVER_UI_FILTERDLG_H
#define ORQ_DRIVER_UI_FILTERDLG_H

#include <cstdint>

#include "driver/driver.h"
#include "driver/ui/surface.h"

enum : int16_t {
    IDD_QUERYFORM = 101,
    IDD_FILTERFORM = 102,
    IDC_CANCEL = 2,
    IDC_EXECUTE = 1000,
    IDC_COUNT = 1001,
    IDC_TEST = 1002,
    IDC_FIELDS = 1004,
    IDC_EDIT = 1005,
    IDC_FUNCTIONS = 1006,
    IDC_LESSEQUAL = 1008,
    IDC_EQUAL = 1009,
    IDC_LESS = 1010,
    IDC_CONTAINED = 1011,
    IDC_GREATEREQUAL = 1012,
    IDC_LEFTPAREN = 1013,
    IDC_GREATER = 1014,
    IDC_NOTEQUAL = 1015,
    IDC_RIGHTPAREN = 1016,
    IDC_AND = 1017,
    IDC_OR = 1018,
    IDC_NOT = 1019,
    IDC_TAGS = 1020,
    IDC_STATUSBAR = 2001
};
// Posted by the dialog to itself after each paint; draws the control frames.
// DM_USESCRIPT, sent to BUILDFILTERDIALOG with window 0, installs the
// scripted surface for the dialogs that follow (driver/ui/scripted.h):
// lparam the script (null removes it), wparam its context.
enum : uint16_t { DM_DRAWFRAMES = KVP_WM_USER + 1100, DM_USESCRIPT };  // 1500, 1501

DRIVER_EXPORT intptr_t BUILDFILTERDIALOG(KVP_HWND dialog, uint16_t message, uintptr_t wparam, intptr_t lparam);

// Makes `surface` the one every following dialog runs on (null: back to the
// window surface of the plugin). The caller keeps it alive meanwhile.
void FILTERDLGUSESURFACE(DialogSurface *surface);

#endif
