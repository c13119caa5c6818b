// The checks on the server's key before any card data is encrypted under
// it: every case here is a key a forger could sign by shifting a seen Va by
// multiples of the operator generator's order, and that once passed.
#include "key_message.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../crypto/bn_hex.h"
#include "modarith.h"
#include "test_groups.h"

namespace {

using Digits = std::vector<uint16_t>;

Digits DigitsOf(const bignum& x) { return Digits(x.digits, x.digits + x.count); }
Digits Hex(const std::string& hex) { return DigitsOf(bn_from_hex(hex)); }

bignum FromDigits(const Digits& d) {
  bignum x{};
  for (size_t i = 0; i < d.size(); ++i) x.digits[i] = d[i];
  x.count = static_cast<uint16_t>(d.size());
  return x;
}

Digits Plus(Digits d, int delta) {
  bignum x = FromDigits(d), one{};
  bn_set_int(delta < 0 ? -delta : delta, &one);
  if (delta < 0) bn_sub_from(&x, &one); else bn_add(&x, &one);
  return DigitsOf(x);
}

// 2^1023: a quadratic residue (2 is one for these primes) with a full top
// digit, like the y a server sends.
Digits FullSizeResidue() {
  bignum x{};
  bn_set_int(1, &x);
  bn_shift_left(&x, 1023);
  return DigitsOf(x);
}

struct Key {
  Digits p, g, y;
  Digits extra;  // digits appended to T beyond y
};

bool Unpack(const Key& k, ServerKey* out) {
  Digits va = {static_cast<uint16_t>(k.p.size()), static_cast<uint16_t>(k.y.size()),
               static_cast<uint16_t>(k.g.size()), 0x2345, 0x0001};
  va.insert(va.end(), k.p.begin(), k.p.end());
  Digits vb = k.g;
  vb.insert(vb.end(), k.y.begin(), k.y.end());
  vb.insert(vb.end(), k.extra.begin(), k.extra.end());
  bignum a = FromDigits(va), b = FromDigits(vb);
  return UnpackKeyMessage(&a, &b, out);
}

struct Case {
  const char* name;
  Key key;
  bool accepted;
};

const Digits kP1024 = Hex(kOakley1024);
const Digits kP2048 = Hex(kModp2048);

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Oakley1024", {kP1024, {2}, FullSizeResidue(), {}}, true},
      {"Modp2048", {kP2048, {2}, {4}, {}}, true},
      {"Modp2048FullSizeG", {kP2048, FullSizeResidue(), {2}, {}}, true},
      {"GIsOne", {kP1024, {1}, {4}, {}}, false},
      {"YIsOne", {kP1024, {2}, {1}, {}}, false},
      {"YIsPMinus1", {kP1024, {2}, Plus(kP1024, -1), {}}, false},
      {"GIsPMinus1", {kP1024, Plus(kP1024, -1), {4}, {}}, false},
      {"EvenP", {Plus(kP1024, 1), {2}, {4}, {}}, false},
      {"ExtraDigitsInT", {kP1024, {2}, {4}, {7, 7}}, false},
      {"SafePrimeOf63Digits", {Hex(kSafePrime1008), {4}, {16}, {}}, false},
      {"CompositeP", {Plus(kP1024, -2), {2}, {4}, {}}, false},
      {"PrimeButNotSafe", {Hex(kPrimeNotSafe1024), {4}, {16}, {}}, false},
      // -2 is a non-residue: -1 is one for p = 3 mod 4, 2 is not.
      {"GOutsideTheSubgroup", {kP1024, Plus(kP1024, -2), {4}, {}}, false},
      {"YOutsideTheSubgroup", {kP2048, {2}, Plus(kP2048, -2), {}}, false},
  };
  return cases;
}

class KeyChecks : public testing::TestWithParam<size_t> {};

TEST_P(KeyChecks, OnlyASoundGroupOf1024BitsOrMoreFillingTExactlyPasses) {
  const Case& c = Cases()[GetParam()];
  ServerKey key{};
  ASSERT_EQ(Unpack(c.key, &key), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(DigitsOf(key.p), c.key.p);
  EXPECT_EQ(DigitsOf(key.g), c.key.g);
  EXPECT_EQ(DigitsOf(key.y), c.key.y);
  EXPECT_EQ(key.transaction, 0x00012345u);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyChecks, testing::Range<size_t>(0, Cases().size()),
                         [](const auto& p) { return std::string(Cases()[p.param].name); });

}  // namespace
