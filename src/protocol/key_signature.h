// The signatures of a version-2 key message: each is an ECDSA signature
// (P-256, SHA-256), under the version-2 operator key, of a label, the
// request record exactly as sent, the transaction number and Va and Vb as
// they travelled. A signature over the raw Va and Vb (version 1) can be
// shifted into a forgery; one over these bytes binds the key to this request
// and this transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "bignum.h"

enum class KeyDigest : char { kA = 'a', kB = 'b' };

// The transaction number packed in Va (digit 3 + 65536 * digit 4; digits
// Va does not have count as 0).
uint32_t PackedTransaction(const bignum* va);

// The bytes hashed for one signature: label || u32(len) || request ||
// u32(transaction) || D(Va) || D(Vb), where D(V) is u32(count) then u32 of
// each digit, least significant first; u32 is four bytes big-endian.
std::vector<uint8_t> KeyDigestInput(KeyDigest which, const char* request, int32_t length,
                                    uint32_t transaction, const bignum* va, const bignum* vb);

// True when r and s, big integers as they travelled (normalized), are a
// P-256 signature of KeyDigestInput(...) under the key at point_xy, with
// 1 <= r, s < n and s <= (n - 1) / 2 (low s: the only one of its two
// spellings the server sends). The check itself is the platform's
// (P256VerifySha256). False also when the platform cannot hash or check.
bool KeySignatureValid(KeyDigest which, const char* request, int32_t length, uint32_t transaction, const bignum* va,
                       const bignum* vb, const bignum* r, const bignum* s, const unsigned char point_xy[64]);

// v as 32 big-endian bytes; false when it needs more than 16 digits.
bool ScalarBytes(const bignum* v, unsigned char out[32]);
