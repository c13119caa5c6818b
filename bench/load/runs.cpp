#include "runs.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace authd {

namespace {

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(q * v.size()));
  std::nth_element(v.begin(), v.begin() + i, v.end());
  return v[i];
}

RunResult summarize(std::vector<std::unique_ptr<Buyers>>& buyers, double seconds) {
  RunResult r;
  r.seconds = seconds;
  std::vector<double> all;
  for (auto& b : buyers) {
    Outcome& o = b->outcome();
    r.ok += o.latencies_ms.size();
    r.failed += o.failures;
    r.unfinished += o.unfinished_ms.size();
    r.held_back += o.held_back;
    if (r.first_failure.empty()) r.first_failure = o.first_failure;
    all.insert(all.end(), o.latencies_ms.begin(), o.latencies_ms.end());
    // A purchase still open (or never started) when the run gave up waited
    // at least this long: it counts in the percentiles as that lower bound,
    // never as nothing.
    all.insert(all.end(), o.unfinished_ms.begin(), o.unfinished_ms.end());
  }
  r.p50 = percentile(all, 0.50);
  r.p90 = percentile(all, 0.90);
  r.p99 = percentile(all, 0.99);
  r.p999 = percentile(all, 0.999);
  r.worst = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  return r;
}

// One Buyers per client thread, each made on its own thread (so its
// memory is that thread's), then `body(buyers, thread index)` on each.
template <typename Body>
std::vector<std::unique_ptr<Buyers>> on_threads(const Target& target, const ElGamalKey& enc,
                                                const std::string& plaintext, int threads,
                                                std::function<size_t(int)> slots, Body body) {
  std::vector<std::unique_ptr<Buyers>> buyers(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  std::mutex failure_mutex;
  std::string failure;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      try {
        buyers[static_cast<size_t>(t)] = std::make_unique<Buyers>(target, enc, plaintext, slots(t));
        body(*buyers[static_cast<size_t>(t)], t);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (failure.empty()) failure = e.what();
      }
    });
  for (auto& t : pool) t.join();
  if (!failure.empty()) throw std::runtime_error("client thread: " + failure);
  return buyers;
}

// A share of `total` for thread t of `threads`, the remainder to the first ones.
size_t share(size_t total, int threads, int t) {
  return total / static_cast<size_t>(threads) + (static_cast<size_t>(t) < total % static_cast<size_t>(threads) ? 1 : 0);
}

}  // namespace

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

double own_cpu_seconds() {
  struct rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

RunResult run_closed(const Target& target, const ElGamalKey& enc, const std::string& plaintext, int concurrency,
                     int seconds, int client_threads) {
  const int threads = std::min(client_threads, concurrency);
  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto buyers = on_threads(
      target, enc, plaintext, threads, [&](int t) { return share(static_cast<size_t>(concurrency), threads, t); },
      [&](Buyers& b, int t) {
        b.run_closed(share(static_cast<size_t>(concurrency), threads, t), end, end + std::chrono::seconds(30));
      });
  return summarize(buyers, std::chrono::duration<double>(SteadyClock::now() - start).count());
}

RunResult run_open(const Target& target, const ElGamalKey& enc, const std::string& plaintext, double rate, int seconds,
                   int client_threads, size_t max_in_flight) {
  const size_t count = std::max<size_t>(1, static_cast<size_t>(rate * seconds));
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(client_threads), count));
  // Room for the purchases' own set-up (a Buyers each) before the first is due.
  const auto start = SteadyClock::now() + std::chrono::milliseconds(50);
  const auto give_up = start + std::chrono::seconds(seconds) + std::chrono::seconds(10);
  const size_t per_thread = (max_in_flight + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
  auto buyers = on_threads(
      target, enc, plaintext, threads, [&](int) { return per_thread; },
      [&](Buyers& b, int t) {
        b.run_open(rate, static_cast<size_t>(t), static_cast<size_t>(threads), count, start, per_thread, give_up);
      });
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
  RunResult r = summarize(buyers, elapsed);
  // Throughput over the schedule's length: what was asked per second.
  r.seconds = std::max(elapsed, static_cast<double>(seconds));
  return r;
}

}  // namespace authd
