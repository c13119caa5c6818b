#include <cstring>

#include "bignum.h"

void bn_copy(const bignum* src, bignum* dst) {
  if (src == dst) return;
  // Only the digits in use: a full copy would move 1 KB for a small number.
  std::memcpy(dst->digits, src->digits, src->count * sizeof(uint16_t));
  dst->count = src->count;
}
