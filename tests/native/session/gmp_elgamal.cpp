/*
 * Converts GMP integers to and from vectors of 16-bit digits, and signs and decrypts with ElGamal
 * keys read from text files. The digit form is what travels in messages, while the arithmetic
 * stays in mpz_class. Signing draws its nonces from one process-wide generator, seeded on first
 * use.
 */
#include "gmp_elgamal.h"

#include <fstream>
#include <random>
#include <sstream>

Digits ToDigits(const mpz_class& x) {
  // Rounds the bit length up to whole digits: 17 bits give (17 + 15) / 16 = 2. Zero is given one
  // digit here, but mpz_export reports none, so it ends as an empty vector.
  Digits d((mpz_sizeinbase(x.get_mpz_t(), 2) + 15) / 16);
  size_t n = 0;
  mpz_export(d.data(), &n, -1, sizeof(uint16_t), 0, 0, x.get_mpz_t());
  d.resize(n);
  return d;
}

mpz_class FromDigits(const Digits& d) {
  mpz_class x;
  if (!d.empty()) mpz_import(x.get_mpz_t(), d.size(), -1, sizeof(uint16_t), 0, 0, d.data());
  return x;
}

bignum ToBignum(const mpz_class& x) {
  bignum b{};
  Digits d = ToDigits(x);
  // The caller must pass a value with no more digits than b.digits holds.
  for (size_t i = 0; i < d.size(); ++i) b.digits[i] = d[i];
  b.count = static_cast<uint16_t>(d.size());
  return b;
}

gmp_randclass& TestRandom() {
  static gmp_randclass random(gmp_randinit_default);
  static bool seeded = (random.seed(std::random_device{}()), true);
  (void)seeded;
  return random;
}

std::optional<ElGamalKey> ReadPrivateKey(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line.rfind("cartwell-", 0) != 0) return std::nullopt;
  ElGamalKey key;
  int found = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, hex;
    fields >> name >> hex;
    mpz_class* slot = name == "p" ? &key.p : name == "g" ? &key.g : name == "x" ? &key.x
                    : name == "y" ? &key.y : nullptr;
    if (slot && slot->set_str(hex, 16) == 0) ++found;
  }
  if (found != 4) return std::nullopt;
  return key;
}

Signature Sign(const ElGamalKey& key, const mpz_class& m) {
  mpz_class pm1 = key.p - 1, k, kinv;
  do {
    // k lies in 2 to p - 2 and is drawn again until it has an inverse modulo p - 1, which s needs.
    k = TestRandom().get_z_range(pm1 - 2) + 2;
  } while (mpz_invert(kinv.get_mpz_t(), k.get_mpz_t(), pm1.get_mpz_t()) == 0);
  Signature sig;
  mpz_powm(sig.r.get_mpz_t(), key.g.get_mpz_t(), k.get_mpz_t(), key.p.get_mpz_t());
  sig.s = ((m - key.x * sig.r) * kinv) % pm1;
  // GMP's remainder takes the dividend's sign, so a negative s is moved into range.
  if (sig.s < 0) sig.s += pm1;
  return sig;
}

mpz_class Decrypt(const ElGamalKey& key, const mpz_class& a, const mpz_class& c) {
  mpz_class ax, inverse;
  mpz_powm(ax.get_mpz_t(), a.get_mpz_t(), key.x.get_mpz_t(), key.p.get_mpz_t());
  mpz_invert(inverse.get_mpz_t(), ax.get_mpz_t(), key.p.get_mpz_t());
  // Since a^x masks the message, multiplying c by its inverse modulo p recovers it.
  return (c * inverse) % key.p;
}
