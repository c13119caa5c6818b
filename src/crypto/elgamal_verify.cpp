/*
 * Checks r's range, then compares both sides of the signature equation modulo P.
 */
#include "elgamal.h"
#include "modarith.h"

bool elgamal_verify(const bignum* m, const bignum* r, const bignum* s, const bignum* P,
                    const bignum* Y, const bignum* G) {
  if (r->count == 0 || bn_compare(r, P) >= 0) return false;
  bignum u, v, w;
  bn_modexp(Y, r, P, &u);
  bn_modexp(r, s, P, &v);
  // Both exponentiations left P as modmult's modulus.
  modmult(&u, &v, &v);
  bn_modexp(G, m, P, &w);
  return bn_compare(&w, &v) == 0;
}
