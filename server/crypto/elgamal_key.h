// ElGamal key pairs over a safe prime p = 2q + 1: the operator's signing key
// and the server's encryption key share this shape.
#pragma once

#include <gmpxx.h>

namespace authd {

struct ElGamalKey {
  mpz_class p;  // safe prime modulus
  mpz_class g;  // generator of the subgroup of prime order q = (p - 1) / 2
  mpz_class x;  // private exponent (0 when only the public half is known)
  mpz_class y;  // g^x mod p
};

// Makes a key over a fresh safe prime of `bits` bits. The private exponent
// has exactly `exponent_bits` bits when that is below the size of q, else it
// is drawn uniformly from [2, q - 1]. g and y are kept at the full digit
// count of p (top 16-bit digit non-zero) because the client stores the
// operator key as fixed-size digit tables.
ElGamalKey make_elgamal_key(unsigned bits, unsigned exponent_bits);

// Checks that p is a safe prime, g has order q, 1 < x and y = g^x mod p.
// Returns an empty string when sound, else what is wrong.
const char* check_elgamal_key(const ElGamalKey& key, bool has_private);

}  // namespace authd
