// One run of the load, closed or open loop, over the client threads, and
// what it measured.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "buyers.h"

namespace authd {

struct RunResult {
  double seconds = 0;
  size_t ok = 0, failed = 0, unfinished = 0, held_back = 0;
  double p50 = 0, p90 = 0, p99 = 0, p999 = 0, worst = 0;
  std::string first_failure;
  std::optional<double> server_cpu_seconds;  // the spawned server's, over the run
  double own_cpu_seconds = 0;                // this generator's, over the run
  std::string load_start, load_end;          // the machine's load average around the run
};

// The closed loop runs `seconds`; the purchases in flight then get up to
// 30 s more to finish.
RunResult run_closed(const Target& target, const ElGamalKey& enc, const std::string& plaintext, int concurrency,
                     int seconds, int client_threads);

// The schedule runs `seconds`, purchase i of it at start + i / rate on
// thread i mod threads; then the purchases in flight get up to 10 s more
// to finish.
RunResult run_open(const Target& target, const ElGamalKey& enc, const std::string& plaintext, double rate, int seconds,
                   int client_threads, size_t max_in_flight);

// CPU time (user + system) the process has used so far, in seconds, from
// /proc/PID/stat; nullopt when it cannot be read. The server shares the
// machine with this generator, so its CPU time per authorization says what
// a purchase costs it whatever the wall clock shows.
std::optional<double> process_cpu_seconds(pid_t pid);

// This process's CPU time (user + system) so far, in seconds.
double own_cpu_seconds();

}  // namespace authd
