/*
 * Fills just enough digits from random_bytes, then forces the top bit and the bits of low on.
 */
#include "bn_inner.h"
#include "modarith.h"
#include "random.h"

void bn_random(bignum* x, int32_t bits, uint16_t low) {
  if (bits < 1) bn_fatal("bad random size");
  if (bits > 16 * kBignumDigits) bn_fatal("overflow");
  const int n = (bits + 15) / 16;
  uint8_t bytes[2 * kBignumDigits];
  random_bytes(bytes, 2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    x->digits[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  // The top digit keeps random bits below the top bit, which is set.
  const int top_bit = bits - 1 - 16 * (n - 1);
  // For bits = 20, n is 2 and top_bit is 3, so the mask 7 keeps three random bits.
  const uint32_t below = (uint32_t{1} << top_bit) - 1;
  x->digits[n - 1] = static_cast<uint16_t>((x->digits[n - 1] & below) | (uint32_t{1} << top_bit));
  x->digits[0] = static_cast<uint16_t>(x->digits[0] | low);
  x->count = static_cast<uint16_t>(n);
}
