// Modular arithmetic against GMP: gcd, modmult over every modulus shape,
// the quotient estimate itself, and exponentiation.
#include <gtest/gtest.h>

#include <string>

#include "bn_hex.h"
#include "gmp_bridge.h"
#include "modarith.h"
#include "modmult_state.h"

namespace {

enum class Top { kRandom, kOne, kMax, kHalf };

const char* name_of(Top t) {
  switch (t) {
    case Top::kOne: return "top digit 1";
    case Top::kMax: return "top digit 65535";
    case Top::kHalf: return "shifted top 32 bits = 2^31";
    default: return "random";
  }
}

// A modulus of `count` digits (3..255). kHalf gives T = 2^31 for a top
// digit of `bits` bits: top digit 2^(bits-1), next digit 0, and the third
// below 2^bits, so that the top 48 bits shifted right by `bits` are 2^31.
bignum modulus(NumberGen& gen, int count, Top top, int bits) {
  bignum m = gen.number(count);
  switch (top) {
    case Top::kOne: m.digits[count - 1] = 1; break;
    case Top::kMax: m.digits[count - 1] = 65535; break;
    case Top::kHalf:
      m.digits[count - 1] = static_cast<uint16_t>(1u << (bits - 1));
      m.digits[count - 2] = 0;
      m.digits[count - 3] = static_cast<uint16_t>(gen.below(1u << bits));
      break;
    default: break;
  }
  return m;
}

Mpz mod_product(const bignum& a, const bignum& b, const bignum& m) {
  Mpz p(a);
  mpz_mul(p, p, Mpz(b));
  mpz_mod(p, p, Mpz(m));
  return p;
}

// Operands that stress the reduction: random, M - 1, near sqrt-sized, small.
bignum operand(NumberGen& gen, const bignum& m) {
  switch (gen.below(6)) {
    case 0: {
      Mpz x(m);
      mpz_sub_ui(x, x, 1 + gen.below(3));
      return to_bignum(x);
    }
    case 1: return gen.number(1 + gen.below(m.count));
    default: return gen.below(m);
  }
}

TEST(CryptoGmpModarith, ModmultAgreesWithGmpForEveryModulusShape) {
  NumberGen gen(11);
  for (Top top : {Top::kRandom, Top::kOne, Top::kMax, Top::kHalf}) {
    for (int i = 0; i < 1200; ++i) {
      const int count = 3 + gen.below(253);
      const bignum m = modulus(gen, count, top, 1 + i % 16);
      modmult_init(&m);
      if (top == Top::kHalf) {
        ASSERT_TRUE(modmult_state.top_is_power) << hex_of(m);
      }
      bignum a = operand(gen, m), b = operand(gen, m);
      if (bn_compare(&a, &m) >= 0 || bn_compare(&b, &m) >= 0) continue;
      const Mpz want = mod_product(a, b, m);
      if (want.sign() == 0) continue;  // only composite moduli; fatal by contract
      bignum out;
      modmult(&a, &b, &out);
      ASSERT_EQ(hex_of(out), want.hex()) << name_of(top) << "\nM=" << hex_of(m) << "\na="
                                         << hex_of(a) << "\nb=" << hex_of(b);
      ASSERT_TRUE(bn_is_normalized(out));
      const Mpz square = mod_product(a, a, m);
      if (square.sign() == 0) continue;
      modmult(&a, &a, &a);  // result into the operands' storage
      ASSERT_EQ(hex_of(a), square.hex());
    }
  }
}

// The reduction relies on each estimate being the true quotient digit or one
// more; check that directly on windows W < M * 65536, including W just below
// and at multiples of M.
TEST(CryptoGmpModarith, QuotientEstimateIsExactOrOneTooLarge) {
  NumberGen gen(12);
  for (Top top : {Top::kRandom, Top::kOne, Top::kMax, Top::kHalf}) {
    for (int i = 0; i < 3000; ++i) {
      const int count = 3 + gen.below(30);
      const bignum m = modulus(gen, count, top, 1 + i % 16);
      modmult_init(&m);
      Mpz mz(m), w, q;
      mpz_set_ui(q, gen.below(2) == 0 ? 65535 - gen.below(3) : gen.below(65536));
      mpz_mul(w, mz, q);
      switch (gen.below(3)) {
        case 0: mpz_sub_ui(w, w, 1 + gen.below(2)); break;
        case 1: break;
        default: {
          Mpz r(gen.below(m));
          mpz_add(w, w, r);
        }
      }
      if (w.sign() < 0) continue;
      bignum wb = to_bignum(w);
      for (int d = wb.count; d <= count; ++d) wb.digits[d] = 0;  // the window's top digits
      Mpz truth;
      mpz_fdiv_q(truth, w, mz);
      const uint32_t exact = static_cast<uint32_t>(mpz_get_ui(truth));
      const uint32_t guess = modmult_guess(wb.digits[count], wb.digits[count - 1], wb.digits[count - 2]);
      ASSERT_GE(guess, exact) << name_of(top) << " M=" << hex_of(m) << " W=" << w.hex();
      ASSERT_LE(guess, exact + 1) << name_of(top) << " M=" << hex_of(m) << " W=" << w.hex();
    }
  }
}

TEST(CryptoGmpModarith, ModexpAgreesWithGmpPowm) {
  NumberGen gen(13);
  for (int i = 0; i < 400; ++i) {
    const int count = 3 + gen.below(i < 300 ? 40 : 130);
    bignum m = modulus(gen, count, static_cast<Top>(i % 4), 1 + i % 16);
    if (i % 2 == 0) {
      m.digits[0] |= 1;
    }
    const bignum base = gen.below(m);
    const bignum e = gen.number(gen.below(i < 300 ? 2 * count + 2 : 40));
    Mpz want;
    mpz_powm(want, Mpz(base), Mpz(e), Mpz(m));
    if (want.sign() == 0 && e.count != 0) continue;  // base shares factors with m
    bignum out;
    bn_modexp(&base, &e, &m, &out);
    ASSERT_EQ(hex_of(out), want.hex()) << "M=" << hex_of(m) << " base=" << hex_of(base)
                                       << " e=" << hex_of(e);
  }
}

TEST(CryptoGmpModarith, GcdAndCoprimeAgreeWithGmp) {
  NumberGen gen(14);
  for (int i = 0; i < 2000; ++i) {
    bignum a = gen.number(gen.below(130)), b = gen.number(gen.below(130));
    if (i % 3 == 0) {  // a common factor
      const bignum f = gen.number(1 + gen.below(20));
      Mpz x(a), y(b);
      mpz_mul(x, x, Mpz(f));
      mpz_mul(y, y, Mpz(f));
      a = to_bignum(x);
      b = to_bignum(y);
    }
    Mpz want;
    mpz_gcd(want, Mpz(a), Mpz(b));
    bignum out;
    bn_gcd(&a, &b, &out);
    ASSERT_EQ(hex_of(out), want.hex()) << hex_of(a) << " " << hex_of(b);
    ASSERT_EQ(bn_coprime(&a, &b), mpz_cmp_ui(want.get(), 1) == 0);
  }
}

}  // namespace
