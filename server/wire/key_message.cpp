#include "wire/key_message.h"

#include "crypto/elgamal_signature.h"

namespace authd {

Digits va_digits(const ElGamalKey& enc, uint32_t transaction) {
  Digits p = to_digits(enc.p);
  Digits va(wire::kKeyHeaderDigits);
  va[wire::kKeyModulusDigits] = static_cast<uint16_t>(p.size());
  va[wire::kKeyPublicDigits] = static_cast<uint16_t>(to_digits(enc.y).size());
  va[wire::kKeyGeneratorDigits] = static_cast<uint16_t>(to_digits(enc.g).size());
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

}  // namespace authd
