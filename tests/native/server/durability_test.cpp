// Many clients buying while the server is killed (SIGKILL) and restarted:
// every purchase a client saw authorized is in the ledger exactly once, and
// no transaction number is ever handed out twice.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "authd_fixture.h"
#include "result_codes.h"

using namespace authd;
using namespace std::chrono_literals;

TEST(AuthdDurability, AuthorizedPurchasesSurviveSigkillAndNumbersNeverRepeat) {
  TempDir dir;
  std::string db = dir.file("ledger.db");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  // 32 clients of one address buying as fast as they can: no per-address limits.
  AuthdServer server("127.0.0.107", db,
                     {"--threads", "4", "--max-per-address", "1000", "--request-rate", "1000000",
                      "--request-burst", "1000000"});

  const std::string record = request_record(TestOrder{});
  const std::string encrypted = encrypt_card_data(test_keys().enc, card_plaintext(TestOrder{}));
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<uint32_t> authorized;        // transactions whose client got 1
  std::multiset<uint32_t> numbers_seen;    // every transaction number received
  std::vector<std::thread> clients;
  for (int t = 0; t < 32; ++t) {
    clients.emplace_back([&] {
      while (!stop.load()) {
        auto r = run_purchase(server.address(), kPort, record, "", test_keys().op_public, 5s, &encrypted);
        std::lock_guard<std::mutex> lock(mutex);
        if (r.transaction != 0) numbers_seen.insert(r.transaction);
        if (r.result == kResultAuthorized) authorized.push_back(r.transaction);
        if (!r.failure.empty() && r.transaction == 0) std::this_thread::sleep_for(2ms);  // server down
      }
    });
  }
  for (int kill = 0; kill < 4; ++kill) {
    std::this_thread::sleep_for(700ms);
    server.kill_hard();
    server.start();
  }
  std::this_thread::sleep_for(500ms);
  stop = true;
  for (auto& c : clients) c.join();
  EXPECT_EQ(server.terminate(), 0) << server.log();

  ASSERT_GT(authorized.size(), 100u) << "too few purchases went through to show anything";
  std::map<uint32_t, int> in_ledger;
  std::map<uint32_t, std::string> result_of;
  for (const auto& row : ledger_rows(db)) {
    uint32_t txn = static_cast<uint32_t>(std::stoul(row.at(1)));
    ++in_ledger[txn];
    result_of[txn] = row.at(10);
  }
  for (uint32_t txn : authorized) {
    auto it = in_ledger.find(txn);
    EXPECT_EQ(it == in_ledger.end() ? 0 : it->second, 1) << "authorized transaction " << txn;
    EXPECT_EQ(result_of[txn], "1") << "transaction " << txn;
  }
  std::cout << authorized.size() << " purchases authorized across four kills\n";
  for (const auto& [txn, count] : in_ledger) EXPECT_EQ(count, 1) << "ledger repeats " << txn;
  for (uint32_t n : numbers_seen) EXPECT_EQ(numbers_seen.count(n), 1u) << "number handed out twice: " << n;
}
