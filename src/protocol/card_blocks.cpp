/*
 * Narrows the wire layout's block arithmetic to int32_t, taking the modulus size from nsb(p).
 */
#include "card_blocks.h"

#include "wire_layout.h"

int32_t CardBlockSize(const bignum* p) { return static_cast<int32_t>(wire::CardBlockBytes(nsb(p))); }

int32_t CardBlockCount(int32_t length, int32_t blockSize) {
  return static_cast<int32_t>(wire::CardBlockCountFor(length, blockSize));
}
