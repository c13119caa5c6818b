/*
 * Splits a non-negative integer into two digits; count drops the zero ones.
 */
#include "bignum.h"

void bn_set_int(int32_t v, bignum* x) {
  if (v < 0) bn_fatal("negative");
  const uint32_t u = static_cast<uint32_t>(v);
  x->digits[0] = static_cast<uint16_t>(u & 0xFFFF);
  x->digits[1] = static_cast<uint16_t>(u >> 16);
  x->count = u == 0 ? 0 : (u < 65536 ? 1 : 2);
}
