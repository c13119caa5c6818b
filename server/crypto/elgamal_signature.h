// ElGamal signatures under the operator key, as the component checks them.
#pragma once

#include <gmpxx.h>

#include "crypto/elgamal_key.h"

namespace authd {

struct Signature {
  mpz_class r, s;
};

// ElGamal signature of m under the operator key: r = g0^k, s = (m - x0 r) / k
// mod (p0 - 1), for a fresh random k coprime to p0 - 1.
Signature elgamal_sign(const ElGamalKey& op, const mpz_class& m);
bool elgamal_signature_valid(const ElGamalKey& op, const mpz_class& m, const Signature& sig);

}  // namespace authd
