#include "store/postgres_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>

#include "observe/metrics.h"
#include "store/schema_steps.h"
#include "wire/printable.h"

namespace authd {
namespace {

// The layout, one step per version (schema_steps.h). Names and card fields are bytea: they are bytes from the network,
// whatever the database's encoding (text would refuse a NUL or invalid UTF-8).
const char* const kSteps[] = {
    // 1: catalog, ledger, counters, card marks, the numbering and the
    // catalog's change counter.
    "CREATE TABLE catalog("
    " vendor bytea NOT NULL, product bytea NOT NULL,"
    " price_cents bigint NOT NULL CHECK(price_cents >= 0),"
    " enabled boolean NOT NULL DEFAULT true, PRIMARY KEY(vendor, product));"
    "CREATE TABLE ledger("
    " id bigserial PRIMARY KEY, txn integer NOT NULL UNIQUE, time bigint NOT NULL,"
    " vendor bytea NOT NULL, product bytea NOT NULL, amount_cents bigint NOT NULL,"
    " brand bytea NOT NULL, last4 bytea NOT NULL, expiry bytea NOT NULL,"
    " test boolean NOT NULL, result integer NOT NULL, pending boolean NOT NULL DEFAULT false,"
    " refused boolean NOT NULL DEFAULT false);"
    "CREATE INDEX ledger_time ON ledger(time);"
    "CREATE INDEX ledger_pending ON ledger(txn) WHERE pending;"
    "CREATE TABLE counters(name text PRIMARY KEY, value bigint NOT NULL);"
    // Every accepted card data block's `a`, per encryption key, for every
    // server at once: a repeat is a replay wherever it arrives.
    "CREATE TABLE card_marks(key bytea NOT NULL, a bytea NOT NULL, txn integer NOT NULL,"
    " PRIMARY KEY(key, a));"
    // Numbers for every server; after the largest, 1 again (ledger rows
    // that hold a number are skipped when it is handed out).
    "CREATE SEQUENCE txn_numbers AS integer MINVALUE 1 MAXVALUE 2147483647 CYCLE;"
    "INSERT INTO counters(name, value) VALUES('catalog_version', 0);"
    "CREATE FUNCTION catalog_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " UPDATE counters SET value = value + 1 WHERE name = 'catalog_version'; RETURN NULL; END $$;"
    "CREATE TRIGGER catalog_changed AFTER INSERT OR UPDATE OR DELETE ON catalog"
    " FOR EACH STATEMENT EXECUTE FUNCTION catalog_changed();",
    // 2: the acknowledged exchange. Every older row is of version 1, with
    // nothing to acknowledge; ack holds the AckState values.
    "ALTER TABLE ledger ADD COLUMN protocol integer NOT NULL DEFAULT 1;"
    "ALTER TABLE ledger ADD COLUMN ack integer NOT NULL DEFAULT 0;"
    // Rows by acknowledgement state: what a start-up and the void queue's
    // periodic look ask for, without reading the whole ledger.
    "CREATE INDEX ledger_ack ON ledger(ack);",
    // 3: the vendor's reference and the signed receipt. Older rows had
    // neither: both empty.
    ("ALTER TABLE ledger ADD COLUMN extra bytea NOT NULL DEFAULT ''::bytea,"
     " ADD COLUMN receipt bytea NOT NULL DEFAULT ''::bytea;"),
    // 4: refunds, one row per request id (state: 0 pending, 1 refunded,
    // 2 refused by the processor).
    "CREATE TABLE refunds("
    " id bigserial PRIMARY KEY, request_id bytea NOT NULL UNIQUE, txn integer NOT NULL,"
    " amount_cents bigint NOT NULL CHECK(amount_cents > 0), reason bytea NOT NULL, operator bytea NOT NULL,"
    " time bigint NOT NULL, state integer NOT NULL DEFAULT 0, done_time bigint NOT NULL DEFAULT 0);"
    "CREATE INDEX refunds_txn ON refunds(txn);",
};

// Any number will do, as long as only migrations take it.
constexpr int64_t kMigrationLock = 0x63617274776c6c;

int schema_version_of(PgConn& c) {
  PgResult present = c.exec("SELECT to_regclass('schema_version') IS NOT NULL");
  if (!present.flag(0, 0)) return 0;
  PgResult v = c.exec("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  return static_cast<int>(v.num(0, 0));
}

std::string option(PQconninfoOption* opts, const char* name) {
  for (auto* o = opts; o && o->keyword; ++o)
    if (std::strcmp(o->keyword, name) == 0 && o->val) return o->val;
  return "";
}

CatalogEntry catalog_row(const PgResult& r, int i) {
  return CatalogEntry{r.bytes(i, 0), r.bytes(i, 1), r.num(i, 2), r.flag(i, 3)};
}

// A row of a ledger listing in the shared mapping.
struct PgRow {
  const PgResult& r;
  int i;
  int64_t num(int col) const { return r.num(i, col); }
  std::string bytes(int col) const { return r.bytes(i, col); }
  bool flag(int col) const { return r.flag(i, col); }
};

// True when every mark is new; otherwise nothing of them stays.
bool add_marks(PgConn& c, const LedgerWrite& w) {
  if (w.marks.empty()) return true;
  // A savepoint only where something may have to be taken back: several
  // marks (one may repeat after others went in), or marks only checked
  // (keep_marks false: the check stands, nothing of it stays).
  const bool guarded = w.marks.size() > 1 || !w.keep_marks;
  if (guarded) c.run("SAVEPOINT marks");
  bool fresh = true;
  for (const auto& m : w.marks) {
    PgResult r = c.exec("INSERT INTO card_marks(key, a, txn) VALUES($1, $2, $3) ON CONFLICT DO NOTHING",
                        PgParams().bytes(m.key).bytes(m.a).num(w.entry.transaction));
    if (r.affected() == 0) {
      fresh = false;  // seen before (here or by another server), or twice in this card data
      break;
    }
  }
  if (guarded)
    c.run(fresh && w.keep_marks ? "RELEASE SAVEPOINT marks" : "ROLLBACK TO SAVEPOINT marks; RELEASE SAVEPOINT marks");
  return fresh;
}

// One function per kind of write.
WriteOutcome insert_row(PgConn& c, const LedgerWrite& w) {
  bool replayed = !add_marks(c, w);
  PgParams p;
  bind_ledger_row(p, w, replayed);
  c.exec((std::string("INSERT INTO ledger(") + kLedgerColumns +
          ") VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)")
             .c_str(),
         p);
  return replayed ? WriteOutcome::Replayed : WriteOutcome::Stored;
}

WriteOutcome settle_row(PgConn& c, const LedgerWrite& w) {
  PgResult r = c.exec("UPDATE ledger SET result = $1, pending = false, ack = $2 WHERE txn = $3 AND pending",
                      PgParams()
                          .num(w.entry.result)
                          .num(static_cast<int64_t>(w.entry.ack))
                          .num(w.entry.transaction));
  if (r.affected() != 1) throw StoreError("no pending row with this number");
  return WriteOutcome::Stored;
}

// The acknowledgement's states only move forward (AckState: 1 awaiting,
// 2 captured, 3 being voided, 4 voided); a row in another state is left as
// it is and the write answered Unchanged.
WriteOutcome changed_one(const PgResult& r) {
  return r.affected() == 1 ? WriteOutcome::Stored : WriteOutcome::Unchanged;
}

WriteOutcome capture_row(PgConn& c, const LedgerWrite& w) {
  if (w.claim && w.claim->given_up()) return WriteOutcome::GivenUp;
  return changed_one(c.exec("UPDATE ledger SET ack = 2, receipt = $1 WHERE txn = $2 AND ack = 1 AND NOT pending",
                            PgParams().bytes(w.entry.receipt).num(w.entry.transaction)));
}

// Claims an awaiting row (or a version-2 row left pending, which no client
// was told about) for its reversal; claiming again goes on with it.
WriteOutcome void_begin_row(PgConn& c, const LedgerWrite& w) {
  return changed_one(c.exec("UPDATE ledger SET ack = 3, result = CASE WHEN pending THEN $1 ELSE result END,"
                            " pending = false WHERE txn = $2 AND (ack IN (1, 3) OR (pending AND protocol = 2))",
                            PgParams().num(w.entry.result).num(w.entry.transaction)));
}

WriteOutcome void_end_row(PgConn& c, const LedgerWrite& w) {
  return changed_one(
      c.exec("UPDATE ledger SET ack = 4 WHERE txn = $1 AND ack = 3", PgParams().num(w.entry.transaction)));
}

}  // namespace

std::string PostgresStore::checked_uri(const std::string& uri) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(uri.c_str(), &err);
  if (!opts) {
    std::string why = err ? err : "cannot parse it";
    if (err) PQfreemem(err);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    // libpq's message may quote the URI; a password in it must not be shown.
    throw StoreError("the database URI is not valid (" + std::string(why.find("://") == std::string::npos ? why : "malformed") + ")");
  }
  std::string password = option(opts, "password"), sslpassword = option(opts, "sslpassword");
  std::string passfile = option(opts, "passfile");
  std::string user = option(opts, "user"), host = option(opts, "host"), hostaddr = option(opts, "hostaddr");
  std::string port = option(opts, "port"), dbname = option(opts, "dbname");
  PQconninfoFree(opts);
  if (!password.empty() || !sslpassword.empty())
    throw StoreError(
        "the database URI carries a password; a command line is readable by every user of the machine: "
        "give it in PGPASSWORD or in a passfile readable by this user alone (PGPASSFILE)");
  if (passfile.empty()) {
    const char* env = std::getenv("PGPASSFILE");
    if (env && *env) passfile = env;
  }
  if (passfile.empty()) {
    const char* home = std::getenv("HOME");
    if (home && *home) passfile = std::string(home) + "/.pgpass";
  }
  struct stat st;
  if (!passfile.empty() && ::stat(passfile.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw StoreError("passfile " + passfile + " can be read by others (mode " + mode +
                     "); make it the service's alone: chmod 600 " + passfile);
  }
  std::string shown = "postgresql://";
  if (!user.empty()) shown += user + "@";
  shown += host.empty() ? hostaddr : host;
  if (!port.empty()) shown += ":" + port;
  shown += "/" + dbname;
  return printable(shown);
}

MigrationReport PostgresStore::migrate(const std::string& uri) {
  checked_uri(uri);
  PgConn c(uri);
  PgTransaction t(c);
  // Two operators migrating at once: one waits for the other.
  c.exec("SELECT pg_advisory_xact_lock($1)", PgParams().num(kMigrationLock));
  MigrationReport report;
  report.from = schema_version_of(c);
  if (report.from > kSchemaVersion)
    throw StoreError("the database's schema is version " + std::to_string(report.from) +
                     ", newer than this cartwell-authd knows (" + std::to_string(kSchemaVersion) +
                     "): use a newer cartwell-authd");
  c.run("CREATE TABLE IF NOT EXISTS schema_version(version integer NOT NULL)");
  run_schema_steps(
      report.from, kSteps, [&c](const char* step) { c.run(step); },
      [&c](int v) {
        c.exec("DELETE FROM schema_version");
        c.exec("INSERT INTO schema_version(version) VALUES($1)", PgParams().num(v));
      });
  t.commit();
  report.to = kSchemaVersion;
  return report;
}

PostgresStore::PostgresStore(const std::string& uri)
    : uri_(uri), shown_(checked_uri(uri)), control_(uri, "control"), writer_(uri, "ledger writer") {
  int version = schema_version_of(control_.get());
  if (version == 0)
    throw StoreError("database " + shown_ + " has no cartwell-authd schema yet: run cartwell-authd db migrate --db URI");
  if (version < kSchemaVersion)
    throw StoreError("database " + shown_ + " has schema version " + std::to_string(version) + " and this cartwell-authd needs " +
                     std::to_string(kSchemaVersion) + ": run cartwell-authd db migrate --db URI");
  if (version > kSchemaVersion) throw newer_schema("database " + shown_, version);
  committer_.start(*this);
}

PostgresStore::~PostgresStore() { committer_.stop(); }

template <typename F>
auto PostgresStore::on_control(F&& f, bool repeatable) {
  try {
    return f(control_.get());
  } catch (const StoreError&) {
    bool had = control_.connected();
    control_.check();
    if (!repeatable || !had || control_.connected()) throw;
  }
  return f(control_.get());
}

// Called with control_mutex_ held. Reads the change counter at most once
// per kCatalogPoll, and the catalog only when the counter moved.
void PostgresStore::load_catalog_if_changed() {
  auto now = std::chrono::steady_clock::now();
  if (catalog_.loaded && now - catalog_.checked < kCatalogPoll) return;
  on_control([&](PgConn& c) {
    PgResult v = c.exec("SELECT value FROM counters WHERE name = 'catalog_version'");
    int64_t version = v.rows() ? v.num(0, 0) : -1;
    if (!catalog_.loaded || version != catalog_.seen_version) {
      PgResult r = c.exec("SELECT vendor, product, price_cents, enabled FROM catalog");
      std::vector<CatalogEntry> rows;
      for (int i = 0; i < r.rows(); ++i) rows.push_back(catalog_row(r, i));
      catalog_.replace(rows, version, now);
    }
    catalog_.checked = now;
    return 0;
  }, true);
}

void PostgresStore::refresh_catalog() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  catalog_.loaded = false;
}

std::optional<CatalogEntry> PostgresStore::find(const std::string& vendor, const std::string& product) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  try {
    load_catalog_if_changed();
  } catch (const StoreError&) {
    metrics().store_error();
    throw;
  }
  return catalog_.find(vendor, product);
}

bool PostgresStore::writable(std::string& why) {
  auto answer = std::make_shared<std::promise<WriteOutcome>>();
  std::future<WriteOutcome> outcome = answer->get_future();
  QueuedWrite q{LedgerWrite{}, [answer](WriteOutcome o) { answer->set_value(o); }};
  q.probe = true;
  if (!committer_.push_unless_stopping(std::move(q))) {
    why = "the server is stopping";
    return false;
  }
  if (outcome.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    why = "the ledger writer did not commit within 5 s";
    return false;
  }
  if (outcome.get() == WriteOutcome::Stored) return true;
  std::lock_guard<std::mutex> lock(failure_mutex_);
  why = last_failure_.empty() ? "the ledger commit failed" : last_failure_;
  return false;
}

void PostgresStore::add(const CatalogEntry& e) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  catalog_.loaded = false;
  int64_t added = on_control([&](PgConn& c) {
    return c
        .exec("INSERT INTO catalog(vendor, product, price_cents, enabled) VALUES($1, $2, $3, $4)"
              " ON CONFLICT DO NOTHING",
              PgParams().bytes(e.vendor).bytes(e.product).num(e.price_cents).flag(e.enabled))
        .affected();
  });
  if (added == 0)
    throw StoreError("product " + printable(e.vendor) + "/" + printable(e.product) + " is already in the catalog");
}

bool PostgresStore::set(const std::string& vendor, const std::string& product, std::optional<int64_t> price_cents,
                        std::optional<bool> enabled) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  catalog_.loaded = false;
  PgParams p;
  p.num_or_null(price_cents);
  if (enabled) p.flag(*enabled); else p.null();
  p.bytes(vendor).bytes(product);
  return on_control([&](PgConn& c) {
           return c
               .exec("UPDATE catalog SET price_cents = COALESCE($1::bigint, price_cents),"
                     " enabled = COALESCE($2::boolean, enabled) WHERE vendor = $3 AND product = $4",
                     p)
               .affected();
         }) > 0;
}

bool PostgresStore::remove(const std::string& vendor, const std::string& product) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  catalog_.loaded = false;
  return on_control([&](PgConn& c) {
           return c
               .exec("DELETE FROM catalog WHERE vendor = $1 AND product = $2", PgParams().bytes(vendor).bytes(product))
               .affected();
         }) > 0;
}

std::vector<CatalogEntry> PostgresStore::list() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return on_control([](PgConn& c) {
    PgResult r = c.exec("SELECT vendor, product, price_cents, enabled FROM catalog ORDER BY vendor, product");
    std::vector<CatalogEntry> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(catalog_row(r, i));
    return out;
  }, true);
}

void PostgresStore::write(LedgerWrite w, std::function<void(WriteOutcome)> done) {
  committer_.push(QueuedWrite{std::move(w), std::move(done)});
}

namespace {

// The WHERE conditions of a filter, only those it sets, so that the planner
// can take an index (time, pending, ack) instead of reading every row;
// every value is a bound parameter, added to `p`.
std::string filter_sql(const LedgerFilter& f, PgParams& p) {
  std::string sql = " WHERE true";
  int n = 0;
  auto condition = [&](const char* column_and_operator) {
    sql += std::string(" AND ") + column_and_operator + " $" + std::to_string(++n);
    return std::ref(p);
  };
  if (f.vendor) condition("vendor =").get().bytes(*f.vendor);
  if (f.product) condition("product =").get().bytes(*f.product);
  if (f.since) condition("time >=").get().num(*f.since);
  if (f.until) condition("time <").get().num(*f.until);
  if (f.pending_only) sql += " AND pending";
  if (f.ack) condition("ack =").get().num(static_cast<int64_t>(*f.ack));
  if (f.protocol) condition("protocol =").get().num(*f.protocol);
  if (f.transaction) condition("txn =").get().num(static_cast<int64_t>(*f.transaction));
  return sql;
}

}  // namespace

std::vector<LedgerEntry> PostgresStore::list(const LedgerFilter& f) {
  PgParams p;
  std::string sql = std::string("SELECT id, ") + kLedgerColumns + " FROM ledger" + filter_sql(f, p);
  sql += f.newest ? " ORDER BY id DESC LIMIT " + std::to_string(f.newest) : std::string(" ORDER BY id");
  std::lock_guard<std::mutex> lock(control_mutex_);
  return on_control(
      [&](PgConn& c) {
        PgResult r = c.exec(sql.c_str(), p);
        std::vector<LedgerEntry> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(ledger_entry_of(PgRow{r, i}));
        if (f.newest) std::reverse(out.begin(), out.end());
        return out;
      },
      true);
}

std::vector<LedgerCount> PostgresStore::count(const LedgerFilter& f, int64_t bucket_seconds) {
  PgParams p;
  std::string bucket = bucket_seconds > 0
                           ? "(time / " + std::to_string(bucket_seconds) + ") * " + std::to_string(bucket_seconds)
                           : std::string("0");
  std::string sql = "SELECT (" + bucket +
                    ")::bigint, result, pending, refused, ack, COUNT(*), COALESCE(SUM(amount_cents), 0)::bigint "
                    "FROM ledger" +
                    filter_sql(f, p) + " GROUP BY 1, 2, 3, 4, 5 ORDER BY 1";
  std::lock_guard<std::mutex> lock(control_mutex_);
  return on_control(
      [&](PgConn& c) {
        PgResult r = c.exec(sql.c_str(), p);
        std::vector<LedgerCount> out;
        for (int i = 0; i < r.rows(); ++i)
          out.push_back(LedgerCount{r.num(i, 0), static_cast<int32_t>(r.num(i, 1)), r.flag(i, 2), r.flag(i, 3),
                                    stored_ack_state(r.num(i, 4)), r.num(i, 5), r.num(i, 6)});
        return out;
      },
      true);
}

// The sequence hands every number to one server only (nextval is never
// rolled back, and its commit is durable before the numbers are used); a
// number a ledger row holds, met again after the numbering came round, is
// skipped.
std::vector<uint32_t> PostgresStore::reserve_transactions(uint32_t count) {
  if (count == 0) count = 1;
  std::lock_guard<std::mutex> lock(control_mutex_);
  std::vector<uint32_t> out;
  int64_t scanned = 0;
  while (out.size() < count && scanned < kLargestTransaction) {
    int64_t want = std::min<int64_t>(count - out.size(), kLargestTransaction - scanned);
    on_control([&](PgConn& c) {
      PgTransaction t(c);
      PgResult r = c.exec(
          "WITH s AS (SELECT g, nextval('txn_numbers') AS n FROM generate_series(1, $1::integer) AS g)"
          " SELECT n FROM s WHERE NOT EXISTS (SELECT 1 FROM ledger WHERE ledger.txn = s.n) ORDER BY g",
          PgParams().num(want));
      t.commit();
      for (int i = 0; i < r.rows(); ++i) out.push_back(static_cast<uint32_t>(r.num(i, 0)));
      return 0;
    }, true);  // again: numbers a lost answer took are only skipped
    scanned += want;
  }
  if (out.empty()) throw StoreError("transaction numbers exhausted: every number is held by a ledger row");
  return out;
}

// The ledger row's lock orders two operators refunding one transaction (on
// any server of a shared database): the second reads the sum the first
// committed. A request id inserted meanwhile by another process is found
// by the unique key: the insert does nothing and the earlier one is read.
RefundStart PostgresStore::begin_refund(RefundRecord r, int64_t captured_cents) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return on_control([&](PgConn& c) {
    RefundStart out;
    RefundRecord ask = r;
    PgTransaction t(c);
    c.exec("SELECT 1 FROM ledger WHERE txn = $1 FOR UPDATE", PgParams().num(ask.transaction));
    auto existing = [&] {
      PgResult e = c.exec(select_refunds(" WHERE request_id = $1").c_str(), PgParams().bytes(ask.request_id));
      if (e.rows() == 0) return false;
      out.kind = RefundStart::Existing;
      out.record = refund_record_of(PgRow{e, 0});
      return true;
    };
    if (existing()) return out;
    PgResult sum = c.exec("SELECT COALESCE(SUM(amount_cents), 0) FROM refunds WHERE txn = $1 AND state IN (0, 1)",
                          PgParams().num(ask.transaction));
    out.refunded_before = sum.num(0, 0);
    if (!refund_fits(ask, captured_cents, out)) return out;
    PgResult ins = c.exec(
        "INSERT INTO refunds(request_id, txn, amount_cents, reason, operator, time, state)"
        " VALUES($1, $2, $3, $4, $5, $6, 0) ON CONFLICT(request_id) DO NOTHING RETURNING id",
        PgParams()
            .bytes(ask.request_id)
            .num(ask.transaction)
            .num(ask.amount_cents)
            .bytes(ask.reason)
            .bytes(ask.operator_name)
            .num(ask.time));
    if (ins.rows() == 0) {
      existing();
      return out;
    }
    int64_t id = ins.num(0, 0);
    t.commit();
    return refund_started(out, ask, id);
  });
}

bool PostgresStore::finish_refund(const std::string& request_id, RefundState state, int64_t time) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  return on_control(
             [&](PgConn& c) {
               return c
                   .exec("UPDATE refunds SET state = $1, done_time = $2 WHERE request_id = $3 AND state = 0",
                         PgParams().num(static_cast<int64_t>(state)).num(time).bytes(request_id))
                   .affected();
             },
             true) == 1;
}

std::vector<RefundRecord> PostgresStore::refunds(std::optional<uint32_t> transaction) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  std::string sql = select_refunds(transaction ? " WHERE txn = $1 ORDER BY id" : " ORDER BY id");
  PgParams p;
  if (transaction) p.num(*transaction);
  return on_control(
      [&](PgConn& c) {
        PgResult r = c.exec(sql.c_str(), p);
        std::vector<RefundRecord> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(refund_record_of(PgRow{r, i}));
        return out;
      },
      true);
}

size_t PostgresStore::largest_batch() const { return committer_.largest_batch(); }

void PostgresStore::apply(PgConn& c, QueuedWrite& q) {
  if (q.probe) {
    c.exec("INSERT INTO counters(name, value) VALUES('health_check', $1)"
           " ON CONFLICT(name) DO UPDATE SET value = EXCLUDED.value",
           PgParams().num(static_cast<int64_t>(std::time(nullptr))));
    q.outcome = WriteOutcome::Stored;
    return;
  }
  switch (q.write.kind) {
    case LedgerWrite::Insert: q.outcome = insert_row(c, q.write); return;
    case LedgerWrite::Settle: q.outcome = settle_row(c, q.write); return;
    case LedgerWrite::Capture: q.outcome = capture_row(c, q.write); return;
    case LedgerWrite::VoidBegin: q.outcome = void_begin_row(c, q.write); return;
    case LedgerWrite::VoidEnd: q.outcome = void_end_row(c, q.write); return;
  }
  throw StoreError("unknown kind of ledger write");
}

bool PostgresStore::commit_batch(WriteBatch& batch, bool log_failure) {
  auto it = batch.begin();
  try {
    PgConn& c = writer_.get();
    try {
      PgTransaction t(c);
      for (; it != batch.end(); ++it) apply(c, *it);
      it = batch.begin();
      // The row locks are held now (a capture waits for them in its UPDATE):
      // what is left is the commit.
      take_captures(batch, [&c](uint32_t txn) {
        c.exec("UPDATE ledger SET ack = 1, receipt = ''::bytea WHERE txn = $1 AND ack = 2", PgParams().num(txn));
      });
      t.commit();
      return true;
    } catch (const StoreError&) {
      writer_.check();
      throw;
    }
  } catch (const StoreError& e) {
    {
      std::lock_guard<std::mutex> lock(failure_mutex_);
      last_failure_ = e.what();
    }
    if (log_failure) log_failed_write(it == batch.end() ? batch.front() : *it, batch.size(), e.what());
    return false;
  }
}

}  // namespace authd
