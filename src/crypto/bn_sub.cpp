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
  if (out == b) {
    // Keep the operands printable should the result be negative.
    bignum copy;
    bn_copy(b, &copy);
    bn_sub(a, &copy, out);
    return;
  }
  const int count = a->count;
  if (out == a) {
    bignum original;
    bn_copy(a, &original);
    if (subtract_digits(&original, b, out) != 0) {
      bn_print_named("n1", &original);
      bn_print_named("n2", b);
      bn_fatal("signed minus1");
    }
  } else if (subtract_digits(a, b, out) != 0) {
    bn_print_named("n1", a);
    bn_print_named("n2", b);
    bn_fatal("signed minus1");
  }
  bn_normalize(out, count);
}

void bn_sub_from(bignum* a, const bignum* b) {
  if (a->count < b->count) bn_fatal("signed minus");
  const int count = a->count;
  if (subtract_digits(a, b, a) != 0) {
    // a as the subtraction left it, as the diagnostics have always shown.
    bn_print_named("n1", a);
    bn_print_named("n2", b);
    bn_fatal("signed minus");
  }
  bn_normalize(a, count);
}
