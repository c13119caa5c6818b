#include "bignum.h"
#include "bn_inner.h"

namespace {

// out = a - b digit by digit; returns the borrow left at the end (0 or 1).
// out may alias a or b: each digit is read before it is written.
uint32_t subtract_digits(const bignum* a, const bignum* b, bignum* out) {
  uint32_t borrow = 0;
  int i = 0;
  for (; i < b->count; ++i) {
    const uint32_t t = static_cast<uint32_t>(a->digits[i]) + 65536 - b->digits[i] - borrow;
    out->digits[i] = static_cast<uint16_t>(t);
    borrow = t < 65536 ? 1 : 0;
  }
  for (; i < a->count; ++i) {
    const uint32_t t = static_cast<uint32_t>(a->digits[i]) + 65536 - borrow;
    out->digits[i] = static_cast<uint16_t>(t);
    borrow = t < 65536 ? 1 : 0;
  }
  return borrow;
}

}  // namespace

void bn_sub(const bignum* a, const bignum* b, bignum* out) {
  if (a->count < b->count) bn_fatal("signed minus2");
  // Into scratch, so that a negative result can still show both operands
  // whatever out aliases.
  bignum difference;
  if (subtract_digits(a, b, &difference) != 0) bn_fatal_operands("signed minus1", a, b);
  bn_normalize(&difference, a->count);
  bn_copy(&difference, out);
}

void bn_sub_from(bignum* a, const bignum* b) {
  if (a->count < b->count) bn_fatal("signed minus");
  const int count = a->count;
  // a as the subtraction left it, as the diagnostics have always shown.
  if (subtract_digits(a, b, a) != 0) bn_fatal_operands("signed minus", a, b);
  bn_normalize(a, count);
}
