// The exchange of version 2 against the real server process: the key
// message bound to the request and its number, card data bound to its
// transaction, the acknowledgement and its confirmation, and the voiding of
// what was never acknowledged, while running and across a SIGKILL; the
// choice of version by field 15 and --min-protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "authd_fixture.h"
#include "postgres_server.h"
#include "store/open_store.h"
#include "store/pg_db.h"
#include "store/postgres_store.h"
#include "store/sqlite_db.h"
#include "v2_fixture.h"
#include "wire/result_codes.h"

using namespace authd;
using namespace std::chrono_literals;

namespace {

const char kAddress[] = "127.0.0.111";

// A server on a fresh database that sells ACME Zorin, its simulated acquirer
// keeping a statement, acknowledgements due within 2 s.
struct Case : V2Case {
  Case() : V2Case(kAddress) {}
};

PurchaseOutcome buy2(const AuthdServer& s, PurchaseOptions o = {}) {
  TestOrder order = v2_order();
  return s.buy_v2(request_record(order), card_plaintext(order), o);
}

}  // namespace

TEST(AuthdProtocol2, APurchaseIsCapturedOnItsAcknowledgementAndVersion1IsStillServed) {
  Case c;
  auto server = c.start();
  auto r = buy2(*server);
  ASSERT_EQ(r.failure, "") << server->log();
  EXPECT_EQ(r.result, kResultAuthorized);
  EXPECT_EQ(r.confirmation, kConfirmCaptured);
  auto row = c.row(r.transaction);
  ASSERT_EQ(row.size(), 15u);
  EXPECT_EQ(row["result"], "1");
  EXPECT_EQ(row["protocol"], "2");
  EXPECT_EQ(row["state"], "captured");
  EXPECT_EQ(c.statement_of(r.transaction), std::vector<std::string>{"approved"});

  // A client of version 1 beside it: served in version 1, captured at its result.
  TestOrder old;
  auto v1 = server->buy(request_record(old), card_plaintext(old));
  ASSERT_EQ(v1.failure, "");
  EXPECT_EQ(v1.result, kResultAuthorized);
  EXPECT_EQ(v1.confirmation, -1);
  row = c.row(v1.transaction);
  ASSERT_EQ(row.size(), 15u);
  EXPECT_EQ(row["protocol"], "1");
  EXPECT_EQ(row["state"], "captured");
  // A declined card in version 2 asks for no acknowledgement.
  TestOrder declined = v2_order();
  declined.card = "4000000000000002";
  auto d = server->buy_v2(request_record(declined), card_plaintext(declined));
  EXPECT_EQ(d.result, kResultDeclined) << d.failure;
  EXPECT_EQ(d.confirmation, -1);
  EXPECT_EQ(c.row(d.transaction).at("state"), "rejected");
  auto log = server->log();
  EXPECT_NE(log.find("protocols=1,2"), std::string::npos) << log;
  EXPECT_NE(log.find("event=transaction"), std::string::npos);
  EXPECT_NE(log.find("txn=" + std::to_string(r.transaction) + " protocol=2"), std::string::npos) << log;
  EXPECT_NE(log.find("txn=" + std::to_string(v1.transaction) + " protocol=1"), std::string::npos) << log;
  EXPECT_EQ(server->terminate(), 0);
}

// The key message as it arrives verifies only for the request it answers,
// its own transaction number and its own Va and Vb; not under version 1's
// rule either.
TEST(AuthdProtocol2, TheKeyMessageIsBoundToTheRequestTheNumberAndTheKey) {
  Case c;
  auto server = c.start();
  std::string record = request_record(v2_order());
  WireClient client(kAddress, kPort, 20s);
  ASSERT_TRUE(client.send(frame_request(record)));
  ASSERT_EQ(client.read_int(), 0);
  auto m = read_key_message(client);
  ASSERT_TRUE(m);
  const ElGamalKey& op2 = test_keys().op2_public;
  auto key = CheckKeyMessageV2(*m, op2, record);
  ASSERT_TRUE(key) << "the genuine message must verify";
  EXPECT_NE(key->transaction, 0u);
  EXPECT_EQ(key->enc.p, test_keys().enc.p);
  for (size_t at : {size_t(0), record.size() / 2, record.size() - 1}) {
    std::string other = record;
    other[at] ^= 1;
    EXPECT_FALSE(CheckKeyMessageV2(*m, op2, other)) << "one byte of the request changed at " << at;
  }
  TestOrder pricier = v2_order();
  pricier.price = "29.99";
  EXPECT_FALSE(CheckKeyMessageV2(*m, op2, request_record(pricier)));
  KeyMessage renumbered = *m;
  renumbered.va[3] ^= 1;  // another transaction number, same signatures
  EXPECT_FALSE(CheckKeyMessageV2(renumbered, op2, record));
  KeyMessage other_key = *m;
  other_key.vb[0] ^= 2;  // another generator digit
  EXPECT_FALSE(CheckKeyMessageV2(other_key, op2, record));
  // Nor does it pass as version 1's message, under either key.
  EXPECT_FALSE(CheckKeyMessage(*m, test_keys().op_public));
  // The signed numbers are below q0 and the signatures are within range.
  mpz_class q = (op2.p - 1) / 2;
  EXPECT_LT(KeyDigestV2('a', record, key->transaction, m->va, m->vb, op2), q);
  EXPECT_LT(FromDigits(m->ra), op2.p);
  EXPECT_LT(FromDigits(m->sa), op2.p - 1);
  EXPECT_EQ(m->ra.size(), 128u);  // a 2048-bit r: 128 digits but for a rare short one
}

TEST(AuthdProtocol2, AReplayedEncryptionIsRefusedAndChargesNothing) {
  Case c;
  auto server = c.start();
  auto first = buy2(*server);
  ASSERT_EQ(first.confirmation, kConfirmCaptured) << first.failure;
  PurchaseOptions replay;
  replay.encrypted = &first.card_data;
  auto again = buy2(*server, replay);
  ASSERT_NE(again.transaction, 0u) << again.failure;
  EXPECT_EQ(again.result, kResultReplayedCardData);
  EXPECT_EQ(again.confirmation, -1);
  EXPECT_TRUE(c.statement_of(again.transaction).empty());
  EXPECT_EQ(c.row(again.transaction).at("result"), "40010");
  // And after a restart.
  server->kill_hard();
  server->start();
  auto later = buy2(*server, replay);
  EXPECT_EQ(later.result, kResultReplayedCardData) << later.failure;
  EXPECT_TRUE(c.statement_of(later.transaction).empty());
}

// Card data made for one transaction, re-randomized from the server's
// public key into bytes never seen before, is refused in any other session:
// 40011, nothing charged, no mark, and it stays refused however often it is
// sent.
TEST(AuthdProtocol2, CardDataOfAnotherTransactionIsRefused) {
  Case c;
  auto server = c.start();
  auto captured = buy2(*server);
  ASSERT_EQ(captured.confirmation, kConfirmCaptured) << captured.failure;
  std::string fresh = rerandomize_card_data(test_keys().enc, captured.card_data);
  ASSERT_NE(fresh, captured.card_data);
  PurchaseOptions o;
  o.encrypted = &fresh;
  for (int i = 0; i < 2; ++i) {
    auto r = buy2(*server, o);
    ASSERT_NE(r.transaction, 0u) << r.failure;
    EXPECT_NE(r.transaction, captured.transaction);
    EXPECT_EQ(r.result, kResultOtherTransaction) << "sending " << i;
    EXPECT_TRUE(c.statement_of(r.transaction).empty());
    auto row = c.row(r.transaction);
    ASSERT_EQ(row.size(), 15u);
    EXPECT_EQ(row["result"], "40011");
    EXPECT_EQ(row["result_name"], "other-transaction");
    EXPECT_EQ(row["state"], "rejected");
  }
  // A version-1 plaintext (first word 0) in version 2 is another transaction too.
  TestOrder o2 = v2_order();
  std::string plain = card_plaintext(o2);
  WireClient client(kAddress, kPort, 20s);
  std::string record = request_record(o2);
  ASSERT_TRUE(client.send(frame_request(record)));
  ASSERT_EQ(client.read_int(), 0);
  auto m = read_key_message(client);
  ASSERT_TRUE(m);
  auto key = CheckKeyMessageV2(*m, test_keys().op2_public, record);
  ASSERT_TRUE(key);
  ASSERT_TRUE(client.send(encrypt_card_data(key->enc, plain)));
  EXPECT_EQ(client.read_int(), kResultOtherTransaction);
}

TEST(AuthdProtocol2, AWrongAcknowledgementIsAnswered40012AndVoided) {
  Case c;
  auto server = c.start();
  PurchaseOptions o;
  o.ack = AckMode::Wrong;
  auto r = buy2(*server, o);
  ASSERT_EQ(r.result, kResultAuthorized) << r.failure;
  EXPECT_EQ(r.confirmation, kConfirmWrongAcknowledgement);
  EXPECT_EQ(c.wait_for_state(r.transaction, "voided", 5s), "voided") << server->log();
  EXPECT_EQ(c.statement_of(r.transaction), (std::vector<std::string>{"approved", "reversed"}));
}

// The acknowledgement never comes: the client closes, resets or stays
// silent after its result of 1. Each authorization is voided within the
// limit (2 s here) and reversed with the acquirer, once.
TEST(AuthdProtocol2, ALostAcknowledgementVoidsTheAuthorizationWithinTheLimit) {
  Case c;
  auto server = c.start();
  for (AckMode mode : {AckMode::Close, AckMode::Reset, AckMode::Silent}) {
    PurchaseOptions o;
    o.ack = mode;
    auto started = std::chrono::steady_clock::now();
    auto r = buy2(*server, o);
    ASSERT_EQ(r.result, kResultAuthorized) << r.failure;
    EXPECT_EQ(r.failure, "") << int(mode);
    EXPECT_EQ(c.wait_for_state(r.transaction, "voided", 6s), "voided") << int(mode) << server->log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s + 3s) << int(mode);
    EXPECT_EQ(c.statement_of(r.transaction), (std::vector<std::string>{"approved", "reversed"})) << int(mode);
  }
  auto log = server->log();
  EXPECT_NE(log.find("event=voided"), std::string::npos) << log;
  EXPECT_NE(log.find("reason=acknowledgement_timeout"), std::string::npos) << log;
  EXPECT_EQ(server->terminate(), 0);
}

// The server is killed between its result of 1 and the acknowledgement;
// after a restart the row is voided when its limit has passed.
TEST(AuthdProtocol2, AnAuthorizationLeftByAKilledServerIsVoidedAfterTheRestart) {
  Case c;
  auto server = c.start();
  PurchaseOptions o;
  o.ack = AckMode::Close;
  o.before_ack = [&] { server->kill_hard(); };
  auto r = buy2(*server, o);
  ASSERT_EQ(r.result, kResultAuthorized) << r.failure;
  ASSERT_FALSE(server->running());
  EXPECT_EQ(c.row(r.transaction).at("state"), "unacknowledged");
  server->start();
  EXPECT_EQ(c.wait_for_state(r.transaction, "voided", 6s), "voided") << server->log();
  EXPECT_EQ(c.statement_of(r.transaction), (std::vector<std::string>{"approved", "reversed"}));
  EXPECT_NE(server->log().find("unacknowledged_left_over=1"), std::string::npos) << server->log();
  // A fresh purchase is unaffected.
  auto next = buy2(*server);
  EXPECT_EQ(next.confirmation, kConfirmCaptured) << next.failure;
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(c.row(next.transaction).at("state"), "captured");
}

// Rows a crash left behind in every state a start-up must finish: a
// version-2 attempt still pending (it may have been charged, its client was
// never told 1), an authorization unacknowledged, and one whose reversal
// was under way. Each is voided and reversed; version-1 pending rows stay
// pending for the operator, captured rows stay captured.
TEST(AuthdProtocol2, RowsLeftByACrashAreVoidedAtStartAndOthersKept) {
  Case c;
  c.start()->terminate();  // makes the schema
  {
    SqliteDb db(c.db, false);
    db.exec(
        "INSERT INTO ledger(txn, time, vendor, product, amount_cents, brand, last4, expiry, test, result, pending,"
        " refused, protocol, ack) VALUES"
        " (901, strftime('%s','now') - 100, 'ACME', 'Zorin', 1999, 'Visa', '1111', '12/39', 0, 5, 1, 0, 2, 0),"
        " (902, strftime('%s','now'), 'ACME', 'Zorin', 1999, 'Visa', '1111', '12/39', 0, 1, 0, 0, 2, 1),"
        " (903, strftime('%s','now') - 100, 'ACME', 'Zorin', 1999, 'Visa', '1111', '12/39', 0, 1, 0, 0, 2, 3),"
        " (904, strftime('%s','now') - 100, 'ACME', 'Zorin', 1999, 'Visa', '1111', '12/39', 0, 5, 1, 0, 1, 0),"
        " (905, strftime('%s','now') - 100, 'ACME', 'Zorin', 1999, 'Visa', '1111', '12/39', 0, 1, 0, 0, 2, 2);");
  }
  auto server = c.start();
  for (uint32_t txn : {901u, 902u, 903u})
    EXPECT_EQ(c.wait_for_state(txn, "voided", 6s), "voided") << txn << server->log();
  for (uint32_t txn : {901u, 902u, 903u}) EXPECT_EQ(c.statement_of(txn), std::vector<std::string>{"reversed"}) << txn;
  EXPECT_EQ(c.row(901).at("result"), "30010");  // its outcome was never recorded
  EXPECT_EQ(c.row(904).at("state"), "pending");
  EXPECT_EQ(c.row(905).at("state"), "captured");
  EXPECT_TRUE(c.statement_of(904).empty());
  EXPECT_TRUE(c.statement_of(905).empty());
  auto voided = ledger_rows(c.db, {"--state", "voided"});
  EXPECT_EQ(voided.size(), 3u);
  EXPECT_EQ(ledger_rows(c.db, {"--state", "pending"}).size(), 1u);
  EXPECT_EQ(ledger_rows(c.db, {"--state", "captured", "--protocol", "2"}).size(), 1u);
  auto bad = authd_command({"transactions", "list", "--db", c.db, "--state", "charged"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--state: give refused, pending"), std::string::npos) << bad.err;
}

// Field 15 picks the version; --min-protocol 2 refuses version 1.
TEST(AuthdProtocol2, VersionsAreChosenByField15AndMinProtocolRefusesVersion1) {
  Case c;
  struct Asked {
    const char* version;
    int32_t first_reply;
  };
  {
    auto server = c.start();
    for (Asked a : std::initializer_list<Asked>{{"100", 0}, {"199", 0}, {"200", 0}, {"299", 0}, {"99", 20006},
                                                {"300", 20006}, {"1000", 20006}, {"2000", 20006}, {"020", 20006}}) {
      TestOrder o;
      o.version = a.version;
      PurchaseOutcome r = server->buy(request_record(o), card_plaintext(o));
      EXPECT_EQ(r.first_reply, a.first_reply) << a.version << " " << r.failure;
      if (a.first_reply == 0) {
        EXPECT_EQ(r.result, kResultAuthorized) << a.version << " " << r.failure;
      }
    }
  }
  // --min-version holds for both versions: 250 refuses "200" and "100",
  // takes "250" to "299".
  {
    auto newer = c.start({"--min-version", "250"});
    for (Asked a :
         std::initializer_list<Asked>{{"100", 20006}, {"200", 20006}, {"249", 20006}, {"250", 0}, {"299", 0}}) {
      TestOrder o;
      o.version = a.version;
      PurchaseOutcome r = newer->buy(request_record(o), card_plaintext(o));
      EXPECT_EQ(r.first_reply, a.first_reply) << "--min-version 250, " << a.version << " " << r.failure;
    }
  }
  auto strict = c.start({"--min-protocol", "2"});
  EXPECT_NE(strict->log().find("protocol 2 only"), std::string::npos) << strict->log();
  TestOrder v1;
  auto refused = strict->buy(request_record(v1), card_plaintext(v1));
  EXPECT_EQ(refused.first_reply, kReplyVersionTooOld);
  auto row = ledger_rows(c.db).back();
  EXPECT_EQ(row.at("result"), "20006");
  EXPECT_EQ(row.at("protocol"), "1");
  EXPECT_EQ(row.at("state"), "refused");
  EXPECT_EQ(buy2(*strict).confirmation, kConfirmCaptured);
}

// Without a version-2 operator key: "200" is refused 20006 and the start
// line says so; --min-protocol 2 then refuses to start.
TEST(AuthdProtocol2, WithoutAVersion2KeyVersion2IsRefusedAndMinProtocol2CannotStart) {
  Case c;
  const std::string& keys = test_keys().dir;
  std::vector<std::string> v1_keys = {"--operator-key", keys + "/operator.key", "--encryption-key",
                                      keys + "/encryption.key"};
  {
    AuthdServer server(kAddress, c.db, {"--ack-timeout", "2"}, v1_keys);
    EXPECT_NE(server.log().find("protocols=1 "), std::string::npos) << server.log();
    EXPECT_NE(server.log().find("no version-2 operator key"), std::string::npos) << server.log();
    auto r = buy2(server);
    EXPECT_EQ(r.first_reply, kReplyVersionTooOld) << r.failure;
    TestOrder v1;
    EXPECT_EQ(server.buy(request_record(v1), card_plaintext(v1)).result, kResultAuthorized);
  }
  std::vector<std::string> argv = {"serve", "--db", c.db, "--listen", kAddress, "--min-protocol", "2"};
  argv.insert(argv.end(), v1_keys.begin(), v1_keys.end());
  auto r = authd_command(argv);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("--min-protocol 2 needs a version-2 operator key"), std::string::npos) << r.err;
  // A version-2 key of the wrong size is refused at start.
  argv = {"serve", "--db", c.db, "--listen", kAddress, "--operator-key-2", keys + "/operator.key"};
  argv.insert(argv.end(), v1_keys.begin(), v1_keys.end());
  r = authd_command(argv);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("must be 2048 bits"), std::string::npos) << r.err;
}

// The ledger refuses the capture: the client hears 30010, never 1, and the
// authorization is voided. The ledger refuses the outcome of a version-2
// charge: the client hears 30010 and the charge is voided as soon as the
// ledger takes writes again (the void is tried again meanwhile).
TEST(AuthdProtocol2, AFailedCaptureOrOutcomeCommitIsAnswered30010AndTheChargeVoided) {
  const struct {
    const char* what;
    const char* trigger;
    int32_t result, confirmation;
  } cases[] = {
      {"the capture's commit fails",
       "CREATE TRIGGER fail BEFORE UPDATE OF ack ON ledger WHEN NEW.ack = 2"
       " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
       kResultAuthorized, kConfirmNotRecorded},
      {"the outcome's commit fails",
       "CREATE TRIGGER fail BEFORE UPDATE ON ledger WHEN OLD.pending = 1"
       " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
       kResultStorageFailure, -1},
  };
  for (const auto& k : cases) {
    Case c;
    auto server = c.start();
    ASSERT_EQ(buy2(*server).confirmation, kConfirmCaptured) << k.what;
    {
      SqliteDb db(c.db, false);
      db.exec(k.trigger);
    }
    auto r = buy2(*server);
    ASSERT_NE(r.transaction, 0u) << k.what << " " << r.failure;
    EXPECT_EQ(r.result, k.result) << k.what << " " << r.failure;
    EXPECT_EQ(r.confirmation, k.confirmation) << k.what;
    std::this_thread::sleep_for(300ms);
    {
      SqliteDb db(c.db, false);
      db.exec("DROP TRIGGER fail");
    }
    EXPECT_EQ(c.wait_for_state(r.transaction, "voided", 8s), "voided") << k.what << server->log();
    EXPECT_EQ(c.statement_of(r.transaction), (std::vector<std::string>{"approved", "reversed"})) << k.what;
    EXPECT_EQ(buy2(*server).confirmation, kConfirmCaptured) << k.what << ": the server carries on";
  }
}

namespace {

// Another process holds what the capture's commit needs, from just after the
// result of 1 (before the acknowledgement goes out) for `stall`: SQLite's
// write lock (BEGIN IMMEDIATE), or PostgreSQL's lock on the unacknowledged
// row (SELECT ... FOR UPDATE).
struct StalledStore {
  virtual ~StalledStore() = default;
  virtual std::string db() = 0;
  virtual void hold() = 0;
  virtual void release() = 0;
};

struct StalledSqlite : StalledStore {
  StalledSqlite() { EXPECT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", path}).exit_code, 0); }
  std::string db() override { return path; }
  void hold() override {
    lock = std::make_unique<SqliteDb>(path, false);
    lock->exec("BEGIN IMMEDIATE");
  }
  void release() override {
    lock->exec("COMMIT");
    lock.reset();
  }
  TempDir dir;
  std::string path = dir.file("ledger.db");
  std::unique_ptr<SqliteDb> lock;
};

struct StalledPostgres : StalledStore {
  StalledPostgres() {
    migrate_store(uri);
    PostgresStore setup(uri);
    setup.add({"ACME", "Zorin", 1999, true});
  }
  std::string db() override { return uri; }
  void hold() override {
    lock = std::make_unique<PgConn>(uri);
    lock->run("BEGIN");
    PgResult r = lock->exec("SELECT txn FROM ledger WHERE ack = 1 FOR UPDATE");
    EXPECT_EQ(r.rows(), 1) << "the authorization awaiting its acknowledgement";
  }
  void release() override {
    lock->run("COMMIT");
    lock.reset();
  }
  PostgresServer pg{false};
  std::string uri = pg.new_database("stalled");
  std::unique_ptr<PgConn> lock;
};

// A purchase whose acknowledgement goes out at once while the store stalls
// for `stall`; `answered_first` says whether the purchase had ended before
// the store was released.
PurchaseOutcome buy_while_stalled(const AuthdServer& server, StalledStore& store, std::chrono::milliseconds stall,
                                  bool& answered_first) {
  std::thread releaser;
  std::atomic<bool> released{false};
  PurchaseOptions o;
  o.before_ack = [&] {
    store.hold();
    releaser = std::thread([&store, &released, stall] {
      std::this_thread::sleep_for(stall);
      released = true;
      store.release();
    });
  };
  PurchaseOutcome r = buy2(server, o);
  answered_first = !released;
  if (releaser.joinable()) releaser.join();
  return r;
}

// Lines of the log that hold both texts.
size_t count_lines_with(const std::string& log, const std::string& a, const std::string& b) {
  std::istringstream in(log);
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
  return n;
}

std::string state_once(const std::string& db, uint32_t txn, const std::string& state) {
  return wait_for_state(db, txn, state, 10s);
}

}  // namespace

// The client's acknowledgement is in time but the capture's commit stalls.
// Past --capture-timeout the client is told 30010 on the connection and the
// authorization is voided and reversed, never captured once the store moves
// again; within it, the client is told 1, however short --ack-timeout is
// (that limit covers the wait for the acknowledgement alone). On SQLite and
// on PostgreSQL.
TEST(AuthdProtocol2, AStalledCaptureIsAnsweredWithinItsOwnLimitOnBothStores) {
  const struct {
    const char* what;
    std::chrono::milliseconds stall;
    const char* capture_timeout;
    int32_t confirmation;
  } cases[] = {
      {"a stall beyond the capture's limit", 3500ms, "1", kConfirmNotRecorded},
      {"a stall beyond the acknowledgement's limit, within the capture's", 2500ms, "8", kConfirmCaptured},
  };
  for (bool postgres : {false, true}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(postgres ? "PostgreSQL: " : "SQLite: ") + k.what);
      std::unique_ptr<StalledStore> store;
      if (postgres) store = std::make_unique<StalledPostgres>();
      else store = std::make_unique<StalledSqlite>();
      TempDir dir;
      std::string statement = dir.file("statement");
      AuthdServer server(
          kAddress, store->db(),
          {"--acquirer-statement", statement, "--ack-timeout", "1", "--capture-timeout", k.capture_timeout});
      ASSERT_EQ(buy2(server).confirmation, kConfirmCaptured) << server.log();
      bool answered_first = false;
      PurchaseOutcome r = buy_while_stalled(server, *store, k.stall, answered_first);
      ASSERT_EQ(r.result, kResultAuthorized) << r.failure << server.log();
      EXPECT_EQ(r.failure, "") << server.log();
      EXPECT_EQ(r.confirmation, k.confirmation) << server.log();
      const std::string txn = "txn=" + std::to_string(r.transaction) + " ";
      if (k.confirmation == kConfirmCaptured) {
        EXPECT_EQ(state_once(store->db(), r.transaction, "captured"), "captured");
        EXPECT_EQ(statement_words(statement, r.transaction), std::vector<std::string>{"approved"});
        continue;
      }
      EXPECT_TRUE(answered_first) << "told while the store still stalled";
      EXPECT_EQ(state_once(store->db(), r.transaction, "voided"), "voided") << server.log();
      EXPECT_EQ(statement_words(statement, r.transaction), (std::vector<std::string>{"approved", "reversed"}));
      // Long after the store moved on, it stays voided.
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(ledger_row(store->db(), r.transaction).at("state"), "voided");
      auto log = server.log();
      EXPECT_NE(log.find("event=unacknowledged peer="), std::string::npos) << log;
      EXPECT_NE(log.find(txn + "reason=capture_timeout"), std::string::npos) << log;
      EXPECT_EQ(count_lines_with(log, "event=captured", txn), 0u) << log;
      EXPECT_EQ(buy2(server).confirmation, kConfirmCaptured) << "the server carries on";
    }
  }
}

// Transaction numbers are 1 to 2^31 - 1: the largest is acknowledged and
// captured like any other (its acknowledgement a positive integer), and the
// numbering comes round to 1 after it, never to 2^31.
TEST(AuthdProtocol2, TheLargestTransactionNumberIsAcknowledgedAndTheNextIsOne) {
  Case c;
  c.start()->terminate();  // makes the schema
  {
    SqliteDb db(c.db, false);
    db.exec("INSERT OR REPLACE INTO counters(name, value) VALUES('next_txn', 2147483647)");
  }
  auto server = c.start();
  auto last = buy2(*server);
  EXPECT_EQ(last.transaction, 2147483647u) << last.failure;
  EXPECT_EQ(last.confirmation, kConfirmCaptured) << last.failure;
  EXPECT_EQ(c.row(last.transaction).at("state"), "captured");
  auto next = buy2(*server);
  EXPECT_EQ(next.transaction, 1u) << next.failure;
  EXPECT_EQ(next.confirmation, kConfirmCaptured) << next.failure;
}

// The server is stopped (SIGTERM) while a capture waits for a stalled
// store: the client hears nothing, so the capture is given up rather than
// committed once the store moves, and the next start voids the row.
TEST(AuthdProtocol2, ACaptureStillWaitingWhenTheServerStopsIsVoidedNotCaptured) {
  StalledSqlite store;
  TempDir dir;
  std::string statement = dir.file("statement");
  AuthdServer server(kAddress, store.db(),
                     {"--acquirer-statement", statement, "--ack-timeout", "1", "--capture-timeout", "60"});
  ASSERT_EQ(buy2(server).confirmation, kConfirmCaptured) << server.log();
  std::thread stopper;
  std::atomic<int> stopped{-2};
  PurchaseOptions o;
  o.before_ack = [&] {
    store.hold();
    stopper = std::thread([&] {
      std::this_thread::sleep_for(500ms);  // the acknowledgement is in by then
      std::thread release([&] {
        std::this_thread::sleep_for(6s);  // past the 5 s the server gives open connections
        store.release();
      });
      stopped = server.terminate();
      release.join();
    });
  };
  PurchaseOutcome r = buy2(server, o);
  stopper.join();
  ASSERT_EQ(r.result, kResultAuthorized) << r.failure;
  EXPECT_EQ(r.confirmation, -1);
  EXPECT_EQ(stopped.load(), 0) << server.log();
  EXPECT_EQ(ledger_row(store.db(), r.transaction).at("state"), "unacknowledged") << server.log();
  server.start();
  EXPECT_EQ(state_once(store.db(), r.transaction, "voided"), "voided") << server.log();
  EXPECT_EQ(statement_words(statement, r.transaction), (std::vector<std::string>{"approved", "reversed"}));
}

// --ack-timeout, not --timeout, is how long the client may take to
// acknowledge: an acknowledgement 3 s after the result, with --timeout 2
// and --ack-timeout 4, is captured.
TEST(AuthdProtocol2, TheAcknowledgementMayTakeAckTimeoutWhateverTimeoutSays) {
  Case c;
  auto server = std::make_unique<AuthdServer>(
      kAddress, c.db,
      std::vector<std::string>{"--acquirer-statement", c.statement, "--timeout", "2", "--ack-timeout", "4"});
  PurchaseOptions o;
  o.before_ack = [] { std::this_thread::sleep_for(3s); };
  auto r = buy2(*server, o);
  ASSERT_EQ(r.result, kResultAuthorized) << r.failure;
  EXPECT_EQ(r.confirmation, kConfirmCaptured) << r.failure << server->log();
  EXPECT_EQ(c.row(r.transaction).at("state"), "captured");
  EXPECT_EQ(c.statement_of(r.transaction), std::vector<std::string>{"approved"});
  // Past --ack-timeout it is voided as before.
  o.before_ack = [] { std::this_thread::sleep_for(5s); };
  auto late = buy2(*server, o);
  ASSERT_EQ(late.result, kResultAuthorized) << late.failure;
  EXPECT_EQ(late.confirmation, -1);
  EXPECT_EQ(c.wait_for_state(late.transaction, "voided", 6s), "voided") << server->log();
}
