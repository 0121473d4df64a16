/* Private helpers shared by the sources of the platform layer. Nothing here
 * is exported; the public contract is include/kvplatform.h. */
#ifndef ORQ_PLATFORM_INTERNAL_H
#define ORQ_PLATFORM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "include/kvplatform.h"

namespace kvplatform {

/* The DOS-style error (KVP_ERR_*) that stands for a failed system call. */
uint16_t dosErrorFromErrno(int error);

/* An open through the OS table that an interrupting signal does not fail
 * (the table's entry may pass EINTR on): the descriptor or -errno. */
int openRetrying(const char *path, int flags, int mode);

/* Opens `path` through the OS table without blocking on a FIFO or device
 * (O_NONBLOCK, cleared again) and refuses anything but a regular file: the
 * descriptor, the open's -errno, or -EINVAL when it is not a regular file. */
int openRegularFile(const char *path, int flags, int mode);

/* Copies `text` into `out` of `size` bytes; false (and `out` untouched
 * beyond a terminator) when it does not fit whole. */
bool copyText(char *out, size_t size, const char *text);

/* Names equal ignoring case under code page 1252 (file and profile names). */
bool sameNameIgnoringCase(const char *a, const char *b);

/* Registers a short-held mutex to be held across fork() and released on
 * both sides (see fork.cpp). Called from static initialisers; returns true. */
bool guardAcrossFork(std::mutex &mutex);

}  // namespace kvplatform

#endif
