// Big integers as the wire carries them: 16-bit digits, least significant
// first, each sent as a 32-bit big-endian integer after a digit count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gmpxx.h>

namespace authd {

using Digits = std::vector<uint16_t>;

Digits to_digits(const mpz_class& v);  // normalized: no zero digit on top
mpz_class from_digits(const Digits& d);
mpz_class from_digits(const uint16_t* d, size_t n);

void append_be32(std::string& out, uint32_t v);
uint32_t read_be32(const unsigned char* p);
// Count, then one 32-bit integer per digit.
void append_bigint(std::string& out, const Digits& d);

}  // namespace authd
