#include <cstring>

#include "bn_inner.h"

// The schoolbook product: every non-zero digit of b contributes
// a * digit * 65536^i, added into out as it is formed.
void bn_mul(const bignum* a, const bignum* b, bignum* out) {
  const int ca = a->count;
  const int cb = b->count;
  if (ca == 0 || cb == 0) {
    out->count = 0;
    return;
  }
  // a * b >= 65536^(ca + cb - 2): past this it cannot fit.
  if (ca + cb - 1 > kBignumDigits) bn_fatal("overflow");
  std::memset(out->digits, 0, ca * sizeof(uint16_t));
  for (int i = 0; i < cb; ++i) {
    const uint16_t d = b->digits[i];
    const uint16_t carry = d == 0 ? 0 : bn_mul_add_digits(a->digits, ca, d, out->digits + i);
    if (i + ca < kBignumDigits) {
      out->digits[i + ca] = carry;
    } else if (carry != 0) {
      bn_fatal("overflow");
    }
  }
  const int n = ca + cb;
  bn_normalize(out, n < kBignumDigits ? n : kBignumDigits);
}
