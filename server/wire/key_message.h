// The signed key message the server sends: Va, Vb and their operator
// signatures (the layout in wire_layout.h).
//   Va = np, ny, ng, transaction low 16 bits, high 16 bits, digits of p
//   Vb = digits of g, then digits of y
// With p's and y's top digits non-zero, Va and Vb are normalized numbers.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/elgamal_key.h"
#include "crypto/elgamal_signature.h"
#include "wire/big_digits.h"
#include "wire_layout.h"

namespace authd {

Digits va_digits(const ElGamalKey& enc, uint32_t transaction);
Digits vb_digits(const ElGamalKey& enc);

// Largest encryption modulus, in digits, that the server serves: p, g and y
// of up to np digits each must fit the key message's packed digits, which
// the component takes at most 512 of. (The component's own largest modulus,
// 255 digits, is the limit of its arithmetic, not of the message.)
constexpr size_t kMaxServedModulusDigits = wire::kMaxPackedKeyDigits / 3;
// Smallest encryption key the component takes: 1024 bits.
constexpr unsigned kMinEncryptionBits = wire::kMinModulusDigits * wire::kDigitBits;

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
