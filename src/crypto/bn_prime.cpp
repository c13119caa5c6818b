#include "modarith.h"

namespace {

bool IsOne(const bignum* x) { return x->count == 1 && x->digits[0] == 1; }

// One Miller-Rabin round to base a, for n - 1 = d * 2^s. A base that shares
// a factor with n proves n composite at once, and it also keeps every later
// product a unit mod n, so modmult never meets a multiple of its modulus.
bool PassesRound(const bignum* n, const bignum* nMinus1, const bignum* d, int s, const bignum* a) {
  if (!bn_coprime(a, n)) return false;
  bignum x;
  bn_modexp(a, d, n, &x);  // leaves n as the shared modulus for the squarings
  if (IsOne(&x) || bn_compare(&x, nMinus1) == 0) return true;
  for (int i = 1; i < s; ++i) {
    modmult(&x, &x, &x);
    if (bn_compare(&x, nMinus1) == 0) return true;
    if (IsOne(&x)) return false;
  }
  return false;
}

bool InModulusRange(const bignum* n) { return n->count >= 3 && n->count <= 255; }

}  // namespace

bool bn_probable_prime(const bignum* n, int rounds) {
  if (!InModulusRange(n) || (n->digits[0] & 1) == 0) return false;
  bignum one, nMinus1, d;
  bn_set_int(1, &one);
  bn_sub(n, &one, &nMinus1);
  bn_copy(&nMinus1, &d);
  int s = 0;
  for (; (d.digits[0] & 1) == 0; ++s) bn_shift_right(&d, 1);
  for (int i = 0; i < rounds; ++i) {
    bignum a;
    bn_random(&a, nsb(n) - 1, 0);  // at least 2^31, and below n
    if (!PassesRound(n, &nMinus1, &d, s, &a)) return false;
  }
  return true;
}

bool bn_probable_safe_prime(const bignum* p, int rounds) {
  if (!InModulusRange(p) || (p->digits[0] & 1) == 0) return false;
  bignum q;
  bn_copy(p, &q);
  bn_shift_right(&q, 1);  // (p - 1) / 2 for odd p
  // q first: most composites a forger could send are caught on the smaller
  // number, and a prime q with p passing is what makes the group sound.
  return bn_probable_prime(&q, rounds) && bn_probable_prime(p, rounds);
}

bool bn_in_prime_order_subgroup(const bignum* x, const bignum* p) {
  bignum q, r;
  bn_copy(p, &q);
  bn_shift_right(&q, 1);
  bn_modexp(x, &q, p, &r);
  return IsOne(&r);
}
