#include "modmult_state.h"

uint16_t modmult_guess(uint32_t a2, uint32_t a1, uint32_t a0) {
  const ModmultState& st = modmult_state;
  uint64_t q;
  if (st.top_is_power) {
    // M's top 48 bits lie in [2^(31+s), 2^(31+s) + 2^s): dividing the
    // remainder's top 48 bits by 2^(31+s), times 65536, is exact or one
    // too large.
    const uint64_t a = (uint64_t{a2} << 32) | (a1 << 16) | a0;
    q = a >> (15 + st.shift);
  } else {
    // (a2, a1, a0) * R / 2^(47 + s), each partial product rounded up.
    const uint32_t r1 = st.reciprocal >> 16;
    const uint32_t r0 = st.reciprocal & 0xFFFF;
    const uint32_t t1 = (((a0 + 1) * r1) >> 1) + ((a1 * r0 + 65536) >> 1) + 1;
    const uint32_t t2 = (t1 >> 16) + ((a2 * r0) >> 1) + ((a1 * r1) >> 1) + 1;
    // 2 * a2 * r1 reaches 2^33 when the estimate is near 65536: keep it wide.
    q = ((t2 >> 14) + 2 * uint64_t{a2} * r1) >> st.shift;
  }
  return static_cast<uint16_t>(q > 65535 ? 65535 : q);
}
