// The ledger behind the real server process: replayed card data, pending
// attempts and failed commits, transaction numbers that go round, the
// database's file modes, an older database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "authd_fixture.h"
#include "store/sqlite_db.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

const char kAddress[] = "127.0.0.141";

// A server on a fresh database that sells ACME Zorin and ACME Other at the
// same price, its simulated acquirer keeping a statement.
struct LedgerCase {
  LedgerCase() {
    EXPECT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
    EXPECT_EQ(authd_command({"catalog", "add", "ACME", "Other", "1999", "--db", db}).exit_code, 0);
  }
  std::unique_ptr<AuthdServer> start(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--acquirer-statement", statement});
    return std::make_unique<AuthdServer>(kAddress, db, extra);
  }
  // Transaction number -> outcome word, for every charge the acquirer was asked for.
  std::multimap<uint32_t, std::string> charges() const {
    std::multimap<uint32_t, std::string> out;
    std::ifstream in(statement);
    uint32_t txn;
    int64_t amount;
    std::string outcome;
    while (in >> txn >> amount >> outcome) out.emplace(txn, outcome);
    return out;
  }
  LedgerRow row(uint32_t txn, const std::vector<std::string>& filters = {}) const {
    return ledger_row(db, txn, filters);
  }
  TempDir dir;
  std::string db = dir.file("ledger.db");
  std::string statement = dir.file("statement");
};

PurchaseOutcome buy(const AuthdServer& s, const std::string& encrypted, const TestOrder& o = {}) {
  return run_purchase(s.address(), kPort, request_record(o), "", test_keys().op_public, 20s, &encrypted);
}

PurchaseOutcome buy_fresh(const AuthdServer& s, const TestOrder& o = {}) {
  return s.buy(request_record(o), card_plaintext(o));
}

// Reads the key message and hangs up: a number handed out, no ledger row.
uint32_t stop_after_key_message(const std::string& address) {
  WireClient c(address, kPort, 10s);
  if (!c.send(frame_request(request_record(TestOrder{})))) return 0;
  auto reply = c.read_int();
  if (!reply || *reply != 0) return 0;
  auto msg = read_key_message(c);
  if (!msg) return 0;
  auto key = CheckKeyMessage(*msg, test_keys().op_public);
  return key ? key->transaction : 0;
}

}  // namespace

TEST(AuthdLedger, ReplayedCardDataIsRefusedInNewSessionsAndAfterARestart) {
  LedgerCase c;
  auto server = c.start();
  // The card data bytes as a client sent them once, captured.
  const std::string captured = encrypt_card_data(test_keys().enc, card_plaintext(TestOrder{}));
  auto first = buy(*server, captured);
  ASSERT_EQ(first.result, kResultAuthorized) << first.failure;

  TestOrder other;
  other.product = "Other";  // same vendor and price: the card data fits it too
  std::vector<uint32_t> replays;
  for (int i = 0; i < 5; ++i) {
    auto r = buy(*server, captured, i % 2 ? other : TestOrder{});
    EXPECT_EQ(r.result, kResultReplayedCardData) << "replay " << i << " " << r.failure;
    replays.push_back(r.transaction);
  }
  ASSERT_EQ(server->terminate(), 0) << server->log();
  server->start();
  auto late = buy(*server, captured);
  EXPECT_EQ(late.result, kResultReplayedCardData) << late.failure;
  replays.push_back(late.transaction);
  // A fresh encryption of the same card data is a new purchase.
  EXPECT_EQ(buy_fresh(*server).result, kResultAuthorized);

  for (uint32_t txn : replays) {
    auto row = c.row(txn);
    ASSERT_EQ(row.size(), 15u) << "no row for replay " << txn;
    EXPECT_EQ(row["result"], std::to_string(kResultReplayedCardData)) << txn;
    EXPECT_EQ(row["last4"], "1111") << txn;
  }
  auto charges = c.charges();
  EXPECT_EQ(charges.count(first.transaction), 1u);
  for (uint32_t txn : replays) EXPECT_EQ(charges.count(txn), 0u) << "a replay reached the acquirer: " << txn;
}

TEST(AuthdLedger, ConcurrentReplaysOfOneEncryptionAuthorizeItOnce) {
  LedgerCase c;
  auto server = c.start({"--threads", "4"});
  const std::string captured = encrypt_card_data(test_keys().enc, card_plaintext(TestOrder{}));
  std::atomic<int> ready{0};
  std::vector<PurchaseOutcome> results(16);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < results.size(); ++i)
    clients.emplace_back([&, i] {
      ++ready;
      while (ready.load() < static_cast<int>(results.size())) std::this_thread::yield();
      results[i] = buy(*server, captured);
    });
  for (auto& t : clients) t.join();
  int authorized = 0, refused = 0;
  for (const auto& r : results) {
    authorized += r.result == kResultAuthorized;
    refused += r.result == kResultReplayedCardData;
  }
  EXPECT_EQ(authorized, 1);
  EXPECT_EQ(refused, 15);
  EXPECT_EQ(c.charges().size(), 1u);
}

// The acquirer's answer is committed after it is asked; when that commit (or
// the one of the attempt before it) fails, the client is not told 1, the
// operator sees the row pending (or no row, and no charge), and the log names
// the transaction.
TEST(AuthdLedger, FailedCommitsAreNeverAnsweredOneAndLeaveAPendingRowOrNoCharge) {
  const struct {
    const char* what;
    const char* trigger;
    bool charged;
  } cases[] = {
      {"the outcome's commit fails",
       "CREATE TRIGGER fail BEFORE UPDATE ON ledger BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END", true},
      {"the attempt's commit fails",
       "CREATE TRIGGER fail BEFORE INSERT ON ledger WHEN NEW.pending = 1"
       " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
       false},
  };
  for (const auto& k : cases) {
    LedgerCase c;
    auto server = c.start();
    ASSERT_EQ(buy_fresh(*server).result, kResultAuthorized) << k.what;
    {
      SqliteDb db(c.db, false);
      db.exec(k.trigger);
    }
    auto r = buy_fresh(*server);
    EXPECT_EQ(r.result, kResultStorageFailure) << k.what << " " << r.failure;
    ASSERT_NE(r.transaction, 0u) << k.what;
    EXPECT_EQ(c.charges().count(r.transaction), k.charged ? 1u : 0u) << k.what;
    auto row = c.row(r.transaction);
    auto pending = ledger_rows(c.db, {"--pending"});
    if (k.charged) {
      ASSERT_EQ(row.size(), 15u) << k.what;
      EXPECT_EQ(row["result"], "pending") << k.what;
      EXPECT_EQ(row["last4"], "1111") << k.what;
      ASSERT_EQ(pending.size(), 1u) << k.what;
      EXPECT_EQ(pending[0]["transaction"], std::to_string(r.transaction)) << k.what;
    } else {
      EXPECT_TRUE(row.empty()) << k.what;
      EXPECT_TRUE(pending.empty()) << k.what;
    }
    std::string log = server->log();
    EXPECT_NE(log.find("transaction " + std::to_string(r.transaction) + ":"), std::string::npos) << k.what << log;
    // Neither the number nor its first twelve digits (four digits alone
    // also turn up in a client's port number).
    EXPECT_EQ(log.find("411111111111"), std::string::npos) << k.what << log;
    {
      SqliteDb db(c.db, false);
      db.exec("DROP TRIGGER fail");
    }
    EXPECT_EQ(buy_fresh(*server).result, kResultAuthorized) << k.what << ": the server carries on";
  }
}

TEST(AuthdLedger, NumbersGoRoundPastTheLargestSkipLedgerRowsAndSurviveRestarts) {
  LedgerCase c;
  auto server = c.start();
  std::set<uint32_t> in_ledger;
  for (int i = 0; i < 2; ++i) {
    auto r = buy_fresh(*server);
    ASSERT_EQ(r.result, kResultAuthorized) << r.failure;
    in_ledger.insert(r.transaction);
  }
  ASSERT_EQ(server->terminate(), 0);
  {
    // As if 2^31 - 4 numbers had been taken by clients that stopped early.
    SqliteDb db(c.db, false);
    db.exec("UPDATE counters SET value = 2147483645 WHERE name = 'next_txn'");
  }
  server->start();
  std::vector<uint32_t> handed;
  for (int i = 0; i < 8; ++i) handed.push_back(stop_after_key_message(kAddress));
  // The last, partial block first, then round to the start, past the rows.
  const std::vector<uint32_t> top = {2147483645u, 2147483646u, 2147483647u};
  ASSERT_GE(handed.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(handed.begin(), handed.begin() + 3), top);
  for (size_t i = 3; i < handed.size(); ++i) {
    EXPECT_NE(handed[i], 0u) << "number " << i << " refused";
    EXPECT_EQ(in_ledger.count(handed[i]), 0u) << "number of a ledger row handed out again: " << handed[i];
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) {
      auto r = buy_fresh(*server);
      EXPECT_EQ(r.result, kResultAuthorized) << r.failure;
    }
    server->kill_hard();
    server->start();
  }
  std::map<std::string, int> seen;
  for (const auto& row : ledger_rows(c.db)) ++seen[row.at("transaction")];
  EXPECT_EQ(seen.size(), 11u);
  for (const auto& [txn, n] : seen) EXPECT_EQ(n, 1) << "ledger repeats " << txn;
}

TEST(AuthdLedger, DatabaseAndItsWalFilesAreOwnerOnly) {
  ::umask(022);
  LedgerCase c;  // catalog add creates the database
  auto server = c.start();
  ASSERT_EQ(buy_fresh(*server).result, kResultAuthorized);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st{};
    ASSERT_EQ(::stat((c.db + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "ledger.db" << suffix;
  }
  struct stat st{};
  ASSERT_EQ(::stat(c.statement.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "statement";
}

TEST(AuthdLedger, NamesInCatalogErrorsAreEscaped) {
  TempDir dir;
  std::string db = dir.file("c.db");
  const std::string vendor = "AC\x1b[2JME", product = "Zo\nrin\x07";
  ASSERT_EQ(authd_command({"catalog", "add", vendor, product, "5", "--db", db}).exit_code, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"catalog", "add", vendor, product, "5", "--db", db},
      {"catalog", "remove", vendor, product + "x", "--db", db},
      {"catalog", "set", vendor, product + "x", "--price", "6", "--db", db},
  };
  for (const auto& k : cases) {
    auto r = authd_command(k);
    EXPECT_EQ(r.exit_code, 1) << k[1];
    EXPECT_NE(r.err.find("AC\\x1b[2JME/Zo\\x0arin\\x07"), std::string::npos) << k[1] << ": " << r.err;
    for (char ctl : {'\x1b', '\x07'}) EXPECT_EQ(r.err.find(ctl), std::string::npos) << k[1];
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << k[1] << ": one line";
  }
}

// A database made before pending rows and card marks existed opens, keeps
// its rows and numbers, and takes new purchases.
TEST(AuthdLedger, DatabaseOfTheEarlierLayoutIsMigrated) {
  LedgerCase c;
  {
    std::remove(c.db.c_str());
    SqliteDb db(c.db, true);
    db.exec(
        "CREATE TABLE catalog(vendor TEXT NOT NULL, product TEXT NOT NULL,"
        " price_cents INTEGER NOT NULL CHECK(price_cents >= 0),"
        " enabled INTEGER NOT NULL DEFAULT 1, PRIMARY KEY(vendor, product));"
        "CREATE TABLE ledger(id INTEGER PRIMARY KEY, txn INTEGER NOT NULL UNIQUE, time INTEGER NOT NULL,"
        " vendor TEXT NOT NULL, product TEXT NOT NULL, amount_cents INTEGER NOT NULL,"
        " brand TEXT NOT NULL, last4 TEXT NOT NULL, expiry TEXT NOT NULL,"
        " test INTEGER NOT NULL, result INTEGER NOT NULL);"
        "CREATE INDEX ledger_time ON ledger(time);"
        "CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
        "INSERT INTO catalog VALUES('ACME', 'Zorin', 1999, 1);"
        "INSERT INTO ledger(txn, time, vendor, product, amount_cents, brand, last4, expiry, test, result)"
        " VALUES(7, 1766000000, 'ACME', 'Zorin', 1999, 'Visa', '1111', '12/39', 0, 1);"
        "INSERT INTO counters VALUES('next_txn', 1025);");
  }
  auto old_rows = ledger_rows(c.db);
  ASSERT_EQ(old_rows.size(), 1u);
  EXPECT_EQ(old_rows[0]["result"], "1");
  auto server = c.start();
  auto r = buy_fresh(*server);
  EXPECT_EQ(r.result, kResultAuthorized) << r.failure << server->log();
  EXPECT_EQ(r.transaction, 1025u);
  auto rows = ledger_rows(c.db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["transaction"], "7");
  EXPECT_EQ(rows[0]["result"], "1");
  // An older row is of version 1 and captured at its result.
  EXPECT_EQ(rows[0]["protocol"], "1");
  EXPECT_EQ(rows[0]["state"], "captured");
  EXPECT_TRUE(ledger_rows(c.db, {"--pending"}).empty());
}

// The connection's time limit runs out while the ledger is slow to take the
// attempt (another process holds the write lock): the attempt still goes on
// to the acquirer and its outcome is recorded, not left pending, though the
// client has been cut off and never hears 1.
TEST(AuthdLedger, OutcomeIsRecordedWhenTheTimeLimitEndsTheConnectionMeanwhile) {
  LedgerCase c;
  auto server = c.start({"--timeout", "1"});
  ASSERT_EQ(buy_fresh(*server).result, kResultAuthorized);  // its block of numbers is reserved now
  PurchaseOutcome cut_off;
  {
    SqliteDb lock(c.db, false);
    lock.exec("BEGIN IMMEDIATE");
    std::thread client([&] { cut_off = buy_fresh(*server); });
    std::this_thread::sleep_for(2500ms);
    lock.exec("COMMIT");
    client.join();
  }
  ASSERT_NE(cut_off.transaction, 0u) << cut_off.failure;
  EXPECT_EQ(cut_off.result, -1) << "the time limit should have closed the connection";
  LedgerRow row;
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    row = c.row(cut_off.transaction);
    if (!row.empty() && row["result"] != "pending") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(row.size(), 15u);
  EXPECT_EQ(row["result"], "1");
  EXPECT_EQ(c.charges().count(cut_off.transaction), 1u);
}

TEST(AuthdLedger, UnusableStatementFileStopsServeWithAClearError) {
  LedgerCase c;
  auto r = authd_command({"serve", "--keys", test_keys().dir, "--db", c.db, "--listen", kAddress, "--acquirer-statement",
                          c.dir.file("missing/statement")});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot open acquirer statement"), std::string::npos) << r.err;
}
