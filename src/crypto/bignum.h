// Fixed-size multi-precision integers.
//
// A bignum is plain storage: 512 digits of 16 bits, least significant first,
// and a digit count. Every function works on caller storage, takes numbers
// by address, writes its result last and allocates nothing.
//
// Contracts that hold for every function below:
//  - inputs are normalized (count 0, or digit count-1 non-zero) and results
//    are normalized, unless a function says otherwise;
//  - digits at and above count are garbage and are never read;
//  - a violated precondition is fatal: the text is written to standard error
//    (no newline) and the process exits with status 1. Callers inside the
//    component check outside input before it gets here.
#pragma once

#include <cstdint>

inline constexpr int kBignumDigits = 512;

struct bignum {
  uint16_t digits[kBignumDigits];
  uint16_t count;
};

// Writes text to standard error and exits with status 1.
[[noreturn]] void bn_fatal(const char* text);

void bn_set_int(int32_t v, bignum* x);           // fatal "negative" for v < 0
uint32_t bn_to_int(const bignum* x);             // fatal "bignum too big" above 2 digits
void bn_copy(const bignum* src, bignum* dst);
int bn_top_bits(const bignum* x);                // 1..16; fatal "nsb bug" on a zero top digit
int nsb(const bignum* x);                        // bit length, 0 for zero
int bn_compare(const bignum* a, const bignum* b);  // -1, 0, 1

void bn_shift_left(bignum* x, int32_t n);        // fatal "overflow" past 512 digits
void bn_shift_right(bignum* x, int32_t n);

void bn_add(bignum* a, const bignum* b);         // a += b; a and b may alias
void bn_sub(const bignum* a, const bignum* b, bignum* out);  // out may alias a or b
void bn_sub_from(bignum* a, const bignum* b);    // a -= b

// dst = src * d * 65536^k. The caller keeps k + count(src) + 1 <= 512.
void bn_mul_digit(const bignum* src, uint16_t d, int32_t k, bignum* dst);
void bn_mul(const bignum* a, const bignum* b, bignum* out);  // out distinct from a, b

// Digits 0..n-1 become 65535 - digit; count unchanged (not normalized).
void bn_complement(bignum* x, int n);

// q = a / b, r = a mod b. q and r distinct from each other and from b;
// r may alias a. Fatal "divide by zero".
void bn_divide(const bignum* a, const bignum* b, bignum* q, bignum* r);

void bn_print(const bignum* x);                          // "%x " per digit, or "0", then newline
void bn_print_named(const char* name, const bignum* x);  // "name: " then bn_print
