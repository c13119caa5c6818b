#include "bignum.h"

int bn_compare(const bignum* a, const bignum* b) {
  // Normalized numbers: more digits means larger.
  if (a->count != b->count) return a->count < b->count ? -1 : 1;
  for (int i = a->count - 1; i >= 0; --i) {
    if (a->digits[i] != b->digits[i]) return a->digits[i] < b->digits[i] ? -1 : 1;
  }
  return 0;
}
