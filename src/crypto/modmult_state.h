// The process-wide modular-multiplication state: the modulus of the latest
// modmult_init and the values its quotient estimates need.
#pragma once

#include <cstdint>

#include "bignum.h"

struct ModmultState {
  bignum modulus;        // M, 3..255 digits
  uint32_t top;          // T: M's top 48 bits shifted right by `shift`, 32 bits
  int32_t shift;         // s: significant bits of M's top digit, 1..16
  uint32_t reciprocal;   // R = floor(2^63 / T) + 1, when T is not 2^31
  bool top_is_power;     // T == 2^31, where R would need 33 bits
};

extern ModmultState modmult_state;

// Estimate of the quotient digit for the remainder digits a2, a1, a0 (at
// positions j, j-1, j-2) against M aligned below position j: the exact digit
// or one more, at most 65535.
uint16_t modmult_guess(uint32_t a2, uint32_t a1, uint32_t a0);
