// Electronic-codebook buffer operations over the shared DES schedule, and the
// password-to-key rule.
#include <cstddef>

#include "des.h"

namespace {

constexpr int32_t kBlockBytes = 8;

// Always one block more than length/8 whole blocks: a length that is a
// multiple of 8 gets a full extra block, any other is rounded up.
int32_t BufferBlocks(int32_t length) { return length / kBlockBytes + 1; }

void RunBuffer(const uint8_t* in, uint8_t* out, int32_t length) {
  int32_t blocks = BufferBlocks(length);
  for (int32_t i = 0; i < blocks; ++i) {
    size_t offset = static_cast<size_t>(i) * kBlockBytes;
    DesRunBlocks(in + offset, out + offset, kBlockBytes);
  }
}

}  // namespace

int32_t DesRunBlocks(const uint8_t* in, uint8_t* out, int32_t length) {
  if (length % kBlockBytes != 0) return 1;
  if (length <= 0) return 0;
  for (int32_t done = 0; done < length; done += kBlockBytes) {
    DesBlock(in + done, out + done);
  }
  return 0;
}

int32_t DesEncryptBuffer(const uint8_t key[8], const uint8_t* plaintext, int32_t& length,
                         uint8_t* ciphertext) {
  DesSetKey(key, kDesEncrypt);
  RunBuffer(plaintext, ciphertext, length);
  return 0;
}

int32_t DesDecryptBuffer(const uint8_t key[8], uint8_t* plaintext, int32_t& length,
                         const uint8_t* ciphertext) {
  DesSetKey(key, kDesDecrypt);
  RunBuffer(ciphertext, plaintext, length);
  return 0;
}

void DesKeyFromText(const char* text, uint8_t key[8]) {
  size_t i = 0;
  for (; text != nullptr && i < 8 && text[i] != '\0'; ++i) key[i] = static_cast<uint8_t>(text[i]);
  for (; i < 8; ++i) key[i] = 0;
}
