/*
 * Shifts in place by s whole digits and t bits, after sizing the result from its bit length.
 */
#include "bignum.h"

void bn_shift_left(bignum* x, int32_t n) {
  if (n <= 0 || x->count == 0) return;
  const int64_t bits = static_cast<int64_t>(nsb(x)) + n;
  if (bits > 16 * kBignumDigits) bn_fatal("overflow");
  const int new_count = static_cast<int>((bits + 15) / 16);
  const int s = n / 16;
  const int t = n % 16;
  for (int i = x->count; i < new_count; ++i) x->digits[i] = 0;
  // Going from the top down reads each lower digit before it is overwritten.
  for (int i = new_count - 1; i >= s; --i) {
    uint32_t d = static_cast<uint32_t>(x->digits[i - s]) << t;
    if (t != 0 && i - s - 1 >= 0) d |= x->digits[i - s - 1] >> (16 - t);
    x->digits[i] = static_cast<uint16_t>(d);
  }
  for (int i = 0; i < s; ++i) x->digits[i] = 0;
  x->count = static_cast<uint16_t>(new_count);
}
