#include "crypto/elgamal_signature.h"

#include "crypto/random_source.h"
#include "crypto/secure_memory.h"

namespace authd {

namespace {

// A nonce for p0 = 2 q0 + 1: k in [2, p0 - 2] is coprime to p0 - 1 = 2 q0
// exactly when it is odd and not q0, tests that take the same time for
// every k (a gcd would not).
mpz_class signing_nonce(const ElGamalKey& op) {
  mpz_class q = (op.p - 1) / 2;
  for (;;) {
    mpz_class k = random_in_range(2, op.p - 2);
    if (mpz_odd_p(k.get_mpz_t()) && k != q) return k;
  }
}

// 1 / k mod n through a random blinding factor b: the variable-time
// inverse only ever sees k * b, which says nothing about k.
mpz_class blinded_inverse(const mpz_class& k, const mpz_class& n, const mpz_class& q) {
  for (;;) {
    mpz_class b = random_in_range(2, n - 1);
    if (mpz_even_p(b.get_mpz_t()) || b == q) continue;  // b must be a unit mod 2q too
    mpz_class kb = k * b % n, inverse;
    if (mpz_invert(inverse.get_mpz_t(), kb.get_mpz_t(), n.get_mpz_t()) == 0) continue;
    mpz_class result = inverse * b % n;
    wipe_mpz(kb);
    wipe_mpz(inverse);
    return result;
  }
}

}  // namespace

// Every operation on the nonce k is constant time or blinded: k, or its
// inverse, would give the operator's private key away from one signature.
Signature elgamal_sign(const ElGamalKey& op, const mpz_class& m) {
  mpz_class pm1 = op.p - 1, q = pm1 / 2;
  mpz_class k = signing_nonce(op);
  mpz_class kinv = blinded_inverse(k, pm1, q);
  Signature sig;
  mpz_powm_sec(sig.r.get_mpz_t(), op.g.get_mpz_t(), k.get_mpz_t(), op.p.get_mpz_t());
  sig.s = (m - op.x * sig.r) * kinv;
  mpz_mod(sig.s.get_mpz_t(), sig.s.get_mpz_t(), pm1.get_mpz_t());
  wipe_mpz(k);
  wipe_mpz(kinv);
  return sig;
}

bool elgamal_signature_valid(const ElGamalKey& op, const mpz_class& m, const Signature& sig) {
  if (sig.r <= 0 || sig.r >= op.p) return false;
  mpz_class lhs, a, b;
  mpz_powm(lhs.get_mpz_t(), op.g.get_mpz_t(), m.get_mpz_t(), op.p.get_mpz_t());
  mpz_powm(a.get_mpz_t(), op.y.get_mpz_t(), sig.r.get_mpz_t(), op.p.get_mpz_t());
  mpz_powm(b.get_mpz_t(), sig.r.get_mpz_t(), sig.s.get_mpz_t(), op.p.get_mpz_t());
  return lhs == a * b % op.p;
}

}  // namespace authd
