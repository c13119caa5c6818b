// The process-wide modular-multiplication state: the modulus of the latest
// modmult_init and the values its quotient estimates need.
#pragma once

#include <cstdint>

#include "bignum.h"
#include "bn_inner.h"

struct ModmultState {
  bignum modulus;        // M, 3..255 digits
  uint32_t top;          // T: M's top 48 bits shifted right by `shift`, 32 bits
  int32_t shift;         // s: significant bits of M's top digit, 1..16
  uint32_t reciprocal;   // R = floor(2^63 / T) + 1, when T is not 2^31
  bool top_is_power;     // T == 2^31, where R would need 33 bits
  // M * 65536^r for r = 0..3 as 64-bit words, so that q * M can be added at
  // any digit offset with word-aligned arithmetic; `words` words each.
  int words;
  bool fast;             // bn_fast_loops, read once per modulus
  uint64_t shifted[4][kBignumWords + 1];
};

extern ModmultState modmult_state;

// window += q * M * 65536^at on the product held as words: the digits at ..
// at + count(M) - 1 take q * M, and its final carry enters digit at +
// count(M) (that digit is right modulo 65536; what carries out of it lands
// in digits the reduction no longer reads).
// M is kept pre-shifted by at mod 4 digits, so every access is to a whole,
// aligned word: consecutive quotient digits then never write and re-read
// overlapping words, which would defeat store forwarding. Inline: it runs
// once per quotient digit.
BN_ALWAYS_INLINE void bn_mul_add(const ModmultState& st, uint16_t q, int at, uint64_t* window) {
  bn_mac_words(window + (at >> 2), st.shifted[at & 3], st.words, q, st.fast);
}

// What the quotient estimate needs of the modulus, copied out of the shared
// state so that a reduction keeps it in registers (the pass's assembly
// clobbers memory, which would make the compiler reload every field of the
// global once per digit).
struct GuessConstants {
  uint32_t r1, r0;  // high and low 16 bits of R
  int32_t shift;
  bool top_is_power;
};

inline GuessConstants guess_constants(const ModmultState& st) {
  return {st.reciprocal >> 16, st.reciprocal & 0xFFFF, st.shift, st.top_is_power};
}

// Estimate of the quotient digit for the remainder digits a2, a1, a0 (at
// positions j, j-1, j-2) against M aligned below position j: the exact digit
// or one more, at most 65535. Inline: it sits on the reduction's critical
// path, once per quotient digit.
BN_ALWAYS_INLINE uint16_t modmult_guess(const GuessConstants& g, uint32_t a2, uint32_t a1, uint32_t a0) {
  uint64_t q;
  if (g.top_is_power) {
    // M's top 48 bits lie in [2^(31+s), 2^(31+s) + 2^s): dividing the
    // remainder's top 48 bits by 2^(31+s), times 65536, is exact or one
    // too large.
    const uint64_t a = (uint64_t{a2} << 32) | (a1 << 16) | a0;
    q = a >> (15 + g.shift);
  } else {
    // (a2, a1, a0) * R / 2^(47 + s), each partial product rounded up.
    const uint32_t r1 = g.r1;
    const uint32_t r0 = g.r0;
    const uint32_t t1 = (((a0 + 1) * r1) >> 1) + ((a1 * r0 + 65536) >> 1) + 1;
    const uint32_t t2 = (t1 >> 16) + ((a2 * r0) >> 1) + ((a1 * r1) >> 1) + 1;
    // 2 * a2 * r1 reaches 2^33 when the estimate is near 65536: keep it wide.
    q = ((t2 >> 14) + 2 * uint64_t{a2} * r1) >> g.shift;
  }
  return static_cast<uint16_t>(q > 65535 ? 65535 : q);
}

// The same against the shared modulus.
inline uint16_t modmult_guess(uint32_t a2, uint32_t a1, uint32_t a0) {
  return modmult_guess(guess_constants(modmult_state), a2, a1, a0);
}
