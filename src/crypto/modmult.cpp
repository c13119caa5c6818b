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

// What a reduction reads of the shared state, held in locals (see
// GuessConstants).
struct Reducer {
  const uint64_t* shifted[4];
  int mc;
  int words;
  GuessConstants guess;
};

Reducer reducer_of(const ModmultState& st) {
  return {{st.shifted[0], st.shifted[1], st.shifted[2], st.shifted[3]},
          st.modulus.count,
          st.words,
          guess_constants(st)};
}

// The portable loop, out of line: in the reduction's own frame GCC runs out
// of registers for it and the passes at 2048 bits took about 15 % longer.
__attribute__((noinline)) void pass_portable(uint64_t* w, const uint64_t* a, int n, uint64_t d) {
  bn_mac_words_portable(w, a, n, d);
}

// One quotient digit at position j of the complemented remainder p. Fast
// is the loop chosen once per operation, a template argument so that each
// reduction loop holds only the one it runs.
template <bool Fast>
__attribute__((always_inline)) inline void reduce_step(const Reducer& r, uint64_t* p, int j) {
  const int at = j - r.mc;
  const uint16_t q = modmult_guess(r.guess, static_cast<uint16_t>(~bn_word_digit(p, j)),
                                   static_cast<uint16_t>(~bn_word_digit(p, j - 1)),
                                   static_cast<uint16_t>(~bn_word_digit(p, j - 2)));
  if (q > 0) {
    if (Fast) {
      bn_mac_words(p + (at >> 2), r.shifted[at & 3], r.words, q, true);
    } else {
      pass_portable(p + (at >> 2), r.shifted[at & 3], r.words, q);
    }
  }
  if ((bn_word_digit(p, j) & 0x8000) == 0) add_back(modmult_state, at, p);  // went below zero
}

// Inputs at or above M come only from outside data; reducing them keeps the
// result exact instead of silently wrong.
const bignum* below_modulus(const bignum* x, const bignum* m, bignum* scratch) {
  if (bn_compare(x, m) < 0) return x;
  bignum q;
  bn_divide(x, m, &q, scratch);
  return scratch;
}

// One product on its way to out: the words of a * b, and where its
// reduction starts (below mc when it needs none).
struct Product {
  uint64_t p[kWorkWords];
  int pc;      // digits of the product
  int top;     // first quotient position, mc - 1 when no reduction is needed
};

// Forms a * b (a square when a and b are the same storage) and readies its
// reduction. Reads a and b only here, so the outputs may be the inputs.
void start_product(const ModmultState& st, const bignum* a, const bignum* b, Product& pr) {
  const bignum* m = &st.modulus;
  const int mc = m->count;
  // A square (exponentiation squares every step) forms each cross product
  // once.
  const bool square = a == b;
  bignum ra, rb;
  a = below_modulus(a, m, &ra);
  b = square ? a : below_modulus(b, m, &rb);
  if (a->count == 0 || b->count == 0) {
    pr.pc = 0;
    pr.top = mc - 1;
    return;
  }
  uint64_t* p = pr.p;
  const int nw = square ? bn_sqr_words(a, p) : bn_mul_words(a, b, p);
  // Zero up to the highest word a reduction step can touch.
  const int used = window_words(mc) + 2;
  for (int k = nw; k < used; ++k) p[k] = 0;
  int pc = a->count + b->count;
  while (pc > 0 && bn_word_digit(p, pc - 1) == 0) --pc;
  pr.pc = pc;
  if (compare_words(p, pc, m) < 0) {
    pr.top = mc - 1;
    return;
  }
  const int ww = window_words(mc);
  for (int k = 0; k < ww; ++k) p[k] = ~p[k];
  pr.top = pc;
}

void finish_product(const ModmultState& st, Product& pr, bignum* out) {
  const int mc = st.modulus.count;
  if (pr.top < mc) {  // below M as it was formed
    std::memcpy(out->digits, pr.p, pr.pc * sizeof(uint16_t));
    out->count = static_cast<uint16_t>(pr.pc);
    return;
  }
  // Complemented back as whole words (the digits above mc go unused).
  for (int k = 0; k < (mc + 3) / 4; ++k) pr.p[k] = ~pr.p[k];
  std::memcpy(out->digits, pr.p, mc * sizeof(uint16_t));
  bn_normalize(out, mc);
  if (out->count == 0) bn_fatal("zero bug in modmult");
}

template <bool Fast>
void reduce_one(const ModmultState& st, Product& pr) {
  const Reducer r = reducer_of(st);
  for (int j = pr.top; j >= r.mc; --j) reduce_step<Fast>(r, pr.p, j);
}

// The two reductions do not depend on each other, so their quotient digits
// are taken in turn: the processor adds one product's row while it
// estimates the other's next digit, which would otherwise wait. Each
// product gets exactly the steps modmult would give it.
template <bool Fast>
void reduce_two(const ModmultState& st, Product& x, Product& y) {
  const Reducer r = reducer_of(st);
  const int mc = r.mc;
  int jx = x.top, jy = y.top;
  while (jx >= mc && jy >= mc) {
    reduce_step<Fast>(r, x.p, jx--);
    reduce_step<Fast>(r, y.p, jy--);
  }
  for (; jx >= mc; --jx) reduce_step<Fast>(r, x.p, jx);
  for (; jy >= mc; --jy) reduce_step<Fast>(r, y.p, jy);
}

}  // namespace

void modmult(const bignum* a, const bignum* b, bignum* out) {
  const ModmultState& st = modmult_state;
  // The reduction works on digits 0 .. 2 * count(M), which must fit 512.
  if (2 * st.modulus.count >= kBignumDigits) bn_fatal("?");
  Product pr;
  start_product(st, a, b, pr);
  if (st.fast) {
    reduce_one<true>(st, pr);
  } else {
    reduce_one<false>(st, pr);
  }
  finish_product(st, pr, out);
}

void modmult_pair(const bignum* a1, const bignum* b1, bignum* out1, const bignum* a2,
                  const bignum* b2, bignum* out2) {
  const ModmultState& st = modmult_state;
  if (2 * st.modulus.count >= kBignumDigits) bn_fatal("?");
  Product x, y;
  start_product(st, a1, b1, x);
  start_product(st, a2, b2, y);
  if (st.fast) {
    reduce_two<true>(st, x, y);
  } else {
    reduce_two<false>(st, x, y);
  }
  finish_product(st, x, out1);
  finish_product(st, y, out2);
}
