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
#include "crypto/p256_key.h"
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

// Version 2 of the exchange signs, with ECDSA over P-256 and SHA-256, the
// bytes
//   M_X = label_X || u32(len R) || R || u32(T) || D(Va) || D(Vb)
// label_X is "cartwell-key-message-v2-a" or "-b" and a zero byte, R the
// request record as the client sent it, T the transaction number, D(V) the
// digit count and every digit of V as a big-endian u32. So a signature
// holds only for this request, this number and these key digits.
enum class KeyHalf { A, B };
std::string key_digest_input(KeyHalf half, const std::string& request, uint32_t transaction, const Digits& va,
                             const Digits& vb);

// r or s of a P-256 signature as a wire big integer (fewest digits).
Digits scalar_digits(const std::array<uint8_t, 32>& v);

// The version-2 message: Va, Vb, then (ra, sa) signing M_A and (rb, sb)
// signing M_B, each made per transaction under the P-256 operator key.
class KeyMessageBuilderV2 {
 public:
  KeyMessageBuilderV2(const P256PrivateKey& op2, const ElGamalKey& enc);
  std::string build(uint32_t transaction, const std::string& request) const;

 private:
  const P256PrivateKey& op_;
  const ElGamalKey& enc_;
  Digits vb_;
  std::string vb_wire_;  // encoded Vb
};

}  // namespace authd
