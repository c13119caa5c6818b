// What the server does with its secrets: the signing nonce and the
// private exponent never reach GMP's or OpenSSL's variable-time functions,
// freed memory and the stack keep no card data or key text, and a serving
// process writes no core file. Variable-time GMP and OpenSSL calls,
// OpenSSL's constant-time exponentiation, GMP's constant-time table scan
// and the C++ heap's frees are
// watched by definitions in this program that take precedence over the
// libraries' own and then forward to them; OpenSSL's frees are watched
// through its allocator hooks.
#include <dlfcn.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "authd_fixture.h"
#include "crypto/decryptor.h"
#include "crypto/elgamal_signature.h"
#include "crypto/fixed_base_power.h"
#include "crypto/keyfile.h"
#include "crypto/secure_memory.h"
#include "wire/key_message.h"

using namespace authd;

namespace {

// Arguments of every call to a watched GMP function while a watch is on.
struct GmpCalls {
  std::mutex lock;
  bool on = false;
  std::vector<mpz_class> exponents;  // mpz_powm
  std::vector<mpz_class> inverted;   // mpz_invert, the number inverted
  std::vector<mpz_class> gcd_args;   // mpz_gcd, both arguments
  // Every number given to OpenSSL's variable-time exponentiations,
  // inverse and gcd.
  std::vector<mpz_class> bn_variable_time;
  // BN_mod_exp_mont_consttime: its base, its exponent, and whether the
  // exponent was marked BN_FLG_CONSTTIME.
  struct ConstTimeCall {
    mpz_class base, exponent;
    bool flagged;
  };
  std::vector<ConstTimeCall> bn_consttime;
  // mpz_powm_sec: its base and exponent (flagged is always true).
  std::vector<ConstTimeCall> gmp_powm_sec;
  // mpn_sec_tabselect: the table, its entries' size and count, and the
  // (secret) entry taken.
  struct TableScan {
    const mp_limb_t* table;
    mp_size_t n, entries, which;
  };
  std::vector<TableScan> table_scans;
};
GmpCalls& calls() {
  static GmpCalls c;
  return c;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(std::vector<mpz_class>& where, mpz_srcptr x) {
  std::lock_guard<std::mutex> guard(calls().lock);
  if (calls().on) where.emplace_back(mpz_class(x));
}

bool watching() {
  std::lock_guard<std::mutex> guard(calls().lock);
  return calls().on;
}

mpz_class from_bn(const BIGNUM* b) {
  std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(b)) + 1);
  int n = BN_bn2bin(b, bytes.data());
  mpz_class r;
  mpz_import(r.get_mpz_t(), static_cast<size_t>(n), 1, 1, 0, 0, bytes.data());
  return BN_is_negative(b) ? mpz_class(-r) : r;
}

void note_bn(std::initializer_list<const BIGNUM*> numbers) {
  if (!watching()) return;
  std::vector<mpz_class> values;
  for (const BIGNUM* b : numbers) values.push_back(from_bn(b));
  std::lock_guard<std::mutex> guard(calls().lock);
  for (auto& v : values) calls().bn_variable_time.push_back(v);
}

// Scans every block the C++ heap or OpenSSL frees for byte patterns, while
// armed.
std::mutex gPatternLock;
std::vector<std::string> gPatterns;
std::atomic<bool> gArmed{false};
std::atomic<bool> gFoundInFreed{false};

void scan_freed(void* p) {
  if (!p || !gArmed.load()) return;
  size_t n = malloc_usable_size(p);
  std::lock_guard<std::mutex> guard(gPatternLock);
  const char* b = static_cast<const char*>(p);
  for (const std::string& pattern : gPatterns)
    if (!pattern.empty() && std::search(b, b + n, pattern.begin(), pattern.end()) != b + n) gFoundInFreed = true;
}

void set_patterns(std::vector<std::string> patterns) {
  std::lock_guard<std::mutex> guard(gPatternLock);
  gPatterns = std::move(patterns);
}

// OpenSSL's allocations go through these once the hooks are in, which has
// to happen before OpenSSL allocates anything.
void* openssl_malloc(size_t n, const char*, int) { return std::malloc(n); }
void* openssl_realloc(void* p, size_t n, const char*, int) {
  // A fresh block and a copy, so that the old one is scanned as it is freed.
  if (p == nullptr) return std::malloc(n);
  void* q = std::malloc(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, std::min(n, malloc_usable_size(p)));
  scan_freed(p);
  std::free(p);
  return q;
}
void openssl_free(void* p, const char*, int) {
  scan_freed(p);
  std::free(p);
}
bool gOpenSslHooked = false;
__attribute__((constructor(101))) void hook_openssl_allocator() {
  gOpenSslHooked = CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) == 1;
}

}  // namespace

extern "C" {
void __gmpz_powm(mpz_ptr r, mpz_srcptr b, mpz_srcptr e, mpz_srcptr m) {
  note(calls().exponents, e);
  static auto f = real<void (*)(mpz_ptr, mpz_srcptr, mpz_srcptr, mpz_srcptr)>("__gmpz_powm");
  f(r, b, e, m);
}
int __gmpz_invert(mpz_ptr r, mpz_srcptr a, mpz_srcptr m) {
  note(calls().inverted, a);
  static auto f = real<int (*)(mpz_ptr, mpz_srcptr, mpz_srcptr)>("__gmpz_invert");
  return f(r, a, m);
}
void __gmpz_gcd(mpz_ptr r, mpz_srcptr a, mpz_srcptr b) {
  note(calls().gcd_args, a);
  note(calls().gcd_args, b);
  static auto f = real<void (*)(mpz_ptr, mpz_srcptr, mpz_srcptr)>("__gmpz_gcd");
  f(r, a, b);
}

void __gmpz_powm_sec(mpz_ptr r, mpz_srcptr b, mpz_srcptr e, mpz_srcptr m) {
  if (watching()) {
    GmpCalls::ConstTimeCall call{mpz_class(b), mpz_class(e), true};
    std::lock_guard<std::mutex> guard(calls().lock);
    calls().gmp_powm_sec.push_back(call);
  }
  static auto f = real<void (*)(mpz_ptr, mpz_srcptr, mpz_srcptr, mpz_srcptr)>("__gmpz_powm_sec");
  f(r, b, e, m);
}

void __gmpn_sec_tabselect(volatile mp_limb_t* rp, volatile const mp_limb_t* tab, mp_size_t n, mp_size_t nents,
                          mp_size_t which) {
  if (watching()) {
    GmpCalls::TableScan scan{const_cast<const mp_limb_t*>(tab), n, nents, which};
    std::lock_guard<std::mutex> guard(calls().lock);
    calls().table_scans.push_back(scan);
  }
  static auto f = real<void (*)(volatile mp_limb_t*, volatile const mp_limb_t*, mp_size_t, mp_size_t, mp_size_t)>(
      "__gmpn_sec_tabselect");
  f(rp, tab, n, nents, which);
}

int BN_mod_exp_mont_consttime(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                              BN_MONT_CTX* in_mont) {
  if (watching()) {
    GmpCalls::ConstTimeCall call{from_bn(a), from_bn(p), BN_get_flags(p, BN_FLG_CONSTTIME) != 0};
    std::lock_guard<std::mutex> guard(calls().lock);
    calls().bn_consttime.push_back(call);
  }
  static auto f = real<int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*, BN_MONT_CTX*)>(
      "BN_mod_exp_mont_consttime");
  return f(rr, a, p, m, ctx, in_mont);
}
int BN_mod_exp_mont(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CTX* mc) {
  note_bn({a, p});
  static auto f = real<int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*, BN_MONT_CTX*)>(
      "BN_mod_exp_mont");
  return f(r, a, p, m, ctx, mc);
}
int BN_mod_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx) {
  note_bn({a, p});
  static auto f = real<int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*)>("BN_mod_exp");
  return f(r, a, p, m, ctx);
}
int BN_mod_exp_simple(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx) {
  note_bn({a, p});
  static auto f = real<int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*)>("BN_mod_exp_simple");
  return f(r, a, p, m, ctx);
}
int BN_mod_exp_recp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx) {
  note_bn({a, p});
  static auto f = real<int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*)>("BN_mod_exp_recp");
  return f(r, a, p, m, ctx);
}
int BN_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  note_bn({a, p});
  static auto f = real<int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*)>("BN_exp");
  return f(r, a, p, ctx);
}
BIGNUM* BN_mod_inverse(BIGNUM* ret, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  note_bn({a});
  static auto f = real<BIGNUM* (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*)>("BN_mod_inverse");
  return f(ret, a, n, ctx);
}
int BN_gcd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  note_bn({a, b});
  static auto f = real<int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*)>("BN_gcd");
  return f(r, a, b, ctx);
}
}

// new stays malloc, as the library's is, so that delete can hand blocks to free.
// g++ inlines this delete where the standard library frees what its new gave
// and warns of free() after new, not seeing that new is malloc here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  scan_freed(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  scan_freed(p);
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

struct Watch {
  Watch() {
    std::lock_guard<std::mutex> guard(calls().lock);
    calls().exponents.clear();
    calls().inverted.clear();
    calls().gcd_args.clear();
    calls().bn_variable_time.clear();
    calls().bn_consttime.clear();
    calls().gmp_powm_sec.clear();
    calls().table_scans.clear();
    calls().on = true;
  }
  ~Watch() {
    std::lock_guard<std::mutex> guard(calls().lock);
    calls().on = false;
  }
};

mpz_class powm(const mpz_class& b, const mpz_class& e, const mpz_class& m) {
  mpz_class r;
  mpz_powm_sec(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
  return r;
}

// The operator key of the tests' keys, with its private half.
const ElGamalKey& operator_key() {
  static ElGamalKey k = read_key_file(test_keys().dir + "/operator.key", KeyKind::OperatorPrivate);
  return k;
}

TEST(AuthdSecrets, SigningNonceNeverReachesAVariableTimeFunction) {
  const ElGamalKey& op = operator_key();
  const mpz_class q = (op.p - 1) / 2;
  for (int i = 0; i < 8; ++i) {
    mpz_class m = from_digits(va_digits(test_keys().enc, 500 + i));
    Signature sig;
    std::vector<mpz_class> seen;
    {
      Watch w;
      sig = elgamal_sign(op, m);
    }
    ElGamalKey pub = op;
    pub.x = 0;
    ASSERT_TRUE(elgamal_signature_valid(pub, m, sig));
    // r = g^k, and g has order q: any number e with g^e = r is k mod q.
    seen.insert(seen.end(), calls().exponents.begin(), calls().exponents.end());
    seen.insert(seen.end(), calls().inverted.begin(), calls().inverted.end());
    seen.insert(seen.end(), calls().gcd_args.begin(), calls().gcd_args.end());
    for (const mpz_class& e : seen) {
      mpz_class reduced = e % q;
      if (reduced < 0) reduced += q;
      if (reduced == 0) continue;
      EXPECT_NE(powm(op.g, reduced, op.p), sig.r) << "the nonce went through mpz_powm, mpz_invert or mpz_gcd";
    }
  }
}

// Version 1's 512-bit operator key, and a 2048-bit group beside it (the
// encryption key's) so that the table's scans are seen at both sizes.
const ElGamalKey& operator2_key() { return test_keys().enc; }

// No number that is k modulo q (g has order q, so any e with g^e = r is)
// among those given to variable-time functions.
void expect_no_variable_time_function_saw_the_nonce(const ElGamalKey& op, const Signature& sig,
                                                    const std::vector<mpz_class>& numbers) {
  const mpz_class q = (op.p - 1) / 2;
  for (const mpz_class& e : numbers) {
    mpz_class reduced = e % q;
    if (reduced < 0) reduced += q;
    if (reduced == 0) continue;
    EXPECT_NE(powm(op.g, reduced, op.p), sig.r) << "the nonce went through a variable-time function";
  }
}

// The nonce as the table's scans took it: the entry of every window, the
// windows in order, each scan over its whole row. Fails the test (and
// returns -1) when the scans are not exactly those.
mpz_class nonce_from_table_scans(const FixedBasePower& table, const std::vector<GmpCalls::TableScan>& scans) {
  if (scans.size() != table.windows()) {
    ADD_FAILURE() << scans.size() << " table scans for " << table.windows() << " windows";
    return -1;
  }
  mpz_class k = 0;
  for (size_t i = 0; i < scans.size(); ++i) {
    const auto& scan = scans[i];
    // The same rows, sizes and counts for every exponent: the memory read
    // depends on the window's position alone.
    if (scan.table != table.row(i) || scan.n != static_cast<mp_size_t>(table.limbs()) ||
        scan.entries != (mp_size_t{1} << table.window()) || scan.which < 0 || scan.which >= scan.entries) {
      ADD_FAILURE() << "scan " << i << " is not of window " << i << "'s whole row";
      return -1;
    }
    k += mpz_class(static_cast<unsigned long>(scan.which)) << static_cast<mp_bitcnt_t>(i * table.window());
  }
  return k;
}

// r = g^k comes from the key's table: k reaches nothing but the scans of
// the table's rows (one per window, each over the whole row), neither
// OpenSSL's nor GMP's exponentiations, and no variable-time function sees a
// number that is k modulo q. Both operator keys.
TEST(AuthdSecrets, SigningNonceGoesOnlyThroughTheTablesConstantTimeScans) {
  for (const ElGamalKey* key : {&operator_key(), &operator2_key()}) {
    const ElGamalKey& op = *key;
    SCOPED_TRACE(std::to_string(mpz_sizeinbase(op.p.get_mpz_t(), 2)) + "-bit operator key");
    ASSERT_EQ(nonce_power_for(op), NoncePower::Table);
    const FixedBasePower* table = shared_fixed_base_power(op.p, op.g);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 6; ++i) {
      mpz_class m = from_digits(va_digits(test_keys().enc, 600 + i));
      Signature sig;
      std::vector<mpz_class> variable_time;
      std::vector<GmpCalls::ConstTimeCall> consttime, powm_sec;
      std::vector<GmpCalls::TableScan> scans;
      {
        Watch w;
        sig = elgamal_sign(op, m);
        std::lock_guard<std::mutex> guard(calls().lock);
        variable_time = calls().bn_variable_time;
        variable_time.insert(variable_time.end(), calls().exponents.begin(), calls().exponents.end());
        variable_time.insert(variable_time.end(), calls().inverted.begin(), calls().inverted.end());
        variable_time.insert(variable_time.end(), calls().gcd_args.begin(), calls().gcd_args.end());
        consttime = calls().bn_consttime;
        powm_sec = calls().gmp_powm_sec;
        scans = calls().table_scans;
      }
      ElGamalKey pub = op;
      pub.x = 0;
      ASSERT_TRUE(elgamal_signature_valid(pub, m, sig));
      EXPECT_TRUE(powm_sec.empty()) << "r was raised by mpz_powm_sec, not the table";
      EXPECT_TRUE(consttime.empty()) << "r was raised by OpenSSL, not the table";
      const mpz_class k = nonce_from_table_scans(*table, scans);
      ASSERT_GE(k, 0);
      EXPECT_EQ(powm(op.g, k, op.p), sig.r) << "the scans' entries are not the nonce's digits";
      expect_no_variable_time_function_saw_the_nonce(op, sig, variable_time);
    }
  }
}

// The fallbacks: r = g^k through OpenSSL's constant-time exponentiation
// with k marked constant-time, or through mpz_powm_sec, and no number that
// is k modulo q reaches one of the variable-time functions either.
TEST(AuthdSecrets, SigningNonceGoesOnlyThroughAConstantTimeExponentiationOnTheFallbacks) {
  const ElGamalKey& op = operator_key();
  ASSERT_EQ(mpz_sizeinbase(op.p.get_mpz_t(), 2), 512u);
  for (NoncePower how : {NoncePower::OpenSslConstTime, NoncePower::GmpPowmSec}) {
    SCOPED_TRACE(how == NoncePower::OpenSslConstTime ? "OpenSSL" : "GMP");
    for (int i = 0; i < 6; ++i) {
      mpz_class m = from_digits(va_digits(test_keys().enc, 700 + i));
      Signature sig;
      std::vector<mpz_class> variable_time;
      std::vector<GmpCalls::ConstTimeCall> consttime, powm_sec;
      {
        Watch w;
        sig = elgamal_sign(op, m, how);
        std::lock_guard<std::mutex> guard(calls().lock);
        variable_time = calls().bn_variable_time;
        variable_time.insert(variable_time.end(), calls().exponents.begin(), calls().exponents.end());
        variable_time.insert(variable_time.end(), calls().inverted.begin(), calls().inverted.end());
        consttime = calls().bn_consttime;
        powm_sec = calls().gmp_powm_sec;
      }
      ElGamalKey pub = op;
      pub.x = 0;
      ASSERT_TRUE(elgamal_signature_valid(pub, m, sig));
      const auto& used = how == NoncePower::OpenSslConstTime ? consttime : powm_sec;
      const auto& unused = how == NoncePower::OpenSslConstTime ? powm_sec : consttime;
      EXPECT_TRUE(unused.empty()) << "r was raised the other way";
      bool raised = false;
      for (const auto& call : used) {
        if (call.base != op.g) continue;
        raised = true;
        EXPECT_TRUE(call.flagged) << "the nonce went to BN_mod_exp_mont_consttime unmarked";
        EXPECT_EQ(powm(op.g, call.exponent, op.p), sig.r);
      }
      EXPECT_TRUE(raised) << "r did not come from the chosen constant-time exponentiation";
      expect_no_variable_time_function_saw_the_nonce(op, sig, variable_time);
    }
  }
}

// The nonces are the odd numbers of [3, p0 - 2] other than q0, drawn
// evenly: over many signatures both residues mod 4 and both halves of the
// range turn up, and never one outside it.
TEST(AuthdSecrets, SigningNoncesAreOddUnitsSpreadOverTheRange) {
  const ElGamalKey& op = operator_key();
  const mpz_class q = (op.p - 1) / 2, half = op.p / 2;
  int one_mod_4 = 0, three_mod_4 = 0, low = 0, high = 0;
  for (int i = 0; i < 64; ++i) {
    mpz_class m = from_digits(va_digits(test_keys().enc, 1500 + i));
    std::vector<GmpCalls::TableScan> scans;
    {
      Watch w;
      elgamal_sign(op, m);
      std::lock_guard<std::mutex> guard(calls().lock);
      scans = calls().table_scans;
    }
    const mpz_class k = nonce_from_table_scans(*shared_fixed_base_power(op.p, op.g), scans);
    ASSERT_TRUE(mpz_odd_p(k.get_mpz_t()));
    ASSERT_GE(k, 3);
    ASSERT_LE(k, op.p - 2);
    ASSERT_NE(k, q);
    (mpz_fdiv_ui(k.get_mpz_t(), 4) == 1 ? one_mod_4 : three_mod_4)++;
    (k < half ? low : high)++;
  }
  // Each of these fails by chance with probability about 2^-64 * 64.
  EXPECT_GT(one_mod_4, 0);
  EXPECT_GT(three_mod_4, 0);
  EXPECT_GT(low, 0);
  EXPECT_GT(high, 0);
}

// Signing on several threads at once, each with its own exponentiation
// context, gives valid signatures on all of them.
TEST(AuthdSecrets, SignaturesFromManyThreadsAreValid) {
  const ElGamalKey& op = operator_key();
  ElGamalKey pub = op;
  pub.x = 0;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        mpz_class m = from_digits(va_digits(test_keys().enc, 900 + 100 * t + i));
        if (!elgamal_signature_valid(pub, m, elgamal_sign(op, m))) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

void check_decryption_keeps_secrets_from_variable_time_functions(Exponentiation how) {
  const ElGamalKey& enc = test_keys().enc;
  BlockDecryptor dec(enc, how);
  ASSERT_EQ(dec.exponentiation(), how);
  std::string plain(dec.block_size(), 'k');
  const auto pairs = decode_card_blocks(encrypt_card_data(enc, plain));
  ASSERT_EQ(pairs.size(), 1u);
  const auto& [a, c] = pairs[0];
  std::string out;
  {
    Watch w;
    ASSERT_TRUE(dec.decrypt(a, c, out));
  }
  EXPECT_EQ(out, plain);
  const mpz_class ax = powm(a, enc.x, enc.p);
  mpz_class a_inverse;
  ASSERT_NE(mpz_invert(a_inverse.get_mpz_t(), a.get_mpz_t(), enc.p.get_mpz_t()), 0);
  const mpz_class unlock = powm(a_inverse, enc.x, enc.p);  // a^-x: with c it gives the block away
  // The exponent went to the chosen constant-time exponentiation (OpenSSL's
  // marked BN_FLG_CONSTTIME), raising the public inverse of a.
  const auto& consttime =
      how == Exponentiation::OpenSslConstTime ? calls().bn_consttime : calls().gmp_powm_sec;
  bool x_went_through_consttime = false;
  for (const auto& call : consttime) {
    if (call.exponent != enc.x) continue;
    x_went_through_consttime = true;
    EXPECT_TRUE(call.flagged) << "x reached BN_mod_exp_mont_consttime without BN_FLG_CONSTTIME";
    EXPECT_EQ(call.base, a_inverse);
  }
  EXPECT_TRUE(x_went_through_consttime) << "the private exponent did not go through the constant-time exponentiation";
  for (const mpz_class& e : calls().exponents) EXPECT_NE(e, enc.x) << "x went through mpz_powm";
  for (const mpz_class& v : calls().inverted) {
    EXPECT_NE(v, ax) << "a^x went through mpz_invert";
    EXPECT_NE(v, unlock) << "a^-x went through mpz_invert";
  }
  for (const mpz_class& v : calls().gcd_args) {
    EXPECT_NE(v, enc.x) << "x went through mpz_gcd";
    EXPECT_NE(v, ax) << "a^x went through mpz_gcd";
  }
  for (const mpz_class& v : calls().bn_variable_time) {
    EXPECT_NE(v, enc.x) << "x went through a variable-time OpenSSL function";
    EXPECT_NE(v, ax) << "a^x went through a variable-time OpenSSL function";
    EXPECT_NE(v, unlock) << "a^-x went through a variable-time OpenSSL function";
  }
}

TEST(AuthdSecrets, DecryptionKeepsThePrivateExponentAndAToTheXFromVariableTimeFunctions) {
  for (Exponentiation how : {Exponentiation::OpenSslConstTime, Exponentiation::GmpPowmSec}) {
    SCOPED_TRACE(how == Exponentiation::OpenSslConstTime ? "OpenSSL" : "GMP");
    check_decryption_keeps_secrets_from_variable_time_functions(how);
  }
}
// The low bytes of v as they lie in memory in GMP's and OpenSSL's numbers
// (little-endian words, on this machine little-endian bytes).
std::string low_bytes(const mpz_class& v, size_t n) {
  std::string bytes((mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8 + 8, '\0');
  size_t written = 0;
  mpz_export(&bytes[0], &written, -1, 1, 0, 0, v.get_mpz_t());
  return bytes.substr(0, std::min(n, written));
}

// Every block OpenSSL and the C++ heap free during decryptions, and when
// the decryptor goes, is free of the private exponent, of a^-x (as it is
// and in Montgomery form, as the exponentiation holds it) and of the card
// data.
TEST(AuthdSecrets, DecryptionFreesNoExponentKeyOrCardDataUnwiped) {
  ASSERT_TRUE(gOpenSslHooked) << "OpenSSL allocated before its allocator could be watched";
  const ElGamalKey& enc = test_keys().enc;
  std::string plain;
  const std::string marker = "4929-FREED-CARD-4929-FREED-CARD";
  {
    BlockDecryptor probe(enc);
    while (plain.size() + marker.size() <= probe.block_size()) plain += marker;
    plain.resize(probe.block_size(), '#');
  }
  const auto pairs = decode_card_blocks(encrypt_card_data(enc, plain + plain));
  ASSERT_EQ(pairs.size(), 2u);
  const size_t words = (mpz_sizeinbase(enc.p.get_mpz_t(), 2) + 63) / 64;
  mpz_class r = 1;
  r <<= 64 * words;
  std::vector<std::string> patterns = {low_bytes(enc.x, 24), marker};
  for (const auto& [a, c] : pairs) {
    mpz_class a_inverse;
    ASSERT_NE(mpz_invert(a_inverse.get_mpz_t(), a.get_mpz_t(), enc.p.get_mpz_t()), 0);
    const mpz_class unlock = powm(a_inverse, enc.x, enc.p);
    patterns.push_back(low_bytes(unlock, 24));
    patterns.push_back(low_bytes(unlock * r % enc.p, 24));
  }
  set_patterns(patterns);
  gFoundInFreed = false;
  gArmed = true;
  // Room for both blocks, as the server reserves it: a string that grows
  // frees its old buffer with the first block in it.
  std::string out;
  out.reserve(2 * plain.size());
  {
    BlockDecryptor dec(enc);
    for (const auto& [a, c] : pairs) ASSERT_TRUE(dec.decrypt(a, c, out));
  }
  gArmed = false;
  set_patterns({});
  EXPECT_EQ(out, plain + plain);
  wipe_string(out);
  EXPECT_FALSE(gFoundInFreed) << "a freed block held the private exponent, a^-x or card data";
}

// Scans the stack below the caller's frame for the pattern.
__attribute__((noinline, no_sanitize_address)) bool stack_below_holds(const std::string& pattern) {
  volatile char probe = 0;
  const char* top = const_cast<const char*>(&probe);
  const char* bottom = top - kStackScratchBytes;
  for (const char* p = bottom; p + pattern.size() <= top; ++p) {
    size_t i = 0;
    while (i < pattern.size() && *static_cast<const volatile char*>(p + i) == pattern[i]) ++i;
    if (i == pattern.size()) return true;
  }
  return false;
}

void check_no_plaintext_left_on_the_stack(Exponentiation how) {
  const ElGamalKey& enc = test_keys().enc;
  BlockDecryptor dec(enc, how);
  // Distinct from anything else in the program; the block is read as
  // little-endian limbs, so these bytes lie in GMP's scratch as they are.
  std::string plain(dec.block_size(), '\0');
  const std::string marker = "4929-SECRET-CARD-4929-SECRET-CARD";
  for (size_t i = 0; i + marker.size() <= plain.size(); i += marker.size()) plain.replace(i, marker.size(), marker);
  const auto pairs = decode_card_blocks(encrypt_card_data(enc, plain));
  ASSERT_EQ(pairs.size(), 1u);
  bool found = true;
  std::string out;
  // A thread of its own: its whole stack is mapped, and nothing else ran on it.
  std::thread([&] {
    ASSERT_TRUE(dec.decrypt(pairs[0].first, pairs[0].second, out));
    found = stack_below_holds(marker);
  }).join();
  EXPECT_EQ(out, plain);
  EXPECT_FALSE(found) << "card data left in the stack scratch after decryption";
}

TEST(AuthdSecrets, DecryptionLeavesNoPlaintextOnTheStack) {
  for (Exponentiation how : {Exponentiation::OpenSslConstTime, Exponentiation::GmpPowmSec}) {
    SCOPED_TRACE(how == Exponentiation::OpenSslConstTime ? "OpenSSL" : "GMP");
    check_no_plaintext_left_on_the_stack(how);
  }
}

// Whether any aligned 64-bit word of the stack from `top` down holds one of
// the words.
__attribute__((noinline, no_sanitize_address)) bool stack_holds_a_word(const char* top,
                                                                        const std::unordered_set<uint64_t>& words) {
  const uintptr_t high = reinterpret_cast<uintptr_t>(top) & ~uintptr_t{7};
  for (uintptr_t a = high - kStackScratchBytes; a < high; a += 8)
  {
    const uint64_t word = *reinterpret_cast<const volatile uint64_t*>(a);
    if (words.count(word)) return true;
  }
  return false;
}

// After g^k from the table, its frame keeps none of k's limbs, none of the
// running products (each one below R, so also as it is plus p), none of the
// entries the scans selected.
TEST(AuthdSecrets, TablePowerLeavesNoExponentProductOrSelectedEntryOnTheStack) {
  for (const ElGamalKey* key : {&operator_key(), &operator2_key()}) {
    const ElGamalKey& op = *key;
    SCOPED_TRACE(std::to_string(mpz_sizeinbase(op.p.get_mpz_t(), 2)) + "-bit operator key");
    const FixedBasePower* table = shared_fixed_base_power(op.p, op.g);
    ASSERT_NE(table, nullptr);
    gmp_randclass rng(gmp_randinit_mt);
    rng.seed(4929);
    const mpz_class k = rng.get_z_range(op.p);
    // The words to look for; small ones (the table's 1 among them) would be
    // found anywhere.
    std::unordered_set<uint64_t> words;
    auto add = [&](const mpz_class& v) {
      for (size_t i = 0; i < mpz_size(v.get_mpz_t()); ++i) {
        const uint64_t w = mpz_getlimbn(v.get_mpz_t(), static_cast<mp_size_t>(i));
        if (w >> 32) words.insert(w);
      }
    };
    add(k);
    const mpz_class r_mod = mpz_class(1) << static_cast<mp_bitcnt_t>(64 * table->limbs());
    const size_t n = table->limbs();
    for (size_t i = 0; i < table->windows(); ++i) {
      const mpz_class low_k = k % (mpz_class(1) << static_cast<mp_bitcnt_t>(table->window() * (i + 1)));
      const mpz_class product = powm(op.g, low_k, op.p);
      if (i + 1 < table->windows()) {  // the last is r, which is public
        add(product);
        if (product + op.p < r_mod) add(product + op.p);
      }
      const size_t digit = mpz_class(k >> static_cast<mp_bitcnt_t>(table->window() * i)).get_ui() &
                           ((size_t{1} << table->window()) - 1);
      const mp_limb_t* entry = table->row(i) + digit * n;
      for (size_t j = 0; j < n; ++j)
        if (entry[j] >> 32) words.insert(entry[j]);
    }
    bool found = true;
    mpz_class r;
    std::thread([&] {
      volatile char top = 0;
      table->raise(k, r);
      found = stack_holds_a_word(const_cast<const char*>(&top), words);
    }).join();
    EXPECT_EQ(r, powm(op.g, k, op.p));
    EXPECT_FALSE(found) << "the nonce, a running product or a selected entry was left on the stack";
  }
}

TEST(AuthdSecrets, FreedBlocksOfTheWipingAllocatorAreZero) {
  for (size_t n : {1u, 24u, 1000u, 70000u}) {
    void* p = std::malloc(n);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, malloc_usable_size(p));
    static bool all_zero;
    all_zero = false;
    wipe_then_release(p, n, [](void* q) {
      const unsigned char* b = static_cast<const unsigned char*>(q);
      all_zero = std::all_of(b, b + malloc_usable_size(q), [](unsigned char x) { return x == 0; });
      std::free(q);
    });
    EXPECT_TRUE(all_zero) << n << " bytes";
  }
}

// What GMP frees comes back from the C library wiped: the block a number
// held is, with glibc, the next one handed out for the same size.
TEST(AuthdSecrets, NumbersGmpFreesLeaveNoDigitsBehind) {
  install_wiping_gmp_allocator();
  const std::string marker = "GMP-HELD-CARD-DIGITS-4929-1234-5678";
  std::string bytes;
  while (bytes.size() < 512) bytes += marker;
  mpz_t x;
  mpz_init(x);
  mpz_import(x, bytes.size(), -1, 1, 0, 0, bytes.data());
  void* limbs = mpz_limbs_modify(x, static_cast<mp_size_t>(mpz_size(x)));
  size_t size = mpz_size(x) * sizeof(mp_limb_t);
  mpz_clear(x);
  void* again = std::malloc(size);
  if (again != limbs) {
    std::free(again);
    GTEST_SKIP() << "the C library did not hand the freed block out again";
  }
  const char* b = static_cast<const char*>(again);
  bool left = std::search(b, b + size, marker.begin(), marker.end()) != b + size;
  std::free(again);
  EXPECT_FALSE(left) << "a number's digits were left in a block GMP freed";
}

TEST(AuthdSecrets, StringWipeCoversTheWholeCapacity) {
  std::string s;
  s.reserve(200);
  s.assign(150, 'x');
  s.resize(10);  // the other 140 still hold 'x'
  const char* data = s.data();
  const size_t capacity = s.capacity();
  wipe_string(s);
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(s.data(), data);  // clear keeps the buffer
  EXPECT_TRUE(std::all_of(data, data + capacity, [](char c) { return c == 0; }));
}

// Key files are read and written through strings; none of them goes back
// to the heap with the private exponent's text still in it.
TEST(AuthdSecrets, KeyFilesLeaveNoPrivateExponentTextInFreedMemory) {
  TempDir dir;
  const ElGamalKey& key = test_keys().enc;
  const std::string hex = key.x.get_str(16);
  set_patterns({hex.substr(0, 24)});
  gFoundInFreed = false;
  gArmed = true;
  write_key_file(dir.file("e.key"), key, KeyKind::EncryptionPrivate, false);
  ElGamalKey back = read_key_file(dir.file("e.key"), KeyKind::EncryptionPrivate);
  gArmed = false;
  EXPECT_EQ(back.x, key.x);
  EXPECT_FALSE(gFoundInFreed) << "the private exponent's hex text was freed unwiped";
}

TEST(AuthdSecrets, CoreDumpsOffMakesTheProcessNonDumpableWithNoCoreLimit) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!disable_core_dumps().empty()) _exit(3);
    struct rlimit r;
    if (getrlimit(RLIMIT_CORE, &r) != 0 || r.rlim_cur != 0 || r.rlim_max != 0) _exit(4);
    _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the call failed, 4: core limit, 5: still dumpable";
}

TEST(AuthdSecrets, ServingProcessHasNoCoreFileLimit) {
  TempDir dir;
  AuthdServer server("127.0.0.154", dir.file("ledger.db"));
  std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
  std::string line, core;
  while (std::getline(limits, line))
    if (line.rfind("Max core file size", 0) == 0) core = line;
  ASSERT_FALSE(core.empty());
  std::istringstream fields(core.substr(std::strlen("Max core file size")));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
}

TEST(AuthdSecrets, ServeRefusesAnEncryptionKeyBelow1024Bits) {
  TempDir dir;
  ElGamalKey small = make_elgamal_key(512, 256);
  write_key_file(dir.file("small.key"), small, KeyKind::EncryptionPrivate, false);
  auto r = run_process({authd_path(), "serve", "--operator-key", test_keys().dir + "/operator.key",
                        "--encryption-key", dir.file("small.key"), "--db", dir.file("s.db"), "--listen",
                        "127.0.0.155"},
                       std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("must have 1024 to 2720 bits"), std::string::npos) << r.err;
}

}  // namespace
