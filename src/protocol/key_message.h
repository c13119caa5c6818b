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
// 512 and are exactly np + ng + ny digits; p has 64 to 255 digits (1024 bits
// or more) and is a probable safe prime; g and y have 1 to np digits; none
// of the three has a zero top digit; g and y lie strictly between 1 and
// p - 1, share no factor with p, and belong to the subgroup of prime order
// (p - 1) / 2.
//
// The operator's signature is over Va and Vb as numbers, and its generator
// has order q0 = (p0 - 1) / 2, so Va + t * q0 carries Va's signature: a
// forger who saw one key message can still choose Va's low digits. These
// checks narrow what such a message can carry to a sound group of 1024 bits
// or more, with the forger's choice of key in it; only a signature over a
// hash of the message closes that.
bool UnpackKeyMessage(const bignum* va, const bignum* vb, ServerKey* key);
