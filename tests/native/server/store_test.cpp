// The store's behaviour, one table of cases run on both stores: a SQLite
// file, and a real PostgreSQL server started by the test (a database of its
// own per case). Cases with two store objects on one database stand for two
// servers sharing it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "authd_fixture.h"
#include "ledger_writes.h"
#include "operate/refund.h"
#include "postgres_server.h"
#include "store/open_store.h"
#include "store/pg_db.h"
#include "store/postgres_store.h"
#include "store/sqlite_db.h"
#include "store/sqlite_store.h"
#include "store/txn_numbers.h"

using namespace authd;
using namespace authd::ledger_writes;

namespace {

// One PostgreSQL server for every case of this process.
PostgresServer& postgres() {
  static PostgresServer server(false);
  return server;
}

struct Backend {
  const char* name;
  // A fresh database with the current schema; the string --db takes.
  std::function<std::string(TempDir&)> make;
  // Where the numbering goes on: the next number handed out is `next`.
  std::function<void(const std::string& db, int64_t next)> set_next_number;
  // Marks the schema as `version`, as a later program would leave it.
  std::function<void(const std::string& db, int version)> set_schema_version;
};

// The case's name in listings, not its address.
void PrintTo(const Backend* const& b, std::ostream* os) { *os << b->name; }

std::string pg_name(const std::string& uri) { return uri.substr(uri.rfind('/') + 1); }

const Backend kBackends[] = {
    {"SQLite",
     [](TempDir& dir) {
       std::string db = dir.file("ledger.db");
       SqliteStore(db, true);
       return db;
     },
     [](const std::string& db, int64_t next) {
       SqliteDb raw(db, false);
       SqliteStmt s(raw, "INSERT OR REPLACE INTO counters(name, value) VALUES('next_txn', ?)");
       s.bind(1, next).run();
     },
     [](const std::string& db, int version) {
       SqliteDb raw(db, false);
       raw.exec(("PRAGMA user_version = " + std::to_string(version)).c_str());
     }},
    {"PostgreSQL",
     [](TempDir&) {
       static int n = 0;
       std::string uri = postgres().new_database("store_case_" + std::to_string(getpid()) + "_" + std::to_string(++n));
       MigrationReport r = migrate_store(uri);
       EXPECT_EQ(r.from, 0);
       EXPECT_EQ(r.to, kSchemaVersion);
       return uri;
     },
     [](const std::string& db, int64_t next) {
       postgres().sql(pg_name(db), "SELECT setval('txn_numbers', " + std::to_string(next - 1) + ")");
     },
     [](const std::string& db, int version) {
       postgres().sql(pg_name(db), "UPDATE schema_version SET version = " + std::to_string(version));
     }},
};

int64_t refund_totals_of(const std::vector<RefundRecord>& refunds) {
  int64_t sum = 0;
  for (const auto& r : refunds)
    if (r.state != RefundState::Refused) sum += r.amount_cents;
  return sum;
}

class StoreCase : public ::testing::TestWithParam<const Backend*> {
 protected:
  void SetUp() override { db = GetParam()->make(dir); }
  std::unique_ptr<ServerStore> open(StoreUse use = StoreUse::Operate) { return open_store(db, use); }
  TempDir dir;
  std::string db;
};

}  // namespace

TEST_P(StoreCase, GroupCommitStoresEveryEntryAndNumbersNeverRepeat) {
  std::set<uint32_t> numbers;
  {
    auto store = open();
    TransactionNumbers txn(*store, 16);
    std::atomic<int> done{0}, ok{0};
    std::vector<std::thread> writers;
    std::mutex m;
    for (int t = 0; t < 8; ++t)
      writers.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
          LedgerEntry e;
          e.transaction = txn.next();
          {
            std::lock_guard<std::mutex> lock(m);
            numbers.insert(e.transaction);
          }
          e.vendor = "V";
          e.product = "P";
          e.result = 1;
          store->append(e, [&](bool stored) { ok += stored; ++done; });
        }
      });
    for (auto& w : writers) w.join();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done.load() < 800 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ok.load(), 800);
    EXPECT_EQ(store->list(LedgerFilter{}).size(), 800u);
    EXPECT_EQ(numbers.size(), 800u);
    EXPECT_GT(store->largest_batch(), 1u) << "writes queued together are committed together";
    // A duplicate number is refused alone; the rest of its batch is stored.
    std::atomic<int> dup{-1};
    LedgerEntry again;
    again.transaction = *numbers.begin();
    store->append(again, [&](bool stored) { dup = stored; });
    while (dup.load() < 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(dup.load(), 0);
  }
  auto reopened = open();
  TransactionNumbers txn(*reopened, 16);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(numbers.insert(txn.next()).second) << "repeated after reopening";
}

TEST_P(StoreCase, CatalogAddSetRemove) {
  auto s = open();
  s->add({"V", "P", 100, true});
  EXPECT_THROW(s->add({"V", "P", 5, true}), StoreError);
  EXPECT_TRUE(s->set("V", "P", 250, std::nullopt));
  EXPECT_TRUE(s->set("V", "P", std::nullopt, false));
  auto e = s->find("V", "P");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->price_cents, 250);
  EXPECT_FALSE(e->enabled);
  EXPECT_FALSE(s->set("V", "Q", 1, std::nullopt));
  // Identifiers are data, never SQL; any bytes, a NUL and invalid UTF-8 too.
  s->add({"x' OR '1'='1", "P", 1, true});
  EXPECT_FALSE(s->find("V' --", "P"));
  const std::string odd_vendor("N\0\xff\xfe", 4);
  s->add({odd_vendor, "\xc3(", 7, true});
  auto odd = s->find(odd_vendor, "\xc3(");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->vendor, odd_vendor);
  EXPECT_EQ(s->list().size(), 3u);
  EXPECT_TRUE(s->remove("V", "P"));
  EXPECT_FALSE(s->remove("V", "P"));
  EXPECT_FALSE(s->find("V", "P"));
}

TEST_P(StoreCase, MarksRefuseARepeatAndKeepNothingOfTheRefusedWrite) {
  const BlockMark a1{"key", "a1"}, a2{"key", "a2"}, a3{"key", "a3"}, a4{"key", "a4"}, other_key{"key2", "a1"};
  {
    auto store = open();
    EXPECT_EQ(write_now(*store, attempt(1, {a1, a2})), WriteOutcome::Stored);
    EXPECT_EQ(write_now(*store, attempt(2, {a3, a2})), WriteOutcome::Replayed);
    EXPECT_EQ(write_now(*store, attempt(3, {a3})), WriteOutcome::Stored) << "a3 of the refused write was kept";
    EXPECT_EQ(write_now(*store, attempt(4, {other_key})), WriteOutcome::Stored) << "marks are per key";
    EXPECT_EQ(write_now(*store, attempt(5, {a4, a4})), WriteOutcome::Replayed) << "one block twice";
    EXPECT_EQ(write_now(*store, settle(1, 1)), WriteOutcome::Stored);
    EXPECT_EQ(write_now(*store, settle(1, 5)), WriteOutcome::Failed) << "an outcome is settled once";
    EXPECT_EQ(write_now(*store, settle(9, 1)), WriteOutcome::Failed) << "no such row";
    auto rows = rows_by_number(*store);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_FALSE(rows[1].pending);
    EXPECT_EQ(rows[1].result, 1);
    EXPECT_FALSE(rows[2].pending);
    EXPECT_EQ(rows[2].result, 40010);
    EXPECT_TRUE(rows[3].pending);
    EXPECT_FALSE(rows[5].pending);
    LedgerFilter pending;
    pending.pending_only = true;
    std::set<uint32_t> listed;
    for (auto& e : store->list(pending)) listed.insert(e.transaction);
    EXPECT_EQ(listed, (std::set<uint32_t>{3, 4}));
  }
  auto reopened = open();
  EXPECT_EQ(write_now(*reopened, attempt(6, {a1})), WriteOutcome::Replayed) << "marks outlive the process";
  EXPECT_EQ(write_now(*reopened, attempt(7, {a4})), WriteOutcome::Stored);
}


// The acknowledgement's states only move forward: a capture only of an
// authorization that awaits it, a void only of one that awaits it (or of a
// version-2 row still pending), never of a captured one.
TEST_P(StoreCase, AcknowledgementStatesOnlyMoveForward) {
  auto opened = open();
  LedgerStore& store = *opened;
  LedgerWrite settled = by_number(LedgerWrite::Settle, 0, 1);
  settled.entry.ack = AckState::Awaiting;
  for (uint32_t txn : {1u, 2u, 3u}) {
    ASSERT_EQ(write_now(store, authorized_v2(txn)), WriteOutcome::Stored);
    settled.entry.transaction = txn;
    ASSERT_EQ(write_now(store, settled), WriteOutcome::Stored);
  }
  ASSERT_EQ(write_now(store, authorized_v2(4)), WriteOutcome::Stored);  // left pending
  ASSERT_EQ(write_now(store, attempt(5, {})), WriteOutcome::Stored);    // version 1, pending
  struct Step {
    LedgerWrite::Kind kind;
    uint32_t txn;
    WriteOutcome expected;
    const char* what;
  };
  const Step steps[] = {
      {LedgerWrite::Capture, 1, WriteOutcome::Stored, "an awaiting row is captured"},
      {LedgerWrite::Capture, 1, WriteOutcome::Unchanged, "once"},
      {LedgerWrite::VoidBegin, 1, WriteOutcome::Unchanged, "a captured row is never voided"},
      {LedgerWrite::VoidBegin, 2, WriteOutcome::Stored, "an awaiting row is claimed for voiding"},
      {LedgerWrite::Capture, 2, WriteOutcome::Unchanged, "a claimed row can no longer be captured"},
      {LedgerWrite::VoidBegin, 2, WriteOutcome::Stored, "claiming again goes on with the reversal"},
      {LedgerWrite::VoidEnd, 2, WriteOutcome::Stored, "then it is voided"},
      {LedgerWrite::VoidEnd, 2, WriteOutcome::Unchanged, "once"},
      {LedgerWrite::VoidBegin, 2, WriteOutcome::Unchanged, "a voided row stays voided"},
      {LedgerWrite::VoidEnd, 3, WriteOutcome::Unchanged, "no void ends without its claim"},
      {LedgerWrite::VoidBegin, 4, WriteOutcome::Stored, "a pending row of version 2 is voided"},
      {LedgerWrite::Capture, 4, WriteOutcome::Unchanged, "and never captured"},
      {LedgerWrite::VoidBegin, 5, WriteOutcome::Unchanged, "a pending row of version 1 is the operator's"},
      {LedgerWrite::Capture, 5, WriteOutcome::Unchanged, "and has nothing to capture"},
      {LedgerWrite::Capture, 9, WriteOutcome::Unchanged, "no such row"},
  };
  for (const Step& s : steps)
    EXPECT_EQ(write_now(store, by_number(s.kind, s.txn, 30010)), s.expected) << s.what;
  auto rows = rows_by_number(store);
  EXPECT_EQ(rows[1].ack, AckState::Captured);
  EXPECT_EQ(rows[2].ack, AckState::Voided);
  EXPECT_EQ(rows[3].ack, AckState::Awaiting);
  EXPECT_EQ(rows[4].ack, AckState::Voiding);
  EXPECT_FALSE(rows[4].pending);
  EXPECT_EQ(rows[4].result, 30010);
  EXPECT_TRUE(rows[5].pending);
  EXPECT_EQ(rows[5].ack, AckState::None);
  LedgerFilter awaiting;
  awaiting.ack = AckState::Awaiting;
  ASSERT_EQ(store.list(awaiting).size(), 1u);
  EXPECT_EQ(store.list(awaiting)[0].transaction, 3u);
}

// The vendor's extra text is kept as its bytes, whatever they are (quotes,
// NUL, a line end, invalid UTF-8, SQL), clipped to its bound; the receipt
// comes with the capture alone, and a capture given back loses it.
TEST_P(StoreCase, ExtraTextAndReceiptAreKeptAsTheirBytes) {
  auto opened = open();
  LedgerStore& store = *opened;
  const std::string hostile[] = {std::string("o'clock\"; DROP TABLE ledger; --", 31),
                                 std::string("nul\0inside\r\nline\xff\xfe", 22), "", std::string(700, 'x')};
  uint32_t txn = 0;
  for (const std::string& extra : hostile) {
    LedgerWrite w = authorized_v2(++txn);
    w.entry.extra = extra;
    ASSERT_EQ(write_now(store, w), WriteOutcome::Stored);
    LedgerWrite settled = by_number(LedgerWrite::Settle, txn, 1);
    settled.entry.ack = AckState::Awaiting;
    ASSERT_EQ(write_now(store, settled), WriteOutcome::Stored);
  }
  const std::string receipt = std::string("cartwell-receipt 1\nkey 00\n\0\xff", 31);
  LedgerWrite captured = by_number(LedgerWrite::Capture, 1);
  captured.entry.receipt = receipt;
  ASSERT_EQ(write_now(store, captured), WriteOutcome::Stored);
  LedgerWrite again = by_number(LedgerWrite::Capture, 1);
  again.entry.receipt = "another";
  EXPECT_EQ(write_now(store, again), WriteOutcome::Unchanged);
  auto rows = rows_by_number(store);
  for (uint32_t i = 1; i <= txn; ++i) EXPECT_EQ(rows[i].extra, hostile[i - 1].substr(0, kMaxExtraBytes)) << "row " << i;
  EXPECT_EQ(rows[4].extra.size(), kMaxExtraBytes);
  EXPECT_EQ(rows[1].receipt, receipt);
  EXPECT_EQ(rows[2].receipt, "") << "no receipt before its capture";
  LedgerFilter one;
  one.transaction = 2;
  auto found = store.list(one);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].extra, hostile[1]);
  EXPECT_TRUE(rows_by_number(*open())[3].extra.empty());
}

// A capture whose connection gave it up is never committed: neither one
// given up before the store reached it, nor one given up while the store
// waited for the lock its commit needs (another process holding SQLite's
// write lock, another connection holding the row in PostgreSQL). One the
// store took is committed, and can no longer be given up.
TEST_P(StoreCase, ACaptureGivenUpIsNeverCommitted) {
  auto opened = open();
  LedgerStore& store = *opened;
  LedgerWrite settled = by_number(LedgerWrite::Settle, 0, 1);
  settled.entry.ack = AckState::Awaiting;
  for (uint32_t txn : {1u, 2u, 3u}) {
    ASSERT_EQ(write_now(store, authorized_v2(txn)), WriteOutcome::Stored);
    settled.entry.transaction = txn;
    ASSERT_EQ(write_now(store, settled), WriteOutcome::Stored);
  }
  auto claimed = [](uint32_t txn, std::shared_ptr<CaptureClaim> claim) {
    LedgerWrite w = by_number(LedgerWrite::Capture, txn);
    w.claim = std::move(claim);
    return w;
  };
  auto early = std::make_shared<CaptureClaim>();
  ASSERT_TRUE(early->give_up());
  EXPECT_EQ(write_now(store, claimed(1, early)), WriteOutcome::GivenUp);

  auto taken = std::make_shared<CaptureClaim>();
  EXPECT_EQ(write_now(store, claimed(2, taken)), WriteOutcome::Stored);
  EXPECT_FALSE(taken->give_up()) << "the store took it";

  // Given up while the store waits for the lock.
  const bool postgres = std::string(GetParam()->name) == "PostgreSQL";
  std::unique_ptr<SqliteDb> sqlite_lock;
  std::unique_ptr<PgConn> pg_lock;
  if (postgres) {
    pg_lock = std::make_unique<PgConn>(db);
    pg_lock->run("BEGIN; SELECT txn FROM ledger WHERE txn = 3 FOR UPDATE");
  } else {
    sqlite_lock = std::make_unique<SqliteDb>(db, false);
    sqlite_lock->exec("BEGIN IMMEDIATE");
  }
  auto late = std::make_shared<CaptureClaim>();
  auto done = std::make_shared<std::promise<WriteOutcome>>();
  auto outcome = done->get_future();
  store.write(claimed(3, late), [done](WriteOutcome o) { done->set_value(o); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the store waits for the lock";
  EXPECT_TRUE(late->give_up());
  if (postgres) pg_lock->run("COMMIT");
  else sqlite_lock->exec("COMMIT");
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), WriteOutcome::GivenUp);

  auto rows = rows_by_number(store);
  EXPECT_EQ(rows[1].ack, AckState::Awaiting);
  EXPECT_EQ(rows[2].ack, AckState::Captured);
  EXPECT_EQ(rows[3].ack, AckState::Awaiting);
  // Left Awaiting, each is voided as any unacknowledged one is.
  for (uint32_t txn : {1u, 3u})
    EXPECT_EQ(write_now(store, by_number(LedgerWrite::VoidBegin, txn)), WriteOutcome::Stored);
}

TEST_P(StoreCase, ReservationsGoRoundSkippingLedgerRows) {
  {
    auto store = open();
    for (uint32_t txn : {1u, 2u, 5u, 2147483646u}) {
      LedgerWrite w;
      w.entry.transaction = txn;
      ASSERT_EQ(write_now(*store, w), WriteOutcome::Stored);
    }
    GetParam()->set_next_number(db, 2147483644);
    EXPECT_EQ(store->reserve_transactions(6), (std::vector<uint32_t>{2147483644u, 2147483645u, 2147483647u, 3, 4, 6}));
    EXPECT_EQ(store->reserve_transactions(2), (std::vector<uint32_t>{7, 8}));
  }
  auto reopened = open();
  TransactionNumbers numbers(*reopened, 3);
  for (uint32_t expected : {9u, 10u, 11u, 12u}) EXPECT_EQ(numbers.next(), expected);
}

TEST_P(StoreCase, ListingFiltersByVendorProductTimeAndPending) {
  auto store = open();
  struct Row {
    uint32_t txn;
    const char* vendor;
    const char* product;
    int64_t time;
    bool pending;
  };
  for (const Row& r : {Row{1, "A", "X", 100, false}, Row{2, "A", "Y", 200, true}, Row{3, "B", "X", 300, false},
                       Row{4, "A", "X", 400, false}}) {
    LedgerWrite w;
    w.entry.transaction = r.txn;
    w.entry.vendor = r.vendor;
    w.entry.product = r.product;
    w.entry.time = r.time;
    w.entry.pending = r.pending;
    w.entry.brand = "Visa";
    w.entry.last4 = "1111";
    w.entry.expiry = "12/39";
    w.entry.amount_cents = 1999;
    w.entry.result = 1;
    ASSERT_EQ(write_now(*store, w), WriteOutcome::Stored);
  }
  auto numbers = [&](const LedgerFilter& f) {
    std::vector<uint32_t> out;
    for (auto& e : store->list(f)) out.push_back(e.transaction);
    return out;
  };
  LedgerFilter f;
  f.vendor = "A";
  EXPECT_EQ(numbers(f), (std::vector<uint32_t>{1, 2, 4}));
  f.product = "X";
  EXPECT_EQ(numbers(f), (std::vector<uint32_t>{1, 4}));
  LedgerFilter t;
  t.since = 200;
  t.until = 400;
  EXPECT_EQ(numbers(t), (std::vector<uint32_t>{2, 3}));
  LedgerFilter p;
  p.pending_only = true;
  EXPECT_EQ(numbers(p), (std::vector<uint32_t>{2}));
  LedgerFilter injected;
  injected.vendor = "A' OR '1'='1";
  EXPECT_TRUE(numbers(injected).empty());
  auto all = store->list(LedgerFilter{});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].brand, "Visa");
  EXPECT_EQ(all[0].last4, "1111");
  EXPECT_EQ(all[0].expiry, "12/39");
  EXPECT_EQ(all[0].amount_cents, 1999);
  EXPECT_EQ(all[0].time, 100);
  EXPECT_LT(all[0].id, all[1].id);
}

// The console's reads: one row by its number, the newest rows of a
// filter (still in id order), and counts by time bucket, result and state.
TEST_P(StoreCase, ConsoleReadsOneRowTheNewestAndCountsByBucket) {
  auto store = open();
  struct Row {
    uint32_t txn;
    int64_t time;
    int32_t result;
    bool pending;
    bool refused;
    AckState ack;
    int64_t cents;
  };
  const Row rows[] = {
      {1, 60, 1, false, false, AckState::None, 100},   {2, 119, 1, false, false, AckState::Captured, 200},
      {3, 120, 5, false, false, AckState::None, 300},  {4, 130, 0, true, false, AckState::None, 400},
      {5, 200, 20001, false, true, AckState::None, 0}, {6, 250, 1, false, false, AckState::Awaiting, 600}};
  for (const Row& r : rows) {
    LedgerWrite w;
    w.entry.transaction = r.txn;
    w.entry.vendor = "A";
    w.entry.product = "X";
    w.entry.time = r.time;
    w.entry.result = r.result;
    w.entry.pending = r.pending;
    w.entry.refused = r.refused;
    w.entry.protocol = r.ack == AckState::None ? 1 : 2;
    w.entry.ack = r.ack;
    w.entry.amount_cents = r.cents;
    ASSERT_EQ(write_now(*store, w), WriteOutcome::Stored);
  }
  auto numbers = [&](const LedgerFilter& f) {
    std::vector<uint32_t> out;
    for (auto& e : store->list(f)) out.push_back(e.transaction);
    return out;
  };
  LedgerFilter one;
  one.transaction = 3;
  EXPECT_EQ(numbers(one), (std::vector<uint32_t>{3}));
  one.transaction = 99;
  EXPECT_TRUE(numbers(one).empty());
  LedgerFilter newest;
  newest.newest = 2;
  EXPECT_EQ(numbers(newest), (std::vector<uint32_t>{5, 6}));
  newest.since = 100;
  newest.until = 200;
  EXPECT_EQ(numbers(newest), (std::vector<uint32_t>{3, 4}));
  newest.newest = 100;
  EXPECT_EQ(numbers(newest), (std::vector<uint32_t>{2, 3, 4}));

  // Bucketed by minute: 60..119 holds rows 1 and 2 (one result, two ack
  // states), 120..179 rows 3 and 4, 180..239 the refused row 5, 240.. row 6.
  std::map<int64_t, int64_t> per_bucket, cents;
  int64_t refused = 0, pending = 0, awaiting = 0;
  for (const LedgerCount& c : store->count(LedgerFilter{}, 60)) {
    per_bucket[c.bucket] += c.rows;
    cents[c.bucket] += c.amount_cents;
    if (c.refused) refused += c.rows;
    if (c.pending) pending += c.rows;
    if (c.ack == AckState::Awaiting) awaiting += c.rows;
  }
  EXPECT_EQ(per_bucket, (std::map<int64_t, int64_t>{{60, 2}, {120, 2}, {180, 1}, {240, 1}}));
  EXPECT_EQ(cents[60], 300);
  EXPECT_EQ(cents[120], 700);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(awaiting, 1);
  // Unbucketed, narrowed by the filter.
  LedgerFilter since;
  since.since = 120;
  int64_t total = 0;
  for (const LedgerCount& c : store->count(since, 0)) {
    EXPECT_EQ(c.bucket, 0);
    total += c.rows;
  }
  EXPECT_EQ(total, 4);
  LedgerFilter injected;
  injected.vendor = "A' OR '1'='1";
  EXPECT_TRUE(store->count(injected, 60).empty());
}

// Two servers on one database: numbers never shared, a card data block
// accepted by one is a replay at the other, and a catalog change made
// through one is served by the other within the stated bound.
TEST_P(StoreCase, TwoServersShareNumbersMarksAndCatalog) {
  auto one = open(StoreUse::Serve), two = open(StoreUse::Serve);
  one->add({"ACME", "Zorin", 1999, true});
  ASSERT_TRUE(two->find("ACME", "Zorin"));
  EXPECT_EQ(two->find("ACME", "Zorin")->price_cents, 1999);

  TransactionNumbers n1(*one, 8), n2(*two, 8);
  std::set<uint32_t> seen;
  std::mutex m;
  std::vector<std::thread> takers;
  for (TransactionNumbers* n : {&n1, &n2, &n1, &n2})
    takers.emplace_back([&, n] {
      for (int i = 0; i < 100; ++i) {
        uint32_t v = n->next();
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(seen.insert(v).second) << "number " << v << " handed out twice";
      }
    });
  for (auto& t : takers) t.join();
  EXPECT_EQ(seen.size(), 400u);

  const BlockMark mark{"key", "the a of one block"};
  EXPECT_EQ(write_now(*one, attempt(n1.next(), {mark})), WriteOutcome::Stored);
  EXPECT_EQ(write_now(*two, attempt(n2.next(), {mark})), WriteOutcome::Replayed);
  // Both at once: exactly one of them is let through.
  const BlockMark raced{"key", "raced"};
  auto f1 = std::async(std::launch::async, [&] { return write_now(*one, attempt(n1.next(), {raced})); });
  auto f2 = std::async(std::launch::async, [&] { return write_now(*two, attempt(n2.next(), {raced})); });
  WriteOutcome o1 = f1.get(), o2 = f2.get();
  EXPECT_EQ((o1 == WriteOutcome::Stored) + (o2 == WriteOutcome::Stored), 1);
  EXPECT_EQ((o1 == WriteOutcome::Replayed) + (o2 == WriteOutcome::Replayed), 1);

  ASSERT_TRUE(one->set("ACME", "Zorin", 2499, std::nullopt));
  auto start = std::chrono::steady_clock::now();
  while (two->find("ACME", "Zorin")->price_cents != 2499 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(two->find("ACME", "Zorin")->price_cents, 2499);
  EXPECT_LE(waited, kCatalogPoll + std::chrono::milliseconds(500));
  ASSERT_TRUE(one->remove("ACME", "Zorin"));
  start = std::chrono::steady_clock::now();
  while (two->find("ACME", "Zorin") && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(two->find("ACME", "Zorin"));
}

// Refunds are checked against what is left in the same transaction that
// records them pending, a request id is recorded once, and two stores
// (two operators, or two servers' consoles) refunding one transaction at
// once never pay back more than it charged.
TEST_P(StoreCase, RefundsStayWithinTheChargeAndARequestIdIsRecordedOnce) {
  auto store = open();
  LedgerWrite charge = attempt(5, {});
  charge.entry.amount_cents = 1999;
  ASSERT_EQ(write_now(*store, charge), WriteOutcome::Stored);
  ASSERT_EQ(write_now(*store, settle(5, 1)), WriteOutcome::Stored);
  LedgerFilter by_number;
  by_number.transaction = 5;
  ASSERT_EQ(store->list(by_number).size(), 1u);
  by_number.transaction = 6;
  EXPECT_TRUE(store->list(by_number).empty());

  auto ask = [](const std::string& id, int64_t cents) {
    RefundRecord r;
    r.request_id = id;
    r.transaction = 5;
    r.amount_cents = cents;
    r.reason = "reason \x01 with bytes";
    r.operator_name = "alice";
    r.time = 1000;
    return r;
  };
  RefundStart a = store->begin_refund(ask("a", 500), 1999);
  EXPECT_EQ(a.kind, RefundStart::Started);
  EXPECT_EQ(a.record.state, RefundState::Pending);
  RefundStart again = store->begin_refund(ask("a", 700), 1999);
  EXPECT_EQ(again.kind, RefundStart::Existing);
  EXPECT_EQ(again.record.amount_cents, 500) << "the first request stands";
  RefundStart too_much = store->begin_refund(ask("b", 1500), 1999);
  EXPECT_EQ(too_much.kind, RefundStart::TooMuch) << "a pending refund counts against what is left";
  EXPECT_EQ(too_much.refunded_before, 500);
  EXPECT_TRUE(store->finish_refund("a", RefundState::Refunded, 1001));
  EXPECT_FALSE(store->finish_refund("a", RefundState::Refused, 1002)) << "an answer is recorded once";
  RefundStart rest = store->begin_refund(ask("c", 0), 1999);
  ASSERT_EQ(rest.kind, RefundStart::Started);
  EXPECT_EQ(rest.record.amount_cents, 1499) << "no amount: all that is left";
  EXPECT_TRUE(store->finish_refund("c", RefundState::Refused, 1003));
  // A refused refund pays nothing back: its amount is left again.
  EXPECT_EQ(store->begin_refund(ask("d", 1499), 1999).kind, RefundStart::Started);
  EXPECT_EQ(store->begin_refund(ask("e", 1), 1999).kind, RefundStart::TooMuch);

  auto all = store->refunds(5);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].request_id, "a");
  EXPECT_EQ(all[0].state, RefundState::Refunded);
  EXPECT_EQ(all[0].done_time, 1001);
  EXPECT_EQ(all[0].reason, "reason \x01 with bytes");
  EXPECT_EQ(all[0].operator_name, "alice");
  EXPECT_EQ(all[1].state, RefundState::Refused);
  EXPECT_EQ(all[2].state, RefundState::Pending);
  EXPECT_TRUE(store->refunds(6).empty());
  EXPECT_EQ(store->refunds(std::nullopt).size(), 3u);

  // Two stores on one database, each refunding 1200 of a 1999 charge many
  // times at once under ids of their own: the sum never passes the charge.
  LedgerWrite other = attempt(9, {});
  other.entry.amount_cents = 1999;
  ASSERT_EQ(write_now(*store, other), WriteOutcome::Stored);
  ASSERT_EQ(write_now(*store, settle(9, 1)), WriteOutcome::Stored);
  auto second = open();
  std::atomic<int> started{0};
  std::vector<std::thread> operators;
  for (int t = 0; t < 2; ++t)
    operators.emplace_back([&, t] {
      ServerStore& s = t == 0 ? *store : *second;
      for (int i = 0; i < 5; ++i) {
        RefundRecord r = ask("op" + std::to_string(t) + "-" + std::to_string(i), 1200);
        r.transaction = 9;
        if (s.begin_refund(r, 1999).kind == RefundStart::Started) ++started;
      }
    });
  for (auto& o : operators) o.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refund_totals_of(store->refunds(9)), 1200);
}

// refund_transaction on each store, against a processor that is away
// at first: the refund stays pending (ProcessorUnreachable), and asking
// again with its request id pays back once; the simulated acquirer's
// statement, read back by a new acquirer (another process's), keeps one
// line per request id.
TEST_P(StoreCase, RefundTransactionPaysBackOncePerRequestOnEitherStore) {
  class AwayAtFirst : public CardProcessor {
   public:
    explicit AwayAtFirst(const std::string& statement) : real_(statement) {}
    ProcessorOutcome authorize(const ChargeRequest& c) override { return real_.authorize(c); }
    ReversalOutcome reverse(const ReversalRequest& r) override { return real_.reverse(r); }
    RefundOutcome refund(const RefundRequest& r) override {
      ++asked;
      return away ? RefundOutcome::Unreachable : real_.refund(r);
    }
    bool away = true;
    int asked = 0;

   private:
    SimulatedAcquirer real_;
  };
  const std::string statement = dir.file("statement");
  auto store = open();
  LedgerWrite charge = attempt(12, {});
  charge.entry.amount_cents = 1999;
  ASSERT_EQ(write_now(*store, charge), WriteOutcome::Stored);
  ASSERT_EQ(write_now(*store, settle(12, 1)), WriteOutcome::Stored);
  { std::ofstream(statement) << "12 1999 approved\n"; }
  AwayAtFirst processor(statement);
  RefundAsk ask{12, 600, "late delivery", "req-7", "operator-a"};
  RefundResult first = refund_transaction(*store, processor, ask);
  EXPECT_EQ(first.status, RefundStatus::ProcessorUnreachable) << first.message;
  EXPECT_NE(first.message.find("--request-id req-7"), std::string::npos) << first.message;
  EXPECT_EQ(first.left_cents, 1399) << "a pending refund is held back from what is left";
  processor.away = false;
  RefundResult second = refund_transaction(*store, processor, ask);
  EXPECT_EQ(second.status, RefundStatus::Refunded) << second.message;
  EXPECT_EQ(second.refunded_cents, 600);
  EXPECT_EQ(second.left_cents, 1399);
  RefundResult third = refund_transaction(*store, processor, ask);
  EXPECT_EQ(third.status, RefundStatus::AlreadyDone) << third.message;
  EXPECT_EQ(processor.asked, 2) << "a request recorded refunded is not asked again";

  // The ledger lost the answer (pending again, as after a crash): another
  // acquirer over the same statement finds the request on it.
  RefundRecord lost;
  lost.request_id = "req-8";
  lost.transaction = 12;
  lost.amount_cents = 400;
  lost.operator_name = "operator-b";
  ASSERT_EQ(store->begin_refund(lost, 1999).kind, RefundStart::Started);
  RefundRequest paid{400, "V", "P", 12, "req-8"};
  ASSERT_EQ(SimulatedAcquirer(statement).refund(paid), RefundOutcome::Refunded);
  SimulatedAcquirer restarted(statement);
  RefundResult finished = refund_transaction(*store, restarted, RefundAsk{12, 400, "", "req-8", "operator-b"});
  EXPECT_EQ(finished.status, RefundStatus::Refunded) << finished.message;
  EXPECT_EQ(finished.left_cents, 999);
  std::ifstream in(statement);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "12 1999 approved\n12 600 refunded req-7\n12 400 refunded req-8\n");
  // The acquirer itself refuses what its statement says cannot be paid back.
  EXPECT_EQ(restarted.refund(RefundRequest{1000, "V", "P", 12, "req-9"}), RefundOutcome::Refused);
  EXPECT_EQ(restarted.refund(RefundRequest{1, "V", "P", 13, "req-10"}), RefundOutcome::Refused);
  auto records = store->refunds(12);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].operator_name, "operator-a");
  EXPECT_EQ(records[0].reason, "late delivery");
  EXPECT_EQ(records[1].state, RefundState::Refunded);
}

TEST_P(StoreCase, SchemaVersionIsKeptAndANewerOneIsRefused) {
  EXPECT_EQ(migrate_store(db).from, kSchemaVersion) << "migrating again changes nothing";
  {
    auto store = open();
    store->add({"V", "P", 1, true});
  }
  GetParam()->set_schema_version(db, kSchemaVersion + 1);
  for (StoreUse use : {StoreUse::Serve, StoreUse::Operate}) {
    try {
      open(use);
      ADD_FAILURE() << "a newer schema was opened";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("newer than this cartwell-authd knows"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(migrate_store(db), StoreError);
  GetParam()->set_schema_version(db, kSchemaVersion);
  EXPECT_EQ(open()->list().size(), 1u) << "nothing was lost";
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreCase, ::testing::Values(&kBackends[0], &kBackends[1]),
                         [](const auto& p) { return std::string(p.param->name); });

// The database goes away under a running store and comes back: writes in
// the meantime fail (never reported stored), and the same store object
// writes again once it is back, without a restart.
TEST(PostgresStore, LostDatabaseFailsWritesThenTheStoreReconnects) {
  PostgresServer pg(false);
  std::string uri = pg.new_database("reconnect");
  migrate_store(uri);
  PostgresStore store(uri);
  store.add({"ACME", "Zorin", 1999, true});
  TransactionNumbers numbers(store, 4);
  EXPECT_EQ(write_now(store, attempt(numbers.next(), {{"k", "before"}})), WriteOutcome::Stored);
  pg.stop();
  EXPECT_EQ(write_now(store, attempt(numbers.next(), {{"k", "during"}})), WriteOutcome::Failed);
  EXPECT_EQ(write_now(store, attempt(numbers.next(), {{"k", "during 2"}})), WriteOutcome::Failed);
  std::string why;
  EXPECT_FALSE(store.writable(why));
  EXPECT_FALSE(why.empty());
  EXPECT_THROW(store.reserve_transactions(4), StoreError);
  pg.start();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  WriteOutcome o = WriteOutcome::Failed;
  uint32_t after = 0;
  while (o != WriteOutcome::Stored && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
      after = store.reserve_transactions(1).front();
    } catch (const StoreError&) {
      continue;
    }
    o = write_now(store, attempt(after, {{"k", "after"}}));
  }
  EXPECT_EQ(o, WriteOutcome::Stored) << "the store did not come back";
  EXPECT_TRUE(store.writable(why)) << why;
  auto rows = rows_by_number(store);
  EXPECT_EQ(rows.size(), 2u) << "only what was reported stored is in the ledger";
  EXPECT_TRUE(rows.count(after));
  EXPECT_TRUE(store.find("ACME", "Zorin"));
}

// The operator commands on a PostgreSQL database, the real program.
TEST(PostgresStore, OperatorCommandsMigrateListAndBackUp) {
  PostgresServer pg(false);
  pg.new_database("ops");
  std::string uri = pg.uri("ops");
  RunResult before = authd_command({"catalog", "list", "--db", uri});
  EXPECT_EQ(before.exit_code, 1);
  EXPECT_NE(before.err.find("run cartwell-authd db migrate"), std::string::npos) << before.err;
  RunResult serve = authd_command({"serve", "--db", uri, "--keys", test_keys().dir, "--listen", "127.0.0.1",
                                   "--port", "1"});
  EXPECT_EQ(serve.exit_code, 1);
  EXPECT_NE(serve.err.find("has no cartwell-authd schema yet: run cartwell-authd db migrate"), std::string::npos)
      << serve.err;
  RunResult m = authd_command({"db", "migrate", "--db", uri});
  ASSERT_EQ(m.exit_code, 0) << m.err;
  EXPECT_NE(m.out.find("brought from version 0 to " + std::to_string(kSchemaVersion)), std::string::npos) << m.out;
  m = authd_command({"db", "migrate", "--db", uri});
  EXPECT_NE(m.out.find("is up to date (version " + std::to_string(kSchemaVersion) + ")"), std::string::npos) << m.out;
  ASSERT_EQ(authd_command({"catalog", "add", "ACME", "Zorin", "1999", "--db", uri}).exit_code, 0);
  ASSERT_EQ(authd_command({"catalog", "set", "ACME", "Zorin", "--price", "2499", "--db", uri}).exit_code, 0);
  EXPECT_EQ(authd_command({"catalog", "set", "ACME", "Nope", "--price", "1", "--db", uri}).exit_code, 1);
  RunResult list = authd_command({"catalog", "list", "--db", uri, "--format", "csv"});
  EXPECT_EQ(list.out, "vendor,product,price_cents,price,status\nACME,Zorin,2499,24.99,enabled\n") << list.err;
  {
    PostgresStore store(uri);
    LedgerWrite w;
    w.entry.transaction = 42;
    w.entry.vendor = "ACME";
    w.entry.product = "Zorin";
    w.entry.amount_cents = 2499;
    w.entry.brand = "Visa";
    w.entry.last4 = "1111";
    w.entry.expiry = "12/39";
    w.entry.result = 1;
    ASSERT_EQ(write_now(store, w), WriteOutcome::Stored);
  }
  auto rows = ledger_rows(uri);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["transaction"], "42");
  EXPECT_EQ(rows[0]["vendor"], "ACME");
  EXPECT_EQ(rows[0]["result"], "1");

  TempDir out;
  std::string file = out.file("ledger.dump");
  RunResult b = authd_command({"backup", "--db", uri, "--out", file});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 100);
  RunResult again = authd_command({"backup", "--db", uri, "--out", file});
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  // The dump holds the ledger: pg_restore reads it back.
  RunResult restored = run_process({postgres_bin() + "/pg_restore", "--data-only", "--table=ledger", "-f", "-", file});
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_NE(restored.out.find("COPY public.ledger"), std::string::npos);
}

// A password never on the command line (every user sees it there), and a
// passfile only when no one else can read it.
TEST(PostgresStore, PasswordsOnlyFromTheEnvironmentOrAPrivatePassfile) {
  for (std::vector<std::string> cmd :
       {std::vector<std::string>{"catalog", "list"}, {"db", "migrate"}, {"backup", "--out", "/tmp/cw-never-written"},
        {"serve", "--keys", test_keys().dir, "--listen", "127.0.0.1", "--port", "1"}}) {
    for (const char* uri : {"postgresql://shop:s3cret-pw@127.0.0.1:5432/ledger",
                            "postgresql://shop@127.0.0.1/ledger?password=s3cret-pw"}) {
      std::vector<std::string> args = cmd;
      args.push_back("--db");
      args.push_back(uri);
      RunResult r = authd_command(args);
      EXPECT_EQ(r.exit_code, 1) << uri;
      EXPECT_NE(r.err.find("carries a password"), std::string::npos) << r.err;
      EXPECT_EQ((r.out + r.err).find("s3cret-pw"), std::string::npos) << "the password was echoed: " << r.err;
    }
  }
  TempDir dir;
  std::string passfile = dir.file("pgpass");
  {
    FILE* f = std::fopen(passfile.c_str(), "w");
    std::fputs("*:*:*:*:pw\n", f);
    std::fclose(f);
  }
  chmod(passfile.c_str(), 0644);
  setenv("PGPASSFILE", passfile.c_str(), 1);
  RunResult open_file = authd_command({"catalog", "list", "--db", "postgresql://shop@127.0.0.1:1/ledger"});
  EXPECT_EQ(open_file.exit_code, 1);
  EXPECT_NE(open_file.err.find("can be read by others (mode 0644)"), std::string::npos) << open_file.err;
  chmod(passfile.c_str(), 0600);
  RunResult private_file = authd_command({"catalog", "list", "--db", "postgresql://shop@127.0.0.1:1/ledger"});
  EXPECT_EQ(private_file.err.find("can be read by others"), std::string::npos) << private_file.err;
  EXPECT_NE(private_file.err.find("cannot connect to the database"), std::string::npos) << private_file.err;
  unsetenv("PGPASSFILE");
}

// A SQLite ledger of the layout before schema versions is recognised and
// brought up to date in place, rows and numbers kept.
TEST(SqliteStore, LedgerOfTheLayoutBeforeVersionsIsUpgradedInPlace) {
  TempDir dir;
  std::string db = dir.file("old.db");
  {
    SqliteDb raw(db, true);
    raw.exec(
        "CREATE TABLE catalog(vendor TEXT NOT NULL, product TEXT NOT NULL,"
        " price_cents INTEGER NOT NULL CHECK(price_cents >= 0),"
        " enabled INTEGER NOT NULL DEFAULT 1, PRIMARY KEY(vendor, product));"
        "CREATE TABLE ledger(id INTEGER PRIMARY KEY, txn INTEGER NOT NULL UNIQUE, time INTEGER NOT NULL,"
        " vendor TEXT NOT NULL, product TEXT NOT NULL, amount_cents INTEGER NOT NULL,"
        " brand TEXT NOT NULL, last4 TEXT NOT NULL, expiry TEXT NOT NULL,"
        " test INTEGER NOT NULL, result INTEGER NOT NULL);"
        "CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
        "INSERT INTO catalog VALUES('ACME', 'Zorin', 1999, 1);"
        "INSERT INTO ledger(txn, time, vendor, product, amount_cents, brand, last4, expiry, test, result)"
        " VALUES(7, 1766000000, 'ACME', 'Zorin', 1999, 'Visa', '1111', '12/39', 0, 1);"
        "INSERT INTO counters VALUES('next_txn', 1025);");
  }
  RunResult m = authd_command({"db", "migrate", "--db", db});
  ASSERT_EQ(m.exit_code, 0) << m.err;
  EXPECT_NE(m.out.find("brought from version 0 to " + std::to_string(kSchemaVersion)), std::string::npos) << m.out;
  {
    SqliteDb raw(db, false);
    SqliteStmt v(raw, "PRAGMA user_version");
    ASSERT_TRUE(v.step());
    EXPECT_EQ(v.int_col(0), kSchemaVersion);
  }
  auto rows = ledger_rows(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["transaction"], "7");
  SqliteStore store(db, false);
  EXPECT_EQ(store.reserve_transactions(1).front(), 1025u);
  EXPECT_TRUE(store.find("ACME", "Zorin"));
}

// The catalog kept in memory: a change committed through another connection
// (as a `catalog` command in another process makes it) is served once the
// stated bound has passed since its commit, while the ledger's own commits
// keep moving SQLite's data_version; a change through the store itself is
// served at once.
TEST(SqliteStore, CatalogChangeOfAnotherConnectionIsServedWithinTheBound) {
  TempDir dir;
  std::string db = dir.file("catalog.db");
  SqliteStore store(db, true);
  store.add({"ACME", "Zorin", 1999, true});
  ASSERT_EQ(store.find("ACME", "Zorin")->price_cents, 1999);
  TransactionNumbers numbers(store, 8);
  struct Change {
    const char* sql;
    std::optional<int64_t> price;  // nullopt: the product is gone
  };
  const Change changes[] = {
      {"UPDATE catalog SET price_cents = 2499", 2499},
      {"UPDATE catalog SET enabled = 0", 2499},
      {"DELETE FROM catalog", std::nullopt},
      {"INSERT INTO catalog VALUES('ACME', 'Zorin', 500, 1)", 500},
  };
  for (const Change& c : changes) {
    // Lookups and ledger commits right up to the change.
    for (int i = 0; i < 20; ++i) {
      store.find("ACME", "Zorin");
      EXPECT_EQ(write_now(store, attempt(numbers.next(), {})), WriteOutcome::Stored);
    }
    {
      SqliteDb other(db, false);
      other.exec(c.sql);
    }
    std::this_thread::sleep_for(kSqliteCatalogCheck + std::chrono::milliseconds(1));
    auto found = store.find("ACME", "Zorin");
    ASSERT_EQ(found.has_value(), c.price.has_value()) << c.sql;
    if (found) {
      EXPECT_EQ(found->price_cents, *c.price) << c.sql;
      EXPECT_EQ(found->enabled, std::string(c.sql).find("enabled") == std::string::npos) << c.sql;
    }
  }
  ASSERT_TRUE(store.set("ACME", "Zorin", 777, std::nullopt));
  EXPECT_EQ(store.find("ACME", "Zorin")->price_cents, 777);
}

// The same bound while the ledger goes on committing all the time, as under
// load, where the committer's looks at the catalog stand in for the
// lookups' own: a change of another connection still reaches every lookup
// that starts the bound or more after its commit, and lookups before that
// see either price, never anything else.
TEST(SqliteStore, CatalogChangeIsServedWithinTheBoundWhileTheLedgerKeepsCommitting) {
  TempDir dir;
  std::string db = dir.file("catalog.db");
  SqliteStore store(db, true);
  store.add({"ACME", "Zorin", 1999, true});
  TransactionNumbers numbers(store, 64);
  std::atomic<bool> stop{false};
  std::thread ledger([&] {
    while (!stop) EXPECT_EQ(write_now(store, attempt(numbers.next(), {})), WriteOutcome::Stored);
  });
  struct Join {  // also when an assertion ends the test early
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, ledger};
  int64_t price = 1999;
  for (int round = 0; round < 6; ++round) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) EXPECT_EQ(store.find("ACME", "Zorin")->price_cents, price);
    int64_t next = 3000 + round;
    {
      SqliteDb other(db, false);
      other.exec(("UPDATE catalog SET price_cents = " + std::to_string(next)).c_str());
    }
    auto committed = std::chrono::steady_clock::now();
    bool served = false;
    for (auto now = committed; now - committed < std::chrono::milliseconds(40); now = std::chrono::steady_clock::now()) {
      int64_t found = store.find("ACME", "Zorin")->price_cents;
      if (now - committed >= kSqliteCatalogCheck) {
        ASSERT_EQ(found, next) << "round " << round << ": the old price was served "
                               << std::chrono::duration<double, std::milli>(now - committed).count()
                               << " ms after the change";
        served = true;
      } else {
        ASSERT_TRUE(found == price || found == next) << found;
      }
    }
    EXPECT_TRUE(served);
    price = next;
  }
}
