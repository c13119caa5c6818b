// GMP as the oracle for the bignum tests: conversions both ways and a
// seeded generator of numbers with the shapes that break carries.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <random>
#include <string>

#include "bignum.h"

class Mpz {
 public:
  Mpz() { mpz_init(z_); }
  explicit Mpz(const bignum& x) {
    mpz_init(z_);
    mpz_import(z_, x.count, -1, sizeof(uint16_t), 0, 0, x.digits);
  }
  explicit Mpz(const std::string& hex) { mpz_init_set_str(z_, hex.c_str(), 16); }
  ~Mpz() { mpz_clear(z_); }
  Mpz(Mpz&& o) noexcept {
    mpz_init(z_);
    mpz_swap(z_, o.z_);
  }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;

  mpz_ptr get() { return z_; }
  mpz_srcptr get() const { return z_; }
  operator mpz_ptr() { return z_; }
  operator mpz_srcptr() const { return z_; }

  int sign() const { return mpz_sgn(z_); }

  std::string hex() const {
    char* s = mpz_get_str(nullptr, 16, z_);
    std::string out(s);
    void (*free_fn)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_fn);
    free_fn(s, out.size() + 1);
    return out;
  }

 private:
  mpz_t z_;
};

// The bignum for a non-negative mpz below 65536^512.
inline bignum to_bignum(mpz_srcptr z) {
  bignum x{};
  size_t n = 0;
  mpz_export(x.digits, &n, -1, sizeof(uint16_t), 0, 0, z);
  x.count = static_cast<uint16_t>(n);
  return x;
}

inline std::string hex_of(const bignum& x) { return Mpz(x).hex(); }

// Reproducible numbers: plain random digits, or runs of 0 and 65535 that
// make long carry and borrow chains.
class NumberGen {
 public:
  explicit NumberGen(uint64_t seed) : rng_(seed) {}

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  uint16_t digit() {
    switch (below(8)) {
      case 0: return 0;
      case 1: return 65535;
      case 2: return static_cast<uint16_t>(1u << below(16));
      default: return static_cast<uint16_t>(rng_());
    }
  }

  // A normalized number of exactly `count` digits.
  bignum number(int count) {
    bignum x{};
    const bool plain = below(2) == 0;
    for (int i = 0; i < count; ++i) x.digits[i] = plain ? static_cast<uint16_t>(rng_()) : digit();
    if (count > 0 && x.digits[count - 1] == 0) x.digits[count - 1] = static_cast<uint16_t>(1 + below(65535));
    x.count = static_cast<uint16_t>(count);
    return x;
  }

  // A number below m (uniform digits, then reduced by GMP).
  bignum below(const bignum& m) {
    Mpz r(number(m.count)), mz(m);
    mpz_mod(r, r, mz);
    return to_bignum(r);
  }

 private:
  std::mt19937_64 rng_;
};
