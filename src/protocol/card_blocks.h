// How the serialized card data is cut into blocks for encryption under a
// modulus p: b = floor((bits(p) - 1) / 8) bytes each, so every block read as
// a number is below p; the last block is padded with zero bytes.
#pragma once

#include <cstdint>

#include "bignum.h"

// 0 for a modulus of 8 bits or fewer, which has no room for a block.
int32_t CardBlockSize(const bignum* p);

// ceil(length / blockSize); blockSize >= 1.
int32_t CardBlockCount(int32_t length, int32_t blockSize);
