// Boundary behaviour of modular arithmetic, random numbers and byte input.
#include <gtest/gtest.h>

#include <set>

#include "bn_hex.h"
#include "modarith.h"

namespace {

// A 256-bit modulus that is even, as its last hex digit shows, so the results below must hold
// without the odd modulus that some reduction methods need.
const char* const kModulus = "d29917aed544a7caf9b95c2afa647e5226a0967060a11f76025b2225d3dd97c4";

TEST(CryptoModarithEdge, ModmultOfASmallProductReturnsItUnchanged) {
  const bignum m = bn_from_hex(kModulus);
  const bignum a = bn_from_hex("ffffffffffffffff"), b = bn_from_hex("fedcba9876543210");
  // modmult has no modulus parameter, so the modulus has to be set before the first product.
  modmult_init(&m);
  bignum out;
  modmult(&a, &b, &out);
  // (2^64 - 1) * b is b * 2^64 - b, so the high half is b - 1 and the low half 2^64 - b. These 128
  // bits are below the modulus, and nothing is reduced.
  EXPECT_EQ(bn_to_hex(out), "fedcba987654320f0123456789abcdf0");
}

TEST(CryptoModarithEdge, ModexpWithExponentZeroAndOne) {
  const bignum m = bn_from_hex(kModulus), base = bn_from_hex("123456789abcdef0123");
  const bignum zero = bn_from_hex("0"), one = bn_from_hex("1");
  bignum out;
  bn_modexp(&base, &zero, &m, &out);
  EXPECT_EQ(bn_to_hex(out), "1");
  bn_modexp(&base, &one, &m, &out);
  EXPECT_EQ(bn_to_hex(out), "123456789abcdef0123");
}

TEST(CryptoModarithEdge, ModexpLeavesItsModulusForModmult) {
  const bignum m = bn_from_hex(kModulus), base = bn_from_hex("3"), e = bn_from_hex("2");
  bignum out;
  // The result, 9, is overwritten below. The call is here for its side effect: it sets the modulus
  // that the next modmult uses, with no modmult_init in between.
  bn_modexp(&base, &e, &m, &out);
  const bignum big = bn_from_hex("d29917aed544a7caf9b95c2afa647e5226a0967060a11f76025b2225d3dd97c3");
  modmult(&big, &big, &out);  // (m - 1)^2 = 1 mod m
  EXPECT_EQ(bn_to_hex(out), "1");
}

TEST(CryptoModarithEdge, RandomNumbersHaveExactlyTheBitsAsked) {
  // The count is bits / 16 rounded up: 17 bits need 2 digits and 502 need 32. A low of 1 asks for
  // an odd number, while 0 asks for nothing: a 1-bit draw has its top bit set, so it is 1 either
  // way.
  struct { int32_t bits; uint16_t low; int count; } cases[] = {
      {17, 1, 2}, {16, 0, 1}, {1, 0, 1}, {1, 1, 1}, {32, 0, 2}, {502, 1, 32}, {8192, 0, 512}};
  for (const auto& c : cases) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
      bignum x;
      bn_random(&x, c.bits, c.low);
      ASSERT_EQ(nsb(&x), c.bits);
      ASSERT_EQ(x.count, c.count);
      if (c.low == 1) {
        ASSERT_EQ(x.digits[0] & 1, 1);
      }
      seen.insert(bn_to_hex(x));
    }
    // Twenty draws of 16 or more free bits are never all equal.
    if (c.bits > 16) {
      EXPECT_GT(seen.size(), 1u) << c.bits;
    }
  }
  bignum x;
  bn_random(&x, 16, 0);
  EXPECT_EQ(x.count, 1);
  // A 16-bit draw fills its single digit, so bit 15 must be set.
  EXPECT_NE(x.digits[0] & 0x8000, 0);
}

TEST(CryptoModarithEdge, RandomBitsAreNotStuck) {
  // Every bit below the top of 64-bit draws takes both values in 200 draws.
  uint16_t ones[4] = {0, 0, 0, 0}, zeros[4] = {0, 0, 0, 0};
  for (int i = 0; i < 200; ++i) {
    bignum x;
    bn_random(&x, 64, 0);
    for (int d = 0; d < 4; ++d) {
      // The OR gathers every bit position seen as 1, and the OR of the complement every position
      // seen as 0. A fair bit would keep one value through all 200 draws with odds of only 2^-199.
      ones[d] |= x.digits[d];
      zeros[d] |= static_cast<uint16_t>(~x.digits[d]);
    }
  }
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(ones[d], 0xffff) << d;
    // A draw of exactly 64 bits has bit 63 set each time, so the top bit of digit 3 is never seen
    // as 0.
    EXPECT_EQ(zeros[d], d == 3 ? 0x7fff : 0xffff) << d;
  }
}

// Two bytes make one digit, low byte first: 1 + 2 * 256 = 513, and the odd third byte gets a digit
// of its own. The count follows the number of bytes and not the value, so four zero bytes still
// give two digits.
TEST(CryptoModarithEdge, FromBytesReadsLittleEndianAndKeepsTheCount) {
  const uint8_t three[] = {1, 2, 3};
  bignum x;
  bn_from_bytes(three, 3, &x);
  EXPECT_EQ(x.count, 2);
  EXPECT_EQ(x.digits[0], 513);
  EXPECT_EQ(x.digits[1], 3);
  const uint8_t zeros[] = {0, 0, 0, 0};
  bn_from_bytes(zeros, 4, &x);
  EXPECT_EQ(x.count, 2);
  EXPECT_EQ(x.digits[0], 0);
  EXPECT_EQ(x.digits[1], 0);
  bn_from_bytes(zeros, 0, &x);
  EXPECT_EQ(x.count, 0);
}

TEST(CryptoModarithEdge, GcdAndCoprime) {
  // A zero operand gives back the other one. The third pair is 2^64 and 2^64 - 1, neighbours that
  // share no factor, and the last pair is even on both sides.
  struct { const char *a, *b, *gcd; } cases[] = {
      {"0", "1234567", "1234567"},
      {"1234567", "0", "1234567"},
      {"10000000000000000", "ffffffffffffffff", "1"},
      {"b60b60b5a6b60b56a0", "9f49f49f49f49f4a0", "a0"}};
  for (const auto& c : cases) {
    const bignum a = bn_from_hex(c.a), b = bn_from_hex(c.b);
    bignum out;
    bn_gcd(&a, &b, &out);
    EXPECT_EQ(bn_to_hex(out), c.gcd) << c.a << " " << c.b;
  }
  // n1 is n + 1, and consecutive integers are always coprime. 6 and 9 share the factor 3.
  const bignum n = bn_from_hex("fffffffffffffffffffffffe"), n1 = bn_from_hex("ffffffffffffffffffffffff");
  EXPECT_TRUE(bn_coprime(&n, &n1));
  const bignum six = bn_from_hex("6"), nine = bn_from_hex("9");
  EXPECT_FALSE(bn_coprime(&six, &nine));
}

}  // namespace
