/*
 * Decides once per process whether the ADX multiplication loop is used; the static is initialized
 * on the first call, so later environment changes have no effect.
 */
#include <cstdlib>

#include "bn_inner.h"

#if defined(__x86_64__)

namespace {

bool cpu_has_mulx_adx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
}

}  // namespace

#endif

bool bn_fast_loops() {
  static const bool fast = [] {
    const char* off = std::getenv("CARTWELL_NO_ADX");
    if (off != nullptr && off[0] != '\0' && !(off[0] == '0' && off[1] == '\0')) return false;
#if defined(__x86_64__)
    return cpu_has_mulx_adx();
#else
    return false;
#endif
  }();
  return fast;
}
