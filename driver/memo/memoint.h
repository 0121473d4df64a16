// Internals shared by the sources of the memo engine only: byte access,
// block arithmetic, bounded file transfers and the header copy that a
// failed change restores.
#ifndef ORQ_DRIVER_MEMO_MEMOINT_H
#define ORQ_DRIVER_MEMO_MEMOINT_H

#include <cstdint>

#include "driver/memo/memo.h"
#include "driver/table/lock.h"

// The memo lock is one byte; the memo file never grows into its region.
constexpr int64_t MEMO_LOCK_BYTES = 1;

uint16_t getU16(const uint8_t *at);
uint32_t getU32(const uint8_t *at);
void putU16(uint8_t *at, uint16_t value);
void putU32(uint8_t *at, uint32_t value);

// The first block behind the 512-byte header.
uint32_t MEMOFIRSTBLOCK(uint32_t blockSize);
// The open memo file's block size (64 when the header says 0).
uint32_t MEMOBLOCKSIZE(WA *wa);
int64_t MEMOOFFSET(WA *wa, uint32_t block);
// The open memo file, or null.
FILEOBJ *MEMOFILE(WA *wa);
// The 512 header bytes in memory, or null.
uint8_t *MEMOHEADER(WA *wa);
int64_t MEMOFILESIZE(WA *wa);
bool MEMOSHARED(WA *wa);

// Transfers at a byte offset, refused when they would reach the memo lock
// region. Reads return the bytes read or -1.
int64_t MEMOREADAT(WA *wa, int64_t offset, void *buffer, uint32_t count);
bool MEMOWRITEAT(WA *wa, int64_t offset, const void *buffer, uint32_t count);

// Set the record's flag byte to its form for the current password state
// ('E' / 'D' with a password, ' ' / '*' without): memo text just written is
// enciphered exactly when a password is set.
void MEMOMARKCIPHER(WA *wa);

// Queue a run that a change of the current record left (memo.h, given-up
// runs); a queue that cannot grow leaks the run.
void MEMOGIVEUP(WA *wa, uint32_t block, uint32_t count);

// The first block behind every run that a record of the table names (M
// references and V-field overflow, as the table file holds the records);
// the first data block when none does. A run that could not lie in a memo
// file (past the lock region) is a damaged reference and ignored. Used to
// rebuild a lost header without handing out blocks records still name.
uint32_t MEMONAMEDEND(WA *wa);

// Whether the current record as the table file on disk holds it (past any
// cached blocks) names a run beginning at `block`: the memo a crash would
// leave the record with, which a change must not overwrite in place.
bool MEMONAMEDONDISK(WA *wa, uint32_t block);

// A change of blocks and data: begin takes a copy of the header; a failed
// change puts it back; a finished one cuts the file behind the next free
// block when a BLOCKFREE moved it down. Inside a change BLOCKFREE only
// notes the cut, so that a failed write finds its old data still there.
void MEMOCHANGEBEGIN(WA *wa, uint8_t *copy);
void MEMOCHANGEFAIL(WA *wa, const uint8_t *copy);
void MEMOCHANGEDONE(WA *wa);

#endif
