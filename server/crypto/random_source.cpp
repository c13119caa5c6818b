/*
 * Builds random GMP integers from kernel bytes: one helper draws a number below a power of two,
 * and the public functions set its top bit or redraw it until it fits a range.
 */
#include "crypto/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace authd {

void secure_random(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // A call may deliver fewer bytes than asked, so the loop continues from where it stopped.
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

static mpz_class random_bits_raw(unsigned bits) {
  std::vector<unsigned char> bytes((bits + 7) / 8);
  secure_random(bytes.data(), bytes.size());
  // For 12 bits, 2 bytes are drawn, extra is 4 and the mask 0x0f trims the most significant byte.
  unsigned extra = static_cast<unsigned>(bytes.size() * 8 - bits);
  if (!bytes.empty()) bytes[0] &= static_cast<unsigned char>(0xff >> extra);
  mpz_class r;
  mpz_import(r.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
  std::memset(bytes.data(), 0, bytes.size());
  return r;
}

mpz_class random_exact_bits(unsigned bits) {
  mpz_class r = random_bits_raw(bits);
  if (bits > 0) mpz_setbit(r.get_mpz_t(), bits - 1);
  return r;
}

mpz_class random_in_range(const mpz_class& low, const mpz_class& high) {
  mpz_class span = high - low + 1;
  // A span of 10 takes 4 bits, so draws of 10 to 15 are repeated.
  unsigned bits = static_cast<unsigned>(mpz_sizeinbase(span.get_mpz_t(), 2));
  for (;;) {  // rejection sampling keeps the draw uniform
    mpz_class r = random_bits_raw(bits);
    if (r < span) return low + r;
  }
}

}  // namespace authd
