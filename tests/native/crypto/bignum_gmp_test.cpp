// Random property tests of the integer library against GMP.
#include <gtest/gtest.h>

#include "bignum.h"
#include "bn_hex.h"
#include "gmp_bridge.h"

namespace {

// Cases per test. Each test seeds its own generator with a fixed number, so a failure repeats on
// the next run whichever tests run with it.
constexpr int kCases = 3000;

TEST(CryptoGmpBignum, CompareAgreesWithGmp) {
  NumberGen gen(1);
  for (int i = 0; i < kCases; ++i) {
    const int n = 1 + gen.below(40);
    bignum a = gen.number(n);
    // Two times in three b starts as a copy of a, since independent random numbers would almost
    // never be equal or share their top digits.
    bignum b = gen.below(3) == 0 ? gen.number(1 + gen.below(40)) : a;
    // Often equal counts sharing a top part, differing in one digit.
    if (b.count == a.count && gen.below(2) == 0) b.digits[gen.below(n)] = gen.digit();
    while (b.count > 0 && b.digits[b.count - 1] == 0) --b.count;
    const int want = mpz_cmp(Mpz(a), Mpz(b));
    // GMP promises only the sign of its comparison, so it is folded to 1, 0 or -1, the exact
    // values bn_compare must return.
    ASSERT_EQ(bn_compare(&a, &b), (want > 0) - (want < 0)) << hex_of(a) << " vs " << hex_of(b);
  }
}

TEST(CryptoGmpBignum, ShiftsAgreeWithGmp) {
  NumberGen gen(2);
  for (int i = 0; i < kCases; ++i) {
    const bignum x = gen.number(1 + gen.below(300));
    // Runs from -4 to 35 bits past the number's digits. Zero and negative counts must leave the
    // number as it is, and a right shift past the top must give zero.
    const int n = static_cast<int>(gen.below(16 * x.count + 40)) - 4;
    bignum right = x;
    bn_shift_right(&right, n);
    Mpz want(x);
    if (n > 0) mpz_fdiv_q_2exp(want, want, n);
    ASSERT_EQ(hex_of(right), want.hex()) << hex_of(x) << " >> " << n;
    // Checked apart from the value, because the hex text is made through GMP, which drops leading
    // zero digits and would hide a count that is too large.
    ASSERT_TRUE(bn_is_normalized(right));
    // The left shift is tried only when its result fits in kBignumDigits digits.
    if (nsb(&x) + n > 16 * kBignumDigits) continue;
    bignum left = x;
    bn_shift_left(&left, n);
    Mpz wantl(x);
    if (n > 0) mpz_mul_2exp(wantl, wantl, n);
    ASSERT_EQ(hex_of(left), wantl.hex()) << hex_of(x) << " << " << n;
    ASSERT_TRUE(bn_is_normalized(left));
  }
}

TEST(CryptoGmpBignum, AddAgreesWithGmp) {
  NumberGen gen(3);
  for (int i = 0; i < kCases; ++i) {
    // Zero to 511 digits each, so zero operands occur and a sum needs at most 512 digits, its
    // carry included.
    bignum a = gen.number(gen.below(512));
    const bignum b = gen.number(gen.below(512));
    Mpz want(a);
    mpz_add(want, want, Mpz(b));
    if (mpz_sizeinbase(want, 2) > 16 * kBignumDigits) continue;
    if (i % 5 == 0) {  // a + a through the same storage
      // Worked out before the call, because bn_add writes the sum over a.
      Mpz twice(a);
      mpz_mul_2exp(twice, twice, 1);
      bn_add(&a, &a);
      ASSERT_EQ(hex_of(a), twice.hex());
      continue;
    }
    bn_add(&a, &b);
    ASSERT_EQ(hex_of(a), want.hex());
    ASSERT_TRUE(bn_is_normalized(a));
  }
}

TEST(CryptoGmpBignum, SubAgreesWithGmpInEveryAliasing) {
  NumberGen gen(4);
  for (int i = 0; i < kCases; ++i) {
    bignum a = gen.number(1 + gen.below(512));
    bignum b = gen.number(1 + gen.below(a.count));
    // The larger number goes first, since a bignum has no sign to hold a negative difference.
    if (bn_compare(&a, &b) < 0) std::swap(a, b);
    Mpz want(a);
    mpz_sub(want, want, Mpz(b));
    // One difference, four ways: into separate storage, over the first operand, over the second,
    // and through bn_sub_from. The copies keep a and b intact for the later calls and the failure
    // message.
    bignum out, ca = a, cb = b, from = a;
    bn_sub(&a, &b, &out);
    bn_sub(&ca, &b, &ca);
    bn_sub(&a, &cb, &cb);
    bn_sub_from(&from, &b);
    for (const bignum* r : {&out, &ca, &cb, &from}) {
      ASSERT_EQ(hex_of(*r), want.hex()) << hex_of(a) << " - " << hex_of(b);
      ASSERT_TRUE(bn_is_normalized(*r));
    }
  }
}

TEST(CryptoGmpBignum, MulAgreesWithGmpUpToFullWidth) {
  NumberGen gen(5);
  for (int i = 0; i < kCases; ++i) {
    const int ca = 1 + gen.below(300);
    // Up to ca + cb = 513, where the product fits only when the tops are small.
    const int cb = 1 + gen.below(kBignumDigits + 1 - ca);
    bignum a = gen.number(ca), b = gen.number(cb);
    // Top digits below 256 make the product fit. With 300 and 213 digits, a is below 2^4792 and b
    // below 2^3400, so the product is below 2^8192, which is 512 digits.
    if (ca + cb == kBignumDigits + 1) {
      a.digits[ca - 1] = static_cast<uint16_t>(1 + gen.below(255));
      b.digits[cb - 1] = static_cast<uint16_t>(1 + gen.below(255));
    }
    Mpz want(a);
    mpz_mul(want, want, Mpz(b));
    bignum out;
    bn_mul(&a, &b, &out);
    ASSERT_EQ(hex_of(out), want.hex()) << ca << "x" << cb;
    ASSERT_TRUE(bn_is_normalized(out));
  }
}

TEST(CryptoGmpBignum, MulDigitAgreesWithGmp) {
  NumberGen gen(6);
  for (int i = 0; i < kCases; ++i) {
    const bignum src = gen.number(gen.below(400));
    // The product takes at most one digit more than src, so with k no greater than 511 - src.count
    // it still fits in 512. A zero d must give a normalized zero.
    const int k = gen.below(kBignumDigits - src.count);
    const uint16_t d = gen.digit();
    Mpz want(src);
    mpz_mul_ui(want, want, d);
    mpz_mul_2exp(want, want, 16 * k);
    bignum out;
    bn_mul_digit(&src, d, k, &out);
    ASSERT_EQ(hex_of(out), want.hex());
    ASSERT_TRUE(bn_is_normalized(out));
    bignum same = src;  // in place
    bn_mul_digit(&same, d, k, &same);
    ASSERT_EQ(hex_of(same), want.hex());
  }
}

// Divisors of every shape, including full 512-digit dividends and quotients
// whose digits sit at 65535 (the guess is then often too large).
TEST(CryptoGmpBignum, DivideAgreesWithGmp) {
  NumberGen gen(7);
  for (int i = 0; i < kCases; ++i) {
    const int ca = 1 + gen.below(kBignumDigits);
    bignum a = gen.number(ca);
    // The divisor may be up to two digits longer than the dividend, which covers a zero quotient
    // with the whole dividend as remainder. Its top digit is never zero, so there is no division
    // by zero.
    bignum b = gen.number(1 + gen.below(ca + 2 < kBignumDigits ? ca + 2 : kBignumDigits));
    switch (i % 4) {
      // This case and the next take the two extremes of the top digit: its high bit already set,
      // or only its lowest bit set.
      case 0: b.digits[b.count - 1] = 0x8000; break;
      case 1: b.digits[b.count - 1] = 1; break;
      case 2: {  // a = b * (65536^k - 1) + small: quotient digits all 65535
        const int k = gen.below(kBignumDigits - b.count) + 1;
        Mpz t(b), top;
        mpz_ui_pow_ui(top, 65536, k);
        mpz_sub_ui(top, top, 1);
        mpz_mul(t, t, top);
        // With b = 7 and k = 1, adding 2 makes a = 7 * 65535 + 2 = 458747, which divides into
        // quotient 65535 and remainder 2.
        mpz_add_ui(t, t, gen.below(3));
        if (mpz_sizeinbase(t, 2) > 16 * kBignumDigits) break;
        a = to_bignum(t);
        break;
      }
      default: break;
    }
    Mpz q, r;
    mpz_tdiv_qr(q, r, Mpz(a), Mpz(b));
    bignum bq, br;
    bn_divide(&a, &b, &bq, &br);
    ASSERT_EQ(hex_of(bq), q.hex()) << hex_of(a) << " / " << hex_of(b);
    ASSERT_EQ(hex_of(br), r.hex()) << hex_of(a) << " % " << hex_of(b);
    ASSERT_TRUE(bn_is_normalized(bq));
    ASSERT_TRUE(bn_is_normalized(br));
    // The second call also gets a bq that still holds the first quotient, and only its remainder
    // is compared.
    bignum ra = a;  // remainder into the dividend's storage
    bn_divide(&ra, &b, &bq, &ra);
    ASSERT_EQ(hex_of(ra), r.hex());
  }
}

}  // namespace
