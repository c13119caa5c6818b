// ElGamal with GMP, the test's independent oracle: key files,
// signing with the operator's private key, decrypting what the session sent.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bignum.h"

using Digits = std::vector<uint16_t>;  // least significant first, normalized

Digits ToDigits(const mpz_class& x);
mpz_class FromDigits(const Digits& d);
bignum ToBignum(const mpz_class& x);

struct ElGamalKey {
  mpz_class p, g, x, y;
};

struct Signature {
  mpz_class r, s;
};

// Reads a private key file ("cartwell-operator-private-v1" or
// "cartwell-encryption-private-v1", then p, g, x, y in hexadecimal).
std::optional<ElGamalKey> ReadPrivateKey(const std::string& path);

Signature Sign(const ElGamalKey& key, const mpz_class& m);
mpz_class Decrypt(const ElGamalKey& key, const mpz_class& a, const mpz_class& c);
gmp_randclass& TestRandom();
