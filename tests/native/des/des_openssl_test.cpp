// Our DES against OpenSSL's on random keys and blocks: the block operation
// both ways, and the buffer operations block by block.
#include <gtest/gtest.h>

// The single-DES calls are deprecated in OpenSSL 3; they are exactly the
// independent implementation wanted here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "des.h"

namespace {

// Holds its own key schedule, so one object serves both directions. DesBlock takes no key and
// works with whatever the last DesSetKey call set.
struct OpensslDes {
  explicit OpensslDes(const uint8_t key[8]) {
    DES_cblock block;
    std::memcpy(block, key, 8);
    // The unchecked call takes any 8 bytes. Random keys mostly have wrong parity bits, which the
    // checking variant would refuse.
    DES_set_key_unchecked(&block, &schedule);
  }
  void Run(const uint8_t* in, uint8_t* out, int direction) {
    DES_cblock input, output;
    std::memcpy(input, in, 8);
    DES_ecb_encrypt(&input, &output, &schedule, direction);
    std::memcpy(out, output, 8);
  }
  DES_key_schedule schedule;
};

void Fill(std::mt19937_64& random, uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(random());
}

TEST(DesAgainstOpenssl, RandomKeysAndBlocks) {
  std::mt19937_64 random(0x5eed0de5);  // fixed, so a failure reproduces
  for (int trial = 0; trial < 20000; ++trial) {
    uint8_t key[8], plain[8], ours[8], theirs[8], back[8];
    Fill(random, key, 8);
    Fill(random, plain, 8);
    OpensslDes reference(key);
    reference.Run(plain, theirs, DES_ENCRYPT);
    DesSetKey(key, kDesEncrypt);
    DesBlock(plain, ours);
    ASSERT_EQ(0, std::memcmp(ours, theirs, 8)) << "trial " << trial;
    // The direction is fixed when the key is set, so decrypting needs a second DesSetKey call.
    // That setting is still in force for the DesBlock call on plain below.
    DesSetKey(key, kDesDecrypt);
    DesBlock(ours, back);
    ASSERT_EQ(0, std::memcmp(back, plain, 8)) << "trial " << trial;
    reference.Run(plain, theirs, DES_DECRYPT);  // decrypting arbitrary input too
    DesBlock(plain, ours);
    ASSERT_EQ(0, std::memcmp(ours, theirs, 8)) << "trial " << trial;
  }
}

TEST(DesAgainstOpenssl, BufferOperationsAreEcb) {
  std::mt19937_64 random(0xecb);
  for (int trial = 0; trial < 500; ++trial) {
    int32_t length = static_cast<int32_t>(random() % 200);
    // The buffer calls work on length / 8 + 1 blocks: length 0 or 7 gives 8 bytes, 8 gives 16, and
    // 199 gives 200. A length that is already a multiple of 8 still gets one block more, so
    // buffers have to be sized this way and not by length.
    size_t size = static_cast<size_t>(length / 8 + 1) * 8;
    std::vector<uint8_t> plain(size), cipher(size), expected(size), back(size);
    uint8_t key[8];
    Fill(random, key, 8);
    Fill(random, plain.data(), size);
    OpensslDes reference(key);
    for (size_t at = 0; at < size; at += 8) reference.Run(&plain[at], &expected[at], DES_ENCRYPT);
    DesEncryptBuffer(key, plain.data(), length, cipher.data());
    // Compares the whole blocks, including the bytes past length, which are random input and are
    // encrypted like the rest.
    ASSERT_EQ(cipher, expected) << "trial " << trial << " length " << length;
    DesDecryptBuffer(key, back.data(), length, cipher.data());
    ASSERT_EQ(back, plain) << "trial " << trial << " length " << length;
  }
}

}  // namespace
