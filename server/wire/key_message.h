// The signed key message: Va, Vb and their operator signatures.
//   Va = np, ny, ng, transaction low 16 bits, high 16 bits, digits of p
//   Vb = digits of g, then digits of y
// With p's and y's top digits non-zero, Va and Vb are normalized numbers.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/elgamal_key.h"
#include "crypto/elgamal_signature.h"
#include "wire/big_digits.h"

namespace authd {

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
