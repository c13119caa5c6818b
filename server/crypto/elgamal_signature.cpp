#include "crypto/elgamal_signature.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <new>
#include <vector>

#include "crypto/fixed_base_power.h"
#include "crypto/random_source.h"
#include "crypto/secure_memory.h"

namespace authd {

namespace {

// g0^k in constant time where the key has no table of g0's powers (it
// is the first fallback). OpenSSL's exponentiation with the exponent marked
// BN_FLG_CONSTTIME and the Montgomery context of p0 made once takes about
// two thirds of mpz_powm_sec's time for a 512-bit p0 (its gather-scatter
// Montgomery code; it needs a modulus of a multiple of eight 64-bit words,
// else mpz_powm_sec, also constant time, stays). One context per thread
// and key: they are only read by an exponentiation, but a thread-local one
// needs no lock on the path of every purchase.
class PowerOfGenerator {
 public:
  PowerOfGenerator() = default;
  PowerOfGenerator(const PowerOfGenerator&) = delete;
  PowerOfGenerator& operator=(const PowerOfGenerator&) = delete;
  ~PowerOfGenerator() { release(); }

  static bool applies(const mpz_class& p) {
    return p > 1 && mpz_odd_p(p.get_mpz_t()) && ((mpz_sizeinbase(p.get_mpz_t(), 2) + 63) / 64) % 8 == 0;
  }

  // r = g^k mod p for the key, k in [0, p).
  void raise(const ElGamalKey& op, const mpz_class& k, mpz_class& r) {
    if (mont_ == nullptr || op.p != p_ || op.g != g_) prepare(op);
    const size_t bytes = (mpz_sizeinbase(op.p.get_mpz_t(), 2) + 7) / 8;
    BN_CTX* ctx = BN_CTX_secure_new();
    if (ctx == nullptr) throw std::bad_alloc();
    BN_CTX_start(ctx);
    BIGNUM* e = BN_CTX_get(ctx);
    BIGNUM* out = BN_CTX_get(ctx);
    // k in a buffer of p's length, so that its conversion does not depend
    // on how many of its top bits are zero; wiped after.
    std::vector<unsigned char> buf(bytes, 0);
    bool ok = e != nullptr && out != nullptr;
    if (ok) {
      size_t written = 0;
      mpz_export(nullptr, &written, 1, 1, 0, 0, k.get_mpz_t());
      if (written > bytes) ok = false;
      if (ok && written > 0) mpz_export(buf.data() + (bytes - written), nullptr, 1, 1, 0, 0, k.get_mpz_t());
    }
    if (ok) {
      BN_set_flags(e, BN_FLG_CONSTTIME);
      ok = BN_bin2bn(buf.data(), static_cast<int>(bytes), e) != nullptr &&
           BN_mod_exp_mont_consttime(out, g_bn_, e, p_bn_, ctx, mont_) == 1;
    }
    OPENSSL_cleanse(buf.data(), buf.size());
    if (ok) {
      // r is public: its conversion may take any time.
      std::vector<unsigned char> rb(bytes, 0);
      ok = BN_bn2binpad(out, rb.data(), static_cast<int>(bytes)) == static_cast<int>(bytes);
      if (ok) mpz_import(r.get_mpz_t(), bytes, 1, 1, 0, 0, rb.data());
    }
    // Freeing the context clears k's copy and OpenSSL's temporaries.
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    if (!ok) throw std::bad_alloc();
  }

 private:
  static BIGNUM* to_bn(const mpz_class& v) {
    std::vector<unsigned char> b((mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8 + 1, 0);
    size_t n = 0;
    mpz_export(b.data(), &n, 1, 1, 0, 0, v.get_mpz_t());
    return BN_bin2bn(b.data(), static_cast<int>(n), nullptr);
  }

  void prepare(const ElGamalKey& op) {
    release();
    p_bn_ = to_bn(op.p);
    g_bn_ = to_bn(op.g);
    mont_ = BN_MONT_CTX_new();
    BN_CTX* ctx = BN_CTX_new();
    const bool ok = p_bn_ && g_bn_ && mont_ && ctx && BN_MONT_CTX_set(mont_, p_bn_, ctx) == 1;
    BN_CTX_free(ctx);
    if (!ok) {
      release();
      throw std::bad_alloc();
    }
    p_ = op.p;
    g_ = op.g;
  }

  void release() {
    BN_MONT_CTX_free(mont_);
    BN_free(g_bn_);
    BN_free(p_bn_);
    mont_ = nullptr;
    g_bn_ = p_bn_ = nullptr;
  }

  mpz_class p_, g_;
  BIGNUM* p_bn_ = nullptr;
  BIGNUM* g_bn_ = nullptr;
  BN_MONT_CTX* mont_ = nullptr;
};

// r = g^k the chosen way, or the next that applies to the key.
void power_of_generator(const ElGamalKey& op, const mpz_class& k, mpz_class& r, NoncePower how) {
  if (how == NoncePower::Table) {
    if (const FixedBasePower* table = shared_fixed_base_power(op.p, op.g)) {
      table->raise(k, r);
      return;
    }
    how = NoncePower::OpenSslConstTime;
  }
  if (how == NoncePower::OpenSslConstTime && PowerOfGenerator::applies(op.p)) {
    thread_local PowerOfGenerator power;
    power.raise(op, k, r);
    return;
  }
  mpz_powm_sec(r.get_mpz_t(), op.g.get_mpz_t(), k.get_mpz_t(), op.p.get_mpz_t());
}

// An odd number drawn uniformly from [3, p0 - 2], as 2 j + 1 for j uniform
// in [1, (p0 - 3) / 2]: the same as drawing from [2, p0 - 2] until the draw
// is odd, with half the draws (each one a getrandom call).
mpz_class random_odd_below(const ElGamalKey& op) {
  mpz_class v = random_in_range(1, (op.p - 3) / 2);
  mpz_mul_2exp(v.get_mpz_t(), v.get_mpz_t(), 1);
  mpz_add_ui(v.get_mpz_t(), v.get_mpz_t(), 1);
  return v;
}

// A nonce for p0 = 2 q0 + 1: k in [2, p0 - 2] is coprime to p0 - 1 = 2 q0
// exactly when it is odd and not q0, tests that take the same time for
// every k (a gcd would not).
mpz_class signing_nonce(const ElGamalKey& op, const mpz_class& q) {
  for (;;) {
    mpz_class k = random_odd_below(op);
    if (k != q) return k;
  }
}

// 1 / k mod n (n = p0 - 1) through a random blinding factor b: the
// variable-time inverse only ever sees k * b, which says nothing about k.
// b is a unit mod 2 q0 too: odd, not q0, in [3, n - 1].
mpz_class blinded_inverse(const ElGamalKey& op, const mpz_class& k, const mpz_class& n, const mpz_class& q) {
  for (;;) {
    mpz_class b = random_odd_below(op);
    if (b == q) continue;
    mpz_class kb = k * b % n, inverse;
    if (mpz_invert(inverse.get_mpz_t(), kb.get_mpz_t(), n.get_mpz_t()) == 0) continue;
    mpz_class result = inverse * b % n;
    wipe_mpz(kb);
    wipe_mpz(inverse);
    return result;
  }
}

}  // namespace

// Every operation on the nonce k is constant time or blinded: k, or its
// inverse, would give the operator's private key away from one signature.
Signature elgamal_sign(const ElGamalKey& op, const mpz_class& m, NoncePower how) {
  mpz_class pm1 = op.p - 1, q = pm1 / 2;
  mpz_class k = signing_nonce(op, q);
  mpz_class kinv = blinded_inverse(op, k, pm1, q);
  Signature sig;
  power_of_generator(op, k, sig.r, how);
  sig.s = (m - op.x * sig.r) * kinv;
  mpz_mod(sig.s.get_mpz_t(), sig.s.get_mpz_t(), pm1.get_mpz_t());
  wipe_mpz(k);
  wipe_mpz(kinv);
  return sig;
}

Signature elgamal_sign(const ElGamalKey& op, const mpz_class& m) { return elgamal_sign(op, m, NoncePower::Table); }

NoncePower nonce_power_for(const ElGamalKey& op) {
  if (shared_fixed_base_power(op.p, op.g) != nullptr) return NoncePower::Table;
  return PowerOfGenerator::applies(op.p) ? NoncePower::OpenSslConstTime : NoncePower::GmpPowmSec;
}

bool elgamal_signature_valid(const ElGamalKey& op, const mpz_class& m, const Signature& sig) {
  if (sig.r <= 0 || sig.r >= op.p) return false;
  mpz_class lhs, a, b;
  mpz_powm(lhs.get_mpz_t(), op.g.get_mpz_t(), m.get_mpz_t(), op.p.get_mpz_t());
  mpz_powm(a.get_mpz_t(), op.y.get_mpz_t(), sig.r.get_mpz_t(), op.p.get_mpz_t());
  mpz_powm(b.get_mpz_t(), sig.r.get_mpz_t(), sig.s.get_mpz_t(), op.p.get_mpz_t());
  return lhs == a * b % op.p;
}

}  // namespace authd
