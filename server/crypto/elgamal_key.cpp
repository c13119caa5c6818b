/*
 * Generates ElGamal keys and checks existing ones. Generation fixes p first, then g, then redraws
 * x until y is long enough; the check tests p first, since the later tests rely on q being prime.
 */
#include "crypto/elgamal_key.h"

#include "crypto/random_source.h"
#include "crypto/safe_prime.h"

namespace authd {
namespace {

// Rounds up to whole 16-bit digits: 16 bits give 1, 17 bits give 2.
size_t digits16(const mpz_class& v) { return (mpz_sizeinbase(v.get_mpz_t(), 2) + 15) / 16; }

mpz_class powm(const mpz_class& b, const mpz_class& e, const mpz_class& m) {
  mpz_class r;
  mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
  return r;
}

// For a private exponent: constant time in its bits (p is odd, x > 0).
mpz_class powm_secret(const mpz_class& b, const mpz_class& x, const mpz_class& p) {
  mpz_class r;
  mpz_powm_sec(r.get_mpz_t(), b.get_mpz_t(), x.get_mpz_t(), p.get_mpz_t());
  return r;
}

// A square of a random element is a quadratic residue: with p safe, it has
// order q unless it is 1.
mpz_class subgroup_generator(const mpz_class& p) {
  for (;;) {
    mpz_class h = random_in_range(2, p - 2);
    mpz_class g = h * h % p;
    if (g != 1 && digits16(g) == digits16(p)) return g;
  }
}

mpz_class private_exponent(const mpz_class& q, unsigned exponent_bits) {
  // A short exponent stays below q without a comparison. With a 511-bit q, 509 takes this branch
  // and 510 falls through to the uniform draw.
  if (exponent_bits + 1 < mpz_sizeinbase(q.get_mpz_t(), 2)) return random_exact_bits(exponent_bits);
  return random_in_range(2, q - 1);
}

}  // namespace

ElGamalKey make_elgamal_key(unsigned bits, unsigned exponent_bits) {
  ElGamalKey k;
  k.p = find_safe_prime(bits);
  k.g = subgroup_generator(k.p);
  mpz_class q = (k.p - 1) / 2;
  do {
    k.x = private_exponent(q, exponent_bits);
    // Only x is redrawn when y comes out a digit short; p and g stay.
    k.y = powm_secret(k.g, k.x, k.p);
  } while (digits16(k.y) != digits16(k.p));
  return k;
}

const char* check_elgamal_key(const ElGamalKey& key, bool has_private) {
  if (!is_safe_prime(key.p)) return "p is not a safe prime";
  mpz_class q = (key.p - 1) / 2;
  // As q is prime, g^q = 1 with g above 1 means the order is exactly q.
  if (key.g <= 1 || key.g >= key.p - 1 || powm(key.g, q, key.p) != 1)
    return "g is not a generator of the prime-order subgroup";
  if (key.y <= 1 || key.y >= key.p) return "y is out of range";
  if (has_private) {
    if (key.x <= 1 || key.x >= q) return "x is out of range";
    if (powm_secret(key.g, key.x, key.p) != key.y) return "y does not match g^x mod p";
  }
  return "";
}

}  // namespace authd
