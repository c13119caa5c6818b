#include <cstring>

#include "bn_inner.h"

void bn_mul_digit(const bignum* src, uint16_t d, int32_t k, bignum* dst) {
  const int n = src->count;
  if (d == 0 || n == 0) {
    dst->count = 0;
    return;
  }
  // k + n + 1 <= 512, written so that a huge k cannot overflow the sum.
  if (k < 0 || k > kBignumDigits - 1 - n) bn_fatal("overflow");
  // Multiplying into a zeroed window is the same loop as multiply-and-add.
  // The product is complete before dst is written, so src may be dst.
  uint16_t product[kBignumDigits];
  std::memset(product, 0, n * sizeof(uint16_t));
  const uint16_t carry = bn_mul_add_digits(src->digits, n, d, product);
  for (int i = 0; i < k; ++i) dst->digits[i] = 0;
  std::memcpy(dst->digits + k, product, n * sizeof(uint16_t));
  dst->digits[k + n] = carry;
  bn_normalize(dst, k + n + 1);
}
