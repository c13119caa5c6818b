// g^k from the table of g's powers against GMP's mpz_powm, bit for bit:
// the operator keys' sizes and odd ones, edge exponents and random ones,
// every window width, several threads on one shared table; and signatures
// made on the table checked by the verifier.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "authd_fixture.h"
#include "crypto/elgamal_signature.h"
#include "crypto/fixed_base_power.h"
#include "crypto/keyfile.h"

using namespace authd;

namespace {

gmp_randclass& rng() {
  static gmp_randclass r(gmp_randinit_mt);
  static bool seeded = (r.seed(1724), true);
  (void)seeded;
  return r;
}

mpz_class powm(const mpz_class& b, const mpz_class& e, const mpz_class& m) {
  mpz_class r;
  mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
  return r;
}

struct Group {
  std::string name;
  mpz_class p, g;
};

// An odd modulus of exactly `bits` bits and a base below it: the table
// needs neither a prime nor a generator.
Group random_group(unsigned bits) {
  mpz_class p = rng().get_z_bits(bits);
  mpz_setbit(p.get_mpz_t(), bits - 1);
  mpz_setbit(p.get_mpz_t(), 0);
  return {std::to_string(bits) + " bits, random odd modulus", p, rng().get_z_range(p - 2) + 2};
}

// The server's encryption key: the 2048-bit group a second table serves
// beside the operator key's.
const ElGamalKey& wide_key() { return test_keys().enc; }

std::vector<Group> groups() {
  const ElGamalKey& op = test_keys().op_public;
  const ElGamalKey& op2 = wide_key();
  return {{"operator key", op.p, op.g},
          {"encryption key", op2.p, op2.g},
          random_group(1536),
          random_group(2720),
          random_group(1000),  // not a whole number of limbs
          random_group(4096)};
}

// 0, 1, 2, all ones, the top bit alone, p - 2, p - 1, one window's digits
// all ones, alternating bits, random ones.
std::vector<mpz_class> edge_exponents(const mpz_class& p, unsigned window) {
  const size_t bits = mpz_sizeinbase(p.get_mpz_t(), 2);
  mpz_class all_ones = (mpz_class(1) << bits) - 1, top = mpz_class(1) << (bits - 1);
  mpz_class alternating = 0, window_ones = (mpz_class(1) << window) - 1, last_window_ones = 0;
  for (size_t i = 0; i < bits; i += 2) mpz_setbit(alternating.get_mpz_t(), i);
  const size_t last = (bits - 1) / window * window;
  for (size_t i = last; i < bits; ++i) mpz_setbit(last_window_ones.get_mpz_t(), i);
  std::vector<mpz_class> ks = {0, 1, 2, 3, all_ones, top, p - 2, p - 1, window_ones, alternating, last_window_ones,
                               all_ones ^ alternating};
  for (int i = 0; i < 12; ++i) ks.push_back(rng().get_z_range(p));
  for (int i = 0; i < 4; ++i) ks.push_back(rng().get_z_bits(static_cast<unsigned long>(bits)));
  std::vector<mpz_class> in_range;  // the contract: below 2^bits(p)
  for (const mpz_class& k : ks)
    if (mpz_sizeinbase(k.get_mpz_t(), 2) <= bits) in_range.push_back(k);
  return in_range;
}

// GMP's loops, and our two-chain one where the processor has it.
std::vector<FixedBasePower::Multiply> multiply_paths() {
  std::vector<FixedBasePower::Multiply> paths = {FixedBasePower::Multiply::Portable};
  if (FixedBasePower::fast_multiply_available()) paths.push_back(FixedBasePower::Multiply::TwoCarryChains);
  return paths;
}

const char* path_name(FixedBasePower::Multiply m) {
  return m == FixedBasePower::Multiply::Portable ? "GMP's loops" : "two carry chains";
}

TEST(FixedBasePower, EqualsMpzPowmForEdgeAndRandomExponents) {
  for (const Group& gr : groups()) {
   for (FixedBasePower::Multiply path : multiply_paths()) {
    SCOPED_TRACE(gr.name + ", " + path_name(path));
    ASSERT_TRUE(FixedBasePower::applies(gr.p));
    FixedBasePower table(gr.p, gr.g, 0, path);
    const size_t limbs = (mpz_sizeinbase(gr.p.get_mpz_t(), 2) + 63) / 64;
    // Two chains take four limbs a turn; other sizes stay on GMP's loops.
    EXPECT_EQ(table.multiply(), limbs % 4 == 0 ? path : FixedBasePower::Multiply::Portable);
    EXPECT_EQ(table.window(), FixedBasePower::window_for(mpz_sizeinbase(gr.p.get_mpz_t(), 2)));
    EXPECT_GE(table.windows() * table.window(), mpz_sizeinbase(gr.p.get_mpz_t(), 2));
    for (const mpz_class& k : edge_exponents(gr.p, table.window())) {
      mpz_class r = 12345;  // something to be overwritten
      table.raise(k, r);
      EXPECT_EQ(r, powm(gr.g, k, gr.p)) << "k = " << k.get_str(16);
    }
   }
  }
}

TEST(FixedBasePower, EveryWindowWidthGivesTheSamePowers) {
  Group gr = random_group(1536);
  for (unsigned w = 1; w <= 8; ++w) {
   for (FixedBasePower::Multiply path : multiply_paths()) {
    SCOPED_TRACE("window " + std::to_string(w) + ", " + path_name(path));
    FixedBasePower table(gr.p, gr.g, w, path);
    EXPECT_EQ(table.window(), w);
    for (const mpz_class& k : edge_exponents(gr.p, w)) {
      mpz_class r;
      table.raise(k, r);
      ASSERT_EQ(r, powm(gr.g, k, gr.p)) << "k = " << k.get_str(16);
    }
   }
  }
}

// Bases at the edges: 0 (0^0 = 1), 1, p - 1, one above p (reduced first),
// and a modulus where 2 p is beyond R, so the product's reduction reaches
// its conditional subtraction often.
TEST(FixedBasePower, EdgeBasesAndModuliNearTheLimbBoundary) {
  mpz_class near_r = (mpz_class(1) << 512) - 569;  // odd, 2 p well past 2^512
  mpz_class just_above_half = (mpz_class(1) << 511) + 1;
  mpz_class near_r_2048 = (mpz_class(1) << 2048) - 1557;
  for (const mpz_class& p : {near_r, just_above_half, near_r_2048, mpz_class(3), mpz_class((mpz_class(1) << 64) - 59)}) {
   for (FixedBasePower::Multiply path : multiply_paths()) {
    for (const mpz_class& g : {mpz_class(0), mpz_class(1), mpz_class(p - 1), mpz_class(p + 1), mpz_class(2)}) {
      SCOPED_TRACE(p.get_str(16) + " ^ " + g.get_str(16) + ", " + path_name(path));
      FixedBasePower table(p, g, 0, path);
      for (const mpz_class& k : edge_exponents(p, table.window())) {
        mpz_class r;
        table.raise(k, r);
        mpz_class g_reduced = g % p;
        ASSERT_EQ(r, powm(g_reduced, k, p)) << "k = " << k.get_str(16);
      }
    }
   }
  }
}

// The default path is the processor's unless the environment keeps GMP's
// (CARTWELL_PORTABLE_MULTIPLY; the suite runs this program both ways).
TEST(FixedBasePower, DefaultPathFollowsTheProcessorAndTheEnvironment) {
  const char* off = std::getenv("CARTWELL_PORTABLE_MULTIPLY");
  const bool portable = off != nullptr && *off != '\0' && std::string(off) != "0";
  const auto want = portable || !FixedBasePower::fast_multiply_available() ? FixedBasePower::Multiply::Portable
                                                                            : FixedBasePower::Multiply::TwoCarryChains;
  EXPECT_EQ(FixedBasePower::default_multiply(), want);
  const ElGamalKey& op2 = wide_key();
  EXPECT_EQ(shared_fixed_base_power(op2.p, op2.g)->multiply(), want);
}

TEST(FixedBasePower, AppliesOnlyToOddModuliUpToItsSize) {
  EXPECT_FALSE(FixedBasePower::applies(0));
  EXPECT_FALSE(FixedBasePower::applies(1));
  EXPECT_FALSE(FixedBasePower::applies(2));
  EXPECT_FALSE(FixedBasePower::applies(mpz_class(1) << 511));
  EXPECT_TRUE(FixedBasePower::applies(3));
  EXPECT_TRUE(FixedBasePower::applies((mpz_class(1) << 4096) - 1));
  EXPECT_FALSE(FixedBasePower::applies((mpz_class(1) << 4096) + 1));
  EXPECT_THROW(FixedBasePower(mpz_class(1) << 100, 3), std::invalid_argument);
}

TEST(FixedBasePower, SharedTableIsOnePerKeyAndReadBySeveralThreadsAtOnce) {
  const ElGamalKey& op = test_keys().op_public;
  const ElGamalKey& op2 = wide_key();
  // First use from several threads at once: one table comes out.
  std::vector<const FixedBasePower*> seen(6, nullptr);
  std::vector<std::thread> starters;
  for (size_t t = 0; t < seen.size(); ++t)
    starters.emplace_back([&, t] { seen[t] = shared_fixed_base_power(op2.p, op2.g); });
  for (auto& th : starters) th.join();
  ASSERT_NE(seen[0], nullptr);
  for (const FixedBasePower* s : seen) EXPECT_EQ(s, seen[0]);
  const FixedBasePower* one = shared_fixed_base_power(op.p, op.g);
  ASSERT_NE(one, nullptr);
  EXPECT_NE(one, seen[0]);
  EXPECT_TRUE(one->matches(op.p, op.g));
  EXPECT_EQ(shared_fixed_base_power(op.p, op.g), one);
  EXPECT_NE(shared_fixed_base_power(op.p, op.g + 1), one);
  EXPECT_EQ(shared_fixed_base_power(op.p + 1, op.g), nullptr);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    const ElGamalKey& key = t % 2 ? op2 : op;
    mpz_class p = key.p;
    std::vector<mpz_class> ks;
    for (int i = 0; i < 24; ++i) ks.push_back(rng().get_z_range(p));
    threads.emplace_back([&wrong, &key, ks] {
      const FixedBasePower* table = shared_fixed_base_power(key.p, key.g);
      for (const mpz_class& k : ks) {
        mpz_class r;
        table->raise(k, r);
        if (r != powm(key.g, k, key.p)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The operator key signs on its table by default, as a 2048-bit key does
// (the encryption key's group stands for one); the signatures, and those of
// the fallbacks, pass the verifier, and from several threads.
TEST(FixedBasePower, SignaturesOnTheTableAreValidFromSeveralThreads) {
  for (const char* file : {"/operator.key", "/encryption.key"}) {
    SCOPED_TRACE(file);
    const ElGamalKey op =
        read_key_file(test_keys().dir + file,
                      std::string(file) == "/operator.key" ? KeyKind::OperatorPrivate : KeyKind::EncryptionPrivate);
    ElGamalKey pub = op;
    pub.x = 0;
    EXPECT_EQ(nonce_power_for(op), NoncePower::Table);
    for (NoncePower how : {NoncePower::Table, NoncePower::OpenSslConstTime, NoncePower::GmpPowmSec}) {
      mpz_class m = rng().get_z_range(op.p - 1);
      Signature sig = elgamal_sign(op, m, how);
      EXPECT_TRUE(elgamal_signature_valid(pub, m, sig));
      EXPECT_FALSE(elgamal_signature_valid(pub, m + 1, sig));
    }
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      mpz_class seed_m = rng().get_z_range(op.p - 1);
      threads.emplace_back([&, seed_m] {
        for (int i = 0; i < 6; ++i) {
          mpz_class m = seed_m + i;
          if (!elgamal_signature_valid(pub, m, elgamal_sign(op, m))) ++bad;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
  }
}

}  // namespace
