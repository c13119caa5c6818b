// Modular arithmetic on bignum: a shared, precomputed modulus for
// multiplication, exponentiation, gcd, random numbers and byte conversion.
//
// The modular-multiplication state is process-wide: modmult uses the modulus
// of the latest modmult_init, which in practice is the latest bn_modexp.
// No other modular operation may run between a bn_modexp and the modmult
// that relies on its modulus. Not thread-safe by design; the component uses
// it from one thread.
#pragma once

#include <cstdint>

#include "bignum.h"

// Stores m (3..255 digits) as the shared modulus and its reciprocal.
// Fatal "bad modulo in modmult" below 3 digits.
void modmult_init(const bignum* m);

// out = a * b mod M, with a, b < M. out may alias a or b.
// Fatal "?" when M has more than 255 digits, "zero bug in modmult" when a
// product that needed reduction is a multiple of M.
void modmult(const bignum* a, const bignum* b, bignum* out);

// out1 = a1 * b1 mod M and out2 = a2 * b2 mod M, each as modmult gives it,
// the two reductions interleaved. Both products are formed before either
// result is written, so an output may be any of the inputs (out1 and out2
// distinct).
void modmult_pair(const bignum* a1, const bignum* b1, bignum* out1, const bignum* a2,
                  const bignum* b2, bignum* out2);

// out = base^e mod m; base < m; out distinct from the inputs.
// Leaves m as the shared modulus.
void bn_modexp(const bignum* base, const bignum* e, const bignum* m, bignum* out);

void bn_gcd(const bignum* a, const bignum* b, bignum* out);
bool bn_coprime(const bignum* a, const bignum* b);

// x = a random number of exactly `bits` bits (bits >= 1), digit 0 or-ed with
// low. Bits come from the system's secure generator (random.h); a failure of
// that generator throws CRandomError and never falls back to a weaker one.
void bn_random(bignum* x, int32_t bits, uint16_t low);

// x = the bytes read little-endian. The count is length/2 rounded up and is
// NOT reduced for zero bytes at the end: the caller normalizes if needed.
void bn_from_bytes(const uint8_t* bytes, int32_t length, bignum* x);

// Miller-Rabin with `rounds` random bases. False for an even n or one
// outside the modular multiplication's 3..255 digits; never fatal, so n may
// come from the network.
bool bn_probable_prime(const bignum* n, int rounds);

// True when p and (p - 1) / 2 both pass bn_probable_prime: p = 2q + 1 with q
// prime. Same range and rounds as bn_probable_prime.
bool bn_probable_safe_prime(const bignum* p, int rounds);

// x^((p - 1) / 2) mod p == 1: for a safe prime p, x lies in the subgroup of
// prime order (p - 1) / 2. p 3..255 digits; 0 < x < p and x coprime to p
// (else a product may reduce to zero, which is fatal).
bool bn_in_prime_order_subgroup(const bignum* x, const bignum* p);
