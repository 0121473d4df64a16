// Private to engine/settings: what the settings sources share.
#ifndef ORQ_ENGINE_SETTINGS_SETTINGSINT_H
#define ORQ_ENGINE_SETTINGS_SETTINGSINT_H

#include "common/kvqixarea.h"
#include "common/kvtask.h"

// The head of the QIX driver's work area of work area `number`, or null
// when the slot is free, the number is out of range, the area is bound to
// another driver or has no driver work area yet. Only the QIX driver's head
// is known to the engine, so fields beyond KVAREAHEAD (`record`, `hot`,
// `headerDirty`) are reached only through this.
KVQIXHEAD *settingsQixArea(KVTASK *task, int number);

// The RDE type of a work-area slot; 0 when free or out of range.
uint16_t settingsAreaType(KVTASK *task, int number);

#endif
