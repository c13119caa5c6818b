/*
 * Writes digits to standard output in hexadecimal, least significant first, so 65536 prints as 0
 * 1.
 */
#include <cstdio>

#include "bignum.h"

void bn_print(const bignum* x) {
  if (x->count == 0) std::fputs("0", stdout);
  for (int i = 0; i < x->count; ++i) std::printf("%x ", static_cast<unsigned>(x->digits[i]));
  std::fputs("\n", stdout);
}

void bn_print_named(const char* name, const bignum* x) {
  std::printf("%s: ", name);
  bn_print(x);
}
