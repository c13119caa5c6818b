/*
 * Signs and encodes the encryption key for the client. The part that depends only on the key is
 * signed once in the constructor, while build signs the part carrying the transaction number on
 * each call and joins the pieces in wire order.
 */
#include "key_message.h"

#include "random_source.h"

namespace authd {

Signature elgamal_sign(const ElGamalKey& op, const mpz_class& m) {
  mpz_class pm1 = op.p - 1, k, kinv, g;
  do {
    k = random_in_range(2, op.p - 2);
    // The inverse of k exists only when k shares no factor with p - 1, so even values of k are
    // redrawn.
    mpz_gcd(g.get_mpz_t(), k.get_mpz_t(), pm1.get_mpz_t());
  } while (g != 1);
  mpz_invert(kinv.get_mpz_t(), k.get_mpz_t(), pm1.get_mpz_t());
  Signature sig;
  mpz_powm(sig.r.get_mpz_t(), op.g.get_mpz_t(), k.get_mpz_t(), op.p.get_mpz_t());
  sig.s = (m - op.x * sig.r) * kinv;
  // The difference above can be negative; mpz_mod brings s into 0 to p - 2, where the % operator
  // would keep the sign.
  mpz_mod(sig.s.get_mpz_t(), sig.s.get_mpz_t(), pm1.get_mpz_t());
  k = 0;
  kinv = 0;
  return sig;
}

bool elgamal_signature_valid(const ElGamalKey& op, const mpz_class& m, const Signature& sig) {
  if (sig.r <= 0 || sig.r >= op.p) return false;
  mpz_class lhs, a, b;
  mpz_powm(lhs.get_mpz_t(), op.g.get_mpz_t(), m.get_mpz_t(), op.p.get_mpz_t());
  mpz_powm(a.get_mpz_t(), op.y.get_mpz_t(), sig.r.get_mpz_t(), op.p.get_mpz_t());
  mpz_powm(b.get_mpz_t(), sig.r.get_mpz_t(), sig.s.get_mpz_t(), op.p.get_mpz_t());
  // Holds for a genuine signature because m = x r + k s modulo p - 1, hence g^m = y^r r^s modulo
  // p.
  return lhs == a * b % op.p;
}

Digits va_digits(const ElGamalKey& enc, uint32_t transaction) {
  Digits p = to_digits(enc.p);
  Digits va = {static_cast<uint16_t>(p.size()), static_cast<uint16_t>(to_digits(enc.y).size()),
               static_cast<uint16_t>(to_digits(enc.g).size()),
               static_cast<uint16_t>(transaction & 0xffff), static_cast<uint16_t>(transaction >> 16)};
  va.insert(va.end(), p.begin(), p.end());
  return va;
}

// No separator stands between g and y; the digit counts at the head of Va tell where to split.
Digits vb_digits(const ElGamalKey& enc) {
  Digits vb = to_digits(enc.g);
  Digits y = to_digits(enc.y);
  vb.insert(vb.end(), y.begin(), y.end());
  return vb;
}

// Keeps references, so both keys must outlive the builder.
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
