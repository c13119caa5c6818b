// The digests a version-2 key message is signed over: the exact bytes
// hashed, and the number made of them, against answers computed apart from
// this code (Python's hashlib over the same bytes).
#include "key_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../crypto/bn_hex.h"
#include "modarith.h"

namespace {

// Fixes the bytes that go into the two key digests and the numbers made from them. One request,
// one transaction number and one pair of bignums serve both digest tests: the first compares the
// input bytes with a written-out layout, the second reduces the digests modulo several values of
// q0. The remaining tests cover the helpers that read the transaction out of Va and derive the
// subgroup order from p.
const std::string kRequest = "0003Ann0004TEST0003200";
constexpr uint32_t kTxn = 0x00012345;

// count is both the next free index and the final length, so the digits are stored in the order
// given.
bignum Of(std::initializer_list<uint16_t> digits) {
  bignum x{};
  for (uint16_t d : digits) x.digits[x.count++] = d;
  return x;
}

// Digits 3 and 4 hold the transaction, low half first, and must agree with kTxn. The last two
// digits have their top bit set, so a sign-extending conversion to four bytes would show.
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
  // The request is 22 bytes long, hence 00000016. Each number is its digit count followed by its
  // digits in index order, every 16-bit digit widened to four big-endian bytes.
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
  // The label has 25 characters, so its last letter is at index 24, just before the zero byte.
  EXPECT_EQ(b[24], 'b');
  b[24] = 'a';
  EXPECT_EQ(a, b) << "the two inputs differ only in the label's letter";
}

struct NumberCase {
  const char* name;
  const char* q0;  // hex
  const char* ma;  // hex
  const char* mb;
};

TEST(KeyDigest, NumberIsTheDigestReadBigEndianModuloQ0) {
  const NumberCase cases[] = {
      // q0 above every 256-bit digest: the digest itself.
      {"WideQ0", "1" "0000000000000000000000000000000000000000000000000000000000000000" "0001",
       "25070cedbbc199455c787caee44527bec8fc8fff34c25dc6eec1ded5e444992c",
       "dbe09b9e2eadaefffc32313a8731c5c47c241fa9bfffbab27dbe22086b06654f"},
      // 2^255 - 19 and 1000003: the reduction itself (137004, 135619).
      {"Q0Below2To255", "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",
       "25070cedbbc199455c787caee44527bec8fc8fff34c25dc6eec1ded5e444992c",
       "5be09b9e2eadaefffc32313a8731c5c47c241fa9bfffbab27dbe22086b066562"},
      {"SmallQ0", "f4243", "2172c", "211c3"},
  };
  // In the second row the kA digest is below q0 and stays as it is, while the kB digest is reduced
  // once: taking away 2^255 - 19 clears the top bit and adds 19, so the ending 654f becomes 6562.
  for (const NumberCase& c : cases) {
    const bignum q0 = bn_from_hex(c.q0);
    bignum ma, mb;
    KeyDigestNumber(KeyDigest::kA, kRequest.data(), static_cast<int32_t>(kRequest.size()), kTxn, &kVa, &kVb, &q0, &ma);
    KeyDigestNumber(KeyDigest::kB, kRequest.data(), static_cast<int32_t>(kRequest.size()), kTxn, &kVa, &kVb, &q0, &mb);
    EXPECT_EQ(bn_to_hex(ma), c.ma) << c.name;
    EXPECT_EQ(bn_to_hex(mb), c.mb) << c.name;
    EXPECT_TRUE(bn_is_normalized(ma) && bn_is_normalized(mb)) << c.name;
  }
}

TEST(KeyDigest, PackedTransactionReadsDigitsThreeAndFour) {
  EXPECT_EQ(PackedTransaction(&kVa), kTxn);
  // Digit 4 is the upper half: 0xfedc moved up 16 bits gives 0xfedc0000.
  const bignum high = Of({5, 1, 1, 0, 0xfedc});
  EXPECT_EQ(PackedTransaction(&high), 0xfedc0000u);
  const bignum shortVa = Of({5, 1, 1, 0x77});  // digit 4 absent: 0
  EXPECT_EQ(PackedTransaction(&shortVa), 0x77u);
  const bignum empty{};
  EXPECT_EQ(PackedTransaction(&empty), 0u);
}

TEST(KeyDigest, SubgroupOrderIsHalfOfPMinusOne) {
  // p is odd, so halving p - 1 is a shift right by one bit: the last byte f3 becomes f9, and the
  // top digit f becomes 7.
  const bignum p = bn_from_hex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff3");
  bignum q0;
  SubgroupOrder(&p, &q0);
  EXPECT_EQ(bn_to_hex(q0), "7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff9");
}

}  // namespace
