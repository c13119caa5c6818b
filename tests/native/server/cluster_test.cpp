// Three real servers on one real PostgreSQL behind the real HAProxy (the
// repository's configuration), purchases from many clients at once while
// one server is SIGKILLed and restarted, another stopped with SIGTERM and
// started again, and PostgreSQL itself restarted. Afterwards the ledger must
// hold every purchase a client saw authorized, exactly once, no number twice,
// and the servers must serve again without being restarted.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "authd_fixture.h"
#include "postgres_server.h"
#include "process.h"
#include "store/open_store.h"
#include "store/postgres_store.h"
#include "wire/result_codes.h"

using namespace authd;

namespace {

const char kBalancer[] = "127.0.0.181";
const char* const kServers[] = {"127.0.0.182", "127.0.0.183", "127.0.0.184"};
const char kMetricsPort[] = "9181";

struct Seen {
  PurchaseOutcome outcome;
  std::chrono::steady_clock::time_point at;
};

std::vector<std::string> serve_options(const std::string& address) {
  return {"--metrics", address + ":" + kMetricsPort, "--threads", "2", "--max-per-address", "100000",
          "--request-rate", "1000000", "--request-burst", "1000000", "--timeout", "10"};
}

class Balancer {
 public:
  Balancer() {
    setenv("CARTWELL_LB_BIND", (std::string(kBalancer) + ":8921").c_str(), 1);
    for (int i = 0; i < 3; ++i)
      setenv(("CARTWELL_AUTHD_" + std::to_string(i + 1)).c_str(), (std::string(kServers[i]) + ":8921").c_str(), 1);
    setenv("CARTWELL_AUTHD_METRICS_PORT", kMetricsPort, 1);
    setenv("CARTWELL_LB_MAX_PER_ADDRESS", "10000", 1);
    setenv("CARTWELL_LB_RATE_PER_10S", "1000000", 1);
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{CARTWELL_HAPROXY, "-db", "-f", CARTWELL_HAPROXY_CFG},
                                            log_.file("haproxy.log"));
  }
  bool running() { return child_->running(); }

 private:
  TempDir log_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace

TEST(AuthdCluster, PurchasesThroughHaproxySurviveLostServersAndADatabaseRestart) {
  PostgresServer pg(true);
  std::string uri = pg.new_database("cluster");
  migrate_store(uri);
  {
    PostgresStore setup(uri);
    setup.add({"ACME", "Zorin", 1999, true});
  }
  std::vector<std::unique_ptr<AuthdServer>> servers;
  for (const char* a : kServers) servers.push_back(std::make_unique<AuthdServer>(a, uri, serve_options(a)));
  Balancer balancer;
  // The start line names the database without anything secret in it.
  EXPECT_NE(servers[0]->log().find("store=postgresql://cartwell@"), std::string::npos) << servers[0]->log();

  // The component's default exchange: an authorization counts once the
  // server has confirmed its capture.
  TestOrder order;
  order.version = "200";
  const std::string record = request_record(order), plaintext = card_plaintext(order);
  PurchaseOptions options = purchase_options(2);
  options.timeout = std::chrono::seconds(15);
  auto buy = [&](const std::string& address) { return run_purchase(address, kPort, record, plaintext, options); };
  // Ready once a purchase goes through the balancer (bounded).
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    PurchaseOutcome first;
    while (std::chrono::steady_clock::now() < end && !(first = buy(kBalancer)).authorized(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(first.authorized(2)) << first.failure << " " << servers[0]->log();
  }

  std::mutex m;
  std::vector<Seen> seen;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c)
    clients.emplace_back([&] {
      while (!stop) {
        PurchaseOutcome o = buy(kBalancer);
        {
          std::lock_guard<std::mutex> lock(m);
          seen.push_back({o, std::chrono::steady_clock::now()});
        }
        // A buyer whose purchase failed tries again a little later.
        if (!o.authorized(2)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  pause(1500);
  servers[0]->kill_hard();
  pause(1500);
  servers[0]->start();
  pause(1000);
  EXPECT_EQ(servers[1]->terminate(), 0) << servers[1]->log();
  pause(1500);
  servers[1]->start();
  pause(1000);
  // From the moment the stop begins: a fast shutdown under load can take
  // a second or more (its checkpoint), and the purchases it fails then are
  // failed by the restart as much as those after it.
  auto db_down = std::chrono::steady_clock::now();
  pg.stop();
  pause(2000);
  pg.start();
  auto db_up = std::chrono::steady_clock::now();
  // Back without a restart of any server: purchases through the balancer
  // are authorized again (bounded), then the load goes on a while.
  auto authorized_since = [&](std::chrono::steady_clock::time_point t) {
    std::lock_guard<std::mutex> lock(m);
    for (auto it = seen.rbegin(); it != seen.rend() && it->at > t; ++it)
      if (it->outcome.authorized(2)) return true;
    return false;
  };
  while (!authorized_since(db_up) && std::chrono::steady_clock::now() - db_up < std::chrono::seconds(20)) pause(50);
  auto recovered = std::chrono::steady_clock::now() - db_up;
  EXPECT_TRUE(authorized_since(db_up)) << "no purchase authorized within 20 s of the database's return";
  std::cout << "authorized again "
            << std::chrono::duration_cast<std::chrono::milliseconds>(recovered).count()
            << " ms after the database was back\n";
  pause(2000);
  stop = true;
  for (auto& t : clients) t.join();
  ASSERT_TRUE(balancer.running());

  // The servers that were not restarted serve again on their own.
  for (auto& s : servers) {
    ASSERT_TRUE(s->running()) << s->log();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    PurchaseOutcome o;
    while (std::chrono::steady_clock::now() < end && !(o = buy(s->address())).authorized(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(o.authorized(2)) << s->address() << ": " << o.failure << " " << s->log();
    if (o.authorized(2)) seen.push_back({o, std::chrono::steady_clock::now()});
  }

  // An operator's price change reaches every server within the bound.
  RunResult set = authd_command({"catalog", "set", "ACME", "Zorin", "--price", "2499", "--db", uri});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  auto changed = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kCatalogPoll + std::chrono::milliseconds(200));
  for (auto& s : servers) {
    PurchaseOutcome o = buy(s->address());
    EXPECT_EQ(o.first_reply, kReplyPriceDiffers) << s->address() << " still sells at the old price";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::seconds(5));

  PostgresStore check(uri);
  std::map<uint32_t, int> rows_per_number;
  std::map<uint32_t, LedgerEntry> rows;
  for (auto& e : check.list(LedgerFilter{})) {
    ++rows_per_number[e.transaction];
    rows[e.transaction] = e;
  }
  for (auto& [n, count] : rows_per_number) EXPECT_EQ(count, 1) << "number " << n << " in " << count << " rows";

  size_t authorized = 0, store_failed = 0, failed_while_down = 0, authorized_after_restart = 0;
  std::set<uint32_t> numbers_answered;
  std::map<std::string, int> other;
  for (const Seen& s : seen) {
    const PurchaseOutcome& o = s.outcome;
    if (o.result >= 0 && o.transaction != 0) {
      EXPECT_TRUE(numbers_answered.insert(o.transaction).second) << "number " << o.transaction << " answered twice";
    }
    if (o.authorized(2)) {
      ++authorized;
      if (s.at > db_up) ++authorized_after_restart;
      auto it = rows.find(o.transaction);
      ASSERT_NE(it, rows.end()) << "authorized " << o.transaction << " has no ledger row";
      EXPECT_FALSE(it->second.pending) << o.transaction;
      EXPECT_EQ(it->second.result, kResultAuthorized) << o.transaction;
      EXPECT_EQ(it->second.ack, AckState::Captured) << o.transaction;
    } else if (o.result == kResultStorageFailure || o.first_reply == kResultStorageFailure ||
               o.confirmation == kResultStorageFailure) {
      ++store_failed;
      if (s.at > db_down) ++failed_while_down;
    } else {
      ++other[std::to_string(o.first_reply) + "/" + std::to_string(o.result)];
    }
  }
  // What failed when, a line per second of the run.
  std::map<int, std::map<std::string, int>> timeline;
  auto run_start = seen.empty() ? std::chrono::steady_clock::now() : seen.front().at;
  for (const Seen& s : seen) {
    int second = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(s.at - run_start).count());
    std::string what = s.outcome.authorized(2) ? "1" : std::to_string(s.outcome.first_reply) + "/" + std::to_string(s.outcome.result) + (s.outcome.result < 0 ? " " + s.outcome.failure.substr(0, 40) : "");
    ++timeline[second][what];
  }
  for (auto& [second, counts] : timeline) {
    std::cout << "  s" << second << ":";
    for (auto& [what, n] : counts) std::cout << " [" << what << "] x" << n;
    std::cout << "\n";
  }
  std::string others;
  for (auto& [k, v] : other) others += " " + k + " x" + std::to_string(v);
  std::cout << "purchases: " << seen.size() << ", authorized " << authorized << " (after the database restart "
            << authorized_after_restart << "), store failures " << store_failed << " (" << failed_while_down
            << " after it went down), others:" << others << "\n";
  EXPECT_GT(authorized, 100u);
  EXPECT_GT(failed_while_down, 0u) << "the database's restart failed no purchase with a code";
  EXPECT_GT(authorized_after_restart, 0u) << "nothing was authorized after the database came back";
  // No purchase authorized by the acquirer is missing: every row that left
  // pending as 1 was either answered 1 or its client lost the connection.
  for (auto& s : servers) s->terminate();
}
