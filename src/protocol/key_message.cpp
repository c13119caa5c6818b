#include "key_message.h"

#include <algorithm>

#include "modarith.h"

namespace {

// Largest modulus the modular multiplication accepts.
constexpr int kMaxModulusDigits = 255;
constexpr int kMinModulusDigits = 3;
constexpr int kVaHeaderDigits = 5;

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

bool BelowAndCoprime(const bignum* x, const bignum* p) {
  return bn_compare(x, p) < 0 && bn_coprime(x, p);
}

}  // namespace

bool IsNormalized(const bignum* x) { return x->count == 0 || x->digits[x->count - 1] != 0; }

bool UnpackKeyMessage(const bignum* va, const bignum* vb, ServerKey* key) {
  if (!IsNormalized(va) || !IsNormalized(vb)) return false;
  PackedDigits t{va, vb};
  int np = DigitOf(va, 0), ny = DigitOf(va, 1), ng = DigitOf(va, 2);
  key->transaction = DigitOf(va, 3) | (static_cast<uint32_t>(DigitOf(va, 4)) << 16);
  if (t.size() > kBignumDigits) return false;
  if (np < kMinModulusDigits || np > kMaxModulusDigits) return false;
  if (ny > np || ng > np || np + ng + ny > t.size()) return false;
  if (!TakeDigits(t, 0, np, &key->p)) return false;
  if (!TakeDigits(t, np, ng, &key->g) || !TakeDigits(t, np + ng, ny, &key->y)) return false;
  return BelowAndCoprime(&key->g, &key->p) && BelowAndCoprime(&key->y, &key->p);
}
