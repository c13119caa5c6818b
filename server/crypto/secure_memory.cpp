#include "crypto/secure_memory.h"

#include <gmp.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace authd {
namespace {

[[noreturn]] void out_of_memory() {
  // As GMP's own allocator does: it has no way to report a failure.
  std::fputs("cartwell-authd: out of memory\n", stderr);
  std::abort();
}

void* wiping_alloc(size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr) out_of_memory();
  return p;
}

void* wiping_realloc(void* old, size_t old_size, size_t new_size) {
  // A fresh block and a copy, so that the old one is wiped, never left
  // behind by an in-place move of the C library's realloc.
  void* p = wiping_alloc(new_size);
  std::memcpy(p, old, old_size < new_size ? old_size : new_size);
  wipe_then_release(old, old_size, std::free);
  return p;
}

void wiping_free(void* p, size_t n) { wipe_then_release(p, n, std::free); }

}  // namespace

void wipe_bytes(void* p, size_t n) {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

void wipe_string(std::string& s) {
  wipe_bytes(s.data(), s.capacity());
  s.clear();
}

void wipe_mpz(mpz_class& v) {
  size_t limbs = mpz_size(v.get_mpz_t());
  if (limbs) wipe_bytes(mpz_limbs_modify(v.get_mpz_t(), limbs), limbs * sizeof(mp_limb_t));
  v = 0;
}

void wipe_then_release(void* p, size_t n, void (*release)(void*)) {
  if (p == nullptr) return;
  size_t usable = malloc_usable_size(p);
  wipe_bytes(p, usable > n ? usable : n);
  release(p);
}

// noinline, so that its frame lies where the callee frames of its caller
// lay; the barrier keeps the zeroed array from being treated as dead.
__attribute__((noinline)) void wipe_stack_scratch() {
  unsigned char scratch[kStackScratchBytes];
  explicit_bzero(scratch, sizeof scratch);
  asm volatile("" : : "r"(scratch) : "memory");
}

void install_wiping_gmp_allocator() {
  mp_set_memory_functions(wiping_alloc, wiping_realloc, wiping_free);
}

std::string disable_core_dumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return std::string("cannot make the process non-dumpable: ") + std::strerror(errno);
  struct rlimit none = {0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0)
    return std::string("cannot turn core files off: ") + std::strerror(errno);
  return "";
}

}  // namespace authd
