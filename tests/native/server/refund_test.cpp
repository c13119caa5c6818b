// Refunds as an operator makes them, against a real server's ledger and its
// simulated acquirer's statement: what cannot be refunded is refused with
// its reason and exit status, a request id never pays back twice, also when
// the command is killed (SIGKILL) between the processor's answer and the
// ledger's commit, and the operator is the process's real user.
// Binds 127.0.0.227.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "authd_fixture.h"
#include "store/sqlite_db.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

const char kAddress[] = "127.0.0.227";

std::string slurp(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

// The statement's lines that start "TXN AMOUNT refunded".
int refund_lines(const std::string& statement, uint32_t txn) {
  int n = 0;
  for (const std::string& w : statement_words(statement, txn)) n += w == "refunded";
  return n;
}

std::vector<std::string> refund_command(const std::string& db, const std::string& statement, uint32_t txn,
                                        std::vector<std::string> extra) {
  std::vector<std::string> args = {"transactions",         "refund", std::to_string(txn), "--db", db,
                                   "--acquirer-statement", statement};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A version-1 purchase through the real server; its transaction number.
uint32_t bought(const AuthdServer& server, const std::string& card = "4111111111111111") {
  TestOrder o;
  o.card = card;
  PurchaseOutcome p = server.buy(request_record(o), card_plaintext(o));
  EXPECT_NE(p.transaction, 0u) << p.failure;
  return p.transaction;
}

}  // namespace

TEST(AuthdRefund, WhatCannotBeRefundedIsRefusedAndARequestIdRefundsOnce) {
  TempDir dir;
  std::string db = dir.file("ledger.db"), statement = dir.file("statement");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer server(kAddress, db, {"--acquirer-statement", statement});
  uint32_t paid = bought(server);
  uint32_t declined = bought(server, "4000000000000002");
  TestOrder v2;
  v2.version = "200";
  PurchaseOptions closes = purchase_options(2);
  closes.ack = AckMode::Close;
  uint32_t voided = server.buy_v2(request_record(v2), card_plaintext(v2), closes).transaction;
  ASSERT_TRUE(wait_for([&] { return ledger_row(db, voided)["state"] == "voided"; })) << ledger_row(db, voided);
  ASSERT_EQ(ledger_row(db, paid)["state"], "captured");

  // The operator's name comes from the real uid, whatever the environment says.
  ::setenv("USER", "mallory", 1);
  ::setenv("LOGNAME", "mallory", 1);
  passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);

  struct Case {
    uint32_t txn;
    std::vector<std::string> extra;
    int exit_code;
    const char* says;
    int lines_after;  // refund lines of `paid` on the statement afterwards
  };
  const Case cases[] = {
      {999999, {}, 1, "no transaction 999999 in the ledger", 0},
      {declined, {}, 1, "is rejected: no charge stands", 0},
      {voided, {}, 1, "is voided: its charge was reversed", 0},
      {paid, {"--amount", "2000"}, 1, "more than the 1999 cents left", 0},
      {paid, {"--amount", "0"}, 2, "--amount", 0},
      {paid, {"--request-id", "two words"}, 2, "--request-id", 0},
      {paid, {"--request-id", std::string(65, 'a')}, 2, "--request-id", 0},
      {paid,
       {"--amount", "500", "--request-id", "r-1", "--reason", "damaged, \"badly\""},
       0,
       "refunded 500 cents of transaction",
       1},
      {paid, {"--amount", "500", "--request-id", "r-1"}, 0, "before; nothing refunded again", 1},
      {paid, {"--amount", "700", "--request-id", "r-1"}, 1, "was used for 500 cents", 1},
      {paid, {"--request-id", "r-2"}, 0, "refunded 1499 cents", 2},
      {paid, {"--amount", "1"}, 1, "refunded in full already", 2},
  };
  for (const Case& c : cases) {
    auto r = authd_command(refund_command(db, statement, c.txn, c.extra));
    std::string text = r.out + r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.says << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(refund_lines(statement, paid), c.lines_after) << c.says << "\n" << slurp(statement);
  }
  EXPECT_EQ(refund_lines(statement, declined) + refund_lines(statement, voided), 0);
  auto missing = authd_command({"transactions", "refund", std::to_string(paid), "--db", db});
  EXPECT_EQ(missing.exit_code, 2) << "no statement: the acquirer could not remember the request";

  auto listed = authd_command({"transactions", "refunds", std::to_string(paid), "--db", db, "--format", "csv"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string header, first, second, extra;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_FALSE(std::getline(lines, extra)) << listed.out;
  EXPECT_EQ(header, "id,transaction,request_id,amount_cents,state,time,done_time,operator,reason");
  EXPECT_NE(first.find("," + std::to_string(paid) + ",r-1,500,refunded,"), std::string::npos) << first;
  EXPECT_NE(first.find(std::string(",") + me->pw_name + ",\"damaged, \"\"badly\"\"\""), std::string::npos) << first;
  EXPECT_EQ(first.find("mallory"), std::string::npos);
  EXPECT_NE(second.find(",r-2,1499,refunded,"), std::string::npos) << second;
  EXPECT_EQ(server.terminate(), 0);
}

// The refund command killed after the acquirer paid back but before the
// ledger recorded it: the refund stays pending, and the same request id
// asked again is recorded refunded without a second payment. The test holds
// the statement's lock until the pending row is committed, then the
// database's write lock, so the kill lands in that window every time.
TEST(AuthdRefund, AKillBetweenTheProcessorsAnswerAndTheCommitNeverRefundsTwice) {
  TempDir dir;
  std::string db = dir.file("ledger.db"), statement = dir.file("statement");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  uint32_t paid;
  {
    AuthdServer server(kAddress, db, {"--acquirer-statement", statement});
    paid = bought(server);
    ASSERT_EQ(server.terminate(), 0);
  }
  int lock_fd = ::open(statement.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  std::vector<std::string> argv = refund_command(db, statement, paid, {"--amount", "700", "--request-id", "k-1"});
  argv.insert(argv.begin(), authd_path());
  ChildProcess refund(argv, dir.file("refund.log"));
  auto listed_state = [&] {
    auto r = authd_command({"transactions", "refunds", std::to_string(paid), "--db", db});
    return r.out;
  };
  ASSERT_TRUE(wait_for([&] { return listed_state().find("k-1\t700\tpending") != std::string::npos; }))
      << listed_state() << slurp(dir.file("refund.log"));
  {
    SqliteDb holder(db, false);
    holder.exec("BEGIN IMMEDIATE");
    ASSERT_EQ(::flock(lock_fd, LOCK_UN), 0);
    ASSERT_TRUE(wait_for([&] { return refund_lines(statement, paid) == 1; }, 10s)) << slurp(statement);
    ASSERT_TRUE(refund.running()) << "it waits for the write lock to record the answer";
    refund.kill_hard();
    holder.exec("ROLLBACK");
  }
  ::close(lock_fd);
  EXPECT_NE(listed_state().find("k-1\t700\tpending"), std::string::npos) << listed_state();

  auto again = authd_command(refund_command(db, statement, paid, {"--amount", "700", "--request-id", "k-1"}));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("refunded 700 cents"), std::string::npos) << again.out;
  EXPECT_EQ(refund_lines(statement, paid), 1) << "paid back once\n" << slurp(statement);
  EXPECT_NE(listed_state().find("k-1\t700\trefunded"), std::string::npos) << listed_state();
  // What is left counts the 700 once.
  auto rest = authd_command(refund_command(db, statement, paid, {}));
  EXPECT_EQ(rest.exit_code, 0) << rest.err;
  EXPECT_NE(rest.out.find("refunded 1299 cents"), std::string::npos) << rest.out;
  EXPECT_EQ(refund_lines(statement, paid), 2);
}
