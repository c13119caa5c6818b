// The decryption's arithmetic against GMP's: random moduli of the key sizes
// the server accepts, random a, c and private exponents of several lengths,
// every result equal to c * a^-x mod p as GMP computes it, and a block that
// does not fit refused exactly when GMP's result is too long.
#include <gmpxx.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <atomic>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "crypto/decryptor.h"

using namespace authd;

namespace {

mpz_class powm(const mpz_class& b, const mpz_class& e, const mpz_class& m) {
  mpz_class r;
  mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
  return r;
}

mpz_class invert(const mpz_class& a, const mpz_class& m) {
  mpz_class r;
  EXPECT_NE(mpz_invert(r.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t()), 0);
  return r;
}

// The block GMP gives: little-endian, block_size bytes, or empty when m
// does not fit.
std::string gmp_block(const ElGamalKey& k, uint32_t block_size, const mpz_class& a, const mpz_class& c) {
  mpz_class m = c * powm(invert(a, k.p), k.x, k.p) % k.p;
  if (mpz_sizeinbase(m.get_mpz_t(), 2) > size_t(block_size) * 8) return "";
  std::string out(block_size, '\0');
  size_t written = 0;
  if (m != 0) mpz_export(&out[0], &written, -1, 1, 0, 0, m.get_mpz_t());
  return out;
}

struct Rng {
  gmp_randclass r{gmp_randinit_mt};
  explicit Rng(unsigned long seed) { r.seed(seed); }
  mpz_class below(const mpz_class& n) { return r.get_z_range(n); }
  mpz_class bits(unsigned b) {
    mpz_class v = r.get_z_bits(b);
    mpz_setbit(v.get_mpz_t(), b - 1);
    return v;
  }
};

// A prime of exactly `bits` bits: what the exponentiation needs is an odd
// modulus with every a in 1..p-1 invertible; a safe prime adds nothing here
// and would take minutes at 2720 bits.
mpz_class random_prime(Rng& rng, unsigned bits) {
  for (;;) {
    mpz_class p;
    mpz_class start = rng.bits(bits);
    mpz_nextprime(p.get_mpz_t(), start.get_mpz_t());
    if (mpz_sizeinbase(p.get_mpz_t(), 2) == bits) return p;
  }
}

class DecryptorAgainstGmp : public ::testing::TestWithParam<std::tuple<unsigned, Exponentiation>> {};

TEST_P(DecryptorAgainstGmp, EveryBlockEqualsGmpsResult) {
  const auto [bits, how] = GetParam();
  Rng rng(0xC0FFEE + bits);
  ElGamalKey k;
  k.p = random_prime(rng, bits);
  k.g = 2;
  // Exponents: the server's 256 bits, one as long as p, and short ones.
  const std::vector<mpz_class> exponents = {rng.bits(256), mpz_class(rng.below(k.p - 2) + 2), 1, 2,
                                            rng.bits(63), rng.bits(64), rng.bits(65)};
  for (const mpz_class& x : exponents) {
    k.x = x;
    k.y = powm(k.g, k.x, k.p);
    BlockDecryptor dec(k, how);
    ASSERT_EQ(dec.exponentiation(), how);
    const uint32_t block = dec.block_size();
    ASSERT_EQ(block, (bits - 1) / 8);
    for (int i = 0; i < 12; ++i) {
      // Blocks that fit, as an honest client makes them: c = m a^x.
      mpz_class a = rng.below(k.p - 1) + 1;
      mpz_class m = rng.r.get_z_bits(block * 8);
      mpz_class c = m * powm(a, k.x, k.p) % k.p;
      std::string out = "prefix";
      ASSERT_TRUE(dec.decrypt(a, c, out)) << bits << " bits, x " << x.get_str(16);
      EXPECT_EQ(out.substr(6), gmp_block(k, block, a, c));
      // Any c below p: the result is GMP's, or refused when GMP's is too long.
      mpz_class any_c = rng.below(k.p);
      std::string expected = gmp_block(k, block, a, any_c), got;
      bool ok = dec.decrypt(a, any_c, got);
      EXPECT_EQ(ok, !expected.empty());
      EXPECT_EQ(got, expected);
    }
    // The extremes of a and c.
    const mpz_class pm1 = k.p - 1;
    for (const auto& [a, c] : {std::pair<mpz_class, mpz_class>{1, 0}, {1, 1}, {pm1, 0}, {pm1, 1}, {pm1, pm1},
                               {1, pm1}, {2, pm1}}) {
      std::string expected = gmp_block(k, block, a, c), got;
      EXPECT_EQ(dec.decrypt(a, c, got), !expected.empty()) << a.get_str() << " " << c.get_str();
      EXPECT_EQ(got, expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeySizes, DecryptorAgainstGmp,
                         ::testing::Combine(::testing::Values(1024u, 2048u, 2720u),
                                            ::testing::Values(Exponentiation::OpenSslConstTime,
                                                              Exponentiation::GmpPowmSec)),
                         [](const auto& p) {
                           return std::to_string(std::get<0>(p.param)) + "bits" +
                                  (std::get<1>(p.param) == Exponentiation::OpenSslConstTime ? "OpenSsl" : "Gmp");
                         });

// OpenSSL where its fast path applies (a multiple of eight 64-bit words),
// GMP elsewhere.
TEST(Decryptor, ChoosesOpenSslForWholeMultiplesOf512BitsOfWords) {
  const std::pair<unsigned, Exponentiation> table[] = {
      {1024, Exponentiation::OpenSslConstTime}, {1025, Exponentiation::GmpPowmSec},
      {1536, Exponentiation::OpenSslConstTime}, {2047, Exponentiation::OpenSslConstTime},
      {2048, Exponentiation::OpenSslConstTime}, {2049, Exponentiation::GmpPowmSec},
      {2112, Exponentiation::GmpPowmSec},       {2560, Exponentiation::OpenSslConstTime},
      {2688, Exponentiation::GmpPowmSec},       {2720, Exponentiation::GmpPowmSec}};
  for (const auto& [bits, how] : table) {
    mpz_class p = 1;
    p <<= bits - 1;
    p += 1;
    EXPECT_EQ(exponentiation_for(p), how) << bits;
    ElGamalKey k{p, 2, 3, 8};
    EXPECT_EQ(BlockDecryptor(k).exponentiation(), how) << bits;
  }
}

// Many threads share one decryptor, as the server's connections do: the
// cached Montgomery context and exponent are only read.
TEST(Decryptor, SharedByThreadsGivesEveryThreadGmpsResults) {
  Rng rng(77);
  ElGamalKey k;
  k.p = random_prime(rng, 1024);
  k.g = 2;
  k.x = rng.bits(256);
  k.y = powm(k.g, k.x, k.p);
  BlockDecryptor dec(k);
  struct Case {
    mpz_class a, c;
    std::string expected;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 64; ++i) {
    mpz_class a = rng.below(k.p - 1) + 1;
    mpz_class c = rng.r.get_z_bits(dec.block_size() * 8) * powm(a, k.x, k.p) % k.p;
    cases.push_back({a, c, gmp_block(k, dec.block_size(), a, c)});
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round)
        for (size_t i = t; i < cases.size() + t; ++i) {
          const Case& cs = cases[i % cases.size()];
          std::string out;
          if (!dec.decrypt(cs.a, cs.c, out) || out != cs.expected) ++wrong;
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Decryptor, RefusesAModulusMontgomeryCannotUse) {
  for (const mpz_class& p : {mpz_class(0), mpz_class(1), mpz_class(-7), mpz_class("1000000000000000000000000000")}) {
    ElGamalKey k;
    k.p = p;
    k.g = 2;
    k.x = 5;
    EXPECT_THROW(BlockDecryptor{k}, std::invalid_argument) << p.get_str();
  }
  // A public key alone cannot decrypt (and mpz_powm_sec needs x > 0).
  ElGamalKey pub{23, 2, 0, 1};
  for (Exponentiation how : {Exponentiation::OpenSslConstTime, Exponentiation::GmpPowmSec})
    EXPECT_THROW(BlockDecryptor(pub, how), std::invalid_argument);
}

}  // namespace
