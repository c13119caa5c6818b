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

// w[0..n-1] += src[0..n-1] * q; returns the carry out (below 65536).
// Four digits a step; the core of bn_mul_digit and of the division.
uint16_t bn_mul_add_digits(const uint16_t* src, int n, uint16_t q, uint16_t* w);

// Digits taken four at a time as little-endian 64-bit words.
inline constexpr int kBignumWords = kBignumDigits / 4;

inline uint16_t bn_word_digit(const uint64_t* w, int i) {
  return static_cast<uint16_t>(w[i >> 2] >> (16 * (i & 3)));
}

// p = a * b as 64-bit words (a, b non-zero); returns the number of words
// written, (count(a) + 3) / 4 + (count(b) + 3) / 4. p holds 2 * kBignumWords.
int bn_mul_words(const bignum* a, const bignum* b, uint64_t* p);
