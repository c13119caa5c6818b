// The platform's SHA-256 (OpenSSL natively, CNG under Wine) against the
// published FIPS 180-2 / NIST test vectors.
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const Sha256Digest& d) {
  std::string out;
  // Room for two hex digits and the NUL that snprintf adds. The zero padding matters: 0x0a must
  // become "0a", or the text would be shorter than 64 characters.
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

TEST(CryptoSha256, PublishedVectors) {
  const Vector vectors[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The lengths reach different padding cases. 56 bytes leave no room in a 64-byte block for the
  // marker and the 8-byte length, so a second block is needed. 112 bytes still fit in two. A
  // million bytes are exactly 15625 blocks, so the padding takes a block to itself.
  for (const Vector& v : vectors) {
    EXPECT_EQ(Hex(sha256(v.message.data(), v.message.size())), v.digest) << v.name;
  }
}

TEST(CryptoSha256, NullPointerWithNoBytesIsTheEmptyMessage) {
  EXPECT_EQ(Hex(sha256(nullptr, 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// One bit of input changes the digest: the function reads every byte it is given.
TEST(CryptoSha256, EveryByteCounts) {
  std::string m(200, 'x');
  const std::string base = Hex(sha256(m.data(), m.size()));
  // The 200 bytes are three full blocks and 8 more. The positions are the first byte, both sides
  // of the first block boundary and the last byte of the partial block.
  for (size_t i : {size_t{0}, size_t{63}, size_t{64}, size_t{199}}) {
    std::string changed = m;
    changed[i] ^= 1;
    EXPECT_NE(Hex(sha256(changed.data(), changed.size())), base) << i;
  }
  // One byte less, with the same bytes before it, must also change the digest.
  EXPECT_NE(Hex(sha256(m.data(), m.size() - 1)), base);
}

}  // namespace
