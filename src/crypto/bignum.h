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
//  - a violated precondition is fatal: it goes to the misuse handler below.
//    By default the text is written to standard error (no newline) and the
//    process exits with status 1. Callers inside the component check outside
//    input before it gets here, and the component installs bn_throw_misuse,
//    so that even a fault of its own never ends the host's process.
#pragma once

#include <cstdint>
#include <exception>

inline constexpr int kBignumDigits = 512;

struct bignum {
  uint16_t digits[kBignumDigits];
  uint16_t count;
};

// A violated precondition: text names it, n1 and n2 are the operands a
// diagnostic shows (either may be null). A handler does not return.
using bn_misuse_handler = void (*)(const char* text, const bignum* n1, const bignum* n2);

// Installs the process's handler and returns the previous one; nullptr puts
// the default back: n1 and n2 (when given) as bn_print_named lines "n1" and
// "n2" on standard output, text on standard error, exit status 1.
bn_misuse_handler bn_set_misuse_handler(bn_misuse_handler handler);

// Hands text (and no operands) to the handler.
[[noreturn]] void bn_fatal(const char* text);
// Hands text and both operands to the handler.
[[noreturn]] void bn_fatal_operands(const char* text, const bignum* n1, const bignum* n2);

// What bn_throw_misuse throws: what() is the text. Nothing is printed.
class CBignumMisuse : public std::exception {
 public:
  explicit CBignumMisuse(const char* text) noexcept : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;  // one of the library's string literals
};

// The handler for code that runs inside another program: throws
// CBignumMisuse, so the caller's catch turns it into an ordinary failure.
[[noreturn]] void bn_throw_misuse(const char* text, const bignum* n1, const bignum* n2);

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
