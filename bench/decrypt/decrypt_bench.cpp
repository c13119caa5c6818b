// cw_decrypt_bench: microseconds per card data block decrypted by the
// server's BlockDecryptor with OpenSSL's BN_mod_exp_mont_consttime (the
// key's Montgomery context made once) beside the same decryption with GMP's
// mpz_powm_sec, which the server used for every key before, and the two
// exponentiations alone. The sides take turns block by block (each about 20 ms), so that
// load from elsewhere hits both; every result of one side is compared with
// the other's and a difference ends the run with status 1.
//
//   cw_decrypt_bench [--bits N] [--exponent-bits N] [--repetitions N]
//
// Moduli: random primes of each size (1024, 2048, 2720 unless --bits),
// fixed seed; the exponent has 256 bits, as keygen makes it.
#include <gmpxx.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/decryptor.h"

using namespace authd;
using Clock = std::chrono::steady_clock;

namespace {

mpz_class random_prime(gmp_randclass& rng, unsigned bits) {
  for (;;) {
    mpz_class start = rng.get_z_bits(bits), p;
    mpz_setbit(start.get_mpz_t(), bits - 1);
    mpz_nextprime(p.get_mpz_t(), start.get_mpz_t());
    if (mpz_sizeinbase(p.get_mpz_t(), 2) == bits) return p;
  }
}

BIGNUM* to_bn(const mpz_class& v) {
  std::string hex = v.get_str(16);
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex.c_str());
  return b;
}

struct Side {
  const char* name;
  std::vector<double> us;  // per operation, one figure a block
};

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run_size(unsigned bits, unsigned exponent_bits, int repetitions, gmp_randclass& rng) {
  ElGamalKey k;
  k.p = random_prime(rng, bits);
  k.g = 2;
  k.x = rng.get_z_bits(exponent_bits);
  mpz_setbit(k.x.get_mpz_t(), exponent_bits - 1);
  mpz_powm(k.y.get_mpz_t(), k.g.get_mpz_t(), k.x.get_mpz_t(), k.p.get_mpz_t());
  // The server picks one of the two by the modulus's size (its choice is
  // printed); here both run on every size.
  BlockDecryptor dec(k, Exponentiation::OpenSslConstTime), before(k, Exponentiation::GmpPowmSec);
  const uint32_t block = dec.block_size();
  constexpr int kInputs = 16;
  std::vector<mpz_class> as, cs, inverses;
  for (int i = 0; i < kInputs; ++i) {
    mpz_class a = rng.get_z_range(k.p - 1) + 1, ax, inv;
    mpz_class m = rng.get_z_bits(block * 8);
    mpz_powm(ax.get_mpz_t(), a.get_mpz_t(), k.x.get_mpz_t(), k.p.get_mpz_t());
    mpz_invert(inv.get_mpz_t(), a.get_mpz_t(), k.p.get_mpz_t());
    as.push_back(a);
    cs.push_back(m * ax % k.p);
    inverses.push_back(inv);
  }
  // The exponentiations alone.
  BIGNUM* p = to_bn(k.p);
  BIGNUM* x = to_bn(k.x);
  BN_set_flags(x, BN_FLG_CONSTTIME);
  BN_CTX* ctx = BN_CTX_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, p, ctx);
  std::vector<BIGNUM*> bases;
  for (auto& inv : inverses) bases.push_back(to_bn(inv));
  BIGNUM* r = BN_new();

  // Operations per block: as many as the GMP side does in about 20 ms.
  int per_block = 0;
  {
    auto t0 = Clock::now();
    std::string out;
    while (Clock::now() - t0 < std::chrono::milliseconds(20)) {
      before.decrypt(as[per_block % kInputs], cs[per_block % kInputs], out);
      out.clear();
      ++per_block;
    }
  }
  Side ours{"decrypt, OpenSSL consttime", {}}, theirs{"decrypt, GMP powm_sec", {}},
      exp_ossl{"exp, BN_mod_exp_mont_consttime", {}}, exp_gmp{"exp, mpz_powm_sec", {}};
  int status = 0;
  for (int rep = 0; rep < repetitions; ++rep) {
    std::string out_ours, out_gmp;
    out_ours.reserve(size_t(per_block) * block);
    out_gmp.reserve(size_t(per_block) * block);
    auto t0 = Clock::now();
    for (int i = 0; i < per_block; ++i) dec.decrypt(as[i % kInputs], cs[i % kInputs], out_ours);
    auto t1 = Clock::now();
    for (int i = 0; i < per_block; ++i) before.decrypt(as[i % kInputs], cs[i % kInputs], out_gmp);
    auto t2 = Clock::now();
    mpz_class t;
    mpz_class check_gmp;
    for (int i = 0; i < per_block; ++i) {
      mpz_powm_sec(t.get_mpz_t(), inverses[i % kInputs].get_mpz_t(), k.x.get_mpz_t(), k.p.get_mpz_t());
      if (i < kInputs) check_gmp += t;
    }
    auto t3 = Clock::now();
    mpz_class check_ossl;
    for (int i = 0; i < per_block; ++i) {
      BN_mod_exp_mont_consttime(r, bases[i % kInputs], x, p, ctx, mont);
      if (i < kInputs) {
        char* hex = BN_bn2hex(r);
        check_ossl += mpz_class(hex, 16);
        OPENSSL_free(hex);
      }
    }
    auto t4 = Clock::now();
    if (out_ours != out_gmp || out_ours.size() != size_t(per_block) * block ||
        (per_block >= kInputs && check_gmp != check_ossl)) {
      std::fprintf(stderr, "%u bits: the two sides differ in repetition %d\n", bits, rep);
      status = 1;
      break;
    }
    auto us = [&](Clock::time_point a, Clock::time_point b) {
      return std::chrono::duration<double, std::micro>(b - a).count() / per_block;
    };
    ours.us.push_back(us(t0, t1));
    theirs.us.push_back(us(t1, t2));
    exp_gmp.us.push_back(us(t2, t3));
    exp_ossl.us.push_back(us(t3, t4));
  }
  if (status == 0) {
    std::printf("%5u bits, %u-bit exponent, %d per block, %d blocks; the server uses %s here:\n", bits,
                exponent_bits, per_block, repetitions,
                exponentiation_for(k.p) == Exponentiation::OpenSslConstTime ? "OpenSSL" : "GMP");
    std::printf("  %-32s best %8.1f us  median %8.1f us\n", ours.name, best(ours.us), median(ours.us));
    std::printf("  %-32s best %8.1f us  median %8.1f us\n", theirs.name, best(theirs.us), median(theirs.us));
    std::printf("  %-32s best %8.1f us  median %8.1f us\n", exp_ossl.name, best(exp_ossl.us), median(exp_ossl.us));
    std::printf("  %-32s best %8.1f us  median %8.1f us\n", exp_gmp.name, best(exp_gmp.us), median(exp_gmp.us));
    std::printf("  decrypt GMP / OpenSSL: best %.2fx, median %.2fx; exponentiation alone: best %.2fx\n",
                best(theirs.us) / best(ours.us), median(theirs.us) / median(ours.us),
                best(exp_gmp.us) / best(exp_ossl.us));
  }
  for (BIGNUM* b : bases) BN_free(b);
  BN_free(r);
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
  BN_clear_free(x);
  BN_free(p);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> sizes = {1024, 2048, 2720};
  unsigned exponent_bits = 256;
  int repetitions = 15;
  for (int i = 1; i < argc; i += 2) {  // each option takes a value
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long v = value ? std::strtol(value, nullptr, 10) : 0;
    if (arg == "--bits" && v >= 64 && v <= 8192) {
      sizes = {static_cast<unsigned>(v)};
    } else if (arg == "--exponent-bits" && v >= 2 && v <= 8192) {
      exponent_bits = static_cast<unsigned>(v);
    } else if (arg == "--repetitions" && v >= 1 && v <= 1000) {
      repetitions = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "usage: cw_decrypt_bench [--bits N] [--exponent-bits N] [--repetitions N]\n");
      return 2;
    }
  }
  gmp_randclass rng(gmp_randinit_mt);
  rng.seed(2026);
  int status = 0;
  for (unsigned bits : sizes) status |= run_size(bits, exponent_bits, repetitions, rng);
  return status;
}
