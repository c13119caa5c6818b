// The 64 x 64-bit product with two addends that 32-bit builds form from
// 32-bit halves: checked at the carries' edges and, where the compiler has
// a 128-bit type, against it on many random operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "bn_wide.h"

namespace {

struct WideCase {
  uint64_t a, b, c, d, hi, lo;
};

constexpr uint64_t kMax = ~uint64_t{0};

TEST(CryptoWideProduct, HalvesGiveTheKnownProducts) {
  const WideCase cases[] = {
      {0, 0, 0, 0, 0, 0},
      {kMax, kMax, kMax, kMax, kMax, kMax},          // the largest sum, 2^128 - 1
      {kMax, kMax, 0, 0, kMax - 1, 1},               // (2^64 - 1)^2
      {0, 0, kMax, kMax, 1, kMax - 1},               // the addends carry into the high half
      {uint64_t{1} << 32, uint64_t{1} << 32, 0, 0, 1, 0},
      {0xffffffffu, 0xffffffffu, 0, 0, 0, 0xfffffffe00000001u},
      {0x123456789abcdef0u, 0x0fedcba987654321u, 0, 0, 0x0121fa00ad77d742u, 0x2236d88fe5618cf0u},
      {kMax, 2, 1, 1, 2, 0},
  };
  for (const WideCase& c : cases) {
    uint64_t hi = 0;
    const uint64_t lo = bn_mul_add2_halves(c.a, c.b, c.c, c.d, &hi);
    EXPECT_EQ(hi, c.hi) << std::hex << c.a << " * " << c.b << " + " << c.c << " + " << c.d;
    EXPECT_EQ(lo, c.lo) << std::hex << c.a << " * " << c.b << " + " << c.c << " + " << c.d;
    uint64_t hi2 = 0;
    EXPECT_EQ(bn_mul_add2(c.a, c.b, c.c, c.d, &hi2), c.lo);
    EXPECT_EQ(hi2, c.hi);
  }
}

#if defined(__SIZEOF_INT128__)
TEST(CryptoWideProduct, HalvesMatchTheCompilersProduct) {
  std::mt19937_64 random(20261224);
  for (int i = 0; i < 100000; ++i) {
    // Operands biased to all-ones and zero halves, where carries happen.
    uint64_t v[4];
    for (uint64_t& x : v) {
      x = random();
      const unsigned shape = static_cast<unsigned>(random() % 4);
      if (shape == 1) x |= 0xffffffff00000000u;
      if (shape == 2) x |= 0xffffffffu;
      if (shape == 3) x = kMax - (x & 0xff);
    }
    const unsigned __int128 t = static_cast<unsigned __int128>(v[0]) * v[1] + v[2] + v[3];
    uint64_t hi = 0;
    const uint64_t lo = bn_mul_add2_halves(v[0], v[1], v[2], v[3], &hi);
    ASSERT_EQ(lo, static_cast<uint64_t>(t)) << i;
    ASSERT_EQ(hi, static_cast<uint64_t>(t >> 64)) << i;
  }
}
#endif

}  // namespace
