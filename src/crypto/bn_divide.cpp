#include <cstring>

#include "bn_inner.h"

// Classical long division with a normalized divisor. The working remainder
// has room for the digit that normalizing a full 512-digit dividend adds, so
// every dividend the type can hold divides.
namespace {

constexpr int kWide = kBignumDigits + 2;

// dst[0..n] = src[0..n-1] << t (t in 0..15); returns n + 1 digits written.
void shift_digits_left(const uint16_t* src, int n, int t, uint16_t* dst) {
  uint16_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(src[i]) << t;
    dst[i] = static_cast<uint16_t>(v | carry);
    carry = static_cast<uint16_t>(v >> 16);
  }
  dst[n] = carry;
}

// p[0..n] = d[0..n-1] * g.
void mul_digits(const uint16_t* d, int n, uint16_t g, uint16_t* p) {
  std::memset(p, 0, n * sizeof(uint16_t));
  p[n] = bn_mul_add_digits(d, n, g, p);
}

// Compares two numbers of n digits each, most significant digit first.
int compare_digits(const uint16_t* a, const uint16_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// a[0..n-1] -= b[0..n-1]; the caller knows a >= b.
void sub_digits(uint16_t* a, const uint16_t* b, int n) {
  uint32_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t t = static_cast<uint32_t>(a[i]) + 65536 - b[i] - borrow;
    a[i] = static_cast<uint16_t>(t);
    borrow = t < 65536 ? 1 : 0;
  }
}

// One quotient digit at position pos: rem[pos..pos+n] against d * g.
uint16_t divide_step(uint16_t* rem, const uint16_t* d, int n, int pos, const bignum* a,
                     const bignum* b) {
  const int top = pos + n;
  const uint32_t dtop = d[n - 1];
  uint32_t g = rem[top] == dtop
                   ? 65535
                   : ((static_cast<uint32_t>(rem[top]) << 16) | rem[top - 1]) / dtop;
  uint16_t p[kBignumDigits + 1];
  mul_digits(d, n, static_cast<uint16_t>(g), p);
  for (int tries = 0; compare_digits(p, rem + pos, n + 1) > 0; ++tries) {
    if (tries == 2) bn_fatal_operands("bad guess", a, b);
    --g;
    mul_digits(d, n, static_cast<uint16_t>(g), p);
  }
  sub_digits(rem + pos, p, n + 1);
  return static_cast<uint16_t>(g);
}

}  // namespace

void bn_divide(const bignum* a, const bignum* b, bignum* q, bignum* r) {
  if (b->count == 0) bn_fatal("divide by zero");
  const int ca = a->count;
  const int n = b->count;
  const int sh = 16 - bn_top_bits(b);
  uint16_t rem[kWide];
  uint16_t d[kBignumDigits + 1];
  shift_digits_left(a->digits, ca, sh, rem);  // rem[ca] is the extra top digit
  shift_digits_left(b->digits, n, sh, d);     // d[n] is 0: the top bit is now set
  const int m = ca - n + 1;                   // quotient digits
  uint16_t qd[kBignumDigits];
  for (int pos = m - 1; pos >= 0; --pos) qd[pos] = divide_step(rem, d, n, pos, a, b);
  if (m > 0) {
    std::memcpy(q->digits, qd, m * sizeof(uint16_t));
    bn_normalize(q, m);
  } else {
    q->count = 0;
  }
  // Undo the normalizing shift; the remainder is below b, so n digits.
  const int rn = m > 0 ? n : ca;
  for (int i = 0; i < rn; ++i) {
    const uint32_t v = (static_cast<uint32_t>(rem[i + 1]) << 16 | rem[i]) >> sh;
    r->digits[i] = static_cast<uint16_t>(v);
  }
  bn_normalize(r, rn);
}
