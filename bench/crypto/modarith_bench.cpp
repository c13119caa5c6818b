// Our modular exponentiation, multiplication and squaring against GMP and
// OpenSSL on the same numbers, in one run.
//
// Every operand is below the modulus (drawn uniformly below it), as the
// modular arithmetic requires; an operand at or above M would make every
// multiplication also run two divisions. The three libraries take turns
// repetition by repetition, so that a burst of load from elsewhere hits all
// of them alike, and every result of ours is compared with GMP's and
// OpenSSL's for the same inputs: a wrong answer ends the run with status 1.
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bn_inner.h"
#include "modarith.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInputs = 8;  // distinct inputs per size, taken in turn

bignum to_bignum(mpz_srcptr z) {
  bignum x{};
  size_t n = 0;
  mpz_export(x.digits, &n, -1, sizeof(uint16_t), 0, 0, z);
  x.count = static_cast<uint16_t>(n);
  return x;
}

BIGNUM* to_bn(mpz_srcptr z) {
  std::vector<unsigned char> bytes((mpz_sizeinbase(z, 2) + 7) / 8 + 1);
  size_t n = 0;
  mpz_export(bytes.data(), &n, 1, 1, 0, 0, z);
  return BN_bin2bn(bytes.data(), static_cast<int>(n), nullptr);
}

std::string hex_of(const bignum& x) {
  mpz_t z;
  mpz_init(z);
  mpz_import(z, x.count, -1, sizeof(uint16_t), 0, 0, x.digits);
  char* s = mpz_get_str(nullptr, 16, z);
  std::string out(s);
  void (*free_fn)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &free_fn);
  free_fn(s, out.size() + 1);
  mpz_clear(z);
  return out;
}

std::string hex_of(mpz_srcptr z) {
  char* s = mpz_get_str(nullptr, 16, z);
  std::string out(s);
  void (*free_fn)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &free_fn);
  free_fn(s, out.size() + 1);
  return out;
}

std::string hex_of(const BIGNUM* b) {
  if (BN_is_zero(b)) return "0";
  char* s = BN_bn2hex(b);
  std::string out(s);
  OPENSSL_free(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t nz = out.find_first_not_of('0');
  return out.substr(nz);
}

// One number in the three representations.
struct Number {
  bignum ours;
  mpz_t gmp;
  BIGNUM* ssl;
};

void make_number(mpz_srcptr z, Number& n) {
  n.ours = to_bignum(z);
  mpz_init_set(n.gmp, z);
  n.ssl = to_bn(z);
}

struct Inputs {
  int bits;
  Number m;
  Number base[kInputs], e[kInputs], a[kInputs], b[kInputs];
};

// Fixed seed, so every run measures the same numbers: an odd modulus of
// exactly `bits` bits, operands uniformly below it, exponents of `bits` bits.
void make_inputs(int bits, Inputs& in) {
  gmp_randstate_t rs;
  gmp_randinit_mt(rs);
  gmp_randseed_ui(rs, static_cast<unsigned long>(bits));
  mpz_t z, m;
  mpz_inits(z, m, nullptr);
  mpz_urandomb(m, rs, bits);
  mpz_setbit(m, bits - 1);
  mpz_setbit(m, 0);
  in.bits = bits;
  make_number(m, in.m);
  for (int i = 0; i < kInputs; ++i) {
    mpz_urandomm(z, rs, m);
    make_number(z, in.base[i]);
    mpz_urandomb(z, rs, bits);
    mpz_setbit(z, bits - 1);
    make_number(z, in.e[i]);
    mpz_urandomm(z, rs, m);
    make_number(z, in.a[i]);
    mpz_urandomm(z, rs, m);
    make_number(z, in.b[i]);
  }
  mpz_clears(z, m, nullptr);
  gmp_randclear(rs);
}

enum class Op { kModexp, kModmult, kModsqr };
const char* op_name(Op op) {
  switch (op) {
    case Op::kModexp: return "modexp";
    case Op::kModmult: return "modmult";
    default: return "modsqr";
  }
}

// The three sides' results of one pass over the inputs.
struct Results {
  bignum ours[kInputs];
  mpz_t gmp[kInputs];
  BIGNUM* ssl[kInputs];
};

// Runs `rounds` passes over the inputs on one side and returns the time per
// operation in seconds.
double run_ours(Op op, Inputs& in, int rounds, Results& r) {
  const auto t0 = Clock::now();
  for (int k = 0; k < rounds; ++k) {
    if (op != Op::kModexp) modmult_init(&in.m.ours);
    for (int i = 0; i < kInputs; ++i) {
      switch (op) {
        case Op::kModexp: bn_modexp(&in.base[i].ours, &in.e[i].ours, &in.m.ours, &r.ours[i]); break;
        case Op::kModmult: modmult(&in.a[i].ours, &in.b[i].ours, &r.ours[i]); break;
        case Op::kModsqr: modmult(&in.a[i].ours, &in.a[i].ours, &r.ours[i]); break;
      }
    }
  }
  return std::chrono::duration<double>(Clock::now() - t0).count() / (rounds * kInputs);
}

double run_gmp(Op op, Inputs& in, int rounds, Results& r) {
  const auto t0 = Clock::now();
  for (int k = 0; k < rounds; ++k) {
    for (int i = 0; i < kInputs; ++i) {
      switch (op) {
        case Op::kModexp: mpz_powm(r.gmp[i], in.base[i].gmp, in.e[i].gmp, in.m.gmp); break;
        case Op::kModmult:
          mpz_mul(r.gmp[i], in.a[i].gmp, in.b[i].gmp);
          mpz_tdiv_r(r.gmp[i], r.gmp[i], in.m.gmp);
          break;
        case Op::kModsqr:
          mpz_mul(r.gmp[i], in.a[i].gmp, in.a[i].gmp);
          mpz_tdiv_r(r.gmp[i], r.gmp[i], in.m.gmp);
          break;
      }
    }
  }
  return std::chrono::duration<double>(Clock::now() - t0).count() / (rounds * kInputs);
}

double run_ssl(Op op, Inputs& in, int rounds, Results& r, BN_CTX* ctx) {
  const auto t0 = Clock::now();
  for (int k = 0; k < rounds; ++k) {
    for (int i = 0; i < kInputs; ++i) {
      int ok = 0;
      switch (op) {
        case Op::kModexp:
          ok = BN_mod_exp_mont(r.ssl[i], in.base[i].ssl, in.e[i].ssl, in.m.ssl, ctx, nullptr);
          break;
        case Op::kModmult: ok = BN_mod_mul(r.ssl[i], in.a[i].ssl, in.b[i].ssl, in.m.ssl, ctx); break;
        case Op::kModsqr: ok = BN_mod_sqr(r.ssl[i], in.a[i].ssl, in.m.ssl, ctx); break;
      }
      if (!ok) {
        std::fprintf(stderr, "OpenSSL failed on %s\n", op_name(op));
        std::exit(1);
      }
    }
  }
  return std::chrono::duration<double>(Clock::now() - t0).count() / (rounds * kInputs);
}

void check(Op op, const Inputs& in, const Results& r) {
  for (int i = 0; i < kInputs; ++i) {
    const std::string ours = hex_of(r.ours[i]), gmp = hex_of(r.gmp[i]), ssl = hex_of(r.ssl[i]);
    if (ours != gmp || ssl != gmp) {
      std::fprintf(stderr, "%s %d bits, input %d: results differ\n  ours    %s\n  GMP     %s\n  OpenSSL %s\n",
                   op_name(op), in.bits, i, ours.c_str(), gmp.c_str(), ssl.c_str());
      std::exit(1);
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
  Op op;
  int bits;
  double ours_min, gmp_min, ssl_min, ours_med, gmp_med, ssl_med;
};

Row measure(Op op, Inputs& in, int repetitions, double block_seconds, BN_CTX* ctx) {
  Results r;
  for (int i = 0; i < kInputs; ++i) {
    mpz_init(r.gmp[i]);
    r.ssl[i] = BN_new();
  }
  // One pass of each side first: warms the caches and sizes the blocks so
  // that each side's block takes about block_seconds.
  const double t_ours = run_ours(op, in, 1, r);
  const double t_gmp = run_gmp(op, in, 1, r);
  const double t_ssl = run_ssl(op, in, 1, r, ctx);
  check(op, in, r);
  auto rounds_for = [&](double t) { return std::max(1, static_cast<int>(block_seconds / (t * kInputs))); };
  const int n_ours = rounds_for(t_ours), n_gmp = rounds_for(t_gmp), n_ssl = rounds_for(t_ssl);
  std::vector<double> ours, gmp, ssl;
  for (int rep = 0; rep < repetitions; ++rep) {
    ours.push_back(run_ours(op, in, n_ours, r));
    gmp.push_back(run_gmp(op, in, n_gmp, r));
    ssl.push_back(run_ssl(op, in, n_ssl, r, ctx));
    check(op, in, r);
  }
  for (int i = 0; i < kInputs; ++i) {
    mpz_clear(r.gmp[i]);
    BN_free(r.ssl[i]);
  }
  return {op,
          in.bits,
          *std::min_element(ours.begin(), ours.end()),
          *std::min_element(gmp.begin(), gmp.end()),
          *std::min_element(ssl.begin(), ssl.end()),
          median(ours),
          median(gmp),
          median(ssl)};
}

int usage() {
  std::fprintf(stderr, "usage: cw_crypto_bench [--repetitions N] [--block-ms MS] [--bits B]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 11;
  double block_ms = 20;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const int v = std::atoi(argv[++i]);
    if (arg == "--repetitions" && v > 0) {
      repetitions = v;
    } else if (arg == "--block-ms" && v > 0) {
      block_ms = v;
    } else if (arg == "--bits" && v >= 48 && v <= 255 * 16) {
      sizes.push_back(v);
    } else {
      return usage();
    }
  }
  if (sizes.empty()) sizes = {512, 1024, 2048};

  std::printf("inner loops: %s; GMP %s; %s\n", bn_fast_loops() ? "mulx/adcx/adox" : "portable", gmp_version,
              OpenSSL_version(OPENSSL_VERSION));
  std::printf("%d repetitions of about %.0f ms per side, the sides alternating; every result checked\n\n",
              repetitions, block_ms);
  BN_CTX* ctx = BN_CTX_new();
  std::vector<Row> rows;
  for (int bits : sizes) {
    static Inputs in;  // large: kept off the stack
    make_inputs(bits, in);
    for (Op op : {Op::kModexp, Op::kModmult, Op::kModsqr}) {
      rows.push_back(measure(op, in, repetitions, block_ms / 1000, ctx));
      std::fflush(stdout);
    }
    mpz_clear(in.m.gmp);
    BN_free(in.m.ssl);
    for (int i = 0; i < kInputs; ++i) {
      for (Number* n : {&in.base[i], &in.e[i], &in.a[i], &in.b[i]}) {
        mpz_clear(n->gmp);
        BN_free(n->ssl);
      }
    }
  }
  BN_CTX_free(ctx);

  std::printf("%-8s %5s %12s %12s %12s %9s %9s   %s\n", "op", "bits", "ours (us)", "GMP (us)",
              "OpenSSL (us)", "/GMP", "/OpenSSL", "(best of repetitions; medians: /GMP /OpenSSL)");
  for (const Row& r : rows) {
    std::printf("%-8s %5d %12.3f %12.3f %12.3f %8.2fx %8.2fx   %.2fx %.2fx\n", op_name(r.op), r.bits,
                r.ours_min * 1e6, r.gmp_min * 1e6, r.ssl_min * 1e6, r.ours_min / r.gmp_min,
                r.ours_min / r.ssl_min, r.ours_med / r.gmp_med, r.ours_med / r.ssl_med);
  }
  return 0;
}
