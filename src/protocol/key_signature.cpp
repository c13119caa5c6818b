/*
 * Builds the number that a key message's signature is checked against, and checks the signature.
 * KeyDigestNumber hashes the bytes laid out by KeyDigestInput with SHA-256 and reduces the result
 * modulo q0, which SubgroupOrder derives from p0. KeySignatureValid tests the ranges of r and s
 * before the ElGamal equation.
 */
#include "key_signature.h"

#include <algorithm>
#include <array>

#include "elgamal.h"
#include "modarith.h"
#include "sha256.h"
#include "wire_layout.h"

namespace {

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void AppendDigits(std::vector<uint8_t>& out, const bignum* v) {
  // The count goes first to fix where one number ends: digits [1, 2] then [3] give other bytes
  // than [1] then [2, 3].
  AppendU32(out, v->count);
  for (int i = 0; i < v->count; ++i) AppendU32(out, v->digits[i]);
}

void Normalize(bignum* x) {
  while (x->count > 0 && x->digits[x->count - 1] == 0) --x->count;
}

}  // namespace

uint32_t PackedTransaction(const bignum* va) {
  const uint32_t low = va->count > wire::kKeyTransactionLow ? va->digits[wire::kKeyTransactionLow] : 0;
  const uint32_t high = va->count > wire::kKeyTransactionHigh ? va->digits[wire::kKeyTransactionHigh] : 0;
  // A missing digit counts as 0; low 5 and high 1 give 65541.
  return low | (high << 16);
}

std::vector<uint8_t> KeyDigestInput(KeyDigest which, const char* request, int32_t length,
                                    uint32_t transaction, const bignum* va, const bignum* vb) {
  const char* label = which == KeyDigest::kA ? wire::kKeyDigestLabelA : wire::kKeyDigestLabelB;
  // A negative length is treated as an empty request.
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  std::vector<uint8_t> out;
  out.reserve(sizeof wire::kKeyDigestLabelA + 4 + n + 4 + 8 + 4 * (va->count + vb->count));
  // Either label is copied with the size of label A, so both arrays must have the same size.
  out.insert(out.end(), label, label + sizeof wire::kKeyDigestLabelA);  // with its zero byte
  AppendU32(out, static_cast<uint32_t>(n));
  if (n > 0) out.insert(out.end(), request, request + n);
  AppendU32(out, transaction);
  AppendDigits(out, va);
  AppendDigits(out, vb);
  return out;
}

void KeyDigestNumber(KeyDigest which, const char* request, int32_t length, uint32_t transaction,
                     const bignum* va, const bignum* vb, const bignum* q0, bignum* m) {
  const std::vector<uint8_t> input = KeyDigestInput(which, request, length, transaction, va, vb);
  Sha256Digest digest = sha256(input.data(), input.size());
  // Read big-endian: bn_from_bytes reads little-endian.
  std::reverse(digest.begin(), digest.end());
  bignum h;
  bn_from_bytes(digest.data(), static_cast<int32_t>(digest.size()), &h);
  Normalize(&h);
  bignum quotient;
  // Only the remainder is kept, so m is below q0.
  bn_divide(&h, q0, &quotient, m);
}

bool KeySignatureValid(const bignum* m, const bignum* r, const bignum* s, const bignum* p0,
                       const bignum* g0, const bignum* y0) {
  bignum one, pMinus1;
  bn_set_int(1, &one);
  bn_sub(p0, &one, &pMinus1);
  if (r->count == 0 || bn_compare(r, p0) >= 0) return false;
  // Exponents repeat modulo p0 - 1 for a prime p0, so this bound admits a single form of s.
  if (bn_compare(s, &pMinus1) >= 0) return false;
  // elgamal_verify takes y0 before g0, the reverse of this function's own parameter order.
  return elgamal_verify(m, r, s, p0, y0, g0);
}

void SubgroupOrder(const bignum* p0, bignum* q0) {
  bignum one;
  bn_set_int(1, &one);
  bn_sub(p0, &one, q0);
  // p0 is odd, so the halving is exact: 23 gives 22, then 11.
  bn_shift_right(q0, 1);
}
