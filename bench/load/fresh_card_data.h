#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crypto/elgamal_key.h"

namespace authd {

// Fresh encryptions of one card data at two modular multiplications each:
// every block (a, c) = (g^k, y^k m) moves on to (a g^r, c y^r), the
// encryption of the same m under k + r, with an `a` never sent before.
// Version 2's card data names its transaction in the first word, the low
// 32 bits of block 0's m (whose template holds 0 there): c of block 0 is
// multiplied by (m0 + T) / m0 = 1 + T / m0, one more multiplication. One
// per client thread, each from its own encryption and its own r, so no
// lock is taken per purchase; the numbers are worked on in place, so none
// is allocated either.
class FreshCardData {
 public:
  FreshCardData(const ElGamalKey& enc, const std::string& wire, const std::string& plaintext);
  // The next encryption, into `out`; transaction 0: version 1's card data.
  void next(uint32_t transaction, std::string& out);

 private:
  void mulmod(mpz_class& x, const mpz_class& by);
  // What append_bigint(out, to_digits(v)) writes, without the vector.
  void append(std::string& out, const mpz_class& v);
  static void put_be32(unsigned char* d, uint32_t v);

  mpz_class p_, step_a_, step_c_, m0_inverse_, product_, factor_;
  std::string header_;
  std::vector<std::pair<mpz_class, mpz_class>> pairs_;
  std::vector<uint16_t> digits_;
};

}  // namespace authd
