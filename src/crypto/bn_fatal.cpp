#include <cstdio>
#include <cstdlib>

#include "bignum.h"

void bn_fatal(const char* text) {
  // Diagnostics printed just before (the n1/n2 lines) must not be lost.
  std::fflush(stdout);
  std::fputs(text, stderr);
  std::fflush(stderr);
  std::exit(1);
}
