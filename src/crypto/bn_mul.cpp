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
  std::memset(p, 0, na * sizeof(uint64_t));
  for (int j = 0; j < nb; ++j) {
    const uint64_t d = bw[j];
    uint64_t carry = 0;
    if (d != 0) {
      for (int i = 0; i < na; ++i) {
        const unsigned __int128 t = static_cast<unsigned __int128>(aw[i]) * d + p[i + j] + carry;
        p[i + j] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
      }
    }
    p[j + na] = carry;
  }
  return na + nb;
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
