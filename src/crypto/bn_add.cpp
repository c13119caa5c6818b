/*
 * Adds in place with 32-bit sums, letting the high half of each become the next carry.
 */
#include "bignum.h"

void bn_add(bignum* a, const bignum* b) {
  const int ac = a->count;
  const int bc = b->count;
  // Extending a with b's upper digits first lets the carry loop below work on a alone; with a and
  // b aliased nothing is copied.
  for (int i = ac; i < bc; ++i) a->digits[i] = b->digits[i];
  const int common = ac < bc ? ac : bc;
  const int longer = ac < bc ? bc : ac;
  uint32_t carry = 0;
  int i = 0;
  for (; i < common; ++i) {
    const uint32_t t = static_cast<uint32_t>(a->digits[i]) + b->digits[i] + carry;
    a->digits[i] = static_cast<uint16_t>(t);
    carry = t >> 16;
  }
  for (; carry != 0 && i < longer; ++i) {
    const uint32_t t = static_cast<uint32_t>(a->digits[i]) + carry;
    a->digits[i] = static_cast<uint16_t>(t);
    carry = t >> 16;
  }
  int count = longer;
  if (carry != 0) {
    if (count >= kBignumDigits) bn_fatal("overflow");
    a->digits[count++] = static_cast<uint16_t>(carry);
  }
  a->count = static_cast<uint16_t>(count);
}
