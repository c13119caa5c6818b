// Miller-Rabin and the safe-prime and subgroup tests on the component's own
// integers, against numbers whose nature is published: Mersenne primes and
// Cole's factorisation of 2^67 - 1, a strong pseudoprime to every prime base
// up to 23, and the Oakley groups.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../protocol/test_groups.h"
#include "bn_hex.h"
#include "modarith.h"

namespace {

struct PrimeCase {
  const char* name;
  std::string hex;
  bool prime, safe;
};
void PrintTo(const PrimeCase& c, std::ostream* os) { *os << c.name; }

std::string Product(const std::string& a, const std::string& b) {
  bignum x = bn_from_hex(a), y = bn_from_hex(b), p;
  bn_mul(&x, &y, &p);
  return bn_to_hex(p);
}

const PrimeCase kPrimeCases[] = {
    {"Mersenne61", "1fffffffffffffff", true, false},
    {"Mersenne127", "7fffffffffffffffffffffffffffffff", true, false},
    {"Oakley1024", kOakley1024, true, true},
    {"Modp2048", kModp2048, true, true},
    {"SafePrime1008", kSafePrime1008, true, true},
    {"PrimeNotSafe1024", kPrimeNotSafe1024, true, false},
    {"Cole2To67Minus1", "7ffffffffffffffff", false, false},
    // 149491 * 747451 * 34233211: passes Miller-Rabin to bases 2..23.
    {"StrongPseudoprimeTo23", "351591274f9af9fb", false, false},
    {"ProductOfTwoMersennePrimes", Product("1fffffffffffffff", "1ffffffffffffffffffffff"), false, false},
    {"ProductOfTwoSafePrimes", Product(kOakley1024, kSafePrime1008), false, false},
    {"EvenNumber", "ffffffffffffffffffff0", false, false},
    {"TwoDigitsOutOfRange", "fffffffb", false, false},  // 2^32 - 5 is prime, but too short
};

class Primality : public testing::TestWithParam<PrimeCase> {};

TEST_P(Primality, MillerRabinAndSafePrimeAgreeWithWhatIsKnown) {
  const PrimeCase& c = GetParam();
  bignum n = bn_from_hex(c.hex);
  EXPECT_EQ(bn_probable_prime(&n, 8), c.prime);
  EXPECT_EQ(bn_probable_safe_prime(&n, 8), c.safe);
}

INSTANTIATE_TEST_SUITE_P(Numbers, Primality, testing::ValuesIn(kPrimeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Subgroup, ResiduesAreInsideAndMinusOneAndMinusTwoOutside) {
  bignum p = bn_from_hex(kOakley1024), x, one;
  bn_set_int(1, &one);
  for (int v : {2, 3, 4, 16}) {
    bn_set_int(v, &x);
    EXPECT_TRUE(bn_in_prime_order_subgroup(&x, &p)) << v;
  }
  for (int minus : {1, 2}) {
    bn_set_int(minus, &x);
    bn_sub(&p, &x, &x);
    EXPECT_FALSE(bn_in_prime_order_subgroup(&x, &p)) << "p - " << minus;
  }
}

}  // namespace
