/*
 * Draws k until it is coprime to P - 1, then masks the message with Y^k.
 */
#include <cstdio>

#include "bn_inner.h"
#include "elgamal.h"
#include "modarith.h"

void elgamal_encrypt(const bignum* P, const bignum* G, const bignum* Y, const bignum* m,
                     bignum* a, bignum* b) {
  bignum one, pm1, k, t, msg;
  bn_set_int(1, &one);
  bn_sub(P, &one, &pm1);
  do {
    // P - 1 is even for an odd prime, so an even k could never pass.
    bn_random(&k, 16 * P->count - 10, 1);
  } while (!bn_coprime(&k, &pm1));
  bn_modexp(G, &k, P, a);
  // Messages come from bn_from_bytes and may carry zero top digits.
  bn_copy(m, &msg);
  bn_normalize(&msg, msg.count);
  if (bn_compare(&msg, P) > 0) std::fputs("message too big", stderr);
  bn_modexp(Y, &k, P, &t);
  // Reduces by P, left as shared modulus by the preceding bn_modexp.
  modmult(&t, &msg, b);
}
