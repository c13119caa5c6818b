// The signatures of a version-2 key message: each is an ElGamal signature,
// under the 2048-bit operator key, of SHA-256 over a label, the request
// record exactly as sent, the transaction number and Va and Vb as they
// travelled, read as a big-endian number and reduced modulo q0 = (p0 - 1) / 2.
// A signature over the raw Va and Vb (version 1) can be shifted by multiples
// of q0 into a forgery; one over this digest binds the key to this request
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

// m = SHA-256(KeyDigestInput(...)) as a big-endian number, mod q0 (q0
// normalized, at least one digit). Throws CDigestError when the platform
// cannot hash.
void KeyDigestNumber(KeyDigest which, const char* request, int32_t length, uint32_t transaction,
                     const bignum* va, const bignum* vb, const bignum* q0, bignum* m);

// True when (r, s) is a signature of m under (p0, g0, y0): 0 < r < p0,
// 0 <= s < p0 - 1 and g0^m == y0^r * r^s (mod p0). All normalized, m < p0.
bool KeySignatureValid(const bignum* m, const bignum* r, const bignum* s, const bignum* p0,
                       const bignum* g0, const bignum* y0);

// q0 = (p0 - 1) / 2 for an odd p0 of at least two digits.
void SubgroupOrder(const bignum* p0, bignum* q0);
