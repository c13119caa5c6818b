// cartwell-authd-load: drives a cartwell-authd with purchases and prints
// authorizations per second and latency percentiles, beside the server's
// own crypto limit per core and `openssl speed rsa2048` measured in the
// same run.
//
//   cartwell-authd-load --keys DIR [--spawn PATH --server-threads N]
//                       [--address 127.0.0.120] [--seconds 10] [--client-threads 2]
//                       [--mode closed|open|sweep] [--concurrency 500] [--rate N]
//                       [--max-in-flight 4000] [--openssl PATH | --no-openssl]
//                       [--protocol 2|1|both] [--server-cpus LIST] [--client-cpus LIST]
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
// --server-cpus and --client-cpus (CPU lists such as 0-7 or 0-3,8) place
// the spawned server (and `openssl speed` and the crypto reference, which
// stand for one of its cores) and this generator's own threads, so that
// each side can have cores of its own; the header prints what each
// process was given, read back from the kernel, and every run prints the
// machine's load average at its start and end.
//
// With --spawn it starts PATH serve on --address with a fresh database and
// the keys in DIR (operator.key, operator.pub, encryption.key), and stops it
// afterwards. Addresses are loopback only (127.0.0.0/8): this program
// loads a server, it is not for other people's. The server refuses card data it has accepted before, so every
// purchase sends a fresh encryption, made cheaply from one (see
// FreshCardData); the buyers are connections driven by one epoll loop per
// client thread, so the load generator's own cost per purchase stays small
// beside the server's. The records are the component's own
// (BuildPurchaseRequest, SerializeCardData); the exchange is this
// program's own, since the component's session is one blocking purchase
// per thread and hundreds of buyers share a few threads here.
//
// One job a file: load_records (the records sent), fresh_card_data (an
// encryption per purchase), buyers (one client thread's epoll loop),
// runs (closed and open loops over the threads, and their figures),
// spawned_server (the server this run starts), references (the crypto
// limit per core and `openssl speed`), cpu_list (placement); this file
// reads the options, prints the tables and runs each version.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "buyers.h"
#include "cli/args.h"
#include "cpu_list.h"
#include "crypto/decryptor.h"
#include "crypto/keyfile.h"
#include "crypto/p256_key.h"
#include "load_records.h"
#include "references.h"
#include "runs.h"
#include "spawned_server.h"
#include "wire_client.h"
#include "wire_layout.h"

using namespace authd;

namespace {

constexpr uint16_t kPort = wire::kPort;

// Loopback only, so a typo cannot aim the load at another machine.
sockaddr_in require_loopback(const std::string& address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
    throw UsageError("--address must be an IPv4 loopback address (127.x.x.x)");
  return a;
}

// The 1-minute figure of a load average string ("1.23 0.98 0.50").
std::string one_minute(const std::string& load) { return load.substr(0, load.find(' ')); }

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
  std::printf("  load average %s at the start, %s at the end\n", r.load_start.c_str(), r.load_end.c_str());
}

// Where the run's processes go: the server's and the generator's CPUs,
// each the process's own starting set unless a list was given.
struct Placement {
  cpu_set_t original;
  std::optional<cpu_set_t> server, client;
  const cpu_set_t& for_server() const { return server ? *server : original; }
  const cpu_set_t& for_client() const { return client ? *client : original; }
};

// What one version's runs share.
struct Setup {
  std::string address;
  sockaddr_in endpoint;
  const ElGamalKey& op;
  const P256PrivateKey* op2;         // version 2's, for the crypto reference
  const oracle::P256Key* op2_check;  // the same, for the client's check
  const ElGamalKey& enc;
  pid_t server_pid;
  int threads, client_threads;
  std::string mode;
  int concurrency, seconds;
  double rate;
  size_t max_in_flight;
  std::optional<double> rsa;
  const Placement& placement;
};

// The server's CPU seconds per authorization of a run, when it was measured.
std::optional<double> cpu_per_authorization(const RunResult& r) {
  if (!r.server_cpu_seconds || r.ok == 0) return std::nullopt;
  return *r.server_cpu_seconds / static_cast<double>(r.ok);
}

// One version's runs: a full first purchase (signatures checked; it waits
// for a server this run started), the server's crypto limit per core, then
// the load in the chosen mode. Returns the server's CPU per authorization
// of the closed-loop run (none in the open mode, or for a server of its own).
std::optional<double> run_version(int protocol, const Setup& c) {
  std::string rec = record(protocol), plain = plaintext();
  PurchaseOptions options;
  options.protocol = protocol;
  options.operator_public = &c.op;
  options.operator_public_2 = c.op2_check;
  options.timeout = std::chrono::seconds(10);
  PurchaseOutcome first;
  for (int i = 0; i < 200; ++i) {
    first = run_purchase(c.address, kPort, rec, plain, options);
    if (first.authorized(protocol)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!first.authorized(protocol))
    throw std::runtime_error("first purchase (version " + std::to_string(protocol) + ") failed: " +
                             (first.failure.empty() ? "answer " + std::to_string(first.first_reply) + "/" +
                                                          std::to_string(first.result) + "/" +
                                                          std::to_string(first.confirmation)
                                                    : first.failure));
  std::string encrypted = encrypt_card_data(c.enc, plain);
  // The crypto reference stands for one of the server's cores: measured on them.
  if (!pin(c.placement.for_server())) throw std::runtime_error("the server's CPUs could not be taken");
  double crypto = crypto_per_second(c.op, protocol == 2 ? c.op2 : nullptr, c.enc, encrypted, rec);
  if (!pin(c.placement.for_client())) throw std::runtime_error("the load generator's CPUs could not be taken");
  Target target{c.endpoint, frame_request(rec), protocol};
  const bool spawned = c.server_pid > 0;
  const double divisor = spawned ? c.threads : 1;
  std::printf("version %d: modulus %zu bits (%s exponentiation), server threads %s, %d client threads\n", protocol,
              mpz_sizeinbase(c.enc.p.get_mpz_t(), 2),
              exponentiation_for(c.enc.p) == Exponentiation::OpenSslConstTime ? "OpenSSL" : "GMP",
              spawned ? std::to_string(c.threads).c_str() : "(external)", c.client_threads);
  // Read back from the kernel: what each side really runs on.
  const std::optional<std::string> server_cpus = spawned ? process_cpu_list(c.server_pid) : std::nullopt;
  std::printf("CPUs: server %s (its status: %s), load generator %s (its status: %s)\n",
              spawned ? (c.placement.server ? format_cpu_list(*c.placement.server).c_str() : "not set") : "(external)",
              server_cpus ? server_cpus->c_str() : "-",
              c.placement.client ? format_cpu_list(*c.placement.client).c_str() : "not set",
              format_cpu_list(allowed_cpus()).c_str());
  std::printf("server crypto limit per core (%s + decrypt): %.0f transactions/s (crypto floor %.0f us)\n",
              protocol == 2 ? "two P-256 signatures" : "sign Va", crypto, 1e6 / crypto);
  if (c.rsa) std::printf("openssl speed rsa2048: %.0f sign/s on one core\n", *c.rsa);
  std::fflush(stdout);  // the header is out before the load starts
  // Against the crypto floor measured above (the signatures and the
  // decryption alone): what the rest of the server's work adds.
  auto ratio = [&](double per_thread, const RunResult& r) {
    if (c.rsa) std::printf("  per server thread / rsa2048 sign/s per core: %.2fx\n", per_thread / *c.rsa);
    if (r.server_cpu_seconds && r.ok > 0)
      std::printf("  server CPU per authorization %.0f us / crypto floor %.0f us: %.2fx\n",
                  *r.server_cpu_seconds * 1e6 / r.ok, 1e6 / crypto, *r.server_cpu_seconds * crypto / r.ok);
  };
  const std::string v = "version " + std::to_string(protocol) + ", ";
  // The server shares the machine with this generator: its CPU time per
  // authorization says what a purchase costs it, whatever the wall clock shows.
  auto measured_run = [&](auto&& run) {
    const std::string load_start = load_average();
    const std::optional<double> before = spawned ? process_cpu_seconds(c.server_pid) : std::nullopt;
    const double own_before = own_cpu_seconds();
    RunResult r = run();
    r.own_cpu_seconds = own_cpu_seconds() - own_before;
    const std::optional<double> after = spawned ? process_cpu_seconds(c.server_pid) : std::nullopt;
    if (before && after) r.server_cpu_seconds = *after - *before;
    r.load_start = load_start;
    r.load_end = load_average();
    return r;
  };
  auto closed = [&] { return run_closed(target, c.enc, plain, c.concurrency, c.seconds, c.client_threads); };
  auto open = [&](double rate) {
    return [&, rate] { return run_open(target, c.enc, plain, rate, c.seconds, c.client_threads, c.max_in_flight); };
  };
  if (c.mode == "closed") {
    RunResult r = measured_run(closed);
    std::string label = v + "closed loop, concurrency " + std::to_string(c.concurrency);
    print_run(label.c_str(), r, divisor);
    ratio(r.ok / r.seconds / divisor, r);
    return cpu_per_authorization(r);
  }
  if (c.mode == "open") {
    RunResult r = measured_run(open(c.rate));
    std::string label = v + "open loop, " + std::to_string(static_cast<long>(c.rate)) + "/s";
    print_run(label.c_str(), r, divisor);
    if (r.held_back) std::printf("  %zu purchases waited for the in-flight limit (counted in their latency)\n", r.held_back);
    return std::nullopt;
  }
  RunResult capacity = measured_run(closed);
  std::string label = v + "capacity (closed loop, concurrency " + std::to_string(c.concurrency) + ")";
  print_run(label.c_str(), capacity, divisor);
  const double measured = capacity.ok / capacity.seconds;
  ratio(measured / divisor, capacity);
  if (measured < 1) throw std::runtime_error("no capacity measured");
  std::printf("\n| load | rate/s | authorized/s | failed | unfinished | p50 ms | p99 ms | p99.9 ms | max ms | "
              "server CPU us/authorization | generator CPU us/authorization | load average (1 min) start / end |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (int percent : {50, 80, 95}) {
    double level = measured * percent / 100.0;
    RunResult r = measured_run(open(level));
    std::string cpu = "-", own = "-";
    if (r.server_cpu_seconds && r.ok > 0) cpu = std::to_string(static_cast<long>(*r.server_cpu_seconds * 1e6 / r.ok));
    if (r.ok > 0) own = std::to_string(static_cast<long>(r.own_cpu_seconds * 1e6 / r.ok));
    std::printf("| %d %% | %.0f | %.0f | %zu | %zu | %.2f | %.2f | %.2f | %.2f | %s | %s | %s / %s |\n", percent, level,
                r.ok / r.seconds, r.failed, r.unfinished, r.p50, r.p99, r.p999, r.worst, cpu.c_str(), own.c_str(),
                one_minute(r.load_start).c_str(), one_minute(r.load_end).c_str());
    if (!r.first_failure.empty()) std::printf("  (first failure: %s)\n", r.first_failure.c_str());
    std::fflush(stdout);
  }
  return cpu_per_authorization(capacity);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Args a(argc, argv, 1,
           {"keys", "spawn", "server-threads", "address", "concurrency", "seconds", "client-threads", "mode", "rate",
            "max-in-flight", "openssl", "protocol", "server-cpus", "client-cpus"},
           {"no-openssl"});
    std::string keys = a.get("keys");
    if (keys.empty()) throw UsageError("--keys DIR is required");
    std::string address = a.get("address", "127.0.0.120");
    const sockaddr_in endpoint = require_loopback(address);
    std::string mode = a.get("mode", "closed");
    if (mode != "closed" && mode != "open" && mode != "sweep") throw UsageError("--mode is closed, open or sweep");
    if (mode == "open" && !a.has("rate")) throw UsageError("--mode open needs --rate N");
    int concurrency = static_cast<int>(a.get_int("concurrency", 500, 1, 4000));
    int seconds = static_cast<int>(a.get_int("seconds", 10, 1, 600));
    int threads = static_cast<int>(a.get_int("server-threads", 1, 1, 256));
    int client_threads = static_cast<int>(a.get_int("client-threads", 2, 1, 64));
    double rate = static_cast<double>(a.get_int("rate", 1000, 1, 200000));
    size_t max_in_flight = static_cast<size_t>(a.get_int("max-in-flight", 4000, 1, 8000));
    Placement placement;
    placement.original = allowed_cpus();
    if (a.has("server-cpus")) {
      if (!a.has("spawn")) throw UsageError("--server-cpus places a server this run starts: it needs --spawn");
      placement.server = parse_cpu_list(a.get("server-cpus"), "--server-cpus", placement.original);
    }
    if (a.has("client-cpus")) placement.client = parse_cpu_list(a.get("client-cpus"), "--client-cpus", placement.original);
    ElGamalKey op = read_key_file(keys + "/operator.key", KeyKind::OperatorPrivate);
    ElGamalKey enc = read_key_file(keys + "/encryption.key", KeyKind::EncryptionPrivate);
    std::string which = a.get("protocol", "2");
    std::vector<int> protocols;
    if (which == "1") protocols = {1};
    else if (which == "2") protocols = {2};
    else if (which == "both") protocols = {1, 2};
    else throw UsageError("--protocol is 1, 2 or both");
    std::optional<P256PrivateKey> op2;
    oracle::P256Key op2_check;
    if (protocols.back() == 2) {
      op2.emplace(P256PrivateKey::load_file(keys + "/operator2.key"));
      op2_check = oracle::ReadP256PrivateKey(keys + "/operator2.key");
    }

    // Each purchase in flight is a socket; make room for the limit.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }

    std::printf("load average at the start: %s\n", load_average().c_str());
    std::unique_ptr<SpawnedServer> server;
    if (a.has("spawn"))
      server = std::make_unique<SpawnedServer>(a.get("spawn"), keys, address, threads, placement.for_server());
    // The reference, on one of the server's cores, before any load.
    std::optional<double> rsa;
    if (!a.has("no-openssl"))
      rsa = openssl_rsa2048_sign_per_second(a.get("openssl", "/usr/bin/openssl"), placement.for_server());
    if (!rsa && !a.has("no-openssl")) std::printf("openssl speed rsa2048: could not be run or read\n");
    Setup setup{address, endpoint,       op,   nullptr,     nullptr, enc,  server ? server->pid() : -1,
                threads, client_threads, mode, concurrency, seconds, rate, max_in_flight,
                rsa,     placement};
    setup.op2 = op2 ? &*op2 : nullptr;
    setup.op2_check = op2 ? &op2_check : nullptr;
    // Each version in turn against the same server: its own first purchase,
    // crypto reference and runs.
    std::vector<std::optional<double>> cpu;
    for (int protocol : protocols) {
      if (protocols.size() > 1) std::printf("%s== version %d ==\n", protocol == protocols.front() ? "" : "\n", protocol);
      cpu.push_back(run_version(protocol, setup));
      std::fflush(stdout);
    }
    if (cpu.size() == 2 && cpu[0] && cpu[1])
      std::printf("\nserver CPU per authorization, version 2 / version 1: %.0f / %.0f us = %.2fx\n", *cpu[1] * 1e6,
                  *cpu[0] * 1e6, *cpu[1] / *cpu[0]);
    std::printf("load average at the end: %s\n", load_average().c_str());
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "cartwell-authd-load: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd-load: " << e.what() << "\n";
    return 1;
  }
}
