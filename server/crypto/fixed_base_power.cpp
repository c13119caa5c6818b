#include "crypto/fixed_base_power.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "crypto/secure_memory.h"

namespace authd {

namespace {

constexpr mp_size_t kMaxLimbs = FixedBasePower::kMaxBits / GMP_NUMB_BITS;

// -1 / p mod 2^64 for odd p, by Newton's iteration (each step doubles the
// correct low bits; p is its own inverse mod 8).
mp_limb_t minus_inverse(mp_limb_t p0) {
  mp_limb_t inv = p0;
  for (int i = 0; i < 5; ++i) inv *= 2 - p0 * inv;
  return ~inv + 1;
}

// The limbs of v < 2^(64 n) into out[0, n), zero above.
void to_limbs(const mpz_class& v, mp_limb_t* out, mp_size_t n) {
  std::memset(out, 0, static_cast<size_t>(n) * sizeof(mp_limb_t));
  const size_t size = mpz_size(v.get_mpz_t());
  const mp_limb_t* limbs = mpz_limbs_read(v.get_mpz_t());
  for (size_t i = 0; i < size && i < static_cast<size_t>(n); ++i) out[i] = limbs[i];
}

}  // namespace

bool FixedBasePower::applies(const mpz_class& p) {
  if (p <= 2 || !mpz_odd_p(p.get_mpz_t())) return false;
  return mpz_sizeinbase(p.get_mpz_t(), 2) <= kMaxBits;
}

unsigned FixedBasePower::window_for(size_t) {
  // Each window costs one Montgomery multiplication (growing as the square
  // of the size) and a scan of its row (2^w entries, growing linearly), and
  // every exponentiation reads the whole table, so a wider window pays off
  // only while the table stays in the core's cache. Measured from 512 to
  // 2720 bits, 4 was the best or within a few percent of it at every size
  // (5 and 3 up to 15 % slower, 6 and 7 20 to 90 %), with the smaller table.
  return 4;
}

FixedBasePower::FixedBasePower(const mpz_class& p, const mpz_class& g, unsigned window)
    : p_(p), g_(g) {
  if (!applies(p)) throw std::invalid_argument("no table for this modulus");
  const size_t bits = mpz_sizeinbase(p.get_mpz_t(), 2);
  window_ = window != 0 ? window : window_for(bits);
  if (window_ > 8) throw std::invalid_argument("window too wide");
  n_ = static_cast<mp_size_t>((bits + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS);
  windows_ = (bits + window_ - 1) / window_;
  to_limbs(p, p_limbs_, n_);
  minus_inverse_ = minus_inverse(p_limbs_[0]);

  const size_t entries = size_t{1} << window_;
  table_limbs_ = windows_ * entries * static_cast<size_t>(n_);
  // On whole cache lines: a scan of the first row starts at a line's start.
  const size_t bytes = (table_limbs_ * sizeof(mp_limb_t) + 63) / 64 * 64;
  table_ = static_cast<mp_limb_t*>(std::aligned_alloc(64, bytes));
  if (table_ == nullptr) throw std::bad_alloc();

  // The table is public (powers of the public base): built with GMP's
  // ordinary arithmetic. Row 0 in plain form, every other in Montgomery
  // form (times R = 2^(64 n)): the product of a plain number and a
  // Montgomery one by Montgomery's multiplication is plain again, so the
  // running product stays plain from the first entry to the result.
  mpz_class base = g % p;
  if (base < 0) base += p;
  mpz_class entry;
  for (size_t i = 0; i < windows_; ++i) {
    mp_limb_t* out = table_ + i * entries * static_cast<size_t>(n_);
    entry = 1;
    if (i != 0) {
      mpz_mul_2exp(entry.get_mpz_t(), entry.get_mpz_t(), GMP_NUMB_BITS * static_cast<mp_bitcnt_t>(n_));
      entry %= p;
    }
    for (size_t j = 0; j < entries; ++j) {
      to_limbs(entry, out + j * static_cast<size_t>(n_), n_);
      entry = entry * base % p;
    }
    // The next row's base: base^(2^w).
    for (unsigned s = 0; s < window_; ++s) base = base * base % p;
  }
}

FixedBasePower::~FixedBasePower() { std::free(table_); }

void FixedBasePower::raise(const mpz_class& k, mpz_class& r) const {
  const mp_size_t n = n_;
  const size_t entries = size_t{1} << window_;
  const mp_limb_t mask = entries - 1;
  // Everything below holds k or values selected by it: on this frame, wiped
  // before it returns.
  mp_limb_t exponent[kMaxLimbs];
  mp_limb_t acc[kMaxLimbs];
  mp_limb_t selected[kMaxLimbs];
  mp_limb_t product[2 * kMaxLimbs];
  mp_limb_t scratch[2 * kMaxLimbs];
  const mp_size_t itch = mpn_sec_mul_itch(n, n);
  if (itch > 2 * kMaxLimbs) std::abort();  // GMP asks for no scratch at these sizes

  to_limbs(k, exponent, n);
  // The bits of window i; positions depend on i alone.
  auto digit = [&](size_t i) -> mp_limb_t {
    const size_t bit = i * window_, limb = bit / GMP_NUMB_BITS, shift = bit % GMP_NUMB_BITS;
    mp_limb_t v = exponent[limb] >> shift;
    if (shift + window_ > GMP_NUMB_BITS && limb + 1 < static_cast<size_t>(n))
      v |= exponent[limb + 1] << (GMP_NUMB_BITS - shift);
    return v & mask;
  };

  mpn_sec_tabselect(acc, row(0), n, static_cast<mp_size_t>(entries), static_cast<mp_size_t>(digit(0)));
  for (size_t i = 1; i < windows_; ++i) {
    mpn_sec_tabselect(selected, row(i), n, static_cast<mp_size_t>(entries), static_cast<mp_size_t>(digit(i)));
    // acc = acc * selected / R mod p, kept below R (not always below p):
    // acc < R and selected < p give a sum below 2 R p, so a result below
    // 2 p, less p once when it reached R.
    mpn_sec_mul(product, acc, n, selected, n, scratch);
    for (mp_size_t j = 0; j < n; ++j) {
      const mp_limb_t u = product[j] * minus_inverse_;
      // product[j] is now 0; its carry belongs at j + n, added below.
      product[j] = mpn_addmul_1(product + j, p_limbs_, n, u);
    }
    const mp_limb_t carry = mpn_add_n(acc, product + n, product, n);
    mpn_cnd_sub_n(carry, acc, acc, p_limbs_, n);
  }
  // Below 2 p: one more subtraction, taken when acc - p did not borrow.
  const mp_limb_t borrow = mpn_sub_n(selected, acc, p_limbs_, n);
  mpn_cnd_sub_n(borrow ^ 1, acc, acc, p_limbs_, n);

  // r is public from here on.
  mp_limb_t* out = mpz_limbs_write(r.get_mpz_t(), n);
  std::memcpy(out, acc, static_cast<size_t>(n) * sizeof(mp_limb_t));
  mpz_limbs_finish(r.get_mpz_t(), n);

  wipe_bytes(exponent, sizeof exponent);
  wipe_bytes(acc, sizeof acc);
  wipe_bytes(selected, sizeof selected);
  wipe_bytes(product, sizeof product);
  wipe_bytes(scratch, sizeof scratch);
}

namespace {

// The shared tables: a list that only grows, read without a lock.
struct SharedTable {
  FixedBasePower power;
  SharedTable* next;
  SharedTable(const mpz_class& p, const mpz_class& g, SharedTable* after) : power(p, g), next(after) {}
};

// A server has an operator key or two; more keys than this (tests making
// keys of their own) take the other exponentiations rather than memory.
constexpr int kMaxSharedTables = 8;

std::atomic<SharedTable*> gTables{nullptr};
std::mutex gBuildLock;
int gTableCount = 0;

const FixedBasePower* find_table(const mpz_class& p, const mpz_class& g) {
  for (SharedTable* t = gTables.load(std::memory_order_acquire); t != nullptr; t = t->next)
    if (t->power.matches(p, g)) return &t->power;
  return nullptr;
}

}  // namespace

const FixedBasePower* shared_fixed_base_power(const mpz_class& p, const mpz_class& g) {
  if (const FixedBasePower* found = find_table(p, g)) return found;
  if (!FixedBasePower::applies(p)) return nullptr;
  std::lock_guard<std::mutex> guard(gBuildLock);
  if (const FixedBasePower* found = find_table(p, g)) return found;
  if (gTableCount >= kMaxSharedTables) return nullptr;
  SharedTable* table = nullptr;
  try {
    table = new SharedTable(p, g, gTables.load(std::memory_order_relaxed));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  ++gTableCount;
  // Tables live as long as the process: signers hold their pointers
  // without a reference count.
  gTables.store(table, std::memory_order_release);
  return &table->power;
}

}  // namespace authd
