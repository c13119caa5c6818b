// The development keys of this build tree (the native build makes them in
// devkeys/): the harnesses sign and decrypt with them as the server would,
// and the component built here trusts their public halves.
#pragma once

#include "crypto/elgamal_key.h"
#include "crypto/p256_key.h"
#include "wire_oracle.h"

namespace fuzz {

const authd::ElGamalKey& operator_key();         // version 1's, private
const authd::P256PrivateKey& operator_key_2();   // version 2's, private (P-256)
const oracle::P256Key& operator_key_2_oracle();  // the same, for the tests' oracle
const authd::ElGamalKey& encryption_key();       // the server's, private

}  // namespace fuzz
