#include "crypto/safe_prime.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crypto/random_source.h"

namespace authd {
namespace {

constexpr uint32_t kSieveBound = 1u << 18;   // small primes used for sieving
constexpr uint32_t kWindow = 1u << 16;       // candidates q0 + 2i per window
constexpr int kMillerRabinRounds = 32;

std::vector<uint32_t> small_odd_primes(uint32_t bound) {
  std::vector<bool> composite(bound, false);
  std::vector<uint32_t> primes;
  for (uint32_t i = 3; i < bound; i += 2) {
    if (composite[i]) continue;
    primes.push_back(i);
    for (uint64_t j = uint64_t(i) * i; j < bound; j += 2 * i) composite[j] = true;
  }
  return primes;
}

uint32_t inverse_of_two(uint32_t r) { return (r + 1) / 2; }  // 2 * (r+1)/2 = 1 mod r

// Quick compositeness filter: a Fermat test to base 2.
bool fermat2(const mpz_class& n) {
  mpz_class e = n - 1, r, two = 2;
  mpz_powm(r.get_mpz_t(), two.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
  return r == 1;
}

struct Search {
  unsigned bits;
  std::vector<uint32_t> primes;
  std::atomic<bool> done{false};
  std::mutex mutex;
  mpz_class result;
};

// Marks the window offsets i for which q0 + 2i or 2(q0 + 2i) + 1 has the
// factor r.
void sieve_window(const mpz_class& q0, const std::vector<uint32_t>& primes,
                  std::vector<uint8_t>& dead) {
  std::fill(dead.begin(), dead.end(), 0);
  for (uint32_t r : primes) {
    uint64_t q0r = mpz_fdiv_ui(q0.get_mpz_t(), r);
    uint64_t inv2 = inverse_of_two(r);
    uint64_t i_q = ((r - q0r) % r) * inv2 % r;                   // q = 0 mod r
    uint64_t i_p = (((r - 1) / 2 + r - q0r) % r) * inv2 % r;     // 2q+1 = 0 mod r
    for (uint64_t i = i_q; i < dead.size(); i += r) dead[i] = 1;
    for (uint64_t i = i_p; i < dead.size(); i += r) dead[i] = 1;
  }
}

bool test_candidate(const mpz_class& q) {
  if (!fermat2(q)) return false;
  mpz_class p = 2 * q + 1;
  if (!fermat2(p)) return false;
  return mpz_probab_prime_p(q.get_mpz_t(), kMillerRabinRounds) > 0 &&
         mpz_probab_prime_p(p.get_mpz_t(), kMillerRabinRounds) > 0;
}

void worker(Search& s) {
  std::vector<uint8_t> dead(kWindow);
  while (!s.done.load(std::memory_order_relaxed)) {
    mpz_class q0 = random_exact_bits(s.bits - 1);
    mpz_setbit(q0.get_mpz_t(), 0);
    // Stay inside bits - 1 bits over the whole window.
    mpz_class last = q0 + 2 * mpz_class(kWindow);
    if (mpz_sizeinbase(last.get_mpz_t(), 2) != s.bits - 1) continue;
    sieve_window(q0, s.primes, dead);
    for (uint32_t i = 0; i < kWindow && !s.done.load(std::memory_order_relaxed); ++i) {
      if (dead[i]) continue;
      mpz_class q = q0 + 2 * mpz_class(i);
      if (!test_candidate(q)) continue;
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.done.exchange(true)) s.result = 2 * q + 1;
      return;
    }
  }
}

}  // namespace

mpz_class find_safe_prime(unsigned bits, unsigned threads) {
  if (bits < 24) throw std::invalid_argument("safe prime needs at least 24 bits");
  Search s;
  s.bits = bits;
  // With at least 24 bits, q > 2^22 exceeds every sieve prime, so the sieve
  // never removes a prime candidate equal to one of its own primes.
  s.primes = small_odd_primes(kSieveBound);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, std::ref(s));
  for (auto& t : pool) t.join();
  return s.result;
}

bool is_safe_prime(const mpz_class& p) {
  if (p < 7 || mpz_even_p(p.get_mpz_t())) return false;
  mpz_class q = (p - 1) / 2;
  return mpz_probab_prime_p(p.get_mpz_t(), kMillerRabinRounds) > 0 &&
         mpz_probab_prime_p(q.get_mpz_t(), kMillerRabinRounds) > 0;
}

}  // namespace authd
