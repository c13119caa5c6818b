#include <cstdlib>

#include "bn_inner.h"

// The one inner loop of the product and of the reduction: a row of 64-bit
// words times one word, added into the words below it. Two forms with the
// same result: a portable one, and on x86-64 processors with BMI2 and ADX one
// that keeps two carry chains in flight (adcx takes the low halves through
// the carry flag, adox the high halves through the overflow flag, and mulx
// touches neither), so that each word costs about one cycle of carry latency
// instead of three.

uint64_t bn_mac_words_portable(uint64_t* w, const uint64_t* a, int n, uint64_t d) {
  uint64_t carry = 0;
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    const unsigned __int128 t0 = static_cast<unsigned __int128>(a[k]) * d + w[k] + carry;
    w[k] = static_cast<uint64_t>(t0);
    const unsigned __int128 t1 =
        static_cast<unsigned __int128>(a[k + 1]) * d + w[k + 1] + static_cast<uint64_t>(t0 >> 64);
    w[k + 1] = static_cast<uint64_t>(t1);
    carry = static_cast<uint64_t>(t1 >> 64);
  }
  if (k < n) {
    const unsigned __int128 t = static_cast<unsigned __int128>(a[k]) * d + w[k] + carry;
    w[k] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  return carry;
}

#if defined(__x86_64__)

namespace {

bool cpu_has_mulx_adx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
}

}  // namespace

uint64_t bn_mac_words_adx(uint64_t* w, const uint64_t* a, int n, uint64_t d) {
  if (n <= 0) return 0;
  unsigned long head = static_cast<unsigned long>(n & 3);
  unsigned long blocks = static_cast<unsigned long>(n >> 2);
  uint64_t carry = 0, lo, hi, zero;
  // Loop control must leave CF and OF alone: lea for the arithmetic and
  // jrcxz for the test. The words below a multiple of four go one at a
  // time first, then four a step. The total a * d + w fits n + 1 words, so
  // the last high half plus both flags cannot carry out.
  __asm__(
      "xorl %k[zero], %k[zero]\n\t"  // zero, and clears CF and OF
      "jrcxz 2f\n"
      "1:\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq 0(%[w]), %[lo]\n\t"
      "adoxq %[carry], %[lo]\n\t"
      "movq %[lo], 0(%[w])\n\t"
      "movq %[hi], %[carry]\n\t"
      "leaq 8(%[a]), %[a]\n\t"
      "leaq 8(%[w]), %[w]\n\t"
      "leaq -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "movq %[blocks], %[n]\n\t"
      "jrcxz 4f\n"
      "3:\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq 0(%[w]), %[lo]\n\t"
      "adoxq %[carry], %[lo]\n\t"
      "movq %[lo], 0(%[w])\n\t"
      "mulxq 8(%[a]), %[lo], %[carry]\n\t"
      "adcxq 8(%[w]), %[lo]\n\t"
      "adoxq %[hi], %[lo]\n\t"
      "movq %[lo], 8(%[w])\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adcxq 16(%[w]), %[lo]\n\t"
      "adoxq %[carry], %[lo]\n\t"
      "movq %[lo], 16(%[w])\n\t"
      "mulxq 24(%[a]), %[lo], %[carry]\n\t"
      "adcxq 24(%[w]), %[lo]\n\t"
      "adoxq %[hi], %[lo]\n\t"
      "movq %[lo], 24(%[w])\n\t"
      "leaq 32(%[a]), %[a]\n\t"
      "leaq 32(%[w]), %[w]\n\t"
      "leaq -1(%[n]), %[n]\n\t"
      "jrcxz 4f\n\t"
      "jmp 3b\n"
      "4:\n\t"
      "adcxq %[zero], %[carry]\n\t"
      "adoxq %[zero], %[carry]\n\t"
      : [a] "+&r"(a), [w] "+&r"(w), [n] "+&c"(head), [carry] "+&r"(carry), [lo] "=&r"(lo),
        [hi] "=&r"(hi), [zero] "=&r"(zero), [blocks] "+&r"(blocks)
      : "d"(d)
      : "cc", "memory");
  return carry;
}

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
