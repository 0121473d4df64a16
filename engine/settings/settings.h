// Settings and dates: the per-task settings of the task record and the calls
// that set and read them (the xBase switches, the date picture with its
// century and epoch, memo block size, lock and progress settings, the
// KV_SYSPROP table), plus the default-printer pair and KV_VERSION.
//
// Every setting lives in the calling task's KVTASK; this module keeps no
// state of its own. Invariant: the task's date picture is at most 10
// characters long and matches its date format code and century (codes 0 to
// 6 by the fixed table, 99 by the profile's [intl] sShortDate), except that
// a profile found without a usable setting while rebuilding a code-99
// picture leaves code 0 with "MM/DD/YY" whatever the century.
#ifndef ORQ_ENGINE_SETTINGS_SETTINGS_H
#define ORQ_ENGINE_SETTINGS_SETTINGS_H

#include "common/kvtask.h"

// Derive the date picture, the century and the date format code of a newly
// registered task from the profile's short-date setting. Called by the
// registry while it initialises the record; reports nothing.
void settingsInitTask(KVTASK *task);

#endif
