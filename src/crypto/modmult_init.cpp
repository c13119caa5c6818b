#include "bn_inner.h"
#include "modarith.h"
#include "modmult_state.h"

ModmultState modmult_state;

namespace {

// floor(2^63 / t) + 1 by restoring division, for 2^31 < t < 2^32.
uint32_t reciprocal_of(uint64_t t) {
  uint64_t x = uint64_t{1} << 31;
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) {
    x <<= 1;
    r <<= 1;
    if (x >= t) {
      x -= t;
      r |= 1;
    }
  }
  return r + 1;
}

// M * 65536^r as words, r = 0..3.
void shifted_words(const bignum* m, ModmultState& st) {
  // Up to and including the word of digit j = mc + r, r <= 3.
  const int words = (m->count + 3 + 4) / 4;
  for (int r = 0; r < 4; ++r) {
    uint64_t* w = st.shifted[r];
    for (int k = 0; k < words; ++k) w[k] = 0;
    for (int i = 0; i < m->count; ++i) {
      const int d = i + r;
      w[d >> 2] |= static_cast<uint64_t>(m->digits[i]) << (16 * (d & 3));
    }
  }
  st.words = words;
}

}  // namespace

void modmult_init(const bignum* m) {
  ModmultState& st = modmult_state;
  bn_copy(m, &st.modulus);
  const int c = m->count;
  if (c < 3) bn_fatal("bad modulo in modmult");
  const uint64_t top3 = (static_cast<uint64_t>(m->digits[c - 1]) << 32) |
                        (static_cast<uint64_t>(m->digits[c - 2]) << 16) | m->digits[c - 3];
  st.shift = bn_top_bits(m);
  st.top = static_cast<uint32_t>(top3 >> st.shift);
  // T = 2^31 would make R = 2^32 + 1; that one value gets its own estimate.
  st.top_is_power = st.top == (uint32_t{1} << 31);
  st.reciprocal = st.top_is_power ? 0 : reciprocal_of(st.top);
  shifted_words(m, st);
  st.fast = bn_fast_loops();
}
