// Refunds as an operator makes them, against a real server's ledger and its
// simulated acquirer's statement: what cannot be refunded is refused with
// its reason and exit status, a request id never pays back twice, also when
// the command is killed (SIGKILL) between the processor's answer and the
// ledger's commit, and the operator is the process's real user. And the
// ledger reconciled against the statement: each kind of difference, a real
// run's statement, and one from a run killed with SIGKILL.
// Binds 127.0.0.227.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "authd_fixture.h"
#include "operate/reconcile.h"
#include "store/sqlite_db.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

const char kAddress[] = "127.0.0.227";

// A file that does not exist yet reads as empty, so the text can be asked for before the first
// line is written.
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
  // Asks once more after the limit, so a condition that came true during the last sleep still
  // counts. The clock is the steady one, which a change of the system time does not move.
  return ready();
}

// The statement's lines that start "TXN AMOUNT refunded".
int refund_lines(const std::string& statement, uint32_t txn) {
  // Each comparison adds 0 or 1, so the result is the number of payments back that the acquirer
  // wrote down for this transaction, whatever the ledger says.
  int n = 0;
  for (const std::string& w : statement_words(statement, txn)) n += w == "refunded";
  return n;
}

// Gives the arguments without the program's path, as authd_command takes them; the kill test
// starts the process itself and puts the path in front.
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
  // An EXPECT, because a function that returns a value cannot use ASSERT. A declined card has a
  // transaction number as well, so this holds for both kinds of purchase.
  EXPECT_NE(p.transaction, 0u) << p.failure;
  return p.transaction;
}

}  // namespace

// Sets up one captured, one declined and one voided purchase, then runs the refund command over
// them and checks three things after each run: the exit status, the reason given, and how many
// refunds the acquirer's statement holds.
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
  // The client closes the connection where it would acknowledge, so the server has to void the
  // charge. It does so on its own time, hence the wait for the state below.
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
  // The order counts, as each row builds on the refunds before it. 500 of 1999 cents go back under
  // r-1; the same request again pays nothing, and r-1 with 700 is refused. r-2 names no amount and
  // takes the rest, 1999 - 500 = 1499, after which even one cent is too much. Exit status 2 stands
  // for unusable arguments, 1 for a refund that is refused.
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
    // Joins both streams, so the text is found whether the command prints it as a result or as an
    // error.
    std::string text = r.out + r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.says << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(refund_lines(statement, paid), c.lines_after) << c.says << "\n" << slurp(statement);
  }
  // The loop counts lines for the paid purchase only; this covers the two others.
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
  // Two rows exactly: the requests refused above, and the repeated r-1, have left no refund record
  // of their own.
  EXPECT_FALSE(std::getline(lines, extra)) << listed.out;
  EXPECT_EQ(header, "id,transaction,request_id,amount_cents,state,time,done_time,operator,reason");
  EXPECT_NE(first.find("," + std::to_string(paid) + ",r-1,500,refunded,"), std::string::npos) << first;
  // The reason holds a comma and quotes, so CSV puts the field in quotes and doubles those inside.
  // The name in front of it is that of the real uid, not the one set in the environment.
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
    // The server is stopped before the refund starts, so the refund command is the only other
    // process that writes to this ledger.
    ASSERT_EQ(server.terminate(), 0);
  }
  // An flock belongs to the open file, so the refund command, which opens the statement itself,
  // has to wait for this one. A read-only descriptor is enough to hold it, and O_CLOEXEC keeps the
  // child from inheriting it.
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
  // The pending row must be committed before the acquirer is asked. Here the acquirer cannot
  // answer yet, so seeing the row proves that order.
  ASSERT_TRUE(wait_for([&] { return listed_state().find("k-1\t700\tpending") != std::string::npos; }))
      << listed_state() << slurp(dir.file("refund.log"));
  {
    SqliteDb holder(db, false);
    // Takes the database's write lock at once, not at the first write. It must be held before the
    // statement is unlocked, or the command could record the refund before the kill.
    holder.exec("BEGIN IMMEDIATE");
    ASSERT_EQ(::flock(lock_fd, LOCK_UN), 0);
    // Now the acquirer has paid back, while the ledger cannot record it: the window that the test
    // is about.
    ASSERT_TRUE(wait_for([&] { return refund_lines(statement, paid) == 1; }, 10s)) << slurp(statement);
    ASSERT_TRUE(refund.running()) << "it waits for the write lock to record the answer";
    refund.kill_hard();
    // Only after the kill; released sooner, the lock would let the command commit its answer.
    holder.exec("ROLLBACK");
  }
  ::close(lock_fd);
  EXPECT_NE(listed_state().find("k-1\t700\tpending"), std::string::npos) << listed_state();

  // The request id makes this safe to repeat: the acquirer finds k-1 on its statement and answers
  // as before without a second line, and the ledger catches up from pending to refunded.
  auto again = authd_command(refund_command(db, statement, paid, {"--amount", "700", "--request-id", "k-1"}));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("refunded 700 cents"), std::string::npos) << again.out;
  EXPECT_EQ(refund_lines(statement, paid), 1) << "paid back once\n" << slurp(statement);
  EXPECT_NE(listed_state().find("k-1\t700\trefunded"), std::string::npos) << listed_state();
  // What is left counts the 700 once.
  auto rest = authd_command(refund_command(db, statement, paid, {}));
  EXPECT_EQ(rest.exit_code, 0) << rest.err;
  // 1999 - 700 = 1299. Had the killed and the repeated request both been counted, only 599 would
  // be left.
  EXPECT_NE(rest.out.find("refunded 1299 cents"), std::string::npos) << rest.out;
  EXPECT_EQ(refund_lines(statement, paid), 2);
}

namespace {

// The ledger stores no state word. What it calls the state follows from the result, the pending
// and refused flags and the acknowledgement, and this sets them for the state asked for. A word
// not listed here leaves those fields at their defaults, so a new state needs a line of its own.
// The default time of 1000 lies inside the period that the table test uses.
LedgerEntry row(uint32_t txn, const char* state, int64_t cents = 1999, int64_t time = 1000) {
  LedgerEntry e;
  e.transaction = txn;
  e.time = time;
  e.vendor = "ACME";
  e.product = "Zorin";
  e.amount_cents = cents;
  e.protocol = 1;
  std::string s = state;
  if (s == "captured") e.result = 1;
  if (s == "declined") e.result = kResultDeclined;
  if (s == "malformed") e.result = kResultMalformedCardData;
  if (s == "pending") e.pending = true;
  if (s == "refused") e.refused = true, e.result = 20005;
  if (s == "unacknowledged" || s == "voiding" || s == "voided") {
    // The acknowledgement belongs to version 2, so these three states switch the protocol as well;
    // their charge was approved, hence the result 1.
    e.protocol = 2;
    e.result = 1;
    e.ack = s == "unacknowledged" ? AckState::Awaiting : s == "voiding" ? AckState::Voiding : AckState::Voided;
  }
  return e;
}

RefundRecord refund(uint32_t txn, const char* id, int64_t cents, RefundState state) {
  RefundRecord r;
  r.transaction = txn;
  r.request_id = id;
  r.amount_cents = cents;
  r.state = state;
  return r;
}

// Goes through the real parser, so the tables below test the reading of statement lines too.
std::vector<StatementLine> statement_of(const std::string& text) {
  std::istringstream in(text);
  return read_statement(in, "statement");
}

}  // namespace

// Each kind of difference, one ledger row (and its refunds) against the
// statement's lines for it: what reconcile calls it and why.
TEST(AuthdReconcile, EachKindOfDifferenceIsNamedWithItsReason) {
  struct Case {
    std::vector<LedgerEntry> rows;
    std::vector<RefundRecord> refunds;
    std::string statement;
    // status kind note-fragment, one per item expected, in order
    std::vector<std::array<const char*, 3>> items;
  };
  // A row agrees with its lines by their effect, not their number: a voided charge with two
  // reversals still matches, and so does a reversal of a charge that was never made. Malformed and
  // refused purchases never reached the acquirer, so no lines and no item is right, whereas a
  // charge for one is a difference. A refund still pending with its payment on the statement gets
  // the advice to repeat the same request id, which completes it without paying twice.
  const Case cases[] = {
      {{row(1, "captured")}, {}, "1 1999 approved\n", {{"matched", "charge", ""}}},
      {{row(1, "captured")}, {}, "", {{"ledger-only", "charge", "not on the statement"}}},
      {{}, {}, "7 1999 approved\n", {{"statement-only", "charge", "no ledger row"}}},
      {{row(1, "captured")}, {}, "1 999 approved\n", {{"differs", "charge", "amounts differ"}}},
      {{row(1, "captured")}, {}, "1 1999 declined\n", {{"differs", "charge", "declined on the statement"}}},
      {{row(1, "captured")}, {}, "1 1999 approved\n1 1999 approved\n", {{"differs", "charge", "2 charges"}}},
      {{row(1, "captured")}, {}, "1 1999 approved\n1 1999 reversed\n", {{"differs", "charge", "reversed on the"}}},
      {{row(1, "declined")}, {}, "1 1999 declined\n", {{"matched", "charge", ""}}},
      {{row(1, "declined")}, {}, "1 1999 approved\n", {{"differs", "charge", "the ledger says declined"}}},
      {{row(1, "malformed"), row(2, "refused")}, {}, "", {}},
      {{row(1, "malformed")}, {}, "1 1999 approved\n", {{"differs", "charge", "decided without the acquirer"}}},
      {{row(1, "voided")},
       {},
       "1 1999 approved\n1 1999 reversed\n1 1999 reversed\n",
       {{"matched", "reversal", "charged and reversed"}}},
      {{row(1, "voided")}, {}, "1 1999 reversed\n", {{"matched", "reversal", "had charged nothing"}}},
      {{row(1, "voided")}, {}, "1 1999 approved\n", {{"differs", "reversal", "the charge stands"}}},
      {{row(1, "voiding")}, {}, "1 1999 approved\n", {{"differs", "reversal", "under way"}}},
      {{row(1, "voided")}, {}, "1 1999 approved\n1 1000 reversed\n", {{"differs", "reversal", "amount differs"}}},
      {{row(1, "unacknowledged")}, {}, "1 1999 approved\n", {{"matched", "charge", "awaiting"}}},
      {{row(1, "pending")}, {}, "1 1999 approved\n", {{"differs", "charge", "the card is charged"}}},
      {{row(1, "pending")}, {}, "", {{"ledger-only", "charge", "nothing was charged"}}},
      {{row(1, "captured")},
       {refund(1, "a", 500, RefundState::Refunded)},
       "1 1999 approved\n1 500 refunded a\n",
       {{"matched", "charge", ""}, {"matched", "refund", ""}}},
      {{row(1, "captured")},
       {refund(1, "a", 500, RefundState::Refunded)},
       "1 1999 approved\n1 400 refunded a\n",
       {{"matched", "charge", ""}, {"differs", "refund", "amounts differ"}}},
      {{row(1, "captured")},
       {refund(1, "a", 500, RefundState::Refunded)},
       "1 1999 approved\n",
       {{"matched", "charge", ""}, {"ledger-only", "refund", "not on the statement"}}},
      {{row(1, "captured")},
       {},
       "1 1999 approved\n1 500 refunded b\n",
       {{"matched", "charge", ""}, {"statement-only", "refund", "no record"}}},
      {{row(1, "captured")},
       {refund(1, "a", 500, RefundState::Pending)},
       "1 1999 approved\n1 500 refunded a\n",
       {{"matched", "charge", ""}, {"differs", "refund", "--request-id a again"}}},
      {{row(1, "captured")},
       {refund(1, "a", 500, RefundState::Refused)},
       "1 1999 approved\n",
       {{"matched", "charge", ""}}},
      // Out of the period: neither the row nor its lines; a line of no row stays.
      {{row(1, "captured", 1999, 5000)},
       {},
       "1 1 declined\n9 5 approved\n",
       {{"statement-only", "charge", "no ledger row"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++) + ": " + c.statement);
    ReconcileInput in;
    in.rows = c.rows;
    in.refunds = c.refunds;
    in.lines = statement_of(c.statement);
    // Rows have time 1000 unless they say otherwise, so only the last case, at 5000, falls
    // outside. Its own line is dropped with it, while the line of transaction 9 has no row to date
    // it and is therefore kept.
    in.until = 4000;
    auto items = reconcile(in);
    // Stops here on a different count, because the loop uses the same index for both lists.
    ASSERT_EQ(items.size(), c.items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_STREQ(reconcile_status_name(items[i].status), c.items[i][0]) << items[i].note;
      EXPECT_EQ(items[i].kind, c.items[i][1]);
      // An empty fragment is found in any note, so for those items only the status and the kind
      // are checked.
      EXPECT_NE(items[i].note.find(c.items[i][2]), std::string::npos) << items[i].note;
    }
  }
}

TEST(AuthdReconcile, AMalformedStatementLineIsRefusedWithItsNumber) {
  // Number by number: a transaction of 0, then 2147483648, one more than a signed 32-bit number
  // holds, then a negative amount and one too large for 64 bits. The others have a missing field,
  // an unknown word, or a request id that is absent, misspelt, doubled or given to a charge.
  const char* bad[] = {"1 1999\n",
                       "x 1999 approved\n",
                       "0 1999 approved\n",
                       "2147483648 1 approved\n",
                       "1 -5 approved\n",
                       "1 5 stolen\n",
                       "1 5 refunded\n",
                       "1 5 refunded bad/id\n",
                       "1 5 approved x\n",
                       "1 5 refunded a b\n",
                       "1 99999999999999999999 approved\n"};
  for (const char* text : bad) {
    // A good line goes first, so the number reported has to be 2; an error that always named the
    // first line would fail.
    std::string two = std::string("3 100 approved\n") + text;
    try {
      statement_of(two);
      // Reached only if the parser accepted the line. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("statement line 2:"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(statement_of("3 100 approved\n3 100 refunded ok-1").size(), 2u) << "a last line without its newline";
}

namespace {

// reconcile's rows as the tab-separated listing gives them, by column name.
std::vector<std::map<std::string, std::string>> reconcile_rows(const std::string& out) {
  std::istringstream in(out);
  std::string line;
  std::vector<std::string> names;
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string one; std::getline(f, one, '\t');) fields.push_back(one);
    // getline gives no field after a final tab, so an empty last column, such as the note of a
    // matched row, would be lost. With it added, at() finds every column named in the header.
    if (line.back() == '\t') fields.push_back("");
    // The first line gives the column names, and the fields of later lines are paired with them by
    // position.
    if (names.empty()) {
      names = fields;
      continue;
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the next command reads it. Earlier contents are replaced, which lets one name serve for
// each change in turn.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

// A real run's statement reconciles with its ledger, in every format; each
// change to the statement is found, and the exit status says so.
TEST(AuthdReconcile, ARealRunMatchesAndEachChangeToItsStatementIsFound) {
  TempDir dir;
  std::string db = dir.file("ledger.db"), statement = dir.file("statement");
  // A comma and quotes in the vendor's name make the CSV and JSON checks below cover quoting as
  // well.
  const std::string vendor = "AC,ME \"quoted\"";
  ASSERT_EQ(authd_command({"catalog", "add", vendor, "Zorin", "1999", "--db", db}).exit_code, 0);
  AuthdServer server(kAddress, db, {"--acquirer-statement", statement});
  TestOrder o;
  o.vendor = vendor;
  uint32_t paid = server.buy(request_record(o), card_plaintext(o)).transaction;
  TestOrder declined = o;
  declined.card = "4000000000000002";
  uint32_t refused_card = server.buy(request_record(declined), card_plaintext(declined)).transaction;
  TestOrder v2 = o;
  v2.version = "200";
  PurchaseOutcome kept = server.buy_v2(request_record(v2), card_plaintext(v2));
  ASSERT_TRUE(kept.authorized(2)) << kept.failure;
  PurchaseOptions closes = purchase_options(2);
  closes.ack = AckMode::Close;
  uint32_t voided = server.buy_v2(request_record(v2), card_plaintext(v2), closes).transaction;
  ASSERT_TRUE(wait_for([&] { return ledger_row(db, voided)["state"] == "voided"; })) << ledger_row(db, voided);
  // Repeatable in the report by its id: the 250 cents form a row of kind refund beside the charge
  // of 1999, not a reduction of it.
  ASSERT_EQ(authd_command(refund_command(db, statement, paid, {"--amount", "250", "--request-id", "q-1"})).exit_code,
            0);
  ASSERT_EQ(server.terminate(), 0);

  auto run = [&](const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"reconcile", "--statement", file, "--db", db};
    args.insert(args.end(), extra.begin(), extra.end());
    return authd_command(args);
  };
  auto clean = run(statement);
  EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  auto rows = reconcile_rows(clean.out);
  ASSERT_EQ(rows.size(), 5u) << clean.out;  // four charges (one a reversal) and a refund
  for (const auto& r : rows) EXPECT_EQ(r.at("status"), "matched") << clean.out;
  // The counts go to the error stream, which keeps standard output to the rows alone for a program
  // that reads them.
  EXPECT_NE(clean.err.find("5 matched, 0 in the statement only, 0 in the ledger only, 0 differ"), std::string::npos)
      << clean.err;

  auto csv = run(statement, {"--format", "csv"});
  EXPECT_EQ(csv.exit_code, 0);
  EXPECT_NE(csv.out.find("matched," + std::to_string(paid) +
                         ",charge,\"AC,ME \"\"quoted\"\"\",Zorin,captured,1999,"
                         "approved 1999,1999,,"),
            std::string::npos)
      << csv.out;
  auto json = run(statement, {"--format", "json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("{\"status\": \"matched\", \"transaction\": " + std::to_string(paid) +
                          ", \"kind\": \"refund\", \"vendor\": \"AC,ME \\\"quoted\\\"\", \"product\": \"Zorin\", "
                          "\"ledger_state\": \"refunded\", \"ledger_cents\": 250, \"statement\": \"refunded 250\", "
                          "\"statement_cents\": 250, \"request_id\": \"q-1\", \"note\": \"\"}"),
            std::string::npos)
      << json.out;

  const std::string text = slurp(statement), p = std::to_string(paid), d = std::to_string(refused_card);
  // Works on a copy, so each change starts from the untouched statement. The check that the old
  // text is there matters: a search that found nothing would leave the statement as it was and the
  // change untested.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  struct Change {
    std::string statement;
    const char* status;
    const char* kind;
    uint32_t txn;
  };
  // Covers both directions for charges and refunds: a line taken away leaves the ledger alone with
  // its row, a line added leaves the statement alone. The edited amount (1899 for 1999), the
  // edited outcome and the missing reversal have a row and a line that disagree.
  const Change changes[] = {
      {replaced(p + " 1999 approved\n", ""), "ledger-only", "charge", paid},
      {text + "4242 700 approved\n", "statement-only", "charge", 4242},
      {replaced(p + " 1999 approved", p + " 1899 approved"), "differs", "charge", paid},
      {replaced(d + " 1999 declined", d + " 1999 approved"), "differs", "charge", refused_card},
      {replaced(std::to_string(voided) + " 1999 reversed\n", ""), "differs", "reversal", voided},
      {replaced(p + " 250 refunded q-1\n", ""), "ledger-only", "refund", paid},
      {text + p + " 100 refunded q-9\n", "statement-only", "refund", paid},
  };
  for (const Change& c : changes) {
    write_file(dir.file("changed"), c.statement);
    auto r = run(dir.file("changed"));
    EXPECT_EQ(r.exit_code, 1) << c.status << "\n" << r.out << r.err;
    int found = 0, unmatched = 0;
    for (const auto& row : reconcile_rows(r.out)) {
      if (row.at("status") == "matched") continue;
      ++unmatched;
      found +=
          row.at("status") == c.status && row.at("kind") == c.kind && row.at("transaction") == std::to_string(c.txn);
    }
    // One row found and one unmatched in all: the edit is reported for the right transaction and
    // does not spill over to the other rows.
    EXPECT_EQ(found, 1) << c.status << " " << c.kind << "\n" << r.out;
    EXPECT_EQ(unmatched, 1) << r.out;
  }
  // A period without the rows: their lines are left out (the last change's
  // refund line too), and only a line of no row, which cannot be placed in
  // time, is left.
  auto none = run(dir.file("changed"), {"--since", "2099-01-01"});
  EXPECT_EQ(none.exit_code, 0) << none.out;
  EXPECT_EQ(reconcile_rows(none.out).size(), 0u) << none.out;
  write_file(dir.file("foreign"), text + "4242 700 approved\n");
  auto later = run(dir.file("foreign"), {"--since", "2099-01-01"});
  EXPECT_EQ(later.exit_code, 1);
  auto left = reconcile_rows(later.out);
  ASSERT_EQ(left.size(), 1u) << later.out;
  EXPECT_EQ(left[0].at("transaction"), "4242");
  auto within = run(statement, {"--since", "2000-01-01", "--until", "2099-01-01"});
  EXPECT_EQ(within.exit_code, 0);
  EXPECT_EQ(reconcile_rows(within.out).size(), 5u) << within.out;
  // What cannot be compared is 2, never 1.
  write_file(dir.file("broken"), text + "17 5 stolen\n");
  // The line cannot be parsed, so the run must not look like one that merely found differences; a
  // script that acts on status 1 relies on that.
  auto broken = run(dir.file("broken"));
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_NE(broken.err.find("line "), std::string::npos) << broken.err;
  // A missing statement, a missing database and a missing option all count as not comparable.
  EXPECT_EQ(run(dir.file("missing")).exit_code, 2);
  EXPECT_EQ(authd_command({"reconcile", "--statement", statement, "--db", dir.file("no.db")}).exit_code, 2);
  EXPECT_EQ(authd_command({"reconcile", "--db", db}).exit_code, 2);
}

// The server killed (SIGKILL) while version-1 and version-2 purchases are
// in flight, then started again so that it voids what was left: the
// statement reconciles with the ledger except for version-1 rows left
// pending, and each of those is explained (charged or not).
TEST(AuthdReconcile, AStatementFromASigkillRunReconcilesOrExplainsEachLine) {
  TempDir dir;
  std::string db = dir.file("ledger.db"), statement = dir.file("statement");
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  // The twelve clients run without pause, so the limits on connections and request rate are raised
  // far enough that they do not hold them back. The acknowledgement timeout is the shortest here,
  // to keep the voiding quick.
  const std::vector<std::string> options = {
      "--threads",       "4",       "--max-per-address",    "1000",    "--request-rate", "1000000",
      "--request-burst", "1000000", "--acquirer-statement", statement, "--ack-timeout",  "1"};
  {
    AuthdServer server(kAddress, db, options);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 12; ++t)
      clients.emplace_back([&, t] {
        TestOrder o;
        // Odd threads buy with version 2 and even ones with version 1, six each. A remainder of 3
        // is odd, so the declined card comes from threads 3, 7 and 11, on version 2.
        if (t % 4 == 3) o.card = "4000000000000002";
        if (t % 2 == 1) o.version = "200";
        const std::string record = request_record(o), plain = card_plaintext(o);
        while (!stop.load()) {
          if (o.version == "200") {
            PurchaseOptions p = purchase_options(2);
            // A purchase cut off by the kill gives up after three seconds, so the thread sees the
            // stop flag and can be joined.
            p.timeout = 3s;
            server.buy_v2(record, plain, p);
          } else {
            server.buy(record, plain, 3s);
          }
        }
      });
    std::this_thread::sleep_for(1500ms);
    // The kill comes before the stop flag: the clients are still buying, so the server dies with
    // purchases under way. With the two turned round they might all have finished.
    server.kill_hard();
    stop = true;
    // The threads hold references to the server and the flag, so they must end before this block
    // does.
    for (auto& c : clients) c.join();
  }
  {
    AuthdServer again(kAddress, db, options);
    // True while a version-2 row still waits for the restarted server to settle it. Pending
    // version-1 rows are left out, as they stay pending and waiting for them would use up the
    // whole limit.
    auto open = [&] {
      for (const LedgerRow& r : ledger_rows(db)) {
        const std::string& s = r["state"];
        if (s == "unacknowledged" || s == "voiding" || (s == "pending" && r["protocol"] == "2")) return true;
      }
      return false;
    };
    ASSERT_TRUE(wait_for([&] { return !open(); }, 60s)) << "the restart voids what was left";
    // Stopped before the comparison, so neither the ledger nor the statement changes while it is
    // read.
    ASSERT_EQ(again.terminate(), 0);
  }
  auto r = authd_command({"reconcile", "--statement", statement, "--db", db});
  // Status 1 is allowed, since the kill may leave version-1 rows unsettled; 2 would mean that the
  // kill left a statement or ledger that cannot be read.
  ASSERT_NE(r.exit_code, 2) << r.err;
  auto rows = reconcile_rows(r.out);
  size_t matched = 0;
  std::set<std::string> voided;
  for (const auto& row : rows) {
    if (row.at("status") == "matched") {
      ++matched;
      continue;
    }
    // Only a version-1 row whose outcome the kill kept from the ledger.
    EXPECT_EQ(row.at("ledger_state"), "pending") << row.at("transaction") << " " << row.at("note");
    EXPECT_EQ(row.at("kind"), "charge");
    // Either note will do, because the kill may come before or after the acquirer's approval; what
    // counts is that the row says whether the card was charged.
    EXPECT_TRUE(row.at("note").find("the card is charged") != std::string::npos ||
                row.at("note").find("nothing charged") != std::string::npos ||
                row.at("note").find("nothing was charged") != std::string::npos)
        << row.at("note");
  }
  // Guards against an empty success: with hardly any purchases made, the other checks would pass
  // without showing anything.
  EXPECT_GT(matched, 20u) << r.out;
  std::cout << r.err;  // the counts, for whoever reads the log
  EXPECT_EQ(r.exit_code, matched == rows.size() ? 0 : 1);
  // Every number on the statement is in the report.
  std::set<std::string> reported;
  // Checked from the statement's side as well, so a line that the report silently left out would
  // be noticed. The number is the text before the first space of a line.
  for (const auto& row : rows) reported.insert(row.at("transaction"));
  std::istringstream lines(slurp(statement));
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(reported.count(line.substr(0, line.find(' ')))) << line;
}

// A refunded transaction's receipt is listed as revoked, whole or partial,
// by its signature line; --since selects by the refund's time.
TEST(AuthdRefund, RefundedReceiptsAreListedRevokedSoVendorsCanWithdrawTheLicence) {
  TempDir dir;
  std::string db = dir.file("ledger.db"), statement = dir.file("statement"), keys = dir.file("keys");
  ASSERT_EQ(authd_command({"keygen", "--receipt-only", "--out", keys}).exit_code, 0);
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", db}).exit_code, 0);
  // The receipt key was just made by keygen, so this test needs no key from the build and is not
  // skipped without one.
  AuthdServer server(kAddress, db, {"--acquirer-statement", statement, "--receipt-key", keys + "/receipt.key"});
  TestOrder v2;
  v2.version = "200";
  PurchaseOutcome signed_one = server.buy_v2(request_record(v2), card_plaintext(v2));
  ASSERT_TRUE(signed_one.authorized(2)) << signed_one.failure;
  uint32_t with_receipt = signed_one.transaction;
  uint32_t without = bought(server);
  uint32_t kept = bought(server);
  auto receipt = authd_command({"transactions", "show", std::to_string(with_receipt), "--receipt", "--db", db});
  ASSERT_EQ(receipt.exit_code, 0) << receipt.err;
  // Looks from the end, where the signature line stands. The text searched for is 11 characters
  // with its leading line feed, and the next step cuts at the line's end, which leaves the bare
  // signature.
  size_t sig = receipt.out.rfind("\nsignature ");
  ASSERT_NE(sig, std::string::npos) << receipt.out;
  std::string signature = receipt.out.substr(sig + 11);
  signature = signature.substr(0, signature.find('\n'));

  auto revoked = [&](std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"receipts", "revoked", "--db", db};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = authd_command(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  const std::string header =
      "transaction\tvendor\tproduct\tamount_cents\trefunded_cents\trefunded\trefunded_at\treceipt_signature\n";
  // The header is printed even with no rows, so a reader can tell an empty list from a failed
  // command.
  EXPECT_EQ(revoked(), header) << "nothing refunded yet";
  ASSERT_EQ(authd_command(refund_command(db, statement, with_receipt, {})).exit_code, 0);
  ASSERT_EQ(authd_command(refund_command(db, statement, without, {"--amount", "100"})).exit_code, 0);
  // A refund the processor refused revokes nothing.
  std::ofstream(statement, std::ios::app) << kept << " 1999 reversed\n";
  // The line just appended makes the acquirer see this charge as reversed while the ledger still
  // has it as captured. The refusal thus comes from the acquirer, after the ledger's own checks
  // let the request pass.
  EXPECT_EQ(authd_command(refund_command(db, statement, kept, {})).exit_code, 1);

  std::string listed = revoked();
  std::istringstream lines(listed);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line + "\n", header);
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), 2u) << listed;
  // A find that returns 0 means that the row starts with this text. Refunding 1999 of 1999 reads
  // as full; the next row, with 100 of 1999, reads as partial.
  EXPECT_EQ(rows[0].find(std::to_string(with_receipt) + "\tACME\tZorin\t1999\t1999\tfull\t"), 0u) << rows[0];
  EXPECT_EQ(rows[0].substr(rows[0].rfind('\t') + 1), signature);
  EXPECT_EQ(rows[1].find(std::to_string(without) + "\tACME\tZorin\t1999\t100\tpartial\t"), 0u) << rows[1];
  EXPECT_EQ(rows[1].back(), '\t') << "a version-1 purchase has no receipt";
  std::string json = revoked({"--format", "json"});
  std::string escaped = receipt.out;
  for (size_t at = 0; (at = escaped.find('\n', at)) != std::string::npos; at += 6) escaped.replace(at, 1, "\\u000a");
  EXPECT_NE(json.find("\"receipt\": \"" + escaped + "\"}"), std::string::npos) << json;
  // Both rows were refunded during this run, so a date in 2099 leaves the bare header and one in
  // 2000 gives the full list again.
  EXPECT_EQ(revoked({"--since", "2099-01-01"}), header);
  EXPECT_EQ(revoked({"--since", "2000-01-01"}), listed);
  EXPECT_EQ(server.terminate(), 0);
}
