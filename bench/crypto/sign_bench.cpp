// The server's r = g0^k of an operator signature: from the key's table of
// g0's powers beside the constant-time exponentiations it replaced
// (OpenSSL's BN_mod_exp_mont_consttime with its Montgomery context made
// once, where the modulus has its sizes, and GMP's mpz_powm_sec), then the
// whole elgamal_sign both ways, on the development operator keys.
//
//   cw_sign_bench [--blocks N] [--per-block N] [--windows]
//
// Each repetition runs every contender once on the same fresh exponent, in
// turn, so that a burst of load on the machine hits all of them; every
// result is compared with mpz_powm's, every signature checked by the
// verifier, and any difference ends the run with status 1. --windows also
// times the table at several window widths per size.
#include <gmpxx.h>
#include <openssl/bn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/elgamal_signature.h"
#include "crypto/fixed_base_power.h"
#include "crypto/p256_key.h"
#include "crypto/keyfile.h"

using namespace authd;

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

gmp_randclass& rng() {
  static gmp_randclass r(gmp_randinit_mt);
  static bool seeded = (r.seed(20261224), true);
  (void)seeded;
  return r;
}

BIGNUM* to_bn(const mpz_class& v) {
  std::vector<unsigned char> b((mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8 + 1, 0);
  size_t n = 0;
  mpz_export(b.data(), &n, 1, 1, 0, 0, v.get_mpz_t());
  return BN_bin2bn(b.data(), static_cast<int>(n), nullptr);
}

mpz_class from_bn(const BIGNUM* b) {
  std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(b)) + 1);
  const int n = BN_bn2bin(b, bytes.data());
  mpz_class r;
  mpz_import(r.get_mpz_t(), static_cast<size_t>(n), 1, 1, 0, 0, bytes.data());
  return r;
}

// OpenSSL's constant-time exponentiation as the server set it up: one
// Montgomery context for the modulus, the exponent marked constant-time.
struct OpenSslPower {
  BIGNUM *p, *g;
  BN_MONT_CTX* mont;
  BN_CTX* ctx;
  explicit OpenSslPower(const mpz_class& pz, const mpz_class& gz)
      : p(to_bn(pz)), g(to_bn(gz)), mont(BN_MONT_CTX_new()), ctx(BN_CTX_new()) {
    if (!p || !g || !mont || !ctx || BN_MONT_CTX_set(mont, p, ctx) != 1) std::abort();
  }
  ~OpenSslPower() {
    BN_CTX_free(ctx);
    BN_MONT_CTX_free(mont);
    BN_free(g);
    BN_free(p);
  }
  void raise(BIGNUM* e, BIGNUM* out) const {
    BN_set_flags(e, BN_FLG_CONSTTIME);
    if (BN_mod_exp_mont_consttime(out, g, e, p, ctx, mont) != 1) std::abort();
  }
};

struct Size {
  std::string name;
  mpz_class p, g;
};

// Whether OpenSSL's gather-scatter path applies: the server used it only
// for moduli of a multiple of eight 64-bit words.
bool openssl_sized(const mpz_class& p) { return ((mpz_sizeinbase(p.get_mpz_t(), 2) + 63) / 64) % 8 == 0; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  std::vector<double> per_block;  // us per operation, one figure per block
};

// Times one size. Returns false on a wrong result.
bool time_size(const Size& s, int blocks, int per_block, bool sweep) {
  const size_t bits = mpz_sizeinbase(s.p.get_mpz_t(), 2);
  const auto build_start = Clock::now();
  FixedBasePower table(s.p, s.g);
  const double build_ms = micros(Clock::now() - build_start) / 1000;
  std::vector<std::unique_ptr<FixedBasePower>> others;
  if (sweep) {
    for (unsigned w = 3; w <= 7; ++w)
      if (w != table.window()) others.push_back(std::make_unique<FixedBasePower>(s.p, s.g, w));
  }
  const bool with_openssl = openssl_sized(s.p);
  OpenSslPower ossl(s.p, s.g);
  BIGNUM* e = BN_new();
  BIGNUM* out = BN_new();

  std::vector<double> t_table(blocks), t_ossl(blocks), t_sec(blocks);
  std::vector<std::vector<double>> t_others(others.size(), std::vector<double>(blocks));
  for (int b = 0; b < blocks; ++b) {
    Clock::duration d_table{}, d_ossl{}, d_sec{};
    std::vector<Clock::duration> d_others(others.size());
    for (int i = 0; i < per_block; ++i) {
      const mpz_class k = rng().get_z_range(s.p);
      mpz_class want, got;
      mpz_powm(want.get_mpz_t(), s.g.get_mpz_t(), k.get_mpz_t(), s.p.get_mpz_t());
      auto t0 = Clock::now();
      table.raise(k, got);
      d_table += Clock::now() - t0;
      if (got != want) {
        std::fprintf(stderr, "%s: the table gave a wrong power for k = %s\n", s.name.c_str(), k.get_str(16).c_str());
        return false;
      }
      for (size_t o = 0; o < others.size(); ++o) {
        t0 = Clock::now();
        others[o]->raise(k, got);
        d_others[o] += Clock::now() - t0;
        if (got != want) {
          std::fprintf(stderr, "%s: window %u gave a wrong power\n", s.name.c_str(), others[o]->window());
          return false;
        }
      }
      if (with_openssl) {
        BIGNUM* ek = to_bn(k);
        BN_copy(e, ek);
        BN_free(ek);
        t0 = Clock::now();
        ossl.raise(e, out);
        d_ossl += Clock::now() - t0;
        if (from_bn(out) != want) {
          std::fprintf(stderr, "%s: OpenSSL gave a wrong power\n", s.name.c_str());
          return false;
        }
      }
      t0 = Clock::now();
      mpz_powm_sec(got.get_mpz_t(), s.g.get_mpz_t(), k.get_mpz_t(), s.p.get_mpz_t());
      d_sec += Clock::now() - t0;
      if (got != want) {
        std::fprintf(stderr, "%s: mpz_powm_sec gave a wrong power\n", s.name.c_str());
        return false;
      }
    }
    t_table[b] = micros(d_table) / per_block;
    t_ossl[b] = micros(d_ossl) / per_block;
    t_sec[b] = micros(d_sec) / per_block;
    for (size_t o = 0; o < others.size(); ++o) t_others[o][b] = micros(d_others[o]) / per_block;
  }
  BN_free(e);
  BN_free(out);
  const double table_us = median(t_table), old_us = with_openssl ? median(t_ossl) : median(t_sec);
  std::printf("| %s | %zu | %u | %zu | %.1f | %s | %.1f | %.1f | %.2fx |\n", s.name.c_str(), bits, table.window(),
              table.table_bytes() / 1024, build_ms, with_openssl ? "OpenSSL consttime" : "mpz_powm_sec", old_us,
              table_us, old_us / table_us);
  if (with_openssl) std::printf("|   (mpz_powm_sec beside it: %.1f us) |||||||||\n", median(t_sec));
  for (size_t o = 0; o < others.size(); ++o)
    std::printf("|   window %u: %zu KB, %.1f us (%.2fx of the default) |||||||||\n", others[o]->window(),
                others[o]->table_bytes() / 1024, median(t_others[o]), median(t_others[o]) / table_us);
  return true;
}

// The whole signature: the nonce, its blinded inverse, r, s; new against
// old alternating, each checked by the verifier.
bool time_signing(const std::string& name, const ElGamalKey& op, int blocks, int per_block) {
  ElGamalKey pub = op;
  pub.x = 0;
  const NoncePower old_way = (((mpz_sizeinbase(op.p.get_mpz_t(), 2) + 63) / 64) % 8 == 0)
                                 ? NoncePower::OpenSslConstTime
                                 : NoncePower::GmpPowmSec;
  elgamal_sign(op, 1);  // builds the table
  std::vector<double> t_new(blocks), t_old(blocks);
  for (int b = 0; b < blocks; ++b) {
    Clock::duration d_new{}, d_old{};
    for (int i = 0; i < per_block; ++i) {
      const mpz_class m = rng().get_z_range(op.p - 1);
      auto t0 = Clock::now();
      Signature a = elgamal_sign(op, m, NoncePower::Table);
      d_new += Clock::now() - t0;
      t0 = Clock::now();
      Signature c = elgamal_sign(op, m, old_way);
      d_old += Clock::now() - t0;
      if (!elgamal_signature_valid(pub, m, a) || !elgamal_signature_valid(pub, m, c)) {
        std::fprintf(stderr, "%s: a signature did not verify\n", name.c_str());
        return false;
      }
    }
    t_new[b] = micros(d_new) / per_block;
    t_old[b] = micros(d_old) / per_block;
  }
  std::printf("| %s | %zu | %s | %.1f | %.1f | %.2fx |\n", name.c_str(), mpz_sizeinbase(op.p.get_mpz_t(), 2),
              old_way == NoncePower::OpenSslConstTime ? "OpenSSL consttime" : "mpz_powm_sec", median(t_old),
              median(t_new), median(t_old) / median(t_new));
  return true;
}

Size random_size(unsigned bits) {
  mpz_class p = rng().get_z_bits(bits);
  mpz_setbit(p.get_mpz_t(), bits - 1);
  mpz_setbit(p.get_mpz_t(), 0);
  return {"random odd " + std::to_string(bits), p, rng().get_z_range(p - 2) + 2};
}

}  // namespace

int main(int argc, char** argv) {
  int blocks = 9, per_block = 40;
  bool sweep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--windows") sweep = true;
    else if (a == "--blocks" && i + 1 < argc) blocks = std::max(1, std::atoi(argv[++i]));
    else if (a == "--per-block" && i + 1 < argc) per_block = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: cw_sign_bench [--blocks N] [--per-block N] [--windows]\n");
      return 2;
    }
  }
  ElGamalKey op1;
  std::optional<P256PrivateKey> op2;
  try {
    op1 = read_key_file(CARTWELL_BENCH_OPERATOR_KEY, KeyKind::OperatorPrivate);
    op2.emplace(P256PrivateKey::load_file(CARTWELL_BENCH_OPERATOR_KEY_2));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot read the operator keys: %s\n", e.what());
    return 1;
  }
  std::printf("r = g0^k, us per exponentiation (median of %d blocks of %d, alternating), k uniform in [0, p)\n\n",
              blocks, per_block);
  std::printf("| modulus | bits | window | table KB | build ms | old | old us | table us | old / table |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  const std::vector<Size> sizes = {
      {"operator key", op1.p, op1.g}, random_size(1024), random_size(1536), random_size(2048), random_size(2720)};
  for (const Size& s : sizes)
    if (!time_size(s, blocks, per_block, sweep)) return 1;

  std::printf("\nelgamal_sign, us per signature (median of %d blocks of %d, alternating)\n\n", blocks, per_block);
  std::printf("| key | bits | old | old us | table us | old / table |\n|---|---|---|---|---|---|\n");
  if (!time_signing("operator key", op1, blocks, per_block)) return 1;

  // Version 2 signs with ECDSA on P-256 through OpenSSL: its cost beside.
  std::vector<double> p256;
  const uint8_t message[64] = {1};
  for (int b = 0; b < blocks; ++b) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < per_block; ++i) (void)op2->sign(message, sizeof message);
    p256.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                   per_block);
  }
  std::sort(p256.begin(), p256.end());
  std::printf("\nP-256 sign (version-2 operator key, OpenSSL EVP): %.1f us per signature (median)\n",
              p256[p256.size() / 2]);
  return 0;
}
