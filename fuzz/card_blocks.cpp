// One encrypted card data block (a, c), as the server decrypts it under its
// encryption key.
//
// Input: byte 0 the count of a's 16-bit digits, then those digits (little
// endian, least significant first), then the same for c; short input is
// padded with zero digits.
// Oracles: decryption succeeds exactly when 1 <= a < p, 0 <= c < p and the
// plaintext number fits the block; then it appends exactly one block of
// little-endian bytes m with m * a^x = c (mod p), checked with GMP apart
// from the decryptor's own arithmetic; a failure appends nothing.
#include <gmpxx.h>

#include "crypto/decryptor.h"
#include "fuzz_check.h"
#include "keys.h"

namespace {

mpz_class number(fuzz::Input& in) {
  mpz_class v;
  uint8_t n = in.byte();
  for (unsigned i = 0; i < n; ++i) v += mpz_class(in.u16()) << (16 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const authd::ElGamalKey& key = fuzz::encryption_key();
  static const authd::BlockDecryptor decryptor(key);
  fuzz::Input in(data, size);
  const mpz_class a = number(in), c = number(in);

  std::string out = "x";  // what was there before stays
  const bool ok = decryptor.decrypt(a, c, out);
  FUZZ_CHECK(out[0] == 'x', "decryption overwrote what came before");

  mpz_class ax, m;
  bool in_range = a >= 1 && a < key.p && c >= 0 && c < key.p;
  if (in_range) {
    mpz_powm(ax.get_mpz_t(), a.get_mpz_t(), key.x.get_mpz_t(), key.p.get_mpz_t());
    mpz_invert(m.get_mpz_t(), ax.get_mpz_t(), key.p.get_mpz_t());
    m = m * c % key.p;
  }
  const bool fits = in_range && mpz_sizeinbase(m.get_mpz_t(), 256) <= decryptor.block_size();
  FUZZ_CHECK(ok == fits, "decryption succeeded where it must not, or failed where it must not");
  if (!ok) {
    FUZZ_CHECK(out.size() == 1, "a failed decryption left bytes behind");
    return 0;
  }
  FUZZ_CHECK(out.size() == 1 + decryptor.block_size(), "not one whole block");
  mpz_class got;
  for (size_t i = decryptor.block_size(); i > 0; --i) got = got * 256 + static_cast<unsigned char>(out[i]);
  FUZZ_CHECK(got == m, "the block is not c / a^x");
  FUZZ_CHECK(got * ax % key.p == c, "m a^x is not c");
  return 0;
}
