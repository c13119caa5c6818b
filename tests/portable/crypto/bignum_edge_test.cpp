// Boundary behaviour of the integer library that every caller relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bn_hex.h"
#include "modarith.h"

namespace {

// Checks the integer library at its boundaries by building numbers from explicit digits or hex,
// running one operation, and comparing digits, count or hex text. Digits are base 65536 with the
// lowest first, and count says how many are in use, so zero has count 0. The digit helper does not
// strip zero top digits, so callers must pass normalized lists of at most kBignumDigits entries.
// The tests share no state and can run in any order.
bignum digits_of(std::vector<uint16_t> d) {
  bignum x{};
  for (size_t i = 0; i < d.size(); ++i) x.digits[i] = d[i];
  x.count = static_cast<uint16_t>(d.size());
  return x;
}

// Copies just the digits in use, so whatever lies in storage above count cannot affect a
// comparison.
std::vector<uint16_t> digits(const bignum& x) { return {x.digits, x.digits + x.count}; }

TEST(CryptoBignumEdge, SetIntPicksTheDigitCount) {
  struct { int32_t v; std::vector<uint16_t> want; } cases[] = {
      {0, {}}, {1, {1}}, {65535, {65535}}, {65536, {0, 1}}, {0x7fffffff, {0xffff, 0x7fff}}};
  for (const auto& c : cases) {
    bignum x;
    // Stale digits and a stale count of 77 make the test fail unless bn_set_int writes both
    // itself.
    std::fill(std::begin(x.digits), std::end(x.digits), 0xAAAA);  // poison
    x.count = 77;
    bn_set_int(c.v, &x);
    EXPECT_EQ(digits(x), c.want) << c.v;
    EXPECT_EQ(bn_to_int(&x), static_cast<uint32_t>(c.v));
  }
}

TEST(CryptoBignumEdge, ToIntOfTwoDigits) {
  const bignum x = digits_of({0x1234, 0xfedc});
  EXPECT_EQ(bn_to_int(&x), 0x1234u + 65536u * 0xfedcu);
}

TEST(CryptoBignumEdge, BitLengths) {
  // Full lower digits count 16 bits each: the last case has two of them plus 8 bits of 0xff,
  // giving 40.
  struct { std::vector<uint16_t> d; int bits; int top; } cases[] = {
      {{1}, 1, 1}, {{255}, 8, 8}, {{256}, 9, 9}, {{0x8000}, 16, 16}, {{0, 1}, 17, 1},
      {{0xffff, 0xffff, 0x00ff}, 40, 8}};
  for (const auto& c : cases) {
    const bignum x = digits_of(c.d);
    EXPECT_EQ(nsb(&x), c.bits);
    EXPECT_EQ(bn_top_bits(&x), c.top);
  }
  const bignum zero = digits_of({});
  EXPECT_EQ(nsb(&zero), 0);
}

TEST(CryptoBignumEdge, CompareDecidesByCountFirst) {
  // With normalized input more digits means a larger value, so {0, 1} (65536) beats {65535}. At
  // equal counts the highest differing digit decides: {5, 6} is below {5, 7}.
  struct { std::vector<uint16_t> a, b; int want; } cases[] = {
      {{0, 1}, {65535}, 1},          {{65535}, {0, 1}, -1},      {{}, {1}, -1},
      {{5, 7}, {5, 7}, 0},           {{6, 7}, {5, 7}, 1},        {{5, 6}, {5, 7}, -1},
      {{0, 0, 1}, {65535, 65535}, 1}, {{}, {}, 0}};
  for (const auto& c : cases) {
    const bignum a = digits_of(c.a), b = digits_of(c.b);
    EXPECT_EQ(bn_compare(&a, &b), c.want);
  }
}

TEST(CryptoBignumEdge, ShiftsThatLeaveOrClearTheNumber) {
  const bignum x = bn_from_hex("123456789abcdef");
  for (int n : {0, -1, -100}) {
    bignum l = x, r = x;
    bn_shift_left(&l, n);
    bn_shift_right(&r, n);
    EXPECT_EQ(bn_to_hex(l), bn_to_hex(x));
    EXPECT_EQ(bn_to_hex(r), bn_to_hex(x));
  }
  // x has four digits, so these shifts are 64, 65 and 100000 bits, and each must leave count 0.
  for (int n : {16 * x.count, 16 * x.count + 1, 100000}) {
    bignum r = x;
    bn_shift_right(&r, n);
    EXPECT_EQ(r.count, 0) << n;
  }
  bignum r = x;
  bn_shift_right(&r, 16 * x.count - 1);
  EXPECT_EQ(bn_to_hex(r), "0");  // the top digit is below 0x8000
  bignum full = digits_of({1});
  // Bit 0 moves to bit 15 of the last digit; one bit more would be a fatal overflow.
  bn_shift_left(&full, 16 * kBignumDigits - 1);  // the largest shift that fits
  EXPECT_EQ(full.count, kBignumDigits);
  EXPECT_EQ(full.digits[kBignumDigits - 1], 0x8000);
}

TEST(CryptoBignumEdge, AddDoublesThroughTheSameStorage) {
  bignum a = bn_from_hex("ffffffffffffffffffff");
  // Source and destination are one object, so a digit must be read before its sum overwrites it.
  // The final carry creates a sixth digit.
  bn_add(&a, &a);
  EXPECT_EQ(bn_to_hex(a), "1fffffffffffffffffffe");
  bignum b = digits_of({1});
  const bignum longer = bn_from_hex("ffffffffffffffff0001");
  bn_add(&b, &longer);  // the shorter first: its missing digits come from b
  EXPECT_EQ(bn_to_hex(b), "ffffffffffffffff0002");
}

TEST(CryptoBignumEdge, SubOfEqualNumbersIsZero) {
  const bignum a = bn_from_hex("10000000000000000000000000");
  // Starts as a non-zero copy, so a result left unwritten would show.
  bignum out = a;
  bn_sub(&a, &a, &out);
  EXPECT_EQ(out.count, 0);
  bignum from = a;
  bn_sub_from(&from, &a);
  EXPECT_EQ(from.count, 0);
  bignum borrow = a;  // a long borrow chain normalizes away the top digits
  const bignum one = digits_of({1});
  // The borrow runs through six zero digits, turning each into ffff, and takes the top digit from
  // 0x10 to 0xf.
  bn_sub_from(&borrow, &one);
  EXPECT_EQ(bn_to_hex(borrow), std::string(25, 'f'));
}

TEST(CryptoBignumEdge, MulDigitByZeroIsZeroAtAnyOffset) {
  const bignum src = bn_from_hex("123456789");
  for (int k : {0, 1, 7, 400}) {
    bignum dst = src;
    // A zero product must not keep k zero digits below it, since zero has count 0.
    bn_mul_digit(&src, 0, k, &dst);
    EXPECT_EQ(dst.count, 0) << k;
  }
  bignum dst;
  // The offset counts whole digits: 2 multiplies by 65536^2, which appends eight hex zeros.
  bn_mul_digit(&src, 0x10, 2, &dst);
  EXPECT_EQ(bn_to_hex(dst), "1234567890" + std::string(8, '0'));
}

TEST(CryptoBignumEdge, ComplementTouchesOnlyTheGivenDigits) {
  bignum x = digits_of({0, 0xffff, 0x1234, 7});
  // Inverts the lowest three digits, 0x1234 becoming 0xedcb; the fourth digit and count stay as
  // they were.
  bn_complement(&x, 3);
  EXPECT_EQ(digits(x), (std::vector<uint16_t>{0xffff, 0, 0xedcb, 7}));
}

TEST(CryptoBignumEdge, DivideCornerCases) {
  // In the last row the quotient is 65536^4, so its four lower digits are zero, and the remainder
  // is still below the divisor.
  struct { const char *a, *b, *q, *r; } cases[] = {
      {"abcdef123456700000000", "abcdef1234567", "100000000", "0"},  // y * 65536^2 / y
      {"1234", "123456789", "0", "1234"},                              // smaller / larger
      {"0", "5", "0", "0"},
      {"ffffffffffffffffffffffff", "1", "ffffffffffffffffffffffff", "0"},
      {"fffffffffffffffffffffffe00000000", "ffffffffffffffff", "10000000000000000", "fffffffe00000000"}};
  for (const auto& c : cases) {
    const bignum a = bn_from_hex(c.a), b = bn_from_hex(c.b);
    bignum q, r;
    bn_divide(&a, &b, &q, &r);
    EXPECT_EQ(bn_to_hex(q), c.q) << c.a << " / " << c.b;
    EXPECT_EQ(bn_to_hex(r), c.r) << c.a << " % " << c.b;
  }
}

TEST(CryptoBignumEdge, PrintWritesDigitsLowestFirst) {
  // Each digit prints in hex without padding and with a space after it, while zero prints a bare
  // 0.
  struct { std::vector<uint16_t> d; const char* want; } cases[] = {
      {{}, "0\n"}, {{0, 1}, "0 1 \n"}, {{0xabcd, 0xf, 0x1000}, "abcd f 1000 \n"}};
  for (const auto& c : cases) {
    const bignum x = digits_of(c.d);
    testing::internal::CaptureStdout();
    bn_print(&x);
    // Text still in the stdio buffer would be missing from the captured output.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
  }
  const bignum x = digits_of({0x2a});
  testing::internal::CaptureStdout();
  bn_print_named("n1", &x);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "n1: 2a \n");
}

}  // namespace
