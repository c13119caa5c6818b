/*
 * Turns an encryption key and a transaction number into the signed key message. Va holds the
 * transaction, so it is built anew per message; Vb depends on the key alone, so both constructors
 * encode it once. The first builder makes ElGamal signatures over the digits read as one number,
 * the second P-256 signatures over byte strings that also bind the request.
 */
#include "wire/key_message.h"

#include "crypto/elgamal_signature.h"

namespace authd {

Digits va_digits(const ElGamalKey& enc, uint32_t transaction) {
  Digits p = to_digits(enc.p);
  Digits va(wire::kKeyHeaderDigits);
  va[wire::kKeyModulusDigits] = static_cast<uint16_t>(p.size());
  va[wire::kKeyPublicDigits] = static_cast<uint16_t>(to_digits(enc.y).size());
  va[wire::kKeyGeneratorDigits] = static_cast<uint16_t>(to_digits(enc.g).size());
  // Split into 16-bit halves: 70000 (0x11170) gives low 4464 and high 1.
  va[wire::kKeyTransactionLow] = static_cast<uint16_t>(transaction & 0xffff);
  va[wire::kKeyTransactionHigh] = static_cast<uint16_t>(transaction >> 16);
  va.insert(va.end(), p.begin(), p.end());
  return va;
}

Digits vb_digits(const ElGamalKey& enc) {
  Digits vb = to_digits(enc.g);
  Digits y = to_digits(enc.y);
  vb.insert(vb.end(), y.begin(), y.end());
  return vb;
}

// Vb's signature covers no transaction, so one serves every build. Both keys are held by reference
// and must outlive the builder.
KeyMessageBuilder::KeyMessageBuilder(const ElGamalKey& op, const ElGamalKey& enc) : op_(op), enc_(enc) {
  Digits vb = vb_digits(enc);
  append_bigint(vb_, vb);
  Signature sig = elgamal_sign(op, from_digits(vb));
  append_bigint(vb_sig_, to_digits(sig.r));
  append_bigint(vb_sig_, to_digits(sig.s));
}

std::string KeyMessageBuilder::build(uint32_t transaction) const {
  Digits va = va_digits(enc_, transaction);
  Signature sig = elgamal_sign(op_, from_digits(va));
  std::string out;
  append_bigint(out, va);
  out += vb_;
  append_bigint(out, to_digits(sig.r));
  append_bigint(out, to_digits(sig.s));
  out += vb_sig_;
  return out;
}

std::string key_digest_input(KeyHalf half, const std::string& request, uint32_t transaction, const Digits& va,
                             const Digits& vb) {
  std::string out;
  // Enough for the 26-byte label and four 32-bit integers: 42 bytes of the 48 added.
  out.reserve(32 + request.size() + 4 * (va.size() + vb.size() + 4));
  out = "cartwell-key-message-v2-";
  out.push_back(half == KeyHalf::A ? 'a' : 'b');
  out.push_back('\0');
  // The length fixes where the request ends, so its bytes cannot be read as the transaction
  // number.
  append_be32(out, static_cast<uint32_t>(request.size()));
  out += request;
  append_be32(out, transaction);
  append_bigint(out, va);
  append_bigint(out, vb);
  return out;
}

// The bytes are big-endian; a scalar with exactly 16 leading zero bits yields 15 digits.
Digits scalar_digits(const std::array<uint8_t, 32>& v) {
  mpz_class n;
  mpz_import(n.get_mpz_t(), v.size(), 1, 1, 0, 0, v.data());
  return to_digits(n);
}

KeyMessageBuilderV2::KeyMessageBuilderV2(const P256PrivateKey& op2, const ElGamalKey& enc)
    : op_(op2), enc_(enc), vb_(vb_digits(enc)) {
  append_bigint(vb_wire_, vb_);
}

std::string KeyMessageBuilderV2::build(uint32_t transaction, const std::string& request) const {
  Digits va = va_digits(enc_, transaction);
  std::string out;
  append_bigint(out, va);
  out += vb_wire_;
  // Both halves sign Va and Vb together; only the label letter tells them apart.
  for (KeyHalf half : {KeyHalf::A, KeyHalf::B}) {
    const std::string signed_bytes = key_digest_input(half, request, transaction, va, vb_);
    P256Signature sig = op_.sign(reinterpret_cast<const uint8_t*>(signed_bytes.data()), signed_bytes.size());
    append_bigint(out, scalar_digits(sig.r));
    append_bigint(out, scalar_digits(sig.s));
  }
  return out;
}

}  // namespace authd
