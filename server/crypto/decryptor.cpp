#include "crypto/decryptor.h"

#include "crypto/secure_memory.h"
#include "wire_layout.h"

namespace authd {
namespace {

// The arithmetic of one block, kept out of line so that its frames and
// GMP's stack scratch lie below decrypt's own and are wiped after it.
__attribute__((noinline)) bool decrypt_block(const ElGamalKey& key, uint32_t block_size, const mpz_class& a,
                                             const mpz_class& c, std::string& out) {
  // a is public: its inverse may take variable time. The secret exponent
  // goes only through the constant-time exponentiation, and no inverse is
  // taken of a^x, which, with c, gives the block away.
  mpz_class a_inverse, t, m;
  if (mpz_invert(a_inverse.get_mpz_t(), a.get_mpz_t(), key.p.get_mpz_t()) == 0) return false;
  mpz_powm_sec(t.get_mpz_t(), a_inverse.get_mpz_t(), key.x.get_mpz_t(), key.p.get_mpz_t());
  m = c * t % key.p;
  bool fits = mpz_sizeinbase(m.get_mpz_t(), 2) <= size_t(block_size) * 8;
  if (fits) {
    size_t at = out.size(), written = 0;
    out.resize(at + block_size, '\0');
    if (m != 0) mpz_export(&out[at], &written, -1, 1, 0, 0, m.get_mpz_t());
  }
  // m held card data and t unlocks it: overwrite both before the heap
  // gets them back (the wiping allocator covers the temporaries).
  wipe_mpz(m);
  wipe_mpz(t);
  return fits;
}

}  // namespace

uint32_t block_size_for(const mpz_class& p) {
  return static_cast<uint32_t>(wire::CardBlockBytes(static_cast<int64_t>(mpz_sizeinbase(p.get_mpz_t(), 2))));
}

BlockDecryptor::BlockDecryptor(const ElGamalKey& enc) : key_(enc), block_size_(block_size_for(enc.p)) {}

bool BlockDecryptor::decrypt(const mpz_class& a, const mpz_class& c, std::string& out) const {
  // c = 0 is the honest encryption of an all-zero block: the last block is
  // one when it holds only the final string's zero byte (L mod b = 1). An
  // a of 0 is never g^k.
  if (a <= 0 || a >= key_.p || c < 0 || c >= key_.p) return false;
  bool ok = decrypt_block(key_, block_size_, a, c, out);
  wipe_stack_scratch();
  return ok;
}

}  // namespace authd
