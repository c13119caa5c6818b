// The signed key message: Va, Vb and their operator signatures.
//   Va = np, ny, ng, transaction low 16 bits, high 16 bits, digits of p
//   Vb = digits of g, then digits of y
// With p's and y's top digits non-zero, Va and Vb are normalized numbers.
#pragma once

#include <cstdint>
#include <string>

#include "big_digits.h"
#include "elgamal_key.h"

namespace authd {

struct Signature {
  mpz_class r, s;
};

// ElGamal signature of m under the operator key: r = g0^k, s = (m - x0 r) / k
// mod (p0 - 1), for a fresh random k coprime to p0 - 1.
Signature elgamal_sign(const ElGamalKey& op, const mpz_class& m);
bool elgamal_signature_valid(const ElGamalKey& op, const mpz_class& m, const Signature& sig);

Digits va_digits(const ElGamalKey& enc, uint32_t transaction);
Digits vb_digits(const ElGamalKey& enc);

// Largest encryption modulus, in digits, whose key message the client can
// unpack (its digit sequence holds at most 512 digits).
constexpr size_t kMaxModulusDigits = 170;
// Smallest encryption key the client takes: 1024 bits (64 digits). A 512-bit
// group is within reach of a determined attacker.
constexpr unsigned kMinEncryptionBits = 1024;

// Builds the whole message for one transaction; vb_part is Vb with its
// signature, encoded once per key.
class KeyMessageBuilder {
 public:
  KeyMessageBuilder(const ElGamalKey& op, const ElGamalKey& enc);
  std::string build(uint32_t transaction) const;

 private:
  const ElGamalKey& op_;
  const ElGamalKey& enc_;
  std::string vb_;      // encoded Vb
  std::string vb_sig_;  // encoded rb, sb
};

}  // namespace authd
