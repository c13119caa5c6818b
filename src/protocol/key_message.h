// The server's signed key message: Va = [np, ny, ng, txlow, txhigh, digits
// of p...], Vb = [digits of g..., digits of y...], where the digits of Va
// above digit 4 followed by those of Vb form one sequence T holding p, then
// g, then y. Everything here runs on numbers that came off the network, so
// it checks them against every limit of the integer library before any of
// them is used: a bad message is refused, never fatal.
#pragma once

#include <cstdint>

#include "bignum.h"

struct ServerKey {
  bignum p;
  bignum g;
  bignum y;
  uint32_t transaction;  // digit 3 + 65536 * digit 4 of Va; 0 is refused by the session
};

// True when count is 0 or the top digit is non-zero.
bool IsNormalized(const bignum* x);

// Unpacks p, g and y and the transaction number. False, with key
// unspecified, unless: the digits of Va above 4 plus those of Vb are at most
// 512 and hold np + ng + ny digits; p has 3 to 255 digits; g and y have 1 to
// np digits; none of the three has a zero top digit; g and y are below p and
// share no factor with it (so no power of them is ever a multiple of p).
bool UnpackKeyMessage(const bignum* va, const bignum* vb, ServerKey* key);
