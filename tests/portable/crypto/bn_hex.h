// Test helpers: bignums from and to hexadecimal text (most significant
// digit first, as Python and GMP print them).
#pragma once

#include <cstdint>
#include <string>

#include "bignum.h"

// Parses hex (no prefix, any case). Leading zeros are dropped, so the result
// is normalized.
inline bignum bn_from_hex(const std::string& hex) {
  bignum x{};
  int n = 0;
  for (int end = static_cast<int>(hex.size()); end > 0; end -= 4) {
    const int begin = end - 4 < 0 ? 0 : end - 4;
    x.digits[n++] = static_cast<uint16_t>(std::stoul(hex.substr(begin, end - begin), nullptr, 16));
  }
  while (n > 0 && x.digits[n - 1] == 0) --n;
  x.count = static_cast<uint16_t>(n);
  return x;
}

inline std::string bn_to_hex(const bignum& x) {
  if (x.count == 0) return "0";
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = x.count - 1; i >= 0; --i) {
    for (int shift = 12; shift >= 0; shift -= 4) s += kHex[(x.digits[i] >> shift) & 0xF];
  }
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

// True when x is normalized (count 0 or a non-zero top digit).
inline bool bn_is_normalized(const bignum& x) {
  return x.count == 0 || x.digits[x.count - 1] != 0;
}
