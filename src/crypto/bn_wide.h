// One 64 x 64-bit product with two 64-bit addends, as two 64-bit halves.
// Compilers for 64-bit targets have unsigned __int128 for it; 32-bit ones
// (i686) do not, and take the product from four 32 x 32-bit ones.
#pragma once

#include <cstdint>

// a * b + c + d, low half returned, high half in *hi. Always fits: (2^64 - 1)^2
// + 2 (2^64 - 1) = 2^128 - 1.
inline uint64_t bn_mul_add2_halves(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* hi) {
  constexpr uint64_t kLow32 = 0xffffffffu;
  const uint64_t a0 = a & kLow32, a1 = a >> 32, b0 = b & kLow32, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & kLow32) + (p10 & kLow32);  // below 3 * 2^32
  uint64_t lo = (mid << 32) | (p00 & kLow32);
  uint64_t h = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  lo += c;
  h += lo < c ? 1 : 0;
  lo += d;
  h += lo < d ? 1 : 0;
  *hi = h;
  return lo;
}

inline uint64_t bn_mul_add2(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* hi) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) * b + c + d;
  *hi = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#else
  return bn_mul_add2_halves(a, b, c, d, hi);
#endif
}
