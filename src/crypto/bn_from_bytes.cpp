/*
 * Packs little-endian bytes in pairs, so 01 02 03 gives digits 0x0201, 0x0003.
 */
#include "modarith.h"

void bn_from_bytes(const uint8_t* bytes, int32_t length, bignum* x) {
  if (length <= 0) {
    x->count = 0;
    return;
  }
  if (length > 2 * kBignumDigits) bn_fatal("overflow");
  const int whole = length / 2;
  for (int i = 0; i < whole; ++i) {
    x->digits[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  int count = whole;
  // An odd last byte gets a top digit of its own.
  if (length % 2 != 0) x->digits[count++] = bytes[length - 1];
  x->count = static_cast<uint16_t>(count);
}
