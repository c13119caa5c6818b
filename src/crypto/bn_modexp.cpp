#include "bn_inner.h"
#include "modarith.h"

// Square and multiply from the lowest exponent bit. The bits are read in
// place, lowest first, which is the same walk as shifting a copy right one
// bit a step, without the shift's pass over the exponent every bit.
void bn_modexp(const bignum* base, const bignum* e, const bignum* m, bignum* out) {
  bignum b, x;
  bn_copy(base, &b);
  bn_copy(e, &x);
  modmult_init(m);
  bn_set_int(1, out);
  for (int i = 0; i < x.count; ++i) {
    const unsigned d = x.digits[i];
    const int bits = i + 1 < x.count ? 16 : bn_digit_bits(static_cast<uint16_t>(d));
    for (int k = 0; k < bits; ++k) {
      // out * b and b * b both take the b of this step, so for a one bit
      // they are formed together.
      if ((d >> k) & 1) {
        modmult_pair(out, &b, out, &b, &b, &b);
      } else {
        modmult(&b, &b, &b);
      }
    }
  }
}
