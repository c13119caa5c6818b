#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "bignum.h"

namespace {

[[noreturn]] void print_and_exit(const char* text, const bignum* n1, const bignum* n2) {
  if (n1 != nullptr) bn_print_named("n1", n1);
  if (n2 != nullptr) bn_print_named("n2", n2);
  // The operand lines must not be lost.
  std::fflush(stdout);
  std::fputs(text, stderr);
  std::fflush(stderr);
  std::exit(1);
}

std::atomic<bn_misuse_handler> installed{nullptr};

}  // namespace

bn_misuse_handler bn_set_misuse_handler(bn_misuse_handler handler) { return installed.exchange(handler); }

void bn_fatal_operands(const char* text, const bignum* n1, const bignum* n2) {
  if (bn_misuse_handler handler = installed.load()) handler(text, n1, n2);
  // A handler that returns would leave the caller past a broken
  // precondition: the default ends it here instead.
  print_and_exit(text, n1, n2);
}

void bn_fatal(const char* text) { bn_fatal_operands(text, nullptr, nullptr); }

void bn_throw_misuse(const char* text, const bignum*, const bignum*) { throw CBignumMisuse(text); }
