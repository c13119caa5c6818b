/*
 * Recovers plaintext blocks from ElGamal pairs by dividing c by a^x modulo p, and appends each as
 * a fixed number of bytes to the caller's string.
 */
#include "decryptor.h"

#include "card_data.h"

namespace authd {
namespace {

void wipe_mpz(mpz_class& v) {
  size_t limbs = mpz_size(v.get_mpz_t());
  if (limbs) wipe_bytes(mpz_limbs_modify(v.get_mpz_t(), limbs), limbs * sizeof(mp_limb_t));
}

}  // namespace

// Rounds down so that any block value stays below p: a 1024-bit p gives (1024 - 1) / 8 = 127
// bytes.
uint32_t block_size_for(const mpz_class& p) {
  return static_cast<uint32_t>((mpz_sizeinbase(p.get_mpz_t(), 2) - 1) / 8);
}

BlockDecryptor::BlockDecryptor(const ElGamalKey& enc) : key_(enc), block_size_(block_size_for(enc.p)) {}

bool BlockDecryptor::decrypt(const mpz_class& a, const mpz_class& c, std::string& out) const {
  if (a <= 0 || a >= key_.p || c <= 0 || c >= key_.p) return false;
  mpz_class t, m;
  mpz_powm_sec(t.get_mpz_t(), a.get_mpz_t(), key_.x.get_mpz_t(), key_.p.get_mpz_t());
  if (mpz_invert(t.get_mpz_t(), t.get_mpz_t(), key_.p.get_mpz_t()) == 0) return false;
  m = c * t % key_.p;
  bool fits = mpz_sizeinbase(m.get_mpz_t(), 2) <= size_t(block_size_) * 8;
  if (fits) {
    size_t at = out.size(), written = 0;
    out.resize(at + block_size_, '\0');
    // Bytes go out least significant first, and export stops at the highest non-zero one; the
    // zeros from resize fill the rest of the block.
    if (m != 0) mpz_export(&out[at], &written, -1, 1, 0, 0, m.get_mpz_t());
  }
  // m held card data and t unlocks it: overwrite both before the heap
  // gets them back.
  wipe_mpz(m);
  wipe_mpz(t);
  return fits;
}

}  // namespace authd
