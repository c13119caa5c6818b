// Helpers shared by the bignum and modular-arithmetic files; not part of the
// public interface.
#pragma once

#include <cstdint>

#include "bignum.h"

// Drops zero digits from the top of x, starting from count n.
inline void bn_normalize(bignum* x, int n) {
  while (n > 0 && x->digits[n - 1] == 0) --n;
  x->count = static_cast<uint16_t>(n);
}

// Significant bits of one digit, 0 for 0.
int bn_digit_bits(uint16_t d);

// window[i] += m digit i * q with carry for i below count(m); the carry left
// at the end is added (16-bit, no further carry) into window[count(m)].
void bn_mul_add(const bignum* m, uint16_t q, uint16_t* window);

// w[0..n-1] += src[0..n-1] * q; returns the carry out (below 65536).
// The word-wide core of the multiplications: it takes four digits a step.
uint16_t bn_mul_add_digits(const uint16_t* src, int n, uint16_t q, uint16_t* w);
