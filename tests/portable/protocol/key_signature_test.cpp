// The digests a version-2 key message is signed over: the exact bytes
// hashed, and the number made of them, against answers computed apart from
// this code (Python's hashlib over the same bytes).
#include "key_signature.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../crypto/bn_hex.h"
#include "modarith.h"

namespace {

// Twenty-two bytes, written as 00000016 in the expected input: 7 for the name field, 8 for the
// next and 7 for the last.
const std::string kRequest = "0003Ann0004TEST0003200";
constexpr uint32_t kTxn = 0x00012345;

// Takes digits of 16 bits, least significant first, so Of({0x0102, 0xa0b0}) is 0xa0b00102.
// Starting from a zeroed bignum matters, because count is the index of the next digit.
bignum Of(std::initializer_list<uint16_t> digits) {
  bignum x{};
  for (uint16_t d : digits) x.digits[x.count++] = d;
  return x;
}

// Digits 3 and 4 hold kTxn in two halves, low one first: 0x2345 and 0x0001 make 0x00012345.
const bignum kVa = Of({5, 1, 1, 0x2345, 0x0001, 0xffff, 0x8000});
const bignum kVb = Of({0x1234, 0, 7});

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

TEST(KeyDigest, InputIsLabelRequestTransactionAndBothNumbersAsTheyTravel) {
  const std::vector<uint8_t> a =
      KeyDigestInput(KeyDigest::kA, kRequest.data(), static_cast<int32_t>(kRequest.size()), kTxn, &kVa, &kVb);
  // Each number travels as its digit count and then its digits, least significant first, with
  // every 16-bit digit widened to four big-endian bytes. Va's seven digits therefore take 4 + 28
  // bytes, and Vb's zero digit in the middle is kept.
  EXPECT_EQ(Hex(a),
            // "cartwell-key-message-v2-a" and its zero byte
            "6361727477656c6c2d6b65792d6d6573736167652d76322d6100"
            "00000016" "30303033416e6e303030345445535430303033323030"  // len, request
            "00012345"                                                  // transaction
            "00000007" "00000005000000010000000100002345000000010000ffff00008000"  // D(Va)
            "00000003" "000012340000000000000007");                      // D(Vb)
  std::vector<uint8_t> b =
      KeyDigestInput(KeyDigest::kB, kRequest.data(), static_cast<int32_t>(kRequest.size()), kTxn, &kVa, &kVb);
  ASSERT_EQ(a.size(), b.size());
  // The label's first 24 characters end with the hyphen, so its letter is at index 24. Making the
  // letters equal and comparing the whole vectors proves that no other byte differs.
  EXPECT_EQ(b[24], 'b');
  b[24] = 'a';
  EXPECT_EQ(a, b) << "the two inputs differ only in the label's letter";
}

std::string HexOf(const Sha256Digest& d) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out.push_back(k[b >> 4]);
    out.push_back(k[b & 15]);
  }
  return out;
}

// ECDSA hashes the signed bytes with SHA-256: these are the digests it
// signs, fixed so that the bytes can never drift apart from the server's.
TEST(KeyDigest, TheSignedBytesHashToTheKnownDigests) {
  const std::vector<uint8_t> a =
      KeyDigestInput(KeyDigest::kA, kRequest.data(), static_cast<int32_t>(kRequest.size()), kTxn, &kVa, &kVb);
  const std::vector<uint8_t> b =
      KeyDigestInput(KeyDigest::kB, kRequest.data(), static_cast<int32_t>(kRequest.size()), kTxn, &kVa, &kVb);
  EXPECT_EQ(HexOf(sha256(a.data(), a.size())), "25070cedbbc199455c787caee44527bec8fc8fff34c25dc6eec1ded5e444992c");
  EXPECT_EQ(HexOf(sha256(b.data(), b.size())), "dbe09b9e2eadaefffc32313a8731c5c47c241fa9bfffbab27dbe22086b06654f");
}

TEST(KeyDigest, ScalarsAreReadBigEndianFromAtMostSixteenDigits) {
  unsigned char out[32];
  const bignum one = Of({1});
  // ASSERT rather than EXPECT, since out is not initialised and holds nothing worth reading if the
  // call fails.
  ASSERT_TRUE(ScalarBytes(&one, out));
  for (int i = 0; i < 31; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[31], 1);
  const bignum two_digits = Of({0x0102, 0xa0b0});
  ASSERT_TRUE(ScalarBytes(&two_digits, out));
  EXPECT_EQ(out[28], 0xa0);
  EXPECT_EQ(out[29], 0xb0);
  EXPECT_EQ(out[30], 0x01);
  EXPECT_EQ(out[31], 0x02);
  bignum sixteen = Of({1});
  sixteen.count = 16;
  // Digit 15 is the most significant and becomes 0x110f, so the output opens with 0x11, 0x0f.
  for (int i = 0; i < 16; ++i) sixteen.digits[i] = static_cast<uint16_t>(0x1100 + i);
  ASSERT_TRUE(ScalarBytes(&sixteen, out));
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[1], 0x0f);
  // A seventeenth digit makes 272 bits, which cannot go into 32 bytes, so the call must report
  // failure.
  bignum seventeen = sixteen;
  seventeen.count = 17;
  seventeen.digits[16] = 1;
  EXPECT_FALSE(ScalarBytes(&seventeen, out));
}

TEST(KeyDigest, PackedTransactionReadsDigitsThreeAndFour) {
  EXPECT_EQ(PackedTransaction(&kVa), kTxn);
  // The upper half has its top bit set, which shows that the result is not disturbed by a sign:
  // 0xfedc becomes 0xfedc0000.
  const bignum high = Of({5, 1, 1, 0, 0xfedc});
  EXPECT_EQ(PackedTransaction(&high), 0xfedc0000u);
  const bignum shortVa = Of({5, 1, 1, 0x77});  // digit 4 absent: 0
  EXPECT_EQ(PackedTransaction(&shortVa), 0x77u);
  const bignum empty{};
  EXPECT_EQ(PackedTransaction(&empty), 0u);
}

}  // namespace
