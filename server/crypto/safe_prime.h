// Safe primes p = 2q + 1 (q prime) for ElGamal keys.
#pragma once

#include <gmpxx.h>

namespace authd {

// A random safe prime of exactly `bits` bits (bits >= 16). Candidates for q
// are sieved so that neither q nor 2q + 1 has a small factor before any
// probabilistic test runs; `threads` workers search in parallel (0 = one per
// core).
mpz_class find_safe_prime(unsigned bits, unsigned threads = 0);

// True when p is a safe prime by probabilistic tests on p and (p - 1) / 2.
bool is_safe_prime(const mpz_class& p);

}  // namespace authd
