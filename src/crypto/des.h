// Single DES (FIPS 46) in electronic-codebook mode, with one process-wide key
// schedule: DesSetKey overwrites it and the block operation uses it. Not
// reentrant; the component uses it from one thread.
#pragma once

#include <cstdint>

inline constexpr int16_t kDesEncrypt = 0;
inline constexpr int16_t kDesDecrypt = 1;

// Computes the schedule for key (parity bits ignored, weak keys accepted).
void DesSetKey(const uint8_t key[8], int16_t direction);

// Transforms one block with the schedule in force; in and out may alias.
void DesBlock(const uint8_t in[8], uint8_t out[8]);

// length % 8 != 0: returns 1, does nothing. length <= 0: returns 0, does
// nothing. Otherwise transforms length/8 blocks from in to out, returns 0.
int32_t DesRunBlocks(const uint8_t* in, uint8_t* out, int32_t length);

// Both transform length/8 + 1 whole blocks (so both buffers must hold
// (length/8 + 1) * 8 bytes); the bytes past length are taken as they stand.
// length is only read. Always return 0.
int32_t DesEncryptBuffer(const uint8_t key[8], const uint8_t* plaintext, int32_t& length,
                         uint8_t* ciphertext);
int32_t DesDecryptBuffer(const uint8_t key[8], uint8_t* plaintext, int32_t& length,
                         const uint8_t* ciphertext);

// The first 8 bytes of text, zero-padded when it is shorter.
void DesKeyFromText(const char* text, uint8_t key[8]);
