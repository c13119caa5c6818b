// cartwell-authd-load: drives a cartwell-authd with many concurrent
// purchases and prints authorizations per second and latency percentiles,
// beside the server's own crypto limit per core measured in the same run.
//
//   cartwell-authd-load --keys DIR [--spawn PATH --server-threads N]
//                       [--address 127.0.0.120] [--concurrency 500] [--seconds 10]
//                       [--client-threads 2]
//
// With --spawn it starts PATH serve on --address with a fresh database and
// the keys in DIR (operator.key, operator.pub, encryption.key), and stops it
// afterwards. The server refuses card data it has accepted before, so every
// purchase sends a fresh encryption, made cheaply from one (see
// FreshCardData); the clients are coroutines on a few threads, so the load
// generator's own cost per purchase stays small beside the server's. The
// records are the component's own (BuildPurchaseRequest, SerializeCardData);
// the exchange is this program's own, since the component's session is one
// blocking purchase per thread and hundreds of buyers share a few threads
// here.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "cli/args.h"
#include "crypto/decryptor.h"
#include "crypto/keyfile.h"
#include "crypto/random_source.h"
#include "purchase_order.h"
#include "wire/key_message.h"
#include "wire_client.h"
#include "wire_layout.h"

using namespace authd;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kPort = wire::kPort;

// The records of one purchase, built by the component's own code, as every
// simulated buyer sends them.
PurchaseOrder load_order() {
  PurchaseOrder o;
  o.userName = o.cardholderName = "Load Buyer";
  o.userAddress = o.cardholderAddress = "1 Main St";
  o.userPhone = o.cardholderPhone = "555-0100";
  o.companyName = "Load Inc";
  o.price = "19.99";
  o.cardNumber = "4111111111111111";
  o.productId = "Zorin";
  o.vendorId = "ACME";
  o.expiry = "12/39";
  o.additional = "load";
  o.email = "load@example.com";
  return o;
}

std::string record() {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(load_order(), request, card);
  return request.bytes;
}

std::string plaintext() {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(load_order(), request, card);
  std::vector<uint8_t> bytes = SerializeCardData(card);
  return std::string(bytes.begin(), bytes.end());
}

// Server-side work of one transaction on one core: signing Va and
// decrypting the card data blocks.
double crypto_per_second(const ElGamalKey& op, const ElGamalKey& enc, const std::string& encrypted) {
  KeyMessageBuilder builder(op, enc);
  BlockDecryptor dec(enc);
  const auto pairs = decode_card_blocks(encrypted);
  int rounds = 0;
  auto start = SteadyClock::now();
  while (SteadyClock::now() - start < std::chrono::seconds(2)) {
    std::string msg = builder.build(static_cast<uint32_t>(rounds + 1));
    std::string out;
    for (auto& [a, c] : pairs) dec.decrypt(a, c, out);
    ++rounds;
  }
  return rounds / std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Runs argv (no shell: the paths come from the command line) and waits.
int run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A server this run started on a fresh database: stopped, and its database
// removed, however the run ends (a failed first purchase included).
class SpawnedServer {
 public:
  SpawnedServer(const std::string& path, const std::string& keys, const std::string& address, int threads) {
    char dir[] = "/tmp/cw-authd-load-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    std::string db = dir_ + "/ledger.db";
    if (run_and_wait({path, "catalog", "add", "ACME", "Zorin", "1999", "--db", db}) != 0) {
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("catalog add failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      std::string t = std::to_string(threads);
      execl(path.c_str(), path.c_str(), "serve", "--keys", keys.c_str(), "--db", db.c_str(), "--listen",
            address.c_str(), "--threads", t.c_str(), "--max-connections", "4096",
            // Every client here shares one address: lift its limits.
            "--max-per-address", "4096", "--request-rate", "1000000", "--request-burst", "1000000", nullptr);
      _exit(127);
    }
  }
  ~SpawnedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SpawnedServer(const SpawnedServer&) = delete;
  SpawnedServer& operator=(const SpawnedServer&) = delete;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Fresh encryptions of one card data at two modular multiplications each:
// every block (a, c) = (g^k, y^k m) moves on to (a g^r, c y^r), the
// encryption of the same m under k + r, with an `a` never sent before.
class FreshCardData {
 public:
  FreshCardData(const ElGamalKey& enc, const std::string& wire)
      : p_(enc.p), header_(wire.substr(0, 16)), pairs_(decode_card_blocks(wire)) {
    mpz_class r = random_exact_bits(256);
    mpz_powm(step_a_.get_mpz_t(), enc.g.get_mpz_t(), r.get_mpz_t(), p_.get_mpz_t());
    mpz_powm(step_c_.get_mpz_t(), enc.y.get_mpz_t(), r.get_mpz_t(), p_.get_mpz_t());
  }
  std::string next() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = header_;
    for (auto& [a, c] : pairs_) {
      a = a * step_a_ % p_;
      c = c * step_c_ % p_;
      append_bigint(out, to_digits(a));
      append_bigint(out, to_digits(c));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  mpz_class p_, step_a_, step_c_;
  std::string header_;
  std::vector<std::pair<mpz_class, mpz_class>> pairs_;
};

struct Totals {
  std::mutex mutex;
  std::vector<double> latencies_ms;
  size_t failures = 0;
  std::string first_failure;
};

using asio::ip::tcp;
using asio::use_awaitable;

asio::awaitable<uint32_t> read_u32(tcp::socket& s) {
  unsigned char b[4];
  co_await asio::async_read(s, asio::buffer(b), use_awaitable);
  co_return read_be32(b);
}

// One purchase: request, first reply, key message (read, not checked),
// fresh card data, the result.
asio::awaitable<int32_t> purchase(tcp::endpoint ep, const std::string& request, std::string encrypted) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect(ep, use_awaitable);
  s.set_option(tcp::no_delay(true));
  co_await asio::async_write(s, asio::buffer(request), use_awaitable);
  if (int32_t reply = static_cast<int32_t>(co_await read_u32(s)); reply != 0) co_return reply;
  std::vector<unsigned char> digits;
  for (int i = 0; i < 6; ++i) {
    uint32_t n = co_await read_u32(s);
    if (n > 512) co_return -2;
    digits.resize(size_t(n) * 4);
    co_await asio::async_read(s, asio::buffer(digits), use_awaitable);
  }
  co_await asio::async_write(s, asio::buffer(encrypted), use_awaitable);
  co_return static_cast<int32_t>(co_await read_u32(s));
}

asio::awaitable<void> client_loop(tcp::endpoint ep, const std::string& request, FreshCardData& card_data,
                                  SteadyClock::time_point end, Totals& totals) {
  std::vector<double> mine;
  size_t failures = 0;
  std::string first;
  while (SteadyClock::now() < end) {
    auto t0 = SteadyClock::now();
    int32_t result = -1;
    try {
      result = co_await purchase(ep, request, card_data.next());
    } catch (const std::exception& e) {
      if (first.empty()) first = e.what();
    }
    auto t1 = SteadyClock::now();
    if (result == 1) {
      mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      continue;
    }
    if (first.empty()) first = "result " + std::to_string(result);
    ++failures;
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await pause.async_wait(use_awaitable);
  }
  std::lock_guard<std::mutex> lock(totals.mutex);
  totals.latencies_ms.insert(totals.latencies_ms.end(), mine.begin(), mine.end());
  totals.failures += failures;
  if (totals.first_failure.empty()) totals.first_failure = first;
}

double percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(q * v.size()));
  std::nth_element(v.begin(), v.begin() + i, v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Args a(argc, argv, 1,
           {"keys", "spawn", "server-threads", "address", "concurrency", "seconds", "client-threads"}, {});
    std::string keys = a.get("keys");
    if (keys.empty()) throw UsageError("--keys DIR is required");
    std::string address = a.get("address", "127.0.0.120");
    int concurrency = static_cast<int>(a.get_int("concurrency", 500, 1, 4000));
    int seconds = static_cast<int>(a.get_int("seconds", 10, 1, 3600));
    int threads = static_cast<int>(a.get_int("server-threads", 1, 1, 256));
    int client_threads = static_cast<int>(a.get_int("client-threads", 2, 1, 64));
    ElGamalKey op = read_key_file(keys + "/operator.key", KeyKind::OperatorPrivate);
    ElGamalKey enc = read_key_file(keys + "/encryption.key", KeyKind::EncryptionPrivate);

    std::unique_ptr<SpawnedServer> server;
    if (a.has("spawn")) server = std::make_unique<SpawnedServer>(a.get("spawn"), keys, address, threads);
    // The first purchase is a full one: it checks the signatures and proves
    // the server is up (waiting for it when we started it).
    std::string rec = record(), plain = plaintext();
    PurchaseOutcome first;
    for (int i = 0; i < 200; ++i) {
      first = run_purchase(address, kPort, rec, plain, op, std::chrono::seconds(10));
      if (first.result == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (first.result != 1)
      throw std::runtime_error("first purchase failed: " +
                               (first.failure.empty() ? "answer " + std::to_string(first.first_reply) + "/" +
                                                            std::to_string(first.result)
                                                      : first.failure));
    std::string encrypted = encrypt_card_data(enc, plain);

    double crypto = crypto_per_second(op, enc, encrypted);
    auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    Totals totals;
    asio::io_context ioc;
    tcp::endpoint ep(asio::ip::make_address(address), kPort);
    std::string framed = frame_request(rec);
    FreshCardData card_data(enc, encrypted);
    for (int i = 0; i < concurrency; ++i)
      asio::co_spawn(ioc, client_loop(ep, framed, card_data, end, totals), asio::detached);
    std::vector<std::thread> pool;
    auto start = SteadyClock::now();
    for (int i = 0; i < client_threads; ++i) pool.emplace_back([&] { ioc.run(); });
    // A server that stops answering must not hang the run.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
      auto limit = end + std::chrono::seconds(30);
      while (!finished.load() && SteadyClock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!finished.load()) ioc.stop();
    });
    for (auto& t : pool) t.join();
    finished = true;
    watchdog.join();
    double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();

    size_t ok = totals.latencies_ms.size();
    double p50 = percentile(totals.latencies_ms, 0.50), p90 = percentile(totals.latencies_ms, 0.90),
           p99 = percentile(totals.latencies_ms, 0.99), p999 = percentile(totals.latencies_ms, 0.999),
           worst = totals.latencies_ms.empty() ? 0 : *std::max_element(totals.latencies_ms.begin(),
                                                                        totals.latencies_ms.end());
    std::printf("modulus %zu bits, concurrency %d (%d client threads), server threads %s\n",
                mpz_sizeinbase(enc.p.get_mpz_t(), 2), concurrency, client_threads,
                server ? std::to_string(threads).c_str() : "(external)");
    std::printf("authorized %zu in %.1f s: %.0f authorizations/s (%.0f per server thread), %zu failed%s%s\n",
                ok, elapsed, ok / elapsed, server ? ok / elapsed / threads : ok / elapsed, totals.failures,
                totals.first_failure.empty() ? "" : ", first: ", totals.first_failure.c_str());
    std::printf("latency p50 %.2f ms, p99 %.2f ms (p90 %.2f, p99.9 %.2f, max %.2f)\n", p50, p99, p90, p999,
                worst);
    std::printf("server crypto limit per core (sign Va + decrypt): %.0f transactions/s\n", crypto);
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "cartwell-authd-load: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd-load: " << e.what() << "\n";
    return 1;
  }
}
