#include <cstring>

#include "bn_inner.h"
#include "modarith.h"
#include "modmult_state.h"

// The reduction runs on the one's complement of the product, so that taking
// away q * M is an addition and only the rare correction subtracts. It works
// on the product as 64-bit words: M is kept pre-shifted by 0..3 digits, so
// adding q * M * 65536^(j - mc) touches whole, aligned words.
//
// Digits above the current position j are never read again, so the carry
// out of digit j (which the 16-bit arithmetic drops) may land there.
namespace {

constexpr int kWorkWords = 2 * kBignumWords + 2;

// Words holding digits 0 .. 2 * mc: a product of two numbers below M and the
// digit above it.
int window_words(int mc) { return (2 * mc + 1 + 3) / 4; }

// window -= M * 65536^at: adds M back once to the complemented remainder.
void add_back(const ModmultState& st, int at, uint64_t* window) {
  const uint64_t* m = st.shifted[at & 3];
  uint64_t* w = window + (at >> 2);
  uint64_t borrow = 0;
  for (int k = 0; k < st.words; ++k) {
    const uint64_t d = w[k] - m[k];
    const uint64_t b1 = w[k] < m[k];
    w[k] = d - borrow;
    borrow = b1 | (d < borrow);
  }
}

int compare_words(const uint64_t* p, int pc, const bignum* m) {
  if (pc != m->count) return pc < m->count ? -1 : 1;
  for (int i = pc - 1; i >= 0; --i) {
    const uint16_t d = bn_word_digit(p, i);
    if (d != m->digits[i]) return d < m->digits[i] ? -1 : 1;
  }
  return 0;
}

void reduce(const ModmultState& st, uint64_t* p, int pc) {
  const int mc = st.modulus.count;
  const int ww = window_words(mc);
  for (int k = 0; k < ww; ++k) p[k] = ~p[k];
  for (int j = pc; j >= mc; --j) {
    const uint16_t q = modmult_guess(static_cast<uint16_t>(~bn_word_digit(p, j)),
                                     static_cast<uint16_t>(~bn_word_digit(p, j - 1)),
                                     static_cast<uint16_t>(~bn_word_digit(p, j - 2)));
    if (q > 0) bn_mul_add(st, q, j - mc, p);
    if ((bn_word_digit(p, j) & 0x8000) == 0) add_back(st, j - mc, p);  // went below zero
  }
}

// Inputs at or above M come only from outside data; reducing them keeps the
// result exact instead of silently wrong.
const bignum* below_modulus(const bignum* x, const bignum* m, bignum* scratch) {
  if (bn_compare(x, m) < 0) return x;
  bignum q;
  bn_divide(x, m, &q, scratch);
  return scratch;
}

}  // namespace

void modmult(const bignum* a, const bignum* b, bignum* out) {
  const ModmultState& st = modmult_state;
  const bignum* m = &st.modulus;
  // The reduction works on digits 0 .. 2 * count(M), which must fit 512.
  if (2 * m->count >= kBignumDigits) bn_fatal("?");
  // A square (exponentiation squares every step) forms each cross product
  // once.
  const bool square = a == b;
  bignum ra, rb;
  a = below_modulus(a, m, &ra);
  b = square ? a : below_modulus(b, m, &rb);
  if (a->count == 0 || b->count == 0) {
    out->count = 0;
    return;
  }
  uint64_t p[kWorkWords];
  const int nw = square ? bn_sqr_words(a, p) : bn_mul_words(a, b, p);
  // Zero up to the highest word a reduction step can touch.
  const int used = window_words(m->count) + 2;
  for (int k = nw; k < used; ++k) p[k] = 0;
  int pc = a->count + b->count;
  while (pc > 0 && bn_word_digit(p, pc - 1) == 0) --pc;
  if (compare_words(p, pc, m) < 0) {
    std::memcpy(out->digits, p, pc * sizeof(uint16_t));
    out->count = static_cast<uint16_t>(pc);
    return;
  }
  reduce(st, p, pc);
  const int mc = m->count;
  std::memcpy(out->digits, p, mc * sizeof(uint16_t));
  bn_complement(out, mc);
  bn_normalize(out, mc);
  if (out->count == 0) bn_fatal("zero bug in modmult");
}
