// g^k mod p for one fixed base and modulus, from a table of g's powers:
// the signing nonce's r = g0^k, the operator key being fixed for the
// server's life. For a window of w bits the table holds, for every window i
// of the exponent, g^(j * 2^(w i)) for j in [0, 2^w); g^k is then the
// product of one entry per window, with no squaring at all.
//
// The exponent is secret, so every step takes the same time and touches the
// same memory whatever it is: each window's entry is read by a scan of its
// whole row (GMP's mpn_sec_tabselect), the products are Montgomery
// multiplications on GMP's fixed-length loops with the carries gathered and
// added at the end and one conditional subtraction (mpn_cnd_sub_n; on
// processors with mulx and adx the rows are our own loop on two carry
// chains, of the same fixed shape), and the
// exponent's digits and every intermediate are wiped when done.
#pragma once

#include <gmp.h>
#include <gmpxx.h>

#include <cstddef>
#include <memory>

namespace authd {

class FixedBasePower {
 public:
  // Moduli up to this size take a table (the largest key is 2720 bits).
  static constexpr size_t kMaxBits = 4096;

  // Odd p of 2 to kMaxBits bits.
  static bool applies(const mpz_class& p);
  // The window the table takes for a modulus of this many bits, chosen by
  // measurement (bench/crypto's cw_sign_bench).
  static unsigned window_for(size_t bits);

  // The products' inner loops: GMP's (one carry chain), or our own on two
  // carry chains with mulx, adcx and adox where the processor has them.
  // Default: the second where available, unless CARTWELL_PORTABLE_MULTIPLY
  // is set (to anything but 0) in the environment.
  enum class Multiply { Default, Portable, TwoCarryChains };
  static bool fast_multiply_available();
  static Multiply default_multiply();

  // Builds the table of g mod p; window 0 takes window_for(p's bits).
  // p must satisfy applies(); g is reduced mod p. Throws std::bad_alloc,
  // or std::invalid_argument for two carry chains on a processor without.
  FixedBasePower(const mpz_class& p, const mpz_class& g, unsigned window = 0,
                 Multiply multiply = Multiply::Default);
  ~FixedBasePower();
  FixedBasePower(const FixedBasePower&) = delete;
  FixedBasePower& operator=(const FixedBasePower&) = delete;

  // r = g^k mod p, for k in [0, 2^bits(p)), in time and memory accesses that
  // do not depend on k. Only reads the table: any number of threads at once.
  void raise(const mpz_class& k, mpz_class& r) const;

  bool matches(const mpz_class& p, const mpz_class& g) const { return p == p_ && g == g_; }
  const mpz_class& modulus() const { return p_; }
  unsigned window() const { return window_; }
  Multiply multiply() const { return multiply_; }
  size_t windows() const { return windows_; }
  size_t limbs() const { return static_cast<size_t>(n_); }
  size_t table_bytes() const { return table_limbs_ * sizeof(mp_limb_t); }
  // Row i of the table: 2^window entries of limbs() limbs each.
  const mp_limb_t* row(size_t i) const { return table_ + i * (size_t{1} << window_) * static_cast<size_t>(n_); }

 private:
  mpz_class p_, g_;
  mp_size_t n_ = 0;
  unsigned window_ = 0;
  Multiply multiply_ = Multiply::Default;
  size_t windows_ = 0;
  mp_limb_t p_limbs_[kMaxBits / GMP_NUMB_BITS] = {};
  mp_limb_t minus_inverse_ = 0;  // -1 / p mod 2^64
  size_t table_limbs_ = 0;
  mp_limb_t* table_ = nullptr;
};

// The table of g mod p shared by every thread of the process: built on first
// use (once, under a lock; callers for the same key wait for it), then only
// read. Null where no table applies (see FixedBasePower::applies), when a few
// keys already have one, or when there is no memory for it: the caller then
// takes another exponentiation.
const FixedBasePower* shared_fixed_base_power(const mpz_class& p, const mpz_class& g);

}  // namespace authd
