#include "modarith.h"

// Square and multiply from the lowest exponent bit.
void bn_modexp(const bignum* base, const bignum* e, const bignum* m, bignum* out) {
  bignum b, x;
  bn_copy(base, &b);
  bn_copy(e, &x);
  modmult_init(m);
  bn_set_int(1, out);
  while (x.count != 0) {
    // out * b and b * b both take the b of this step, so for a one bit
    // they are formed together.
    if (x.digits[0] & 1) {
      modmult_pair(out, &b, out, &b, &b, &b);
    } else {
      modmult(&b, &b, &b);
    }
    bn_shift_right(&x, 1);
  }
}
