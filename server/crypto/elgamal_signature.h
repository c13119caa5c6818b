// ElGamal signatures under the operator key, as the component checks them.
#pragma once

#include <gmpxx.h>

#include "crypto/elgamal_key.h"

namespace authd {

struct Signature {
  mpz_class r, s;
};

// How r = g0^k is raised, each in constant time: from the key's table of
// g0's powers (crypto/fixed_base_power.h), by OpenSSL's exponentiation, or
// by GMP's mpz_powm_sec.
enum class NoncePower { Table, OpenSslConstTime, GmpPowmSec };

// ElGamal signature of m under the operator key: r = g0^k, s = (m - x0 r) / k
// mod (p0 - 1), for a fresh random k coprime to p0 - 1. r comes from the
// key's table where one applies, else from OpenSSL's exponentiation where
// p0 has its sizes, else from mpz_powm_sec.
Signature elgamal_sign(const ElGamalKey& op, const mpz_class& m);
// The same with r raised the given way, or, where that one does not apply
// to the key, the next of the list above that does.
Signature elgamal_sign(const ElGamalKey& op, const mpz_class& m, NoncePower how);
// The way elgamal_sign(op, m) raises r for this key.
NoncePower nonce_power_for(const ElGamalKey& op);
bool elgamal_signature_valid(const ElGamalKey& op, const mpz_class& m, const Signature& sig);

}  // namespace authd
