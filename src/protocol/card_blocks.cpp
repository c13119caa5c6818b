#include "card_blocks.h"

int32_t CardBlockSize(const bignum* p) {
  int bits = nsb(p);
  return bits <= 8 ? 0 : (bits - 1) / 8;
}

int32_t CardBlockCount(int32_t length, int32_t blockSize) {
  return length / blockSize + (length % blockSize != 0 ? 1 : 0);
}
