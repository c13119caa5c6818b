/*
 * Joins at most two digits: 0, 1 give 65536.
 */
#include "bignum.h"

uint32_t bn_to_int(const bignum* x) {
  if (x->count > 2) bn_fatal("bignum too big");
  uint32_t v = 0;
  if (x->count >= 1) v = x->digits[0];
  if (x->count == 2) v += static_cast<uint32_t>(x->digits[1]) << 16;
  return v;
}
