// ElGamal encryption and signature check over a prime modulus, and the
// built-in server verification key.
#pragma once

#include "bignum.h"

// a = G^k mod P, b = Y^k * m mod P for a fresh random odd k of
// 16*count(P) - 10 bits, coprime to P - 1. m < P; it may carry zero top
// digits, as bn_from_bytes leaves them. Writes "message too big" to standard
// error (not fatal) when m > P.
void elgamal_encrypt(const bignum* P, const bignum* G, const bignum* Y,
                     const bignum* m, bignum* a, bignum* b);

// True when (r, s) is a signature of m: G^m == Y^r * r^s (mod P).
// False when r is 0 or r >= P. All inputs normalized; G, Y < P.
bool elgamal_verify(const bignum* m, const bignum* r, const bignum* s,
                    const bignum* P, const bignum* Y, const bignum* G);

// The server verification key (the operator's public signing key),
// filled by load_verification_key from the built-in 32-digit tables.
extern bignum verify_p;
extern bignum verify_g;
extern bignum verify_y;

void load_verification_key();

// That key's fingerprint as cartwell-authd prints it (16 hex digits).
extern const char kOperatorKeyFingerprint[];

// The second operator key, which signs the key message of the exchange's
// version 2: a P-256 point X || Y (big-endian), built in from
// CARTWELL_OPERATOR_PUBKEY_2 (cmake/p256_public_key.cmake), and its
// fingerprint as cartwell-authd prints it.
extern const unsigned char kOperatorPoint2[64];
extern const char kOperatorPoint2Fingerprint[];
