// Progress messages to the task's gauge window (see progress.h).
#include "driver/table/progress.h"

#include "driver/driver.h"
#include "include/kvplatform.h"

namespace {

void send(PROGRESS *p, int16_t percent) {
    if (!p->window) return;
    if (!kvp_is_window(p->window)) {
        // The task's setting is cleared while it still names this window; a different gauge set in
        // the meantime stays.
        if (KVTASK *task = engine->TASKPTR(); task && task->gauge_window == p->window) task->gauge_window = 0;
        p->window = 0;
        return;
    }
    p->last = percent;
    // The negated percentage is sent as 16 bits: 25 becomes 65511.
    kvp_send_message(p->window, KVP_WM_KEYDOWN, static_cast<uint16_t>(-percent), 0);
}

}  // namespace

void PROGRESSBEGIN(PROGRESS *p) {
    KVTASK *task = engine->TASKPTR();
    p->window = task ? task->gauge_window : 0;
    p->last = 0;
}

void PROGRESSREPORT(PROGRESS *p, uint64_t done, uint64_t total) {
    if (!p->window || total == 0) return;
    // The division rounds down, so 2 of 300 gives 0, which is not sent, and 3 of 300 gives 1.
    uint64_t percent = done * 100 / total;
    if (percent < 1 || percent > 100 || int16_t(percent) == p->last) return;
    send(p, int16_t(percent));
}

void PROGRESSEND(PROGRESS *p) {
    if (p->last != 100) send(p, 100);
}
