/*
 * Shifts in place, going upward so that each source digit is read before it is overwritten.
 */
#include "bignum.h"

void bn_shift_right(bignum* x, int32_t n) {
  if (n <= 0 || x->count == 0) return;
  const int old_count = x->count;
  const int s = n / 16;
  const int t = n % 16;
  if (s >= old_count) {
    x->count = 0;
    return;
  }
  const int new_count = old_count - s;
  for (int i = 0; i < new_count; ++i) {
    uint32_t d = x->digits[i + s] >> t;
    if (t != 0 && i + s + 1 < old_count) d |= static_cast<uint32_t>(x->digits[i + s + 1]) << (16 - t);
    x->digits[i] = static_cast<uint16_t>(d);
  }
  // A top digit that empties has passed its bits down, so dropping one digit normalizes.
  x->count = static_cast<uint16_t>(x->digits[new_count - 1] == 0 ? new_count - 1 : new_count);
}
