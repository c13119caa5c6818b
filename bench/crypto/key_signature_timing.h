// The client's cost of checking a key message's signatures, with the
// component's code: version 2 (two ECDSA P-256 checks by the platform, CNG
// or OpenSSL, under the built-in key) beside version 1 (two ElGamal
// verifications of the raw Va and Vb under the 512-bit key, with the
// component's own integers). Shared by the
// native bench and the Windows one run under Wine, on one signed vector
// that the native bench writes.
#pragma once

#include <string>

#include "bignum.h"

struct SignatureVector {
  std::string request;               // the record the digests are bound to
  bignum va, vb;                     // the key message's numbers
  bignum ra2, sa2, rb2, sb2;         // version 2's signatures (operator2 key, P-256)
  bignum ra1, sa1, rb1, sb1;         // version 1's (operator key)
};

// Lines "name hex-digit hex-digit ..." (least significant digit first), and
// "request HEXBYTES". False when the file is missing or incomplete.
bool ReadSignatureVector(const std::string& path, SignatureVector& v);

// One purchase's checks; true when both signatures hold (anything else is
// a broken vector, and the bench stops).
bool CheckVersion2(const SignatureVector& v);
bool CheckVersion1(const SignatureVector& v);

// Milliseconds per purchase, best of `blocks` blocks of `perBlock` checks,
// and the median; prints one line per version. False when a check failed.
bool TimeChecks(const SignatureVector& v, int blocks, int perBlock);
