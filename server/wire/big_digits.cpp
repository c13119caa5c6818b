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

namespace {

void put_be32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>((v >> 16) & 0xff);
  p[2] = static_cast<char>((v >> 8) & 0xff);
  p[3] = static_cast<char>(v & 0xff);
}

}  // namespace

void append_be32(std::string& out, uint32_t v) {
  char word[4];
  put_be32(word, v);
  out.append(word, sizeof word);
}

uint32_t read_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Sized once and written in place: a version-2 key message writes its
// 2048-bit numbers three times (the message and both signed texts), and
// four bytes at a time they were about one percent of its server's CPU.
void append_bigint(std::string& out, const Digits& d) {
  const size_t at = out.size();
  out.resize(at + 4 * (d.size() + 1));
  char* p = out.data() + at;
  put_be32(p, static_cast<uint32_t>(d.size()));
  for (uint16_t x : d) put_be32(p += 4, x);
}

}  // namespace authd
