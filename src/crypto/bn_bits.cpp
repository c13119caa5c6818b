/*
 * Gets bit lengths from a byte table, so a whole number needs only its top digit: digits 0, 0x0100
 * give 16 + 9 = 25.
 */
#include "bignum.h"
#include "bn_inner.h"

namespace {

// Bit lengths of the byte values 0..255.
struct ByteBits {
  uint8_t v[256];
  constexpr ByteBits() : v() {
    // Halving drops one bit, so v[5] = v[2] + 1 = 3.
    for (int i = 1; i < 256; ++i) v[i] = static_cast<uint8_t>(v[i / 2] + 1);
  }
};
constexpr ByteBits kByteBits;

}  // namespace

int bn_digit_bits(uint16_t d) {
  return d >= 256 ? 8 + kByteBits.v[d >> 8] : kByteBits.v[d];
}

int bn_top_bits(const bignum* x) {
  const uint16_t top = x->count == 0 ? 0 : x->digits[x->count - 1];
  if (top == 0) bn_fatal("nsb bug");
  return bn_digit_bits(top);
}

int nsb(const bignum* x) {
  if (x->count == 0) return 0;
  return 16 * (x->count - 1) + bn_top_bits(x);
}
