// The integer library's two inner loops (portable and mulx/adcx/adox) and the
// squaring path, each against GMP, and the run-time choice between the loops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bn_hex.h"
#include "bn_inner.h"
#include "cpu_features.h"
#include "gmp_bridge.h"
#include "modarith.h"

namespace {

using RowLoop = uint64_t (*)(uint64_t*, const uint64_t*, int, uint64_t);

struct NamedLoop {
  const char* name;
  RowLoop loop;
};

// Every loop this processor can run; the fast one is left out only where
// the processor lacks the instructions.
std::vector<NamedLoop> loops() {
  std::vector<NamedLoop> v{{"portable", bn_mac_words_portable}};
#if defined(__x86_64__)
  if (cpu_has_mulx_adx()) v.push_back({"mulx/adcx/adox", bn_mac_words_adx});
#endif
  return v;
}

// Words that make long carry chains: zeros, all ones, single bits, random.
uint64_t word(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return 0;
    case 1: return ~uint64_t{0};
    case 2: return uint64_t{1} << (rng() % 64);
    case 3: return ~uint64_t{0} - (rng() % 3);
    default: return rng();
  }
}

Mpz from_words(const uint64_t* w, int n) {
  Mpz z;
  if (n > 0) mpz_import(z, n, -1, sizeof(uint64_t), 0, 0, w);
  return z;
}

TEST(CryptoGmpLoops, EveryRowLoopAgreesWithGmp) {
  std::mt19937_64 rng(21);
  const std::vector<NamedLoop> all = loops();
  for (int i = 0; i < 20000; ++i) {
    const int n = static_cast<int>(rng() % 140);
    std::vector<uint64_t> a(n + 1), w(n + 2);
    for (int k = 0; k < n; ++k) a[k] = word(rng);
    for (int k = 0; k < n; ++k) w[k] = word(rng);
    // d: a full word, a 16-bit quotient digit as the reduction uses, or an edge.
    uint64_t d;
    switch (i % 4) {
      case 0: d = rng() & 0xFFFF; break;
      case 1: d = ~uint64_t{0} - (rng() % 2); break;
      default: d = word(rng);
    }
    Mpz want = from_words(w.data(), n);  // w + a * d
    Mpz ad = from_words(a.data(), n);
    mpz_mul(ad, ad, from_words(&d, 1));
    mpz_add(want, want, ad);
    for (const NamedLoop& l : all) {
      std::vector<uint64_t> out = w;
      out[n] = 0x5A5A5A5A5A5A5A5Aull;  // a word past the row: must stay as it is
      const uint64_t carry = l.loop(out.data(), a.data(), n, d);
      ASSERT_EQ(out[n], 0x5A5A5A5A5A5A5A5Aull) << l.name << " wrote past the row, n=" << n;
      out[n] = carry;
      ASSERT_EQ(from_words(out.data(), n + 1).hex(), want.hex()) << l.name << " n=" << n << " d=" << d;
    }
  }
}

// The product and square through bn_mul and modmult take whichever loop was
// chosen for this run; squares go through their own cross-product path.
TEST(CryptoGmpLoops, SquaresAgreeWithGmpUpToTheLargestModulus) {
  NumberGen gen(22);
  for (int i = 0; i < 3000; ++i) {
    const int count = 3 + gen.below(253);
    bignum m = gen.number(count);
    if (i % 3 == 0) {
      for (int k = 0; k < count; ++k) m.digits[k] = 65535;  // a square with every carry
    }
    modmult_init(&m);
    Mpz mz(m);
    bignum a = gen.below(m);
    if (i % 3 == 0 || i % 7 == 0) {
      Mpz x(m);
      mpz_sub_ui(x, x, 1);  // M - 1: the largest square
      a = to_bignum(x);
    }
    Mpz want(a);
    mpz_mul(want, want, want);
    mpz_mod(want, want, mz);
    if (want.sign() == 0) continue;  // reduces to zero: fatal by contract
    bignum out;
    modmult(&a, &a, &out);
    ASSERT_EQ(hex_of(out), want.hex()) << "M=" << hex_of(m) << " a=" << hex_of(a);
    modmult(&a, &a, &a);
    ASSERT_EQ(hex_of(a), want.hex());
  }
}

// Two products reduced in turn give what two modmult calls give, also when
// an output is an input of the other product (as in exponentiation) and
// when one needs no reduction at all or has a zero operand.
TEST(CryptoGmpLoops, PairedProductsAgreeWithGmp) {
  NumberGen gen(24);
  auto operand = [&](const bignum& m) {
    switch (gen.below(8)) {
      case 0: return bignum{};  // zero
      case 1: return gen.number(1 + gen.below(2));  // small: the product may stay below M
      case 2: {
        Mpz x(m);
        mpz_sub_ui(x, x, 1);
        return to_bignum(x);
      }
      default: return gen.below(m);
    }
  };
  auto mod_product = [](const bignum& a, const bignum& b, const bignum& m) {
    Mpz p(a);
    mpz_mul(p, p, Mpz(b));
    mpz_mod(p, p, Mpz(m));
    return p.hex();
  };
  for (int i = 0; i < 3000; ++i) {
    const int count = 3 + gen.below(i < 2000 ? 40 : 253);
    bignum m = gen.number(count);
    m.digits[0] |= 1;
    modmult_init(&m);
    const bignum a1 = operand(m), b1 = operand(m), a2 = operand(m), b2 = operand(m);
    const std::string w1 = mod_product(a1, b1, m), w2 = mod_product(a2, b2, m);
    const std::string sq = mod_product(b1, b1, m);
    // A product that reduces to zero is fatal by contract; only a prime M
    // rules it out, so such cases are left out.
    if ((w1 == "0" && a1.count && b1.count) || (w2 == "0" && a2.count && b2.count) ||
        (sq == "0" && b1.count)) {
      continue;
    }
    bignum o1, o2;
    modmult_pair(&a1, &b1, &o1, &a2, &b2, &o2);
    ASSERT_EQ(hex_of(o1), w1) << "M=" << hex_of(m) << " a1=" << hex_of(a1) << " b1=" << hex_of(b1);
    ASSERT_EQ(hex_of(o2), w2) << "M=" << hex_of(m) << " a2=" << hex_of(a2) << " b2=" << hex_of(b2);
    // x = x * y and y = y * y in one call, each output an input of the other.
    bignum x = a1, y = b1;
    modmult_pair(&x, &y, &x, &y, &y, &y);
    ASSERT_EQ(hex_of(x), w1);
    ASSERT_EQ(hex_of(y), sq);
  }
}

TEST(CryptoGmpLoops, ModexpAgreesWithGmpAtKeySizes) {
  NumberGen gen(23);
  for (int bits : {512, 1024, 2048, 2720, 4080}) {
    for (int i = 0; i < 3; ++i) {
      const int count = (bits + 15) / 16;
      bignum m = gen.number(count);
      m.digits[0] |= 1;
      m.digits[count - 1] |= 0x8000 >> (16 * count - bits);
      const bignum base = gen.below(m);
      const bignum e = gen.number(i == 0 ? count : 16);
      Mpz want;
      mpz_powm(want, Mpz(base), Mpz(e), Mpz(m));
      if (want.sign() == 0) continue;
      bignum out;
      bn_modexp(&base, &e, &m, &out);
      ASSERT_EQ(hex_of(out), want.hex()) << bits << " bits, M=" << hex_of(m);
    }
  }
}

// The setting turns the fast loop off; without it the processor decides.
// This program runs once with CARTWELL_NO_ADX=1 and once without, so this
// case shows that each run took the loop it claims to test.
TEST(CryptoGmpLoops, TheSettingAndTheProcessorChooseTheLoop) {
  const char* off = std::getenv("CARTWELL_NO_ADX");
  const bool forced_off = off != nullptr && std::string(off) != "" && std::string(off) != "0";
  EXPECT_EQ(bn_fast_loops(), cpu_has_mulx_adx() && !forced_off) << "CARTWELL_NO_ADX=" << (off ? off : "(unset)");
}

}  // namespace
