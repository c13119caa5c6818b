#include "crypto/decryptor.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <bit>
#include <new>
#include <stdexcept>
#include <vector>

#include "crypto/secure_memory.h"
#include "wire_layout.h"

namespace authd {
namespace {

// Sets bn to the non-negative v through a byte buffer that is wiped after
// (v may be the private exponent).
void set_bn(BIGNUM* bn, const mpz_class& v) {
  std::vector<unsigned char> bytes((mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8 + 1);
  size_t written = 0;
  mpz_export(bytes.data(), &written, -1, 1, 0, 0, v.get_mpz_t());
  BIGNUM* r = BN_lebin2bn(bytes.data(), static_cast<int>(written), bn);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (r == nullptr) throw std::bad_alloc();
}

// A BN_CTX for one call; freeing it clears every number it lent out.
class BnCtx {
 public:
  BnCtx() : ctx_(BN_CTX_secure_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
    BN_CTX_start(ctx_);
  }
  ~BnCtx() {
    BN_CTX_end(ctx_);
    BN_CTX_free(ctx_);
  }
  BnCtx(const BnCtx&) = delete;
  BnCtx& operator=(const BnCtx&) = delete;
  BN_CTX* get() const { return ctx_; }
  BIGNUM* number() {
    BIGNUM* n = BN_CTX_get(ctx_);
    if (n == nullptr) throw std::bad_alloc();
    return n;
  }

 private:
  BN_CTX* ctx_;
};

// Appends m as block_size little-endian bytes, or returns false when it
// does not fit.
bool append_block(const mpz_class& m, uint32_t block_size, std::string& out) {
  if (mpz_sizeinbase(m.get_mpz_t(), 2) > size_t(block_size) * 8) return false;
  size_t at = out.size(), written = 0;
  out.resize(at + block_size, '\0');
  if (m != 0) mpz_export(&out[at], &written, -1, 1, 0, 0, m.get_mpz_t());
  return true;
}

// The arithmetic of one block over GMP, kept out of line so that its frames
// and GMP's stack scratch lie below decrypt's own and are wiped after it.
__attribute__((noinline)) bool decrypt_block_gmp(const mpz_class& p, const mpz_class& x, uint32_t block_size,
                                                 const mpz_class& a, const mpz_class& c, std::string& out) {
  // As below: only the public a is inverted.
  mpz_class a_inverse, t, m;
  if (mpz_invert(a_inverse.get_mpz_t(), a.get_mpz_t(), p.get_mpz_t()) == 0) return false;
  mpz_powm_sec(t.get_mpz_t(), a_inverse.get_mpz_t(), x.get_mpz_t(), p.get_mpz_t());
  m = c * t % p;
  bool fits = append_block(m, block_size, out);
  // m held card data and t unlocks it: overwrite both before the heap
  // gets them back (the wiping allocator covers the temporaries).
  wipe_mpz(m);
  wipe_mpz(t);
  return fits;
}

// Sets bn to the public, non-negative v straight from GMP's limbs, which on
// a little-endian machine are the little-endian bytes OpenSSL reads: no
// byte-by-byte export (for a and c, a few microseconds a purchase).
void set_bn_public(BIGNUM* bn, const mpz_class& v) {
  static_assert(sizeof(mp_limb_t) == 8 || sizeof(mp_limb_t) == 4, "limbs of 32 or 64 bits");
  BIGNUM* r;
  if constexpr (std::endian::native == std::endian::little) {
    const mp_limb_t* limbs = mpz_limbs_read(v.get_mpz_t());
    r = BN_lebin2bn(reinterpret_cast<const unsigned char*>(limbs),
                    static_cast<int>(mpz_size(v.get_mpz_t()) * sizeof(mp_limb_t)), bn);
  } else {
    std::vector<unsigned char> bytes((mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8 + 1);
    size_t written = 0;
    mpz_export(bytes.data(), &written, -1, 1, 0, 0, v.get_mpz_t());
    r = BN_lebin2bn(bytes.data(), static_cast<int>(written), bn);
  }
  if (r == nullptr) throw std::bad_alloc();
}

// The arithmetic of one block over OpenSSL, out of line for the same reason.
__attribute__((noinline)) bool decrypt_block(const BIGNUM* p, const BIGNUM* x, BN_MONT_CTX* mont,
                                             const mpz_class& modulus, uint32_t block_size, const mpz_class& a,
                                             const mpz_class& c, std::string& out) {
  // a is public: its inverse may take variable time. The secret exponent
  // goes only through the constant-time exponentiation, and no inverse is
  // taken of a^x, which, with c, gives the block away.
  mpz_class a_inverse;
  if (mpz_invert(a_inverse.get_mpz_t(), a.get_mpz_t(), modulus.get_mpz_t()) == 0) return false;
  BnCtx ctx;
  BIGNUM* base = ctx.number();
  BIGNUM* cipher = ctx.number();
  BIGNUM* t = ctx.number();  // a^-x: with c it gives the block away
  BIGNUM* m = ctx.number();  // the block
  BN_set_flags(t, BN_FLG_CONSTTIME);
  BN_set_flags(m, BN_FLG_CONSTTIME);
  set_bn_public(base, a_inverse);
  set_bn_public(cipher, c);
  if (BN_mod_exp_mont_consttime(t, base, x, p, ctx.get(), mont) != 1) throw std::bad_alloc();
  if (BN_mod_mul(m, cipher, t, p, ctx.get()) != 1) throw std::bad_alloc();
  bool fits = BN_num_bits(m) <= static_cast<int>(block_size) * 8;
  if (fits) {
    size_t at = out.size();
    out.resize(at + block_size, '\0');
    BN_bn2lebinpad(m, reinterpret_cast<unsigned char*>(&out[at]), static_cast<int>(block_size));
  }
  // Freeing the context clears t and m (and OpenSSL's own temporaries)
  // before the heap gets them back.
  return fits;
}

}  // namespace

uint32_t block_size_for(const mpz_class& p) {
  return static_cast<uint32_t>(wire::CardBlockBytes(static_cast<int64_t>(mpz_sizeinbase(p.get_mpz_t(), 2))));
}

Exponentiation exponentiation_for(const mpz_class& p) {
  size_t words = (mpz_sizeinbase(p.get_mpz_t(), 2) + 63) / 64;
  return words % 8 == 0 ? Exponentiation::OpenSslConstTime : Exponentiation::GmpPowmSec;
}

BlockDecryptor::BlockDecryptor(const ElGamalKey& enc, Exponentiation how)
    : key_(enc), block_size_(block_size_for(enc.p)) {
  if (enc.p <= 1 || mpz_even_p(enc.p.get_mpz_t()))
    throw std::invalid_argument("the encryption key's modulus must be odd and above 1");
  if (enc.x <= 0) throw std::invalid_argument("the encryption key has no private exponent");
  if (how == Exponentiation::GmpPowmSec) return;
  p_ = BN_new();
  x_ = BN_secure_new();
  mont_ = BN_MONT_CTX_new();
  BN_CTX* ctx = BN_CTX_new();
  bool ok = p_ && x_ && mont_ && ctx;
  if (ok) {
    BN_set_flags(x_, BN_FLG_CONSTTIME);
    try {
      set_bn(p_, enc.p);
      set_bn(x_, enc.x);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  ok = ok && BN_MONT_CTX_set(mont_, p_, ctx) == 1;
  BN_CTX_free(ctx);
  if (!ok) {
    BN_MONT_CTX_free(mont_);
    BN_clear_free(x_);
    BN_free(p_);
    throw std::bad_alloc();
  }
}

BlockDecryptor::~BlockDecryptor() {
  BN_MONT_CTX_free(mont_);
  BN_clear_free(x_);
  BN_free(p_);
}

bool BlockDecryptor::decrypt(const mpz_class& a, const mpz_class& c, std::string& out) const {
  // c = 0 is the honest encryption of an all-zero block: the last block is
  // one when it holds only the final string's zero byte (L mod b = 1). An
  // a of 0 is never g^k.
  if (a <= 0 || a >= key_.p || c < 0 || c >= key_.p) return false;
  bool ok = false;
  try {
    ok = mont_ ? decrypt_block(p_, x_, mont_, key_.p, block_size_, a, c, out)
               : decrypt_block_gmp(key_.p, key_.x, block_size_, a, c, out);
  } catch (...) {
    wipe_stack_scratch();
    throw;
  }
  wipe_stack_scratch();
  return ok;
}

}  // namespace authd
