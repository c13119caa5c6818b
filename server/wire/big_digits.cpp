/*
 * Converts between GMP integers and 16-bit digit vectors, and packs both counts and digits
 * big-endian. Zero is the empty vector in both directions, sent as a bare count of 0.
 */
#include "wire/big_digits.h"

namespace authd {

Digits to_digits(const mpz_class& v) {
  // Bits rounded up to whole digits: 17 bits give (17 + 15) / 16 = 2.
  size_t n = (mpz_sizeinbase(v.get_mpz_t(), 2) + 15) / 16;
  // mpz_sizeinbase reports 1 for zero, which would give one digit.
  if (v == 0) n = 0;
  Digits d(n);
  size_t written = 0;
  if (n) mpz_export(d.data(), &written, -1, sizeof(uint16_t), 0, 0, v.get_mpz_t());
  d.resize(written);
  return d;
}

mpz_class from_digits(const uint16_t* d, size_t n) {
  mpz_class v;
  if (n) mpz_import(v.get_mpz_t(), n, -1, sizeof(uint16_t), 0, 0, d);
  return v;
}

mpz_class from_digits(const Digits& d) { return from_digits(d.data(), d.size()); }

void append_be32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

uint32_t read_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void append_bigint(std::string& out, const Digits& d) {
  append_be32(out, static_cast<uint32_t>(d.size()));
  for (uint16_t x : d) append_be32(out, x);
}

}  // namespace authd
