// Many clients buying while the server is killed (SIGKILL) and restarted:
// every purchase a client saw authorized is in the ledger exactly once and
// decided, every charge the acquirer was asked for has a row that agrees
// with it (or says pending), no client was told 1 for a row that is not
// committed as 1, and no transaction number is ever handed out twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "authd_fixture.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

std::string result_of_outcome(const std::string& word) {
  if (word == "approved") return std::to_string(kResultAuthorized);
  if (word == "declined") return std::to_string(kResultDeclined);
  if (word == "unreachable") return std::to_string(kResultAcquirerUnreachable);
  if (word == "unavailable") return std::to_string(kResultProductUnavailable);
  return "unknown outcome " + word;
}

}  // namespace

TEST(AuthdDurability, AuthorizedPurchasesSurviveSigkillAndNumbersNeverRepeat) {
  TempDir dir;
  std::string db = dir.file("ledger.db");
  std::string statement = dir.file("statement");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  // 32 clients of one address buying as fast as they can: no per-address limits.
  AuthdServer server("127.0.0.107", db,
                     {"--threads", "4", "--max-per-address", "1000", "--request-rate", "1000000",
                      "--request-burst", "1000000", "--acquirer-statement", statement});

  const std::string record = request_record(TestOrder{});
  // Mostly approved cards, some the acquirer declines: both are charges asked for.
  TestOrder declined;
  declined.card = "4000000000000002";
  const std::string plain_ok = card_plaintext(TestOrder{}), plain_declined = card_plaintext(declined);
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<uint32_t, int32_t> seen;       // transaction -> result its client got (-1: none)
  std::multiset<uint32_t> numbers_seen;   // every transaction number received
  std::vector<std::thread> clients;
  for (int t = 0; t < 32; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        // A fresh encryption every time, as the component makes: a replayed
        // one would be refused.
        const std::string& plain = (t + i) % 5 == 0 ? plain_declined : plain_ok;
        auto r = run_purchase(server.address(), kPort, record, plain, test_keys().op_public, 5s);
        std::lock_guard<std::mutex> lock(mutex);
        if (r.transaction != 0) {
          numbers_seen.insert(r.transaction);
          seen[r.transaction] = r.result;
        }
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

  std::map<uint32_t, int> rows_of;
  std::map<uint32_t, std::string> result_of;
  for (const auto& row : ledger_rows(db)) {
    uint32_t txn = static_cast<uint32_t>(std::stoul(row.at("transaction")));
    ++rows_of[txn];
    result_of[txn] = row.at("result");
  }
  auto rows = [&](uint32_t txn) {
    auto it = rows_of.find(txn);
    return it == rows_of.end() ? 0 : it->second;
  };
  auto result = [&](uint32_t txn) {
    auto it = result_of.find(txn);
    return it == result_of.end() ? std::string("(no row)") : it->second;
  };
  size_t authorized = 0, pending = 0;
  for (const auto& [txn, told] : seen) {
    if (told == kResultAuthorized) {
      ++authorized;
      EXPECT_EQ(rows(txn), 1) << "authorized transaction " << txn;
      EXPECT_EQ(result(txn), "1") << "client was told 1 for transaction " << txn;
    } else if (told == kResultDeclined) {
      EXPECT_EQ(result(txn), "5") << "declined transaction " << txn;
    }
  }
  std::multimap<uint32_t, std::string> charges;
  {
    std::ifstream in(statement);
    uint32_t txn;
    int64_t amount;
    std::string outcome;
    while (in >> txn >> amount >> outcome) charges.emplace(txn, outcome);
  }
  for (const auto& [txn, outcome] : charges) {
    EXPECT_EQ(charges.count(txn), 1u) << "charged twice: " << txn;
    ASSERT_EQ(rows(txn), 1) << "charge without a ledger row: " << txn;
    if (result(txn) == "pending") continue;
    EXPECT_EQ(result(txn), result_of_outcome(outcome)) << "ledger and acquirer disagree on " << txn;
  }
  for (const auto& [txn, r] : result_of) {
    if (r != "pending") continue;
    ++pending;
    auto it = seen.find(txn);
    EXPECT_TRUE(it == seen.end() || it->second != kResultAuthorized) << "client told 1 for pending " << txn;
  }
  ASSERT_GT(authorized, 100u) << "too few purchases went through to show anything";
  std::cout << authorized << " purchases authorized, " << charges.size() << " charges asked for, " << pending
            << " left pending across four kills\n";
  for (const auto& [txn, count] : rows_of) EXPECT_EQ(count, 1) << "ledger repeats " << txn;
  for (uint32_t n : numbers_seen) EXPECT_EQ(numbers_seen.count(n), 1u) << "number handed out twice: " << n;
}

// Version 2 under the same load and kills, with some clients that never
// acknowledge (they close or reset after their result of 1): every purchase
// a client was told is complete (confirmation 1) is captured exactly once,
// no captured row lacks a client's acknowledgement, every authorization
// that was not captured ends voided with a reversal at the acquirer, and no
// captured row was reversed.
TEST(AuthdDurability, Version2CapturesOnlyAcknowledgedPurchasesAcrossSigkills) {
  TempDir dir;
  std::string db = dir.file("ledger.db");
  std::string statement = dir.file("statement");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer server("127.0.0.112", db,
                     {"--threads", "4", "--max-per-address", "1000", "--request-rate", "1000000",
                      "--request-burst", "1000000", "--acquirer-statement", statement, "--ack-timeout", "2"});
  TestOrder ok, declined;
  ok.version = declined.version = "200";
  declined.card = "4000000000000002";
  const std::string record = request_record(ok);
  const std::string plain_ok = card_plaintext(ok), plain_declined = card_plaintext(declined);
  struct Seen {
    int32_t result = -1, confirmation = -1;
    bool acknowledged = false;
  };
  std::atomic<bool> stop{false};
  std::atomic<size_t> confirmed{0};  // purchases told complete so far
  std::mutex mutex;
  std::map<uint32_t, Seen> seen;
  std::multiset<uint32_t> numbers_seen;
  std::vector<std::thread> clients;
  for (int t = 0; t < 32; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        PurchaseOptions o = purchase_options(2);
        o.timeout = 5s;
        int pick = (t * 7 + i) % 13;
        o.ack = pick == 3 ? AckMode::Close : pick == 8 ? AckMode::Reset : AckMode::Send;
        bool acknowledged = false;
        o.acknowledged = &acknowledged;
        const std::string& plain = (t + i) % 5 == 0 ? plain_declined : plain_ok;
        auto r = run_purchase(server.address(), kPort, record, plain, o);
        std::lock_guard<std::mutex> lock(mutex);
        if (r.transaction != 0) {
          numbers_seen.insert(r.transaction);
          seen[r.transaction] = Seen{r.result, r.confirmation, acknowledged};
        }
        if (r.result == kResultAuthorized && r.confirmation == kConfirmCaptured) ++confirmed;
        if (!r.failure.empty() && r.transaction == 0) std::this_thread::sleep_for(2ms);  // server down
      }
    });
  }
  // Each version-2 purchase costs the server two 2048-bit signatures, so
  // on a loaded machine a fixed time may see few of them: each stretch
  // between kills lasts until 30 more purchases completed (at least 700 ms,
  // at most 15 s), and the last until 150 in all.
  auto run_until = [&](size_t count) {
    auto least = std::chrono::steady_clock::now() + 700ms, most = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < most &&
           (std::chrono::steady_clock::now() < least || confirmed.load() < count))
      std::this_thread::sleep_for(10ms);
  };
  for (int kill = 0; kill < 4; ++kill) {
    run_until(confirmed.load() + 30);
    server.kill_hard();
    server.start();
  }
  run_until(150);
  stop = true;
  for (auto& c : clients) c.join();
  // Whatever was left unacknowledged is voided within the limit.
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (ledger_rows(db, {"--state", "unacknowledged"}).empty() && ledger_rows(db, {"--state", "voiding"}).empty() &&
        ledger_rows(db, {"--state", "pending", "--protocol", "2"}).empty())
      break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(server.terminate(), 0) << server.log();

  std::map<uint32_t, int> rows_of;
  std::map<uint32_t, std::string> state_of;
  for (const auto& row : ledger_rows(db)) {
    uint32_t txn = static_cast<uint32_t>(std::stoul(row.at("transaction")));
    ++rows_of[txn];
    state_of[txn] = row.at("state");
    EXPECT_EQ(row.at("protocol"), "2") << txn;
  }
  auto state = [&](uint32_t txn) {
    auto it = state_of.find(txn);
    return it == state_of.end() ? std::string("(no row)") : it->second;
  };
  std::map<uint32_t, std::vector<std::string>> statement_of;
  {
    std::ifstream in(statement);
    uint32_t txn;
    int64_t amount;
    std::string word;
    while (in >> txn >> amount >> word) statement_of[txn].push_back(word);
  }
  size_t completed = 0, voided = 0;
  for (const auto& [txn, s] : seen) {
    if (s.result == kResultAuthorized && s.confirmation == kConfirmCaptured) {
      ++completed;
      EXPECT_EQ(rows_of[txn], 1) << "completed purchase " << txn;
      EXPECT_EQ(state(txn), "captured") << "client was told the purchase completed: " << txn;
    }
  }
  for (const auto& [txn, st] : state_of) {
    const auto& words = statement_of[txn];
    size_t charges = std::count_if(words.begin(), words.end(), [](const std::string& w) { return w != "reversed"; });
    size_t reversals = words.size() - charges;
    EXPECT_LE(charges, 1u) << "charged twice: " << txn;
    EXPECT_NE(st, "unacknowledged") << txn;
    EXPECT_NE(st, "voiding") << txn;
    EXPECT_NE(st, "pending") << txn;
    if (st == "captured") {
      auto it = seen.find(txn);
      EXPECT_TRUE(it != seen.end() && it->second.acknowledged) << "captured without a client's acknowledgement: " << txn;
      EXPECT_EQ(reversals, 0u) << "a captured charge was reversed: " << txn;
      EXPECT_EQ(charges, 1u) << "captured without a charge: " << txn;
    } else if (st == "voided") {
      ++voided;
      EXPECT_GE(reversals, 1u) << "voided without a reversal: " << txn;
    } else {
      EXPECT_EQ(reversals, 0u) << "reversed a row that was never authorized: " << txn << " " << st;
    }
  }
  for (const auto& [txn, words] : statement_of) EXPECT_EQ(rows_of[txn], 1) << "statement line without a row: " << txn;
  ASSERT_GT(completed, 100u) << "too few purchases went through to show anything";
  EXPECT_GT(voided, 10u) << "the clients that never acknowledge should have left voided rows";
  std::cout << completed << " purchases captured, " << voided << " voided, across four kills\n";
  for (const auto& [txn, count] : rows_of) EXPECT_EQ(count, 1) << "ledger repeats " << txn;
  for (uint32_t n : numbers_seen) EXPECT_EQ(numbers_seen.count(n), 1u) << "number handed out twice: " << n;
}
