#include "bn_inner.h"
#include "modarith.h"
#include "modmult_state.h"

// The reduction runs on the one's complement of the product, so that taking
// away q * M is an addition (bn_mul_add) and only the rare correction
// subtracts.
namespace {

// Adds M back once into the complemented window at digits j - mc .. j.
void add_back(const bignum* m, uint16_t* window) {
  const int mc = m->count;
  uint32_t borrow = 0;
  for (int i = 0; i < mc; ++i) {
    const uint32_t t = static_cast<uint32_t>(window[i]) + 65536 - m->digits[i] - borrow;
    window[i] = static_cast<uint16_t>(t);
    borrow = t < 65536 ? 1 : 0;
  }
  if (borrow != 0) window[mc] = static_cast<uint16_t>(window[mc] - 1);
}

void reduce(bignum* p, const bignum* m) {
  const int mc = m->count;
  const int w = 2 * mc + 1;
  const int pc = p->count;
  for (int i = pc; i < w; ++i) p->digits[i] = 0;
  bn_complement(p, w);
  uint16_t* d = p->digits;
  for (int j = pc; j >= mc; --j) {
    const uint16_t q = modmult_guess(static_cast<uint16_t>(~d[j]),
                                     static_cast<uint16_t>(~d[j - 1]),
                                     static_cast<uint16_t>(~d[j - 2]));
    if (q > 0) bn_mul_add(m, q, d + j - mc);
    if ((d[j] & 0x8000) == 0) add_back(m, d + j - mc);  // went below zero
  }
  bn_complement(p, w);
  bn_normalize(p, mc);
  if (p->count == 0) bn_fatal("zero bug in modmult");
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
  const bignum* m = &modmult_state.modulus;
  bignum ra, rb;
  a = below_modulus(a, m, &ra);
  b = below_modulus(b, m, &rb);
  bignum p;
  bn_mul(a, b, &p);
  if (2 * m->count + 1 >= 513) bn_fatal("?");
  if (bn_compare(&p, m) >= 0) reduce(&p, m);
  bn_copy(&p, out);
}
