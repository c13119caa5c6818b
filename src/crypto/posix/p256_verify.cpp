#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "p256_verify.h"

namespace {

// A P-256 SubjectPublicKeyInfo in DER is this, then 04 || X || Y: OpenSSL
// reads the point from it and refuses one that is not on the curve.
constexpr unsigned char kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                         0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

struct Freer {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
  void operator()(BIGNUM* b) const { BN_free(b); }
};

bool Verify(const unsigned char point_xy[64], const unsigned char* message, size_t size, const unsigned char r[32],
            const unsigned char s[32]) {
  unsigned char spki[sizeof kSpkiPrefix + 1 + kP256PointBytes];
  std::memcpy(spki, kSpkiPrefix, sizeof kSpkiPrefix);
  spki[sizeof kSpkiPrefix] = 0x04;
  std::memcpy(spki + sizeof kSpkiPrefix + 1, point_xy, kP256PointBytes);
  const unsigned char* p = spki;
  std::unique_ptr<EVP_PKEY, Freer> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(sizeof spki)));
  if (!key) return false;

  std::unique_ptr<ECDSA_SIG, Freer> sig(ECDSA_SIG_new());
  std::unique_ptr<BIGNUM, Freer> br(BN_bin2bn(r, 32, nullptr)), bs(BN_bin2bn(s, 32, nullptr));
  if (!sig || !br || !bs || ECDSA_SIG_set0(sig.get(), br.get(), bs.get()) != 1) return false;
  br.release();
  bs.release();
  unsigned char der[80];
  unsigned char* out = der;
  const int der_len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (der_len <= 0 || der_len > static_cast<int>(sizeof der) || i2d_ECDSA_SIG(sig.get(), &out) != der_len) return false;

  std::unique_ptr<EVP_MD_CTX, Freer> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  static const unsigned char kNothing = 0;
  return EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(der_len), size == 0 ? &kNothing : message, size) == 1;
}

}  // namespace

bool P256VerifySha256(const unsigned char point_xy[64], const unsigned char* message, size_t size,
                      const unsigned char r[32], const unsigned char s[32]) {
  if (!P256ScalarInRange(r) || !P256ScalarInRange(s)) return false;
  const bool ok = Verify(point_xy, message, size, r, s);
  // A refusal leaves reasons in OpenSSL's queue for this thread; they say
  // nothing the false does not, and must not surface under a later call.
  ERR_clear_error();
  return ok;
}
