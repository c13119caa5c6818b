// The set-up the version-2 server tests share: a fresh database selling
// Zorin, a simulated acquirer keeping a statement, acknowledgements due
// within a short --ack-timeout, and the ledger row of a transaction waited
// for (bounded) until it reaches a state.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "authd_fixture.h"

inline TestOrder v2_order(const std::string& vendor = "ACME") {
  TestOrder o;
  o.version = "200";
  o.vendor = vendor;
  return o;
}

// A row's state in `transactions list`, "(no row)" while it has none.
inline std::string state_of_row(const std::string& db, uint32_t txn) {
  LedgerRow r = ledger_row(db, txn);
  return r.empty() ? "(no row)" : r["state"];
}

// The row's state once it is `want`, or what it was after `limit`.
inline std::string wait_for_state(const std::string& db, uint32_t txn, const std::string& want,
                                  std::chrono::milliseconds limit) {
  std::string seen;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    seen = state_of_row(db, txn);
    if (seen == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen;
}

// A server on `address` and a database of its own that sells Zorin of
// each of `vendors`.
struct V2Case {
  explicit V2Case(std::string address, std::vector<std::string> vendors = {"ACME"}) : address_(std::move(address)) {
    for (const std::string& v : vendors)
      EXPECT_EQ(authd_command({"catalog", "add", v, "Zorin", "1999", "--db", db}).exit_code, 0);
  }
  // Serves with the statement and --ack-timeout, then `extra`.
  std::unique_ptr<AuthdServer> start(std::vector<std::string> extra = {}, const char* ack_timeout = "2") const {
    std::vector<std::string> options = {"--acquirer-statement", statement, "--ack-timeout", ack_timeout};
    options.insert(options.end(), extra.begin(), extra.end());
    return std::make_unique<AuthdServer>(address_, db, options);
  }
  // The acquirer's words ("approved", "reversed"...) for one transaction.
  std::vector<std::string> statement_of(uint32_t txn) const { return statement_words(statement, txn); }
  LedgerRow row(uint32_t txn) const { return ledger_row(db, txn); }
  std::string state(uint32_t txn) const { return state_of_row(db, txn); }
  std::string wait_for_state(uint32_t txn, const std::string& want, std::chrono::milliseconds limit) const {
    return ::wait_for_state(db, txn, want, limit);
  }

  TempDir dir;
  std::string db = dir.file("ledger.db");
  std::string statement = dir.file("statement");

 private:
  std::string address_;
};
