#include <cstring>

#include "bn_inner.h"

// Four digits make one 64-bit word (least significant digit first on this
// little-endian target), so each step is one 64 x 16-bit multiplication.
// The arithmetic is the digit-by-digit product with carry, done wider.
namespace {

inline uint64_t load4(const uint16_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(uint16_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digit words assume little-endian");

}  // namespace

uint16_t bn_mul_add_digits(const uint16_t* src, int n, uint16_t q, uint16_t* w) {
  uint64_t carry = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // (2^64 - 1)(2^16 - 1) + (2^64 - 1) + (2^16 - 1) < 2^80: the carry stays below 2^16.
    store4(w + i, bn_mul_add2(load4(src + i), q, load4(w + i), carry, &carry));
  }
  for (; i < n; ++i) {
    const uint64_t t = static_cast<uint64_t>(src[i]) * q + w[i] + carry;
    w[i] = static_cast<uint16_t>(t);
    carry = t >> 16;
  }
  return static_cast<uint16_t>(carry);
}
