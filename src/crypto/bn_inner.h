// Helpers shared by the bignum and modular-arithmetic files; not part of the
// public interface.
#pragma once

#include <cstdint>

#include "bignum.h"
#include "bn_wide.h"

// For the few helpers on the reduction's critical path: GCC otherwise keeps
// some of them out of line once a caller grows (a call and six saved
// registers per quotient digit).
#define BN_ALWAYS_INLINE inline __attribute__((always_inline))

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
// words). The one inner loop of the product and of the reduction, in two
// forms with the same result: a portable one, and on x86-64 processors with
// BMI2 and ADX one that keeps two carry chains in flight (adcx takes the low
// halves through the carry flag, adox the high halves through the overflow
// flag, and mulx touches neither), so that each word costs about one cycle
// of carry latency instead of three. Inline, since the reduction runs one
// short row per quotient digit. bn_mac_words takes the fast one when `fast`
// (the caller's bn_fast_loops, read once per operation).

BN_ALWAYS_INLINE uint64_t bn_mac_words_portable(uint64_t* w, const uint64_t* a, int n, uint64_t d) {
  uint64_t carry = 0;
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    uint64_t hi0 = 0;
    w[k] = bn_mul_add2(a[k], d, w[k], carry, &hi0);
    w[k + 1] = bn_mul_add2(a[k + 1], d, w[k + 1], hi0, &carry);
  }
  if (k < n) {
    w[k] = bn_mul_add2(a[k], d, w[k], carry, &carry);
  }
  return carry;
}

#if defined(__x86_64__)
BN_ALWAYS_INLINE uint64_t bn_mac_words_adx(uint64_t* w, const uint64_t* a, int n, uint64_t d) {
  if (n <= 0) return 0;
  uint64_t head = static_cast<uint64_t>(n & 3);  // 64-bit: rcx for jrcxz, also on Windows
  uint64_t blocks = static_cast<uint64_t>(n >> 2);
  uint64_t carry = 0, lo, hi, zero;
  // Loop control must leave CF and OF alone: lea for the arithmetic and
  // jrcxz for the test. The words below a multiple of four go one at a
  // time first, then four a step. The total a * d + w fits n + 1 words, so
  // the last high half plus both flags cannot carry out.
  // volatile: callers that drop the carry still need the stores.
  __asm__ volatile(
      "xorl %k[zero], %k[zero]\n\t"  // zero, and clears CF and OF
      "jrcxz 2f\n"
      "1:\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq 0(%[w]), %[lo]\n\t"
      "adoxq %[carry], %[lo]\n\t"
      "movq %[lo], 0(%[w])\n\t"
      "movq %[hi], %[carry]\n\t"
      "leaq 8(%[a]), %[a]\n\t"
      "leaq 8(%[w]), %[w]\n\t"
      "leaq -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "movq %[blocks], %[n]\n\t"
      "jrcxz 4f\n"
      "3:\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq 0(%[w]), %[lo]\n\t"
      "adoxq %[carry], %[lo]\n\t"
      "movq %[lo], 0(%[w])\n\t"
      "mulxq 8(%[a]), %[lo], %[carry]\n\t"
      "adcxq 8(%[w]), %[lo]\n\t"
      "adoxq %[hi], %[lo]\n\t"
      "movq %[lo], 8(%[w])\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adcxq 16(%[w]), %[lo]\n\t"
      "adoxq %[carry], %[lo]\n\t"
      "movq %[lo], 16(%[w])\n\t"
      "mulxq 24(%[a]), %[lo], %[carry]\n\t"
      "adcxq 24(%[w]), %[lo]\n\t"
      "adoxq %[hi], %[lo]\n\t"
      "movq %[lo], 24(%[w])\n\t"
      "leaq 32(%[a]), %[a]\n\t"
      "leaq 32(%[w]), %[w]\n\t"
      "leaq -1(%[n]), %[n]\n\t"
      "jrcxz 4f\n\t"
      "jmp 3b\n"
      "4:\n\t"
      "adcxq %[zero], %[carry]\n\t"
      "adoxq %[zero], %[carry]\n\t"
      : [a] "+&r"(a), [w] "+&r"(w), [n] "+&c"(head), [carry] "+&r"(carry), [lo] "=&r"(lo),
        [hi] "=&r"(hi), [zero] "=&r"(zero), [blocks] "+&r"(blocks)
      : "d"(d)
      : "cc", "memory");
  return carry;
}

#endif

// True when the processor has BMI2 and ADX (checked once, at first use) and
// the environment variable CARTWELL_NO_ADX is unset, empty or "0".
bool bn_fast_loops();

BN_ALWAYS_INLINE uint64_t bn_mac_words(uint64_t* w, const uint64_t* a, int n, uint64_t d, bool fast) {
#if defined(__x86_64__)
  if (fast) return bn_mac_words_adx(w, a, n, d);
#else
  (void)fast;
#endif
  return bn_mac_words_portable(w, a, n, d);
}
