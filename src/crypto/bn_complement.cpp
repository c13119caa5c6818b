/*
 * Flips the low n digits in place: 1 becomes 65534.
 */
#include "bignum.h"

void bn_complement(bignum* x, int n) {
  for (int i = 0; i < n; ++i) x->digits[i] = static_cast<uint16_t>(~x->digits[i]);
}
