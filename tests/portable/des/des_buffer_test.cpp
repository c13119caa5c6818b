// The ECB buffer operations, the block-run routine and the password-to-key
// rule: how many bytes each touches, and what it writes there.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "des.h"

namespace {

constexpr uint8_t kKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
// Fills output buffers beforehand, so that a byte the code did not write can be recognised.
constexpr uint8_t kPoison = 0xa5;
// Two spare blocks after the expected end: a routine that writes a block too many spoils the
// poison there and is caught inside the vector.
constexpr size_t kGuard = 16;

// The ECB example of the DES modes of operation standard.
constexpr char kModesText[] = "Now is the time for all ";
constexpr uint8_t kModesCipher[24] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15,
                                      0x6a, 0x27, 0x17, 0x87, 0xab, 0x88, 0x83, 0xf9,
                                      0x89, 0x3d, 0x51, 0xec, 0x4b, 0x56, 0x3b, 0x53};

// 37 is odd, so the values do not repeat within 256 bytes (11, 48, 85 and so on). No two blocks in
// these tests are equal, and a block written to the wrong place shows.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

// One block encrypted on its own, as the oracle for buffer results.
std::array<uint8_t, 8> EncryptedBlock(const uint8_t key[8], const uint8_t* block) {
  std::array<uint8_t, 8> out;
  // DesBlock takes no key: it uses the schedule that DesSetKey left behind. That schedule also
  // stays in force after this function returns.
  DesSetKey(key, kDesEncrypt);
  DesBlock(block, out.data());
  return out;
}

TEST(DesBuffer, EncryptsTheModesExample) {
  std::vector<uint8_t> cipher(24 + kGuard, kPoison);
  // A length of 24 would mean four blocks and read beyond the text, so the example passes 23 to
  // get exactly its three.
  int32_t length = 23;  // 23/8 + 1 = three blocks
  EXPECT_EQ(DesEncryptBuffer(kKey, reinterpret_cast<const uint8_t*>(kModesText), length,
                             cipher.data()),
            0);
  EXPECT_EQ(0, std::memcmp(cipher.data(), kModesCipher, 24));
  std::vector<uint8_t> plain(24 + kGuard, kPoison);
  // Both calls keep the order key, plain, length, cipher, so here the second argument is the
  // output and the last one the input.
  EXPECT_EQ(DesDecryptBuffer(kKey, plain.data(), length, kModesCipher), 0);
  EXPECT_EQ(0, std::memcmp(plain.data(), kModesText, 24));
  // The caller's length is left as it was, not rounded up to the 24 bytes processed.
  EXPECT_EQ(length, 23);
}

// The size processed is (length / 8 + 1) * 8, so a multiple of 8 gains a whole extra block: 8
// becomes 16. Both buffers must be that large, since bytes past the length are read as well as
// written.
struct Extent {
  int32_t length;
  size_t processed;
};

// GoogleTest finds this overload by argument type and prints its text in failures instead of the
// raw bytes of the struct.
void PrintTo(const Extent& e, std::ostream* os) { *os << "length " << e.length; }

class DesBufferExtent : public testing::TestWithParam<Extent> {};

// Exactly length/8 + 1 whole blocks are written, each the block's own
// encryption, and decryption gives them all back, padding bytes included.
TEST_P(DesBufferExtent, ProcessesWholeBlocksAndRoundTrips) {
  const Extent e = GetParam();
  std::vector<uint8_t> plain = Pattern(e.processed + kGuard);
  std::vector<uint8_t> cipher(e.processed + kGuard, kPoison);
  int32_t length = e.length;
  DesEncryptBuffer(kKey, plain.data(), length, cipher.data());
  EXPECT_EQ(length, e.length);
  for (size_t at = 0; at < e.processed; at += 8) {
    SCOPED_TRACE(at);
    // Comparing with a block encrypted alone shows that no block depends on its neighbours or its
    // position.
    std::array<uint8_t, 8> expected = EncryptedBlock(kKey, &plain[at]);
    EXPECT_EQ(0, std::memcmp(&cipher[at], expected.data(), 8));
  }
  for (size_t i = e.processed; i < cipher.size(); ++i) EXPECT_EQ(cipher[i], kPoison) << i;

  std::vector<uint8_t> back(e.processed + kGuard, kPoison);
  // The same length is passed again, not the processed size, which would make the call handle one
  // block more than was encrypted.
  DesDecryptBuffer(kKey, back.data(), length, cipher.data());
  EXPECT_EQ(0, std::memcmp(back.data(), plain.data(), e.processed));
  for (size_t i = e.processed; i < back.size(); ++i) EXPECT_EQ(back[i], kPoison) << i;
}

// The lengths lie on and beside multiples of 8, where the block count steps up. Length 0 still
// writes one block.
INSTANTIATE_TEST_SUITE_P(Lengths, DesBufferExtent,
                         testing::Values(Extent{0, 8}, Extent{1, 8}, Extent{7, 8}, Extent{8, 16}, Extent{9, 16},
                                         Extent{16, 24}, Extent{23, 24}),
                         [](const testing::TestParamInfo<Extent>& p) {
                           return "Length" + std::to_string(p.param.length);
                         });

TEST(DesBuffer, IgnoresParityBits) {
  std::vector<uint8_t> plain = Pattern(24);
  std::vector<uint8_t> reference(24), flipped(24);
  int32_t length = 20;
  DesEncryptBuffer(kKey, plain.data(), length, reference.data());
  for (uint8_t mask : {0x01, 0x55, 0xaa, 0xff}) {
    uint8_t key[8];
    // DES ignores the lowest bit of each key byte. Bit i of the mask flips that bit in byte i, so
    // 0x55 changes bytes 0, 2, 4 and 6, and the ciphertext must not change.
    for (int i = 0; i < 8; ++i) key[i] = kKey[i] ^ ((mask >> i) & 1u);
    DesEncryptBuffer(key, plain.data(), length, flipped.data());
    EXPECT_EQ(flipped, reference) << "parity mask " << int{mask};
  }
  uint8_t other[8];
  std::memcpy(other, kKey, 8);
  // Bit 1 does belong to the key, so this one flip must alter the ciphertext. Without this check,
  // a routine that ignored the key would pass the loop above.
  other[3] ^= 0x02;  // a real key bit
  DesEncryptBuffer(other, plain.data(), length, flipped.data());
  EXPECT_NE(flipped, reference);
}

TEST(DesBuffer, EqualBlocksGiveEqualCiphertext) {
  // Length 16 is processed as three blocks, hence 24 bytes in both arrays. The third block is
  // zeros and is not compared.
  uint8_t plain[24] = {};
  std::memcpy(plain, "same8bytsame8byt", 16);
  uint8_t cipher[24];
  int32_t length = 16;
  DesEncryptBuffer(kKey, plain, length, cipher);
  EXPECT_EQ(0, std::memcmp(cipher, cipher + 8, 8));
  EXPECT_NE(0, std::memcmp(cipher, plain, 8));
}

TEST(DesBuffer, InPlaceEqualsOutOfPlace) {
  std::vector<uint8_t> plain = Pattern(32);
  std::vector<uint8_t> separate(32);
  // 31 / 8 + 1 is four blocks, which fills the 32 bytes exactly.
  int32_t length = 31;
  DesEncryptBuffer(kKey, plain.data(), length, separate.data());
  std::vector<uint8_t> inPlace = plain;
  // With one buffer for both, each block has to be read in full before its result is stored, and
  // later blocks must still be plain when their turn comes.
  DesEncryptBuffer(kKey, inPlace.data(), length, inPlace.data());
  EXPECT_EQ(inPlace, separate);
  DesDecryptBuffer(kKey, inPlace.data(), length, inPlace.data());
  EXPECT_EQ(inPlace, plain);
}

TEST(DesBlockOperation, InputAndOutputMayBeTheSameBlock) {
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::array<uint8_t, 8> expected = EncryptedBlock(kKey, block);
  // No key is set here: the call relies on the encryption schedule left by EncryptedBlock, which
  // therefore has to run first.
  DesBlock(block, block);
  EXPECT_EQ(0, std::memcmp(block, expected.data(), 8));
}

// Unlike the buffer calls, a run covers exactly the length given, with no extra block. A multiple
// of 8 returns 0, and anything else returns 1 before a byte is written: 12 does not even yield its
// first block. Zero and -8 count as multiples with nothing to do.
struct RunCase {
  int32_t length;
  int32_t result;
  size_t written;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << "length " << c.length; }

class DesRunBlocksCase : public testing::TestWithParam<RunCase> {};

TEST_P(DesRunBlocksCase, ResultAndBytesWritten) {
  const RunCase c = GetParam();
  std::vector<uint8_t> in = Pattern(32);
  std::vector<uint8_t> out(32, kPoison);
  // DesRunBlocks takes no key, so the schedule must be set before it. The oracle in the loop sets
  // the same key again, after the run has finished.
  DesSetKey(kKey, kDesEncrypt);
  EXPECT_EQ(DesRunBlocks(in.data(), out.data(), c.length), c.result);
  for (size_t at = 0; at < c.written; at += 8) {
    std::array<uint8_t, 8> expected = EncryptedBlock(kKey, &in[at]);
    EXPECT_EQ(0, std::memcmp(&out[at], expected.data(), 8)) << at;
  }
  for (size_t i = c.written; i < out.size(); ++i) EXPECT_EQ(out[i], kPoison) << i;
}

INSTANTIATE_TEST_SUITE_P(Lengths, DesRunBlocksCase,
                         testing::Values(RunCase{8, 0, 8}, RunCase{24, 0, 24}, RunCase{0, 0, 0}, RunCase{-8, 0, 0},
                                         RunCase{7, 1, 0}, RunCase{12, 1, 0}, RunCase{-7, 1, 0}),
                         [](const testing::TestParamInfo<RunCase>& p) {
                           int32_t n = p.param.length;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so a minus sign is spelled out: -8 becomes Minus8Bytes.
                           return (n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n)) +
                                  "Bytes";
                         });

struct KeyCase {
  const char* text;
  std::array<uint8_t, 8> key;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DesKeyFromTextCase : public testing::TestWithParam<KeyCase> {};

TEST_P(DesKeyFromTextCase, FirstEightBytesZeroPadded) {
  uint8_t key[8];
  // Poisoned first, so the zeros after a short text must come from the function itself: six
  // characters leave bytes 6 and 7 for it to clear.
  std::memset(key, kPoison, sizeof key);
  DesKeyFromText(GetParam().text, key);
  // All eight bytes are compared as raw data. A text of eight or more characters fills the key and
  // leaves no terminator, so string functions must not be used on it.
  EXPECT_EQ(0, std::memcmp(key, GetParam().key.data(), 8));
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, DesKeyFromTextCase,
    testing::Values(KeyCase{"secret", {'s', 'e', 'c', 'r', 'e', 't', 0, 0}},
                    KeyCase{"passwords!", {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}},
                    KeyCase{"exactly8", {'e', 'x', 'a', 'c', 't', 'l', 'y', '8'}},
                    KeyCase{"", {0, 0, 0, 0, 0, 0, 0, 0}}));

}  // namespace
