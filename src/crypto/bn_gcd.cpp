/*
 * Finds the gcd on copies of the inputs and tests coprimality by comparing it with 1.
 */
#include "modarith.h"

// Euclid: the last non-zero remainder.
void bn_gcd(const bignum* a, const bignum* b, bignum* out) {
  bignum x, y, q, r;
  bn_copy(a, &x);
  bn_copy(b, &y);
  // Covers a zero a, where the loop never runs.
  bn_copy(b, out);
  while (x.count != 0) {
    bn_copy(&x, out);
    bn_divide(&y, &x, &q, &r);
    bn_copy(&r, &x);
    bn_copy(out, &y);
  }
}

bool bn_coprime(const bignum* a, const bignum* b) {
  bignum g;
  bn_gcd(a, b, &g);
  return g.count == 1 && g.digits[0] == 1;
}
