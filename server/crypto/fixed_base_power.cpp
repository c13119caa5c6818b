#include "crypto/fixed_base_power.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "cpu_features.h"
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

#if defined(__x86_64__)
// t[0, n) += a * b[0, n) for n a multiple of 4, returning the limb carried
// out, on two carry chains: the low halves of the products go in by adcx
// (the carry flag), the high halves by adox (the overflow flag), so neither
// waits for the other, where GMP's portable loop runs one. Four limbs a
// turn, the high halves passed on in r8 to r11. The loop count is n / 4,
// the instructions the same for every operand: no branch or address
// depends on a, b or t. The counter steps by lea and jrcxz, which leave
// both flags alone. The carry fits in a limb: t + a b < 2^(64 (n + 1)).
mp_limb_t addmul_row_adx(mp_limb_t* t, const mp_limb_t* b, mp_size_t n, mp_limb_t a) {
  mp_limb_t carry;
  mp_size_t quads = n / 4;
  asm volatile(
      "xorl %%r8d, %%r8d\n\t"  // previous high half 0; clears CF and OF
      "1:\n\t"
      "mulx (%[b]), %%rax, %%r9\n\t"
      "adcx (%[t]), %%rax\n\t"
      "adox %%r8, %%rax\n\t"
      "movq %%rax, (%[t])\n\t"
      "mulx 8(%[b]), %%rax, %%r10\n\t"
      "adcx 8(%[t]), %%rax\n\t"
      "adox %%r9, %%rax\n\t"
      "movq %%rax, 8(%[t])\n\t"
      "mulx 16(%[b]), %%rax, %%r11\n\t"
      "adcx 16(%[t]), %%rax\n\t"
      "adox %%r10, %%rax\n\t"
      "movq %%rax, 16(%[t])\n\t"
      "mulx 24(%[b]), %%rax, %%r8\n\t"
      "adcx 24(%[t]), %%rax\n\t"
      "adox %%r11, %%rax\n\t"
      "movq %%rax, 24(%[t])\n\t"
      "leaq 32(%[t]), %[t]\n\t"
      "leaq 32(%[b]), %[b]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movl $0, %%eax\n\t"
      "adcx %%rax, %%r8\n\t"
      "adox %%rax, %%r8\n\t"
      "movq %%r8, %[carry]\n\t"
      : [carry] "=&r"(carry), [t] "+&r"(t), [b] "+&r"(b), "+c"(quads)
      : "d"(a)
      : "rax", "r8", "r9", "r10", "r11", "cc", "memory");
  return carry;
}

bool cpu_has_adx() { return cpu_has_mulx_adx(); }
#else
mp_limb_t addmul_row_adx(mp_limb_t*, const mp_limb_t*, mp_size_t, mp_limb_t) { std::abort(); }
bool cpu_has_adx() { return false; }
#endif

}  // namespace

bool FixedBasePower::fast_multiply_available() { return cpu_has_adx(); }

FixedBasePower::Multiply FixedBasePower::default_multiply() {
  // CARTWELL_PORTABLE_MULTIPLY=1 keeps GMP's loops on any processor, so
  // both paths can be run on one machine.
  static const Multiply chosen = [] {
    const char* off = std::getenv("CARTWELL_PORTABLE_MULTIPLY");
    if (off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0) return Multiply::Portable;
    return cpu_has_adx() ? Multiply::TwoCarryChains : Multiply::Portable;
  }();
  return chosen;
}

bool FixedBasePower::applies(const mpz_class& p) {
  if (p <= 2 || !mpz_odd_p(p.get_mpz_t())) return false;
  return mpz_sizeinbase(p.get_mpz_t(), 2) <= kMaxBits;
}

unsigned FixedBasePower::window_for(size_t) {
  // Each window costs one Montgomery multiplication (growing as the square
  // of the size) and a scan of its row (2^w entries, growing linearly), and
  // every exponentiation reads the whole table, so a wider window pays off
  // only while the table stays in the core's cache. Measured from 512 to
  // 2720 bits, 4 was the best or within 1 % of it at every size (3 was 4 to
  // 24 % slower, 5 up to 15 %, 6 and 7 18 to 144 %), with a smaller table.
  return 4;
}

FixedBasePower::FixedBasePower(const mpz_class& p, const mpz_class& g, unsigned window, Multiply multiply)
    : p_(p), g_(g), multiply_(multiply) {
  if (!applies(p)) throw std::invalid_argument("no table for this modulus");
  if (multiply_ == Multiply::Default) multiply_ = default_multiply();
  if (multiply_ == Multiply::TwoCarryChains && !cpu_has_adx()) throw std::invalid_argument("no mulx and adx here");
  // The two-chain loop takes four limbs a turn; other sizes keep GMP's.
  const size_t limbs = (mpz_sizeinbase(p.get_mpz_t(), 2) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
  if (multiply_ == Multiply::TwoCarryChains && limbs % 4 != 0) multiply_ = Multiply::Portable;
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
    if (multiply_ == Multiply::TwoCarryChains) {
      std::memset(product, 0, static_cast<size_t>(n) * sizeof(mp_limb_t));
      for (mp_size_t j = 0; j < n; ++j) product[j + n] = addmul_row_adx(product + j, selected, n, acc[j]);
      for (mp_size_t j = 0; j < n; ++j) {
        const mp_limb_t u = product[j] * minus_inverse_;
        product[j] = addmul_row_adx(product + j, p_limbs_, n, u);
      }
    } else {
      mpn_sec_mul(product, acc, n, selected, n, scratch);
      for (mp_size_t j = 0; j < n; ++j) {
        const mp_limb_t u = product[j] * minus_inverse_;
        // product[j] is now 0; its carry belongs at j + n, added below.
        product[j] = mpn_addmul_1(product + j, p_limbs_, n, u);
      }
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
  SharedTable(const mpz_class& p, const mpz_class& g, SharedTable* after) : power(p, g, 0), next(after) {}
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
