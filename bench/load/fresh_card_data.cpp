/*
 * Makes a new encryption of the same card data for each purchase without a modular exponentiation.
 * The constructor does the two costly powers once; next then multiplies every stored pair by them
 * and writes the wire form, so successive calls build on each other's pairs.
 */
#include "fresh_card_data.h"

#include <stdexcept>

#include "crypto/random_source.h"
#include "wire_client.h"

namespace authd {

FreshCardData::FreshCardData(const ElGamalKey& enc, const std::string& wire, const std::string& plaintext)
    : p_(enc.p), header_(wire.substr(0, 16)), pairs_(decode_card_blocks(wire)) {
  // Multiplying a by g^r and c by y^r keeps the plaintext, because y is g^x and the added factors
  // cancel in decryption.
  mpz_class r = random_exact_bits(256);
  mpz_powm(step_a_.get_mpz_t(), enc.g.get_mpz_t(), r.get_mpz_t(), p_.get_mpz_t());
  mpz_powm(step_c_.get_mpz_t(), enc.y.get_mpz_t(), r.get_mpz_t(), p_.get_mpz_t());
  // The largest whole number of bytes that stays below p: 127 for a 1024-bit modulus.
  size_t block = (mpz_sizeinbase(p_.get_mpz_t(), 2) - 1) / 8;
  std::string first = plaintext.substr(0, block);
  mpz_class m0;
  mpz_import(m0.get_mpz_t(), first.size(), -1, 1, 0, 0, first.data());
  if (mpz_invert(m0_inverse_.get_mpz_t(), m0.get_mpz_t(), p_.get_mpz_t()) == 0)
    throw std::runtime_error("card data block 0 has no inverse");
  digits_.resize((mpz_sizeinbase(p_.get_mpz_t(), 2) + 15) / 16);
  // Room for a product of two values below p, so that next need not reallocate: 2112 bits for a
  // 1024-bit p.
  for (mpz_class* t : {&product_, &factor_}) mpz_realloc2(t->get_mpz_t(), 2 * 16 * digits_.size() + 64);
}

void FreshCardData::next(uint32_t transaction, std::string& out) {
  out.assign(header_);
  bool first = true;
  for (auto& [a, c] : pairs_) {
    mulmod(a, step_a_);
    mulmod(c, step_c_);
    append(out, a);
    if (first && transaction != 0) {
      // Multiplying c by 1 + t/m0 turns the encrypted m0 into m0 + t. The result goes to the
      // output only; the stored c stays without t, so transactions do not add up across calls.
      mpz_mul_ui(product_.get_mpz_t(), m0_inverse_.get_mpz_t(), transaction);
      mpz_add_ui(product_.get_mpz_t(), product_.get_mpz_t(), 1);
      mpz_mod(factor_.get_mpz_t(), product_.get_mpz_t(), p_.get_mpz_t());
      mpz_mul(product_.get_mpz_t(), c.get_mpz_t(), factor_.get_mpz_t());
      mpz_mod(factor_.get_mpz_t(), product_.get_mpz_t(), p_.get_mpz_t());
      append(out, factor_);
    } else {
      append(out, c);
    }
    first = false;
  }
}

void FreshCardData::mulmod(mpz_class& x, const mpz_class& by) {
  mpz_mul(product_.get_mpz_t(), x.get_mpz_t(), by.get_mpz_t());
  mpz_mod(x.get_mpz_t(), product_.get_mpz_t(), p_.get_mpz_t());
}

// Writes a digit count, then the 16-bit digits, lowest first, each as a 32-bit word: 65538 becomes
// 2, 2, 1. Zero is a count of 0 alone.
void FreshCardData::append(std::string& out, const mpz_class& v) {
  size_t n = 0;
  if (mpz_sgn(v.get_mpz_t()) != 0) mpz_export(digits_.data(), &n, -1, sizeof(uint16_t), 0, 0, v.get_mpz_t());
  size_t at = out.size();
  out.resize(at + 4 + 4 * n);
  unsigned char* d = reinterpret_cast<unsigned char*>(&out[at]);
  put_be32(d, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) put_be32(d + 4 + 4 * i, digits_[i]);
}

void FreshCardData::put_be32(unsigned char* d, uint32_t v) {
  d[0] = static_cast<unsigned char>(v >> 24);
  d[1] = static_cast<unsigned char>(v >> 16);
  d[2] = static_cast<unsigned char>(v >> 8);
  d[3] = static_cast<unsigned char>(v);
}

}  // namespace authd
