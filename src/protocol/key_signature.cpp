/*
 * Checks one signature of a key message by rebuilding the signed bytes and passing them to the
 * platform's P-256 verifier. KeySignatureValid first brings r and s into fixed 32-byte form and
 * refuses a high s, then hands KeyDigestInput's buffer to P256VerifySha256. Each number's digit
 * count precedes its digits, so a digit can't move from Va to Vb without changing the bytes.
 */
#include "key_signature.h"

#include <new>

#include "p256_verify.h"
#include "wire_layout.h"

namespace {

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void AppendDigits(std::vector<uint8_t>& out, const bignum* v) {
  AppendU32(out, v->count);
  for (int i = 0; i < v->count; ++i) AppendU32(out, v->digits[i]);
}

}  // namespace

uint32_t PackedTransaction(const bignum* va) {
  const uint32_t low = va->count > wire::kKeyTransactionLow ? va->digits[wire::kKeyTransactionLow] : 0;
  const uint32_t high = va->count > wire::kKeyTransactionHigh ? va->digits[wire::kKeyTransactionHigh] : 0;
  // The high digit supplies bits 16 to 31: low 5 and high 1 give 65541.
  return low | (high << 16);
}

std::vector<uint8_t> KeyDigestInput(KeyDigest which, const char* request, int32_t length,
                                    uint32_t transaction, const bignum* va, const bignum* vb) {
  const char* label = which == KeyDigest::kA ? wire::kKeyDigestLabelA : wire::kKeyDigestLabelB;
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  std::vector<uint8_t> out;
  out.reserve(sizeof wire::kKeyDigestLabelA + 4 + n + 4 + 8 + 4 * (va->count + vb->count));
  // Both labels are copied with label A's size, so the two arrays must have the same length.
  out.insert(out.end(), label, label + sizeof wire::kKeyDigestLabelA);  // with its zero byte
  AppendU32(out, static_cast<uint32_t>(n));
  if (n > 0) out.insert(out.end(), request, request + n);
  AppendU32(out, transaction);
  AppendDigits(out, va);
  AppendDigits(out, vb);
  return out;
}

bool ScalarBytes(const bignum* v, unsigned char out[32]) {
  if (v->count > 16) return false;
  for (int i = 0; i < 16; ++i) {
    const uint16_t digit = i < v->count ? static_cast<uint16_t>(v->digits[i]) : 0;
    // Digit 0 is the least significant and goes last: a lone digit 0x1234 gives out[30] = 0x12 and
    // out[31] = 0x34, with zeros before them.
    out[31 - 2 * i] = static_cast<unsigned char>(digit & 0xff);
    out[30 - 2 * i] = static_cast<unsigned char>(digit >> 8);
  }
  return true;
}

bool KeySignatureValid(KeyDigest which, const char* request, int32_t length, uint32_t transaction, const bignum* va,
                       const bignum* vb, const bignum* r, const bignum* s, const unsigned char point_xy[64]) {
  unsigned char rb[32], sb[32];
  if (!ScalarBytes(r, rb) || !ScalarBytes(s, sb)) return false;
  if (!P256IsLowS(sb)) return false;
  std::vector<uint8_t> input;
  try {
    input = KeyDigestInput(which, request, length, transaction, va, vb);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return P256VerifySha256(point_xy, input.data(), input.size(), rb, sb);
}
