// Progress of long table operations (pack, whole-table encryption, copies):
// the task's gauge window (KV_SETGAUGEHOOK) receives WM_KEYDOWN with wParam
// = -percent, at most once per percent, and -100 at the end. A gauge that
// is no longer a window is ignored and forgotten (the task's setting is
// cleared).
#ifndef ORQ_DRIVER_TABLE_PROGRESS_H
#define ORQ_DRIVER_TABLE_PROGRESS_H

#include <cstdint>

struct PROGRESS {
    uint16_t window;   // 0 = nobody to tell
    int16_t last;      // last percentage sent, 0 = none yet
};

// Takes the task's gauge window.
void PROGRESSBEGIN(PROGRESS *progress);
// `done` of `total`: the percentage, when it lies in 1..100 and differs from
// the last one sent, is sent.
void PROGRESSREPORT(PROGRESS *progress, uint64_t done, uint64_t total);
// Sends 100 unless that was the last value sent.
void PROGRESSEND(PROGRESS *progress);

#endif
