// Randomness for keys, signatures and transaction numbers: the kernel's
// generator through getrandom, never a seeded user-space generator.
#pragma once

#include <cstddef>
#include <gmpxx.h>

namespace authd {

// Fills buf with n random bytes; throws std::runtime_error when the kernel
// generator fails.
void secure_random(void* buf, size_t n);

// A random number of exactly `bits` bits (top bit set).
mpz_class random_exact_bits(unsigned bits);

// A random number uniformly drawn from [low, high], low <= high.
mpz_class random_in_range(const mpz_class& low, const mpz_class& high);

}  // namespace authd
