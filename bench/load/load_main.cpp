// cartwell-authd-load: drives a cartwell-authd with purchases and prints
// authorizations per second and latency percentiles, beside the server's
// own crypto limit per core and `openssl speed rsa2048` measured in the
// same run.
//
//   cartwell-authd-load --keys DIR [--spawn PATH --server-threads N]
//                       [--address 127.0.0.120] [--seconds 10] [--client-threads 2]
//                       [--mode closed|open|sweep] [--concurrency 500] [--rate N]
//                       [--max-in-flight 4000] [--openssl PATH | --no-openssl]
//                       [--protocol 2|1|both]
//
// --protocol: the exchange's version the buyers speak (2, the default; 1;
// or both: the same runs in version 1, then version 2, against the same
// server, one after the other). Version 2 needs operator2.key in DIR.
//
// closed (the default): --concurrency purchases in flight, each started
// when one ends; it measures capacity, but a slow server slows its own
// load down and hides its queue. open: purchases started at --rate per
// second on a fixed schedule whatever the server does, each one's latency
// measured from its intended start, so time spent waiting behind a slow
// server (or behind the generator's own in-flight limit) counts. sweep: a
// closed-loop run measures the capacity, then open-loop runs at 50 %, 80 %
// and 95 % of it, one table.
//
// With --spawn it starts PATH serve on --address with a fresh database and
// the keys in DIR (operator.key, operator.pub, encryption.key), and stops it
// afterwards. Addresses are loopback only (127.0.0.0/8): this program
// loads a server, it is not for other people's. The server refuses card data it has accepted before, so every
// purchase sends a fresh encryption, made cheaply from one (see
// FreshCardData); the clients are coroutines on a few threads, so the load
// generator's own cost per purchase stays small beside the server's. The
// records are the component's own (BuildPurchaseRequest, SerializeCardData);
// the exchange is this program's own, since the component's session is one
// blocking purchase per thread and hundreds of buyers share a few threads
// here.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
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
#include "wire/purchase_request.h"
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

// The component's record, with field 15 naming `protocol`'s version.
std::string record(int protocol) {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(load_order(), request, card);
  auto fields = parse_purchase_request(request.bytes);
  if (!fields) throw std::runtime_error("the component's request does not parse");
  std::array<std::string, wire::kRequestFieldCount> copy = fields->fields;
  copy[wire::kClientVersion] = protocol == 2 ? "200" : "100";
  return encode_request_record(copy);
}

std::string plaintext() {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(load_order(), request, card);
  std::vector<uint8_t> bytes = SerializeCardData(card);
  return std::string(bytes.begin(), bytes.end());
}

// Server-side work of one transaction on one core: signing (Va in version
// 1; both digests under the 2048-bit key in version 2) and decrypting the
// card data blocks.
double crypto_per_second(const ElGamalKey& op, const ElGamalKey* op2, const ElGamalKey& enc,
                         const std::string& encrypted, const std::string& request) {
  KeyMessageBuilder builder(op, enc);
  std::optional<KeyMessageBuilderV2> builder2;
  if (op2) builder2.emplace(*op2, enc);
  BlockDecryptor dec(enc);
  const auto pairs = decode_card_blocks(encrypted);
  int rounds = 0;
  auto start = SteadyClock::now();
  while (SteadyClock::now() - start < std::chrono::seconds(2)) {
    std::string msg = builder2 ? builder2->build(static_cast<uint32_t>(rounds + 1), request)
                               : builder.build(static_cast<uint32_t>(rounds + 1));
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
            "--max-per-address", "4096", "--request-rate", "1000000", "--request-burst", "1000000",
            // A line per purchase would cost the server more than the load measures.
            "--log-level", "warn", nullptr);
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
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Fresh encryptions of one card data at two modular multiplications each:
// every block (a, c) = (g^k, y^k m) moves on to (a g^r, c y^r), the
// encryption of the same m under k + r, with an `a` never sent before.
// Version 2's card data names its transaction in the first word, the low
// 32 bits of block 0's m (whose template holds 0 there): c of block 0 is
// multiplied by (m0 + T) / m0, two more multiplications.
class FreshCardData {
 public:
  FreshCardData(const ElGamalKey& enc, const std::string& wire, const std::string& plaintext)
      : p_(enc.p), header_(wire.substr(0, 16)), pairs_(decode_card_blocks(wire)) {
    mpz_class r = random_exact_bits(256);
    mpz_powm(step_a_.get_mpz_t(), enc.g.get_mpz_t(), r.get_mpz_t(), p_.get_mpz_t());
    mpz_powm(step_c_.get_mpz_t(), enc.y.get_mpz_t(), r.get_mpz_t(), p_.get_mpz_t());
    size_t block = (mpz_sizeinbase(p_.get_mpz_t(), 2) - 1) / 8;
    std::string first = plaintext.substr(0, block);
    mpz_import(m0_.get_mpz_t(), first.size(), -1, 1, 0, 0, first.data());
    if (mpz_invert(m0_inverse_.get_mpz_t(), m0_.get_mpz_t(), p_.get_mpz_t()) == 0)
      throw std::runtime_error("card data block 0 has no inverse");
  }
  // transaction 0: version 1's card data.
  std::string next(uint32_t transaction = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = header_;
    bool first = true;
    for (auto& [a, c] : pairs_) {
      a = a * step_a_ % p_;
      c = c * step_c_ % p_;
      append_bigint(out, to_digits(a));
      if (first && transaction != 0)
        append_bigint(out, to_digits(mpz_class(c * m0_inverse_ % p_ * (m0_ + transaction) % p_)));
      else
        append_bigint(out, to_digits(c));
      first = false;
    }
    return out;
  }

 private:
  std::mutex mutex_;
  mpz_class p_, step_a_, step_c_, m0_, m0_inverse_;
  std::string header_;
  std::vector<std::pair<mpz_class, mpz_class>> pairs_;
};

// Latencies and counts of one run.
struct Totals {
  std::mutex mutex;
  std::vector<double> latencies_ms;  // of authorized purchases
  size_t failures = 0;
  std::string first_failure;
  void add(std::vector<double>& mine, size_t failed, const std::string& first) {
    std::lock_guard<std::mutex> lock(mutex);
    latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
    failures += failed;
    if (first_failure.empty()) first_failure = first;
  }
};

using asio::ip::tcp;
using asio::use_awaitable;

asio::awaitable<uint32_t> read_u32(tcp::socket& s) {
  unsigned char b[4];
  co_await asio::async_read(s, asio::buffer(b), use_awaitable);
  co_return read_be32(b);
}

// What every purchase of a run shares.
struct Load {
  tcp::endpoint ep;
  std::string request;
  FreshCardData& card_data;
  int protocol;
};

// One purchase: request, first reply, key message (read, not checked),
// fresh card data, the result; in version 2 then the acknowledgement and
// its confirmation, which is what the purchase answers.
asio::awaitable<int32_t> purchase(const Load& load) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect(load.ep, use_awaitable);
  s.set_option(tcp::no_delay(true));
  co_await asio::async_write(s, asio::buffer(load.request), use_awaitable);
  if (int32_t reply = static_cast<int32_t>(co_await read_u32(s)); reply != 0) co_return reply;
  std::vector<unsigned char> digits;
  uint32_t transaction = 0;
  for (int i = 0; i < 6; ++i) {
    uint32_t n = co_await read_u32(s);
    if (n > 512 || (i == 0 && n < 5)) co_return -2;
    digits.resize(size_t(n) * 4);
    co_await asio::async_read(s, asio::buffer(digits), use_awaitable);
    if (i == 0) transaction = (read_be32(&digits[12]) & 0xffff) | (read_be32(&digits[16]) << 16);
  }
  std::string encrypted = load.card_data.next(load.protocol == 2 ? transaction : 0);
  co_await asio::async_write(s, asio::buffer(encrypted), use_awaitable);
  int32_t result = static_cast<int32_t>(co_await read_u32(s));
  if (load.protocol != 2 || result != 1) co_return result;
  std::string ack;
  append_be32(ack, transaction);
  co_await asio::async_write(s, asio::buffer(ack), use_awaitable);
  co_return static_cast<int32_t>(co_await read_u32(s));
}

asio::awaitable<void> closed_client(Load& load, SteadyClock::time_point end, Totals& totals) {
  std::vector<double> mine;
  size_t failures = 0;
  std::string first;
  while (SteadyClock::now() < end) {
    auto t0 = SteadyClock::now();
    int32_t result = -1;
    try {
      result = co_await purchase(load);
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
  totals.add(mine, failures, first);
}

// One purchase of the open loop; its latency counts from `intended`, the
// moment the schedule meant it to start.
asio::awaitable<void> open_purchase(Load& load, SteadyClock::time_point intended, Totals& totals,
                                    std::atomic<size_t>& in_flight, std::atomic<size_t>& done) {
  std::vector<double> mine;
  std::string failure;
  int32_t result = -1;
  try {
    result = co_await purchase(load);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (result == 1)
    mine.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - intended).count());
  else if (failure.empty())
    failure = "result " + std::to_string(result);
  totals.add(mine, result == 1 ? 0 : 1, failure);
  --in_flight;
  ++done;
}

// Starts `count` purchases at `rate` per second from `start`. Past
// max_in_flight it waits for one to end before starting the next; the
// wait is part of the latency of the purchases it delays.
asio::awaitable<void> open_schedule(Load& load, double rate, size_t count, SteadyClock::time_point start,
                                    size_t max_in_flight, Totals& totals, std::atomic<size_t>& in_flight,
                                    std::atomic<size_t>& started, std::atomic<size_t>& done,
                                    std::atomic<size_t>& held_back) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (size_t i = 0; i < count; ++i) {
    auto intended = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(i / rate));
    if (SteadyClock::now() < intended) {
      timer.expires_at(intended);
      co_await timer.async_wait(use_awaitable);
    }
    bool waited = false;
    while (in_flight.load() >= max_in_flight) {
      waited = true;
      timer.expires_after(std::chrono::microseconds(200));
      co_await timer.async_wait(use_awaitable);
    }
    if (waited) ++held_back;
    ++in_flight;
    ++started;
    asio::co_spawn(executor, open_purchase(load, intended, totals, in_flight, done), asio::detached);
  }
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(q * v.size()));
  std::nth_element(v.begin(), v.begin() + i, v.end());
  return v[i];
}

// CPU time (user + system) the process has used so far, in seconds, from
// /proc/PID/stat; nullopt when it cannot be read. The server shares the
// machine with this generator, so its CPU time per authorization says what
// a purchase costs it whatever the wall clock shows.
std::optional<double> process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name, in parentheses, may hold spaces: fields count from
  // after its closing one (state is field 3, utime 14, stime 15).
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  try {
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!rest) return std::nullopt;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(ticks);
}

struct RunResult {
  double seconds = 0;
  size_t ok = 0, failed = 0, unfinished = 0, held_back = 0;
  double p50 = 0, p90 = 0, p99 = 0, p999 = 0, worst = 0;
  std::string first_failure;
  std::optional<double> server_cpu_seconds;  // the spawned server's, over the run
  double own_cpu_seconds = 0;                // this generator's, over the run
};

// This process's CPU time (user + system) so far, in seconds.
double own_cpu_seconds() {
  struct rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the io_context on `threads` threads; a server that stops answering
// does not hang the run: at `give_up` the context is stopped.
void run_bounded(asio::io_context& ioc, int threads, SteadyClock::time_point give_up) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    while (!finished.load() && SteadyClock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!finished.load()) ioc.stop();
  });
  for (auto& t : pool) t.join();
  finished = true;
  watchdog.join();
}

RunResult summarize(Totals& totals, double seconds, size_t unfinished, double unfinished_ms) {
  RunResult r;
  std::lock_guard<std::mutex> lock(totals.mutex);
  r.seconds = seconds;
  r.ok = totals.latencies_ms.size();
  r.failed = totals.failures;
  r.unfinished = unfinished;
  r.first_failure = totals.first_failure;
  // A purchase still open when the run gave up waited at least this long:
  // it counts in the percentiles as that lower bound, never as nothing.
  std::vector<double> all = totals.latencies_ms;
  all.insert(all.end(), unfinished, unfinished_ms);
  r.p50 = percentile(all, 0.50);
  r.p90 = percentile(all, 0.90);
  r.p99 = percentile(all, 0.99);
  r.p999 = percentile(all, 0.999);
  r.worst = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  return r;
}

RunResult run_closed(Load& load, int concurrency, int seconds, int client_threads) {
  Totals totals;
  asio::io_context ioc;
  auto start = SteadyClock::now();
  auto end = start + std::chrono::seconds(seconds);
  for (int i = 0; i < concurrency; ++i) asio::co_spawn(ioc, closed_client(load, end, totals), asio::detached);
  run_bounded(ioc, client_threads, end + std::chrono::seconds(30));
  return summarize(totals, std::chrono::duration<double>(SteadyClock::now() - start).count(), 0, 0);
}

// The schedule runs `seconds`; then the purchases in flight get up to 10 s
// more to finish.
RunResult run_open(Load& load, double rate, int seconds, int client_threads, size_t max_in_flight) {
  // Declared before the context, so that they outlive the coroutine frames
  // it destroys when a run is cut off.
  Totals totals;
  std::atomic<size_t> in_flight{0}, started{0}, done{0}, held_back{0};
  asio::io_context ioc;
  const size_t count = std::max<size_t>(1, static_cast<size_t>(rate * seconds));
  auto start = SteadyClock::now() + std::chrono::milliseconds(20);
  asio::co_spawn(ioc, open_schedule(load, rate, count, start, max_in_flight, totals, in_flight, started, done, held_back),
                 asio::detached);
  auto give_up = start + std::chrono::seconds(seconds) + std::chrono::seconds(10);
  run_bounded(ioc, client_threads, give_up);
  // Purchases never started (the schedule was cut off) and those still open
  // both count as unfinished, with the time from their intended start.
  size_t unfinished = count - done.load();
  double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
  RunResult r = summarize(totals, elapsed, unfinished,
                          std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count() -
                              1000.0 * seconds);
  r.held_back = held_back.load();
  // Throughput over the schedule's length: what was asked per second.
  r.seconds = std::max(elapsed, static_cast<double>(seconds));
  return r;
}

// `openssl speed rsa2048` on one core: RSA-2048 private operations per
// second, the reference the server's per-thread figure is compared with.
// Runs PATH with no shell; nullopt when it cannot be run or read.
std::optional<double> openssl_rsa2048_sign_per_second(const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(out[0]);
    close(out[1]);
    execl(path.c_str(), path.c_str(), "speed", "-seconds", "3", "rsa2048", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  // Bounded: `openssl speed` runs about 6 s; past 60 s it is killed.
  auto limit = SteadyClock::now() + std::chrono::seconds(60);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      if (text.size() < (1 << 20)) text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno != EAGAIN && errno != EINTR) break;
    if (SteadyClock::now() > limit) {
      kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // "rsa 2048 bits 0.000595s 0.000017s   1681.0  57226.6": sign/s is the third number.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("rsa 2048 bits", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("rsa 2048 bits")));
    std::string sign_time, verify_time;
    double sign_per_second = 0;
    if (fields >> sign_time >> verify_time >> sign_per_second && sign_per_second > 0) return sign_per_second;
  }
  return std::nullopt;
}

// Loopback only, so a typo cannot aim the load at another machine.
void require_loopback(const std::string& address) {
  asio::error_code ec;
  auto a = asio::ip::make_address(address, ec);
  if (ec || !a.is_v4() || (a.to_v4().to_uint() >> 24) != 127)
    throw UsageError("--address must be an IPv4 loopback address (127.x.x.x)");
}

void print_run(const char* label, const RunResult& r, double per_thread_divisor) {
  if (r.server_cpu_seconds && r.ok > 0) {
    const double us = *r.server_cpu_seconds * 1e6 / static_cast<double>(r.ok);
    std::printf("%s: server CPU %.2f s, %.0f us per authorization (%.0f authorizations per CPU second); "
                "load generator CPU %.2f s, %.0f us per authorization\n",
                label, *r.server_cpu_seconds, us, 1e6 / us, r.own_cpu_seconds,
                r.own_cpu_seconds * 1e6 / static_cast<double>(r.ok));
  }
  std::printf("%s: authorized %zu in %.1f s: %.0f authorizations/s (%.0f per server thread), %zu failed, "
              "%zu unfinished%s%s\n",
              label, r.ok, r.seconds, r.ok / r.seconds, r.ok / r.seconds / per_thread_divisor, r.failed, r.unfinished,
              r.first_failure.empty() ? "" : ", first failure: ", r.first_failure.c_str());
  std::printf("  latency p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms (p90 %.2f, max %.2f)\n", r.p50, r.p99, r.p999, r.p90,
              r.worst);
}

// One version's runs: a full first purchase (signatures checked; it waits
// for a server this run started), the server's crypto limit per core, then
// the load in the chosen mode.
void run_version(int protocol, const std::string& address, const ElGamalKey& op, const ElGamalKey* op2,
                 const ElGamalKey& enc, pid_t server_pid, int threads, int client_threads, const std::string& mode,
                 int concurrency, int seconds, double rate, size_t max_in_flight, std::optional<double> rsa) {
  std::string rec = record(protocol), plain = plaintext();
  PurchaseOptions options;
  options.protocol = protocol;
  options.operator_public = &op;
  options.operator_public_2 = op2;
  options.timeout = std::chrono::seconds(10);
  PurchaseOutcome first;
  for (int i = 0; i < 200; ++i) {
    first = run_purchase(address, kPort, rec, plain, options);
    if (first.authorized(protocol)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!first.authorized(protocol))
    throw std::runtime_error("first purchase (version " + std::to_string(protocol) + ") failed: " +
                             (first.failure.empty() ? "answer " + std::to_string(first.first_reply) + "/" +
                                                          std::to_string(first.result) + "/" +
                                                          std::to_string(first.confirmation)
                                                    : first.failure));
  std::string encrypted = encrypt_card_data(enc, plain);
  double crypto = crypto_per_second(op, protocol == 2 ? op2 : nullptr, enc, encrypted, rec);
  FreshCardData card_data(enc, encrypted, plain);
  Load load{tcp::endpoint(asio::ip::make_address(address), kPort), frame_request(rec), card_data, protocol};
  const bool spawned = server_pid > 0;
  const double divisor = spawned ? threads : 1;
  std::printf("version %d: modulus %zu bits (%s exponentiation), server threads %s, %d client threads\n", protocol,
              mpz_sizeinbase(enc.p.get_mpz_t(), 2),
              exponentiation_for(enc.p) == Exponentiation::OpenSslConstTime ? "OpenSSL" : "GMP",
              spawned ? std::to_string(threads).c_str() : "(external)", client_threads);
  std::printf("server crypto limit per core (%s + decrypt): %.0f transactions/s\n",
              protocol == 2 ? "two 2048-bit signatures" : "sign Va", crypto);
  if (rsa) std::printf("openssl speed rsa2048: %.0f sign/s on one core\n", *rsa);
  auto ratio = [&](double per_thread) {
    if (rsa) std::printf("  per server thread / rsa2048 sign/s per core: %.2fx\n", per_thread / *rsa);
  };
  const std::string v = "version " + std::to_string(protocol) + ", ";
  // The server shares the machine with this generator: its CPU time per
  // authorization says what a purchase costs it, whatever the wall clock shows.
  auto measured_run = [&](auto&& run) {
    const std::optional<double> before = spawned ? process_cpu_seconds(server_pid) : std::nullopt;
    const double own_before = own_cpu_seconds();
    RunResult r = run();
    r.own_cpu_seconds = own_cpu_seconds() - own_before;
    const std::optional<double> after = spawned ? process_cpu_seconds(server_pid) : std::nullopt;
    if (before && after) r.server_cpu_seconds = *after - *before;
    return r;
  };
  if (mode == "closed") {
    RunResult r = measured_run([&] { return run_closed(load, concurrency, seconds, client_threads); });
    std::string label = v + "closed loop, concurrency " + std::to_string(concurrency);
    print_run(label.c_str(), r, divisor);
    ratio(r.ok / r.seconds / divisor);
    return;
  }
  if (mode == "open") {
    RunResult r = measured_run([&] { return run_open(load, rate, seconds, client_threads, max_in_flight); });
    std::string label = v + "open loop, " + std::to_string(static_cast<long>(rate)) + "/s";
    print_run(label.c_str(), r, divisor);
    if (r.held_back) std::printf("  %zu purchases waited for the in-flight limit (counted in their latency)\n", r.held_back);
    return;
  }
  RunResult capacity = measured_run([&] { return run_closed(load, concurrency, seconds, client_threads); });
  std::string label = v + "capacity (closed loop, concurrency " + std::to_string(concurrency) + ")";
  print_run(label.c_str(), capacity, divisor);
  const double measured = capacity.ok / capacity.seconds;
  ratio(measured / divisor);
  if (measured < 1) throw std::runtime_error("no capacity measured");
  std::printf("\n| load | rate/s | authorized/s | failed | unfinished | p50 ms | p99 ms | p99.9 ms | max ms | server CPU us/authorization |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (int percent : {50, 80, 95}) {
    double level = measured * percent / 100.0;
    RunResult r = measured_run([&] { return run_open(load, level, seconds, client_threads, max_in_flight); });
    std::string cpu = "-";
    if (r.server_cpu_seconds && r.ok > 0) cpu = std::to_string(static_cast<long>(*r.server_cpu_seconds * 1e6 / r.ok));
    std::printf("| %d %% | %.0f | %.0f | %zu | %zu | %.2f | %.2f | %.2f | %.2f | %s |\n", percent, level, r.ok / r.seconds,
                r.failed, r.unfinished, r.p50, r.p99, r.p999, r.worst, cpu.c_str());
    if (!r.first_failure.empty()) std::printf("  (first failure: %s)\n", r.first_failure.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Args a(argc, argv, 1,
           {"keys", "spawn", "server-threads", "address", "concurrency", "seconds", "client-threads", "mode", "rate",
            "max-in-flight", "openssl", "protocol"},
           {"no-openssl"});
    std::string keys = a.get("keys");
    if (keys.empty()) throw UsageError("--keys DIR is required");
    std::string address = a.get("address", "127.0.0.120");
    require_loopback(address);
    std::string mode = a.get("mode", "closed");
    if (mode != "closed" && mode != "open" && mode != "sweep") throw UsageError("--mode is closed, open or sweep");
    if (mode == "open" && !a.has("rate")) throw UsageError("--mode open needs --rate N");
    int concurrency = static_cast<int>(a.get_int("concurrency", 500, 1, 4000));
    int seconds = static_cast<int>(a.get_int("seconds", 10, 1, 600));
    int threads = static_cast<int>(a.get_int("server-threads", 1, 1, 256));
    int client_threads = static_cast<int>(a.get_int("client-threads", 2, 1, 64));
    double rate = static_cast<double>(a.get_int("rate", 1000, 1, 200000));
    size_t max_in_flight = static_cast<size_t>(a.get_int("max-in-flight", 4000, 1, 8000));
    ElGamalKey op = read_key_file(keys + "/operator.key", KeyKind::OperatorPrivate);
    ElGamalKey enc = read_key_file(keys + "/encryption.key", KeyKind::EncryptionPrivate);
    std::string which = a.get("protocol", "2");
    std::vector<int> protocols;
    if (which == "1") protocols = {1};
    else if (which == "2") protocols = {2};
    else if (which == "both") protocols = {1, 2};
    else throw UsageError("--protocol is 1, 2 or both");
    std::optional<ElGamalKey> op2;
    if (protocols.back() == 2) op2 = read_key_file(keys + "/operator2.key", KeyKind::OperatorPrivate);

    // Each purchase in flight is a socket; make room for the limit.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }

    std::unique_ptr<SpawnedServer> server;
    if (a.has("spawn")) server = std::make_unique<SpawnedServer>(a.get("spawn"), keys, address, threads);
    // The reference, on one core, before any load.
    std::optional<double> rsa;
    if (!a.has("no-openssl")) rsa = openssl_rsa2048_sign_per_second(a.get("openssl", "/usr/bin/openssl"));
    if (!rsa && !a.has("no-openssl")) std::printf("openssl speed rsa2048: could not be run or read\n");
    // Each version in turn against the same server: its own first purchase,
    // crypto reference and runs.
    for (int protocol : protocols) {
      if (protocols.size() > 1) std::printf("%s== version %d ==\n", protocol == protocols.front() ? "" : "\n", protocol);
      run_version(protocol, address, op, op2 ? &*op2 : nullptr, enc, server ? server->pid() : -1, threads, client_threads, mode,
                  concurrency, seconds, rate, max_in_flight, rsa);
      std::fflush(stdout);
    }
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "cartwell-authd-load: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd-load: " << e.what() << "\n";
    return 1;
  }
}
