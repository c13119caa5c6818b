// Whether this processor runs mulx (BMI2) and adcx/adox (ADX). Read with
// cpuid itself: clang 14 does not know "adx" as a __builtin_cpu_supports
// name, and <cpuid.h> is the same in g++, clang and mingw-w64.
#pragma once

#if defined(__x86_64__)
#include <cpuid.h>
#endif

inline bool cpu_has_mulx_adx() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 7, sub-leaf 0: structured extended features. A processor without
  // the leaf has neither.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kBmi2 = 1u << 8, kAdx = 1u << 19;
  return (ebx & kBmi2) != 0 && (ebx & kAdx) != 0;
#else
  return false;
#endif
}
