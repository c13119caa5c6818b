#include "key_message.h"

#include <algorithm>

#include "modarith.h"
#include "wire_layout.h"

namespace {

// Largest modulus the modular multiplication accepts: a limit of the
// arithmetic, wider than any key the server sends.
constexpr int kMaxArithmeticModulusDigits = 255;
// 1024 bits: the discrete logarithm in a 512-bit group is within reach of a
// determined attacker, and the card data is only as safe as that group.
constexpr int kMinModulusDigits = wire::kMinModulusDigits;
constexpr int kVaHeaderDigits = wire::kKeyHeaderDigits;
static_assert(kBignumDigits >= wire::kMaxPackedKeyDigits, "T must fit one number");
// Random-base rounds on p and on (p - 1) / 2 each. A composite passes a
// round with odds of 1/4 at most, and only specially built ones come near
// that; a modulus whose group would be easy to break needs many small
// factors in its order, and such numbers fail at the first round. A forger
// gets one try per purchase, and a failed try ends it with 10004.
constexpr int kPrimeRounds = 3;

uint16_t DigitOf(const bignum* x, int i) { return i < x->count ? x->digits[i] : 0; }

// The packed sequence T, read in place.
struct PackedDigits {
  const bignum* va;
  const bignum* vb;
  int fromVa() const { return std::max(0, va->count - kVaHeaderDigits); }
  int size() const { return fromVa() + vb->count; }
  uint16_t operator[](int i) const {
    return i < fromVa() ? va->digits[kVaHeaderDigits + i] : vb->digits[i - fromVa()];
  }
};

// x = T[from] .. T[from + n - 1]; false when its top digit is zero.
bool TakeDigits(const PackedDigits& t, int from, int n, bignum* x) {
  for (int i = 0; i < n; ++i) x->digits[i] = t[from + i];
  x->count = static_cast<uint16_t>(n);
  return n > 0 && x->digits[n - 1] != 0;
}

// 1 < x < p - 1, and no factor shared with p (so no power of x is ever a
// multiple of p, even for a composite p, and modmult stays defined). 1 and
// p - 1 would make the "ciphertext" the plain text or its negation.
bool StrictlyInsideAndCoprime(const bignum* x, const bignum* p) {
  bignum pMinus1, one;
  bn_set_int(1, &one);
  bn_sub(p, &one, &pMinus1);
  return bn_compare(x, &one) > 0 && bn_compare(x, &pMinus1) < 0 && bn_coprime(x, p);
}

}  // namespace

bool IsNormalized(const bignum* x) { return x->count == 0 || x->digits[x->count - 1] != 0; }

bool UnpackKeyMessage(const bignum* va, const bignum* vb, ServerKey* key) {
  if (!IsNormalized(va) || !IsNormalized(vb)) return false;
  PackedDigits t{va, vb};
  int np = DigitOf(va, wire::kKeyModulusDigits), ny = DigitOf(va, wire::kKeyPublicDigits),
      ng = DigitOf(va, wire::kKeyGeneratorDigits);
  key->transaction = DigitOf(va, wire::kKeyTransactionLow) |
                     (static_cast<uint32_t>(DigitOf(va, wire::kKeyTransactionHigh)) << 16);
  if (t.size() > wire::kMaxPackedKeyDigits) return false;
  if (np < kMinModulusDigits || np > kMaxArithmeticModulusDigits) return false;
  // Exactly: digits beyond y are room for a forger to adjust a signed Va.
  if (ny > np || ng > np || np + ng + ny != t.size()) return false;
  if (!TakeDigits(t, 0, np, &key->p)) return false;
  if (!TakeDigits(t, np, ng, &key->g) || !TakeDigits(t, np + ng, ny, &key->y)) return false;
  if ((key->p.digits[0] & 1) == 0) return false;
  if (!StrictlyInsideAndCoprime(&key->g, &key->p) || !StrictlyInsideAndCoprime(&key->y, &key->p))
    return false;
  return bn_probable_safe_prime(&key->p, kPrimeRounds) &&
         bn_in_prime_order_subgroup(&key->g, &key->p) && bn_in_prime_order_subgroup(&key->y, &key->p);
}
