// What checking the server's key costs the component once per purchase:
// unpacking the key message with its safe-prime and subgroup tests, beside
// the encryption of one card data block under the same key. Keys are the
// ones cartwell-authd keygen made for the session tests.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elgamal.h"
#include "key_message.h"
#include "modarith.h"

namespace {

bignum FromHex(const std::string& hex) {
  bignum x{};
  int n = 0;
  for (int end = static_cast<int>(hex.size()); end > 0; end -= 4) {
    const int begin = end < 4 ? 0 : end - 4;
    x.digits[n++] = static_cast<uint16_t>(std::stoul(hex.substr(begin, end - begin), nullptr, 16));
  }
  while (n > 0 && x.digits[n - 1] == 0) --n;
  x.count = static_cast<uint16_t>(n);
  return x;
}

struct Message {
  bignum va, vb;
  ServerKey key;
};

// Va and Vb as the server lays them out, from a key file's p, g and y.
const Message& MessageFor(int bits) {
  static std::map<int, Message> cache;
  auto it = cache.find(bits);
  if (it != cache.end()) return it->second;
  std::ifstream in(std::string(CARTWELL_BENCH_KEYS) + "/" + std::to_string(bits) + "/encryption.key");
  std::map<std::string, bignum> fields;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, hex;
    if (f >> name >> hex) fields[name] = FromHex(hex);
  }
  const bignum &p = fields["p"], &g = fields["g"], &y = fields["y"];
  Message& m = cache[bits];
  m.va.digits[0] = p.count;
  m.va.digits[1] = y.count;
  m.va.digits[2] = g.count;
  m.va.digits[3] = 1;
  m.va.digits[4] = 0;
  for (int i = 0; i < p.count; ++i) m.va.digits[5 + i] = p.digits[i];
  m.va.count = static_cast<uint16_t>(5 + p.count);
  for (int i = 0; i < g.count; ++i) m.vb.digits[i] = g.digits[i];
  for (int i = 0; i < y.count; ++i) m.vb.digits[g.count + i] = y.digits[i];
  m.vb.count = static_cast<uint16_t>(g.count + y.count);
  if (p.count == 0 || !UnpackKeyMessage(&m.va, &m.vb, &m.key)) {
    std::fprintf(stderr, "key of %d bits missing or refused\n", bits);
    std::exit(1);
  }
  return m;
}

void BM_KeyCheck(benchmark::State& state) {
  const Message& m = MessageFor(static_cast<int>(state.range(0)));
  ServerKey key;
  for (auto _ : state) benchmark::DoNotOptimize(UnpackKeyMessage(&m.va, &m.vb, &key));
}

void BM_EncryptOneBlock(benchmark::State& state) {
  const Message& m = MessageFor(static_cast<int>(state.range(0)));
  bignum block, a, c;
  bn_copy(&m.key.g, &block);  // any number below p
  for (auto _ : state) elgamal_encrypt(&m.key.p, &m.key.g, &m.key.y, &block, &a, &c);
}

BENCHMARK(BM_KeyCheck)->Arg(1024)->Arg(2048)->Arg(2720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptOneBlock)->Arg(1024)->Arg(2048)->Arg(2720)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
