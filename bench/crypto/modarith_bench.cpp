// Our modular exponentiation and multiplication against GMP on the same
// numbers, with the ratio of the two times printed at the end.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "modarith.h"

namespace {

struct Operands {
  bignum m, base, e, a, b;
  mpz_t zm, zbase, ze, za, zb;
};

bignum random_number(std::mt19937_64& rng, int bits) {
  bignum x{};
  const int n = (bits + 15) / 16;
  for (int i = 0; i < n; ++i) x.digits[i] = static_cast<uint16_t>(rng());
  x.digits[n - 1] |= 0x8000;
  x.count = static_cast<uint16_t>(n);
  return x;
}

void to_mpz(const bignum& x, mpz_t z) {
  mpz_init(z);
  mpz_import(z, x.count, -1, sizeof(uint16_t), 0, 0, x.digits);
}

// The same numbers for both libraries; fixed seed, so every run compares alike.
const Operands& operands(int bits) {
  static std::map<int, Operands> cache;
  auto it = cache.find(bits);
  if (it != cache.end()) return it->second;
  std::mt19937_64 rng(bits);
  Operands& o = cache[bits];
  o.m = random_number(rng, bits);
  o.m.digits[0] |= 1;
  o.base = random_number(rng, bits - 1);
  o.e = random_number(rng, bits);
  o.a = random_number(rng, bits - 1);
  o.b = random_number(rng, bits - 1);
  to_mpz(o.m, o.zm);
  to_mpz(o.base, o.zbase);
  to_mpz(o.e, o.ze);
  to_mpz(o.a, o.za);
  to_mpz(o.b, o.zb);
  return o;
}

void BM_Modexp_Ours(benchmark::State& state) {
  const Operands& o = operands(static_cast<int>(state.range(0)));
  bignum out;
  for (auto _ : state) {
    bn_modexp(&o.base, &o.e, &o.m, &out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Modexp_Gmp(benchmark::State& state) {
  const Operands& o = operands(static_cast<int>(state.range(0)));
  mpz_t out;
  mpz_init(out);
  for (auto _ : state) {
    mpz_powm(out, o.zbase, o.ze, o.zm);
    benchmark::DoNotOptimize(out[0]._mp_d[0]);
  }
  mpz_clear(out);
}

void BM_Modmult_Ours(benchmark::State& state) {
  const Operands& o = operands(static_cast<int>(state.range(0)));
  modmult_init(&o.m);
  bignum out;
  for (auto _ : state) {
    modmult(&o.a, &o.b, &out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Modmult_Gmp(benchmark::State& state) {
  const Operands& o = operands(static_cast<int>(state.range(0)));
  mpz_t p;
  mpz_init2(p, 2 * state.range(0) + 64);
  for (auto _ : state) {
    mpz_mul(p, o.za, o.zb);
    mpz_tdiv_r(p, p, o.zm);
    benchmark::DoNotOptimize(p[0]._mp_d[0]);
  }
  mpz_clear(p);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_Modexp_Ours)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_Modexp_Gmp)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_Modmult_Ours)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kNanosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_Modmult_Gmp)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kNanosecond)->Repetitions(kRepetitions);

// Prints the usual table and keeps each benchmark's best time per iteration
// over its repetitions (a busy machine only ever adds time), so that the
// summary can set ours against GMP's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
        const std::string name = r.run_name.function_name + "/" + r.run_name.args;
        const auto it = times_.find(name);
        if (it == times_.end() || t < it->second) times_[name] = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\n%-10s %6s %14s %14s %8s\n", "operation", "bits", "ours (us)", "GMP (us)", "ratio");
    for (const char* op : {"Modexp", "Modmult"}) {
      for (int bits : {512, 1024, 2048}) {
        const std::string suffix = "/" + std::to_string(bits);
        const auto ours = times_.find(std::string("BM_") + op + "_Ours" + suffix);
        const auto gmp = times_.find(std::string("BM_") + op + "_Gmp" + suffix);
        if (ours == times_.end() || gmp == times_.end()) continue;
        std::printf("%-10s %6d %14.3f %14.3f %7.1fx\n", op, bits, ours->second * 1e6, gmp->second * 1e6,
                    ours->second / gmp->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
