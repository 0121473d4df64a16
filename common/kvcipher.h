/* The byte cipher of enciphered tables, shared by the driver (records, memo
 * texts, V overflow) and the engine (KV_ENCRYPT, KV_DECRYPT). It is part of
 * the table file format, so both libraries must compute exactly the same
 * bytes: the two multipliers live here and nowhere else.
 *
 * This cipher is the file format's own scrambling, not a security feature:
 * it keeps casual readers from seeing record contents, nothing more. Anyone
 * with the file and this algorithm can read an enciphered table.
 *
 * The algorithm, for `length` bytes under an 8-byte key (source and
 * destination may be the same buffer; every call starts afresh, so equal
 * texts under one key give equal results):
 * - seed: 32 bits from 0; for key positions p = 0..6 the seed's 16-bit
 *   halves are exchanged, it is multiplied by KV_CIPHER_HASH and the
 *   little-endian word of key bytes p, p + 1 is added; an even seed gets 1
 *   added;
 * - generator: state = the seed with its halves exchanged; each step
 *   multiplies it by KV_CIPHER_GENERATOR;
 * - step value d (16 bits): the seed's low half for byte 0; after each byte
 *   the generator steps and d = key word at the key position + (the state's
 *   high half with its lowest bit set); the key position (0..6, wrapping)
 *   is the one the byte just used, then it advances;
 * - a byte is enciphered by rotating it right by d mod 8 bits and adding
 *   d mod 256; deciphering subtracts and rotates left.
 * KEYPREPARE: the first 8 password characters, zero-padded, enciphered under
 * themselves. */
#ifndef ORQ_COMMON_KVCIPHER_H
#define ORQ_COMMON_KVCIPHER_H

#include <stdint.h>
#include <string.h>

enum { KV_CIPHER_KEY_SIZE = 8, KV_CIPHER_KEY_WORDS = 7 };

#define KV_CIPHER_HASH 0x9E3779B1u
#define KV_CIPHER_GENERATOR 0x2C9277B5u /* odd */

static inline uint32_t kvCipherSwap(uint32_t v) { return (v << 16) | (v >> 16); }

static inline uint16_t kvCipherWord(const uint8_t *key, int p) {
    return (uint16_t)(key[p] | (key[p + 1] << 8));
}

static inline uint32_t kvCipherSeed(const uint8_t *key) {
    uint32_t seed = 0;
    for (int p = 0; p < KV_CIPHER_KEY_WORDS; ++p)
        seed = kvCipherSwap(seed) * KV_CIPHER_HASH + kvCipherWord(key, p);
    return (seed & 1u) ? seed : seed + 1u;
}

/* decipher = 0 enciphers, 1 deciphers. */
static inline void kvCipherRun(const uint8_t *source, uint8_t *destination, const uint8_t *key,
                               uint32_t length, int decipher) {
    uint8_t k[KV_CIPHER_KEY_SIZE];
    memcpy(k, key, sizeof k); /* the key may be the buffer being changed */
    const uint32_t seed = kvCipherSeed(k);
    uint32_t state = kvCipherSwap(seed);
    uint16_t d = (uint16_t)seed;
    int position = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned shift = d & 7u;
        uint8_t b = source[i];
        if (!decipher) {
            b = (uint8_t)((b >> shift) | (b << ((8u - shift) & 7u)));
            b = (uint8_t)(b + (uint8_t)d);
        } else {
            b = (uint8_t)(b - (uint8_t)d);
            b = (uint8_t)((b << shift) | (b >> ((8u - shift) & 7u)));
        }
        destination[i] = b;
        state *= KV_CIPHER_GENERATOR;
        d = (uint16_t)(kvCipherWord(k, position) + ((state >> 16) | 1u));
        position = position == KV_CIPHER_KEY_WORDS - 1 ? 0 : position + 1;
    }
}

static inline void ENCIPHER(const void *source, void *destination, const uint8_t *key, uint32_t length) {
    kvCipherRun((const uint8_t *)source, (uint8_t *)destination, key, length, 0);
}

static inline void DECIPHER(const void *source, void *destination, const uint8_t *key, uint32_t length) {
    kvCipherRun((const uint8_t *)source, (uint8_t *)destination, key, length, 1);
}

/* The first `max` characters of a password, zero-padded to 8 bytes. */
static inline void kvCipherRawKey(const char *password, uint8_t *key) {
    memset(key, 0, KV_CIPHER_KEY_SIZE);
    for (int i = 0; password && i < KV_CIPHER_KEY_SIZE && password[i]; ++i) key[i] = (uint8_t)password[i];
}

static inline void KEYPREPARE(const char *password, uint8_t *key) {
    kvCipherRawKey(password, key);
    ENCIPHER(key, key, key, KV_CIPHER_KEY_SIZE);
}

#endif
