// The platform's P-256 signature check (OpenSSL natively, CNG under Wine)
// against the published RFC 6979 A.2.5 signatures (P-256, SHA-256), and
// against every change of them an attacker could try.
#include "p256_verify.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const char* hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

// RFC 6979 A.2.5: the key's public point.
const std::vector<unsigned char> kPoint = FromHex(
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");

struct Vector {
  const char* message;
  const char* r;
  const char* s;
  bool low_s;
};

const Vector kVectors[] = {
    {"sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
     "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8", false},
    {"test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
     "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083", true},
};

const std::vector<unsigned char> kOrder = FromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");

bool Check(const std::vector<unsigned char>& point, const std::string& message, const std::vector<unsigned char>& r,
           const std::vector<unsigned char>& s) {
  return P256VerifySha256(point.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                          r.data(), s.data());
}

// n - v, big-endian.
std::vector<unsigned char> Negate(const std::vector<unsigned char>& v) {
  std::vector<unsigned char> out(32);
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = kOrder[i] - v[i] - borrow;
    borrow = d < 0;
    out[i] = static_cast<unsigned char>(d + (borrow ? 256 : 0));
  }
  return out;
}

TEST(CryptoP256, PublishedSignaturesVerify) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.message);
    const auto r = FromHex(v.r), s = FromHex(v.s);
    EXPECT_TRUE(Check(kPoint, v.message, r, s));
    EXPECT_EQ(P256IsLowS(s.data()), v.low_s);
    // Its twin (r, n - s) verifies too: only the low-s rule tells them apart.
    const auto twin = Negate(s);
    EXPECT_TRUE(Check(kPoint, v.message, r, twin));
    EXPECT_EQ(P256IsLowS(twin.data()), !v.low_s);
  }
}

TEST(CryptoP256, ChangedMessageKeyOrSignatureIsRefused) {
  const Vector& v = kVectors[1];
  const auto r = FromHex(v.r), s = FromHex(v.s);
  EXPECT_FALSE(Check(kPoint, "tesu", r, s));
  EXPECT_FALSE(Check(kPoint, "test ", r, s));
  EXPECT_FALSE(Check(kPoint, "", r, s));
  EXPECT_FALSE(Check(kPoint, "test", s, r)) << "r and s swapped";
  for (size_t i : {size_t{0}, size_t{17}, size_t{31}}) {
    auto r2 = r, s2 = s;
    r2[i] ^= 1;
    s2[i] ^= 0x80;
    EXPECT_FALSE(Check(kPoint, "test", r2, s)) << "r byte " << i;
    EXPECT_FALSE(Check(kPoint, "test", r, s2)) << "s byte " << i;
  }
  // Another key: the other published signature's point is not this one's.
  auto other = kPoint;
  other[63] ^= 1;  // no longer on the curve
  EXPECT_FALSE(Check(other, "test", r, s));
  // A point on the curve, but another key: the generator G.
  const auto g = FromHex(
      "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
      "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
  EXPECT_FALSE(Check(g, "test", r, s));
  const std::vector<unsigned char> zero_point(64, 0);
  EXPECT_FALSE(Check(zero_point, "test", r, s));
}

TEST(CryptoP256, ScalarsOutsideOneToNAreRefused) {
  const Vector& v = kVectors[1];
  const auto r = FromHex(v.r), s = FromHex(v.s);
  const std::vector<unsigned char> zero(32, 0), ones(32, 0xff);
  auto n1 = kOrder;
  n1[31] += 1;
  const std::vector<unsigned char> cases[] = {zero, kOrder, n1, ones};
  for (const auto& bad : cases) {
    EXPECT_FALSE(P256ScalarInRange(bad.data()));
    EXPECT_FALSE(Check(kPoint, "test", bad, s));
    EXPECT_FALSE(Check(kPoint, "test", r, bad));
  }
  auto one = zero;
  one[31] = 1;
  auto n_minus_1 = kOrder;
  n_minus_1[31] -= 1;
  EXPECT_TRUE(P256ScalarInRange(one.data()));
  EXPECT_TRUE(P256ScalarInRange(n_minus_1.data()));
  // The edges of low s: (n - 1) / 2 is low, one more is not.
  const auto half = FromHex("7FFFFFFF800000007FFFFFFFFFFFFFFFDE737D56D38BCF4279DCE5617E3192A8");
  auto above = half;
  above[31] += 1;
  EXPECT_TRUE(P256IsLowS(half.data()));
  EXPECT_FALSE(P256IsLowS(above.data()));
  EXPECT_TRUE(P256IsLowS(one.data()));
  EXPECT_FALSE(P256IsLowS(n_minus_1.data()));
}

}  // namespace
