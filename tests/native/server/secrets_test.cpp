// What the server does with its secrets: the signing nonce and the
// private exponent never reach GMP's variable-time functions, freed memory
// and the stack keep no card data or key text, and a serving process
// writes no core file. Variable-time GMP calls and the C++ heap's frees are
// watched by definitions in this program that take precedence over the
// libraries' own and then forward to them.
#include <dlfcn.h>
#include <gmp.h>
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
#include <vector>

#include "authd_fixture.h"
#include "crypto/decryptor.h"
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

// Scans every block the C++ heap frees for a byte pattern, while armed.
std::mutex gPatternLock;
std::string gPattern;
std::atomic<bool> gArmed{false};
std::atomic<bool> gFoundInFreed{false};

void scan_freed(void* p) {
  if (!p || !gArmed.load()) return;
  size_t n = malloc_usable_size(p);
  std::lock_guard<std::mutex> guard(gPatternLock);
  const char* b = static_cast<const char*>(p);
  if (!gPattern.empty() && std::search(b, b + n, gPattern.begin(), gPattern.end()) != b + n)
    gFoundInFreed = true;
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
}

// new stays malloc, as the library's is, so that delete can hand blocks to free.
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

namespace {

struct Watch {
  Watch() {
    std::lock_guard<std::mutex> guard(calls().lock);
    calls().exponents.clear();
    calls().inverted.clear();
    calls().gcd_args.clear();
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

TEST(AuthdSecrets, DecryptionKeepsThePrivateExponentAndAToTheXFromVariableTimeFunctions) {
  const ElGamalKey& enc = test_keys().enc;
  BlockDecryptor dec(enc);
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
  for (const mpz_class& e : calls().exponents) EXPECT_NE(e, enc.x) << "x went through mpz_powm";
  for (const mpz_class& v : calls().inverted) EXPECT_NE(v, ax) << "a^x went through mpz_invert";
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

TEST(AuthdSecrets, DecryptionLeavesNoPlaintextOnTheStack) {
  const ElGamalKey& enc = test_keys().enc;
  BlockDecryptor dec(enc);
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
  {
    std::lock_guard<std::mutex> guard(gPatternLock);
    gPattern = hex.substr(0, 24);
  }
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
