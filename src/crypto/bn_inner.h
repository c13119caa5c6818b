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

// p = a * a the same way, each cross product formed once and doubled;
// returns 2 * ((count(a) + 3) / 4).
int bn_sqr_words(const bignum* a, uint64_t* p);

// w[0..n-1] += a[0..n-1] * d; returns the carry word (the sum fits n + 1
// words). The portable loop and, on x86-64, the mulx/adcx/adox one give the
// same words; bn_mac_words takes the fast one when `fast` (the caller's
// bn_fast_loops, read once per operation).
uint64_t bn_mac_words_portable(uint64_t* w, const uint64_t* a, int n, uint64_t d);
#if defined(__x86_64__)
uint64_t bn_mac_words_adx(uint64_t* w, const uint64_t* a, int n, uint64_t d);
#endif

// True when the processor has BMI2 and ADX (checked once, at first use) and
// the environment variable CARTWELL_NO_ADX is unset, empty or "0".
bool bn_fast_loops();

inline uint64_t bn_mac_words(uint64_t* w, const uint64_t* a, int n, uint64_t d, bool fast) {
#if defined(__x86_64__)
  if (fast) return bn_mac_words_adx(w, a, n, d);
#else
  (void)fast;
#endif
  return bn_mac_words_portable(w, a, n, d);
}
