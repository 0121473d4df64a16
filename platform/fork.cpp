/* Keeping the platform usable in a child of fork().
 *
 * A child starts with one thread and a copy of every mutex as it was; a
 * mutex another thread held at that moment would stay locked for ever. Each
 * short-held mutex of the layer is therefore registered here: the forking
 * thread takes them all just before fork and releases them on both sides
 * after it. None of them is ever held while another is taken, or while
 * application code runs, so the order of taking them cannot deadlock. */
#include <pthread.h>

#include <mutex>

#include "platform/internal.h"

namespace {

constexpr int kMaxGuarded = 16;
std::mutex *gGuarded[kMaxGuarded]; /* constant-initialised: usable from any constructor */
int gGuardedCount = 0;

void lockAll() {
    for (int i = 0; i < gGuardedCount; ++i) gGuarded[i]->lock();
}

void unlockAll() {
    for (int i = gGuardedCount - 1; i >= 0; --i) gGuarded[i]->unlock();
}

}  // namespace

namespace kvplatform {

bool guardAcrossFork(std::mutex &mutex) {
    if (gGuardedCount == 0) ::pthread_atfork(lockAll, unlockAll, unlockAll);
    if (gGuardedCount == kMaxGuarded) return false;
    gGuarded[gGuardedCount++] = &mutex;
    return true;
}

}  // namespace kvplatform
