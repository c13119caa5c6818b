#include <cstring>

#include "bn_inner.h"

// The schoolbook product: every non-zero part of b contributes
// a * part * 65536^i, added into the result as it is formed. The digits are
// taken four at a time, as 64-bit words, so that one machine multiplication
// does the work of sixteen digit products; the result is the same number.
namespace {

// x's digits as little-endian 64-bit words; the last word is zero-filled
// above count. Returns the word count.
int to_words(const bignum* x, uint64_t* w) {
  const int n = (x->count + 3) / 4;
  w[n - 1] = 0;
  std::memcpy(w, x->digits, x->count * sizeof(uint16_t));
  return n;
}

}  // namespace

int bn_mul_words(const bignum* a, const bignum* b, uint64_t* p) {
  uint64_t aw[kBignumWords], bw[kBignumWords];
  const int na = to_words(a, aw);
  const int nb = to_words(b, bw);
  const bool fast = bn_fast_loops();
  std::memset(p, 0, na * sizeof(uint64_t));
  for (int j = 0; j < nb; ++j) {
    const uint64_t d = bw[j];
    p[j + na] = d != 0 ? bn_mac_words(p + j, aw, na, d, fast) : 0;
  }
  return na + nb;
}

// a^2 = sum of a_i^2 * B^2i + 2 * sum over i < j of a_i a_j * B^(i+j): the
// cross products in rows, doubled with one shift, then the squares added.
int bn_sqr_words(const bignum* a, uint64_t* p) {
  uint64_t aw[kBignumWords];
  const int n = to_words(a, aw);
  const bool fast = bn_fast_loops();
  std::memset(p, 0, 2 * n * sizeof(uint64_t));
  // Row i adds a[i+1 .. n-1] * a[i] at word 2i + 1; its carry word i + n is
  // still zero, since the rows before reached only word i + n - 1.
  for (int i = 0; i + 1 < n; ++i) {
    if (aw[i] != 0) p[i + n] = bn_mac_words(p + 2 * i + 1, aw + i + 1, n - 1 - i, aw[i], fast);
  }
  // The cross sum is below B^(2n) / 2, so doubling carries nothing out.
  uint64_t top = 0;
  for (int k = 0; k < 2 * n; ++k) {
    const uint64_t v = p[k];
    p[k] = (v << 1) | top;
    top = v >> 63;
  }
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    // aw^2 + p[2i] + carry, then its high half added into p[2i + 1].
    uint64_t high = 0;
    p[2 * i] = bn_mul_add2(aw[i], aw[i], p[2 * i], carry, &high);
    p[2 * i + 1] += high;
    carry = p[2 * i + 1] < high ? 1 : 0;
  }
  return 2 * n;
}

void bn_mul(const bignum* a, const bignum* b, bignum* out) {
  const int ca = a->count;
  const int cb = b->count;
  if (ca == 0 || cb == 0) {
    out->count = 0;
    return;
  }
  // a * b >= 65536^(ca + cb - 2): past this it cannot fit.
  if (ca + cb - 1 > kBignumDigits) bn_fatal("overflow");
  uint64_t p[2 * kBignumWords];
  bn_mul_words(a, b, p);
  const int n = ca + cb;  // the product has n - 1 or n digits
  // Digit 512 is the low quarter of word 128.
  if (n > kBignumDigits && (p[kBignumWords] & 0xFFFF) != 0) bn_fatal("overflow");
  const int kept = n < kBignumDigits ? n : kBignumDigits;
  std::memcpy(out->digits, p, kept * sizeof(uint16_t));
  bn_normalize(out, kept);
}
