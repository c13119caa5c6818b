#include "store/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "crypto/file_access.h"
#include "observe/metrics.h"
#include "store/schema_steps.h"
#include "wire/printable.h"

namespace authd {
namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS catalog("
    " vendor TEXT NOT NULL, product TEXT NOT NULL,"
    " price_cents INTEGER NOT NULL CHECK(price_cents >= 0),"
    " enabled INTEGER NOT NULL DEFAULT 1, PRIMARY KEY(vendor, product));"
    "CREATE TABLE IF NOT EXISTS ledger("
    " id INTEGER PRIMARY KEY, txn INTEGER NOT NULL UNIQUE, time INTEGER NOT NULL,"
    " vendor TEXT NOT NULL, product TEXT NOT NULL, amount_cents INTEGER NOT NULL,"
    " brand TEXT NOT NULL, last4 TEXT NOT NULL, expiry TEXT NOT NULL,"
    " test INTEGER NOT NULL, result INTEGER NOT NULL, pending INTEGER NOT NULL DEFAULT 0,"
    " refused INTEGER NOT NULL DEFAULT 0, protocol INTEGER NOT NULL DEFAULT 1,"
    " ack INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS ledger_time ON ledger(time);"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    // Every accepted card data block's `a`, per encryption key: a repeat is a
    // replay. Kept without a rowid, so a mark costs one b-tree entry.
    "CREATE TABLE IF NOT EXISTS card_marks("
    " key BLOB NOT NULL, a BLOB NOT NULL, txn INTEGER NOT NULL, PRIMARY KEY(key, a)) WITHOUT ROWID;";

// Made after the migration: an older ledger gains its pending column first.
const char kPendingIndex[] =
    "CREATE INDEX IF NOT EXISTS ledger_pending ON ledger(txn) WHERE pending = 1;";

// Rows by acknowledgement state: what a start-up and the void queue's
// periodic look ask for (authorizations awaiting their acknowledgement or
// reversal), without reading the whole ledger. Made once the ack column
// exists.
const char kOpenAckIndex[] = "CREATE INDEX IF NOT EXISTS ledger_ack ON ledger(ack);";

// Every change to the catalog moves a counter, whichever process makes it,
// so a server that keeps the catalog in memory knows when to read it again.
const char kCatalogVersion[] =
    "INSERT OR IGNORE INTO counters(name, value) VALUES('catalog_version', 0);"
    "CREATE TRIGGER IF NOT EXISTS catalog_inserted AFTER INSERT ON catalog BEGIN"
    " UPDATE counters SET value = value + 1 WHERE name = 'catalog_version'; END;"
    "CREATE TRIGGER IF NOT EXISTS catalog_updated AFTER UPDATE ON catalog BEGIN"
    " UPDATE counters SET value = value + 1 WHERE name = 'catalog_version'; END;"
    "CREATE TRIGGER IF NOT EXISTS catalog_deleted AFTER DELETE ON catalog BEGIN"
    " UPDATE counters SET value = value + 1 WHERE name = 'catalog_version'; END;";

// SQLite creates the WAL and shared-memory files with the database file's
// mode, so a database made owner-only keeps all three owner-only whatever
// the umask. An existing file keeps the mode its operator gave it.
void create_private(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  int e = errno;
  if (e != EEXIST)
    throw StoreError("cannot create database " + path + ": " +
                     access_failure(path, e, "a folder this user may write in"));
}

// SQLite opens the ledger read-write, and writes its -wal and -shm files
// beside it: say so before SQLite's own "unable to open database file".
const char kLedgerNeeds[] =
    "read and write for this user, in a folder it may write in (the service's ledger is owner cartwell-authd, "
    "mode 0600: run as that user, or as root)";

std::string require_existing(const std::string& path, bool create) {
  struct stat st;
  if (create) create_private(path);
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT) throw StoreError("database " + path + " does not exist (serve or catalog add creates it)");
    throw StoreError("database " + path + ": " + access_failure(path, e, kLedgerNeeds));
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
    throw StoreError("database " + path + ": " + access_failure(path, EACCES, kLedgerNeeds));
  }
  return path;
}

CatalogEntry catalog_row(const SqliteStmt& s) {
  return CatalogEntry{s.text_col(0), s.text_col(1), s.int_col(2), s.int_col(3) != 0};
}

// A row of a ledger listing, and an Insert's values, in the shared mapping.
struct SqliteRow {
  const SqliteStmt& s;
  int64_t num(int col) const { return s.int_col(col); }
  std::string bytes(int col) const { return s.text_col(col); }
  bool flag(int col) const { return s.int_col(col) != 0; }
};
struct SqliteParams {
  SqliteStmt& s;
  int at = 0;
  SqliteParams& num(int64_t v) {
    s.bind(++at, v);
    return *this;
  }
  SqliteParams& bytes(const std::string& v) {
    s.bind(++at, v);
    return *this;
  }
  SqliteParams& flag(bool v) { return num(v ? 1 : 0); }
};

bool has_column(SqliteDb& db, const char* table, const char* column) {
  SqliteStmt s(db, (std::string("PRAGMA table_info(") + table + ")").c_str());
  while (s.step())
    if (s.text_col(1) == column) return true;
  return false;
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, bool create, std::chrono::milliseconds busy)
    : path_(require_existing(path, create)), control_(path, create, busy), writer_(path, false, busy) {
  migrated_from_ = migrate_schema();
  data_version_ = std::make_unique<SqliteStmt>(control_, "PRAGMA data_version");
  catalog_version_ =
      std::make_unique<SqliteStmt>(control_, "SELECT value FROM counters WHERE name = 'catalog_version'");
  committer_.start(*this);
}

// The layout, one step per version (schema_steps.h). Version 0 is a
// ledger of the versions before numbering (with or without the pending and
// refused columns and card_marks) or a new file: step 1 makes or completes
// that layout and keeps every row and number. Old rows were all decided, so
// they keep pending = 0. The version is the file's user_version.
void (*const kSteps[])(SqliteDb&) = {
    // 1: catalog, ledger, counters, card marks and the catalog's change
    // counter.
    [](SqliteDb& db) {
      db.exec(kSchema);
      if (!has_column(db, "ledger", "pending"))
        db.exec("ALTER TABLE ledger ADD COLUMN pending INTEGER NOT NULL DEFAULT 0");
      // Refused requests became rows later; every older row was a purchase.
      if (!has_column(db, "ledger", "refused"))
        db.exec("ALTER TABLE ledger ADD COLUMN refused INTEGER NOT NULL DEFAULT 0");
      db.exec(kPendingIndex);
      db.exec(kCatalogVersion);
    },
    // 2: the acknowledged exchange. Every older row is of version 1, with
    // nothing to acknowledge. (A new file has both columns already.)
    [](SqliteDb& db) {
      if (!has_column(db, "ledger", "protocol"))
        db.exec("ALTER TABLE ledger ADD COLUMN protocol INTEGER NOT NULL DEFAULT 1");
      if (!has_column(db, "ledger", "ack")) db.exec("ALTER TABLE ledger ADD COLUMN ack INTEGER NOT NULL DEFAULT 0");
      db.exec(kOpenAckIndex);
    },
    // 3: the vendor's reference and the signed receipt. Older rows had
    // neither: both empty.
    [](SqliteDb& db) {
      if (!has_column(db, "ledger", "extra")) db.exec("ALTER TABLE ledger ADD COLUMN extra BLOB NOT NULL DEFAULT X''");
      if (!has_column(db, "ledger", "receipt"))
        db.exec("ALTER TABLE ledger ADD COLUMN receipt BLOB NOT NULL DEFAULT X''");
    },
    // 4: refunds, one row per request id (state: 0 pending, 1 refunded,
    // 2 refused by the processor).
    [](SqliteDb& db) {
      db.exec(
          "CREATE TABLE IF NOT EXISTS refunds("
          " id INTEGER PRIMARY KEY, request_id TEXT NOT NULL UNIQUE, txn INTEGER NOT NULL,"
          " amount_cents INTEGER NOT NULL CHECK(amount_cents > 0), reason TEXT NOT NULL, operator TEXT NOT NULL,"
          " time INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0, done_time INTEGER NOT NULL DEFAULT 0);"
          "CREATE INDEX IF NOT EXISTS refunds_txn ON refunds(txn);");
    },
};

int SqliteStore::migrate_schema() {
  auto read_version = [this] {
    SqliteStmt v(control_, "PRAGMA user_version");
    return v.step() ? v.int_col(0) : int64_t(0);
  };
  // A layout already current is only read, so that a listing never waits
  // for a server's write lock (a server stopped in the middle of a commit).
  if (read_version() == kSchemaVersion) return kSchemaVersion;
  SqliteTransaction t(control_);
  int64_t version = read_version();  // again, now that no one else migrates
  if (version > kSchemaVersion) throw newer_schema("database " + path_, static_cast<int>(version));
  run_schema_steps(
      static_cast<int>(version), kSteps, [this](auto step) { step(control_); },
      [this](int v) { control_.exec(("PRAGMA user_version = " + std::to_string(v)).c_str()); });
  t.commit();
  return static_cast<int>(version);
}

MigrationReport SqliteStore::migrate(const std::string& path) {
  SqliteStore store(path, true);
  // The constructor migrated; what it found is in its answer.
  return MigrationReport{store.migrated_from_, kSchemaVersion};
}

SqliteStore::~SqliteStore() {
  data_version_.reset();
  catalog_version_.reset();
  committer_.stop();
  statements_.reset();
}

namespace {

int64_t single_value(SqliteStmt& s) {
  int64_t v = -1;
  try {
    if (s.step()) v = s.int_col(0);
  } catch (...) {
    s.reset();
    throw;
  }
  s.reset();
  return v;
}

}  // namespace

void SqliteStore::note_catalog_version(int64_t version, std::chrono::steady_clock::time_point at) {
  // The version first: whoever reads the new time reads this version or a
  // later one, and a later one is only ever fresher than the time says.
  committer_catalog_version_.store(version, std::memory_order_release);
  committer_looked_.store(at.time_since_epoch().count(), std::memory_order_release);
}

// Called with control_mutex_ held.
void SqliteStore::load_catalog_if_changed() {
  auto now = std::chrono::steady_clock::now();
  if (catalog_.loaded) {
    // Under load the committer looks at the counter in every batch, inside
    // its own transaction, where it costs next to nothing: a look of its
    // that is newer than ours and finds the catalog as we hold it counts as
    // ours, so requests need no read transaction of their own.
    std::chrono::steady_clock::time_point looked{
        std::chrono::steady_clock::duration(committer_looked_.load(std::memory_order_acquire))};
    if (looked > catalog_.checked &&
        committer_catalog_version_.load(std::memory_order_acquire) == catalog_.seen_version)
      catalog_.checked = looked;
    if (now - catalog_.checked < kSqliteCatalogCheck) return;
  }
  int64_t data_version = single_value(*data_version_);
  if (catalog_.loaded && data_version == seen_data_version_) {
    catalog_.checked = now;
    return;
  }
  int64_t catalog_version = single_value(*catalog_version_);
  if (catalog_.loaded && catalog_version == catalog_.seen_version) {
    seen_data_version_ = data_version;  // a ledger commit, say: the catalog is as it was
    catalog_.checked = now;
    return;
  }
  std::vector<CatalogEntry> rows;
  SqliteStmt s(control_, "SELECT vendor, product, price_cents, enabled FROM catalog");
  while (s.step()) rows.push_back(catalog_row(s));
  catalog_.replace(rows, catalog_version, now);
  seen_data_version_ = data_version;
}

void SqliteStore::refresh_catalog() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  catalog_.loaded = false;
}

std::optional<CatalogEntry> SqliteStore::find(const std::string& vendor, const std::string& product) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  try {
    load_catalog_if_changed();
  } catch (const StoreError&) {
    metrics().store_error();
    throw;
  }
  return catalog_.find(vendor, product);
}

bool SqliteStore::writable(std::string& why) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  try {
    SqliteTransaction t(control_);
    SqliteStmt s(control_, "INSERT OR REPLACE INTO counters(name, value) VALUES('health_check', ?)");
    s.bind(1, static_cast<int64_t>(std::time(nullptr))).run();
    t.commit();
    return true;
  } catch (const StoreError& e) {
    why = e.what();
    return false;
  }
}

void SqliteStore::add(const CatalogEntry& e) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  catalog_.loaded = false;  // this connection's own commits do not move data_version
  SqliteTransaction t(control_);
  SqliteStmt exists(control_, "SELECT 1 FROM catalog WHERE vendor = ? AND product = ?");
  exists.bind(1, e.vendor).bind(2, e.product);
  if (exists.step())
    throw StoreError("product " + printable(e.vendor) + "/" + printable(e.product) + " is already in the catalog");
  SqliteStmt s(control_, "INSERT INTO catalog(vendor, product, price_cents, enabled) VALUES(?, ?, ?, ?)");
  s.bind(1, e.vendor).bind(2, e.product).bind(3, e.price_cents).bind(4, int64_t(e.enabled ? 1 : 0));
  s.run();
  t.commit();
}

bool SqliteStore::set(const std::string& vendor, const std::string& product,
                      std::optional<int64_t> price_cents, std::optional<bool> enabled) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  catalog_.loaded = false;  // this connection's own commits do not move data_version
  SqliteTransaction t(control_);
  SqliteStmt s(control_,
               "UPDATE catalog SET price_cents = COALESCE(?, price_cents), enabled = COALESCE(?, enabled)"
               " WHERE vendor = ? AND product = ?");
  if (price_cents) s.bind(1, *price_cents); else s.bind_null(1);
  if (enabled) s.bind(2, int64_t(*enabled ? 1 : 0)); else s.bind_null(2);
  s.bind(3, vendor).bind(4, product);
  s.run();
  bool changed = sqlite3_changes(control_.handle()) > 0;
  t.commit();
  return changed;
}

bool SqliteStore::remove(const std::string& vendor, const std::string& product) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  catalog_.loaded = false;  // this connection's own commits do not move data_version
  SqliteTransaction t(control_);
  SqliteStmt s(control_, "DELETE FROM catalog WHERE vendor = ? AND product = ?");
  s.bind(1, vendor).bind(2, product);
  s.run();
  bool changed = sqlite3_changes(control_.handle()) > 0;
  t.commit();
  return changed;
}

std::vector<CatalogEntry> SqliteStore::list() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteStmt s(control_, "SELECT vendor, product, price_cents, enabled FROM catalog ORDER BY vendor, product");
  std::vector<CatalogEntry> out;
  while (s.step()) out.push_back(catalog_row(s));
  return out;
}

void SqliteStore::write(LedgerWrite w, std::function<void(WriteOutcome)> done) {
  committer_.push(QueuedWrite{std::move(w), std::move(done)});
}

namespace {

// The WHERE conditions of a filter, only those it sets, so that SQLite can
// take an index (time, pending, ack) instead of reading every row; every
// value is bound by bind_filter, in the same order.
std::string filter_sql(const LedgerFilter& f) {
  std::string sql = " WHERE 1";
  if (f.vendor) sql += " AND vendor = ?";
  if (f.product) sql += " AND product = ?";
  if (f.since) sql += " AND time >= ?";
  if (f.until) sql += " AND time < ?";
  if (f.pending_only) sql += " AND pending = 1";
  if (f.ack) sql += " AND ack = ?";
  if (f.protocol) sql += " AND protocol = ?";
  if (f.transaction) sql += " AND txn = ?";
  return sql;
}

void bind_filter(SqliteStmt& s, const LedgerFilter& f) {
  int i = 0;
  if (f.vendor) s.bind(++i, *f.vendor);
  if (f.product) s.bind(++i, *f.product);
  if (f.since) s.bind(++i, *f.since);
  if (f.until) s.bind(++i, *f.until);
  if (f.ack) s.bind(++i, int64_t(*f.ack));
  if (f.protocol) s.bind(++i, int64_t(*f.protocol));
  if (f.transaction) s.bind(++i, int64_t(*f.transaction));
}

}  // namespace

std::vector<LedgerEntry> SqliteStore::list(const LedgerFilter& f) {
  std::string sql = std::string("SELECT id, ") + kLedgerColumns + " FROM ledger" + filter_sql(f);
  // Ordered by id, SQLite would rather read the whole table in that order
  // than sort what an index finds; "+id" keeps it from that once an indexed
  // condition narrows the rows (a listing of everything still reads in order).
  bool narrowed = f.since || f.until || f.pending_only || f.ack;
  if (f.newest)
    sql += std::string(narrowed ? " ORDER BY +id DESC" : " ORDER BY id DESC") + " LIMIT " + std::to_string(f.newest);
  else sql += narrowed ? " ORDER BY +id" : " ORDER BY id";
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteStmt s(control_, sql.c_str());
  bind_filter(s, f);
  std::vector<LedgerEntry> out;
  while (s.step()) out.push_back(ledger_entry_of(SqliteRow{s}));
  if (f.newest) std::reverse(out.begin(), out.end());
  return out;
}

std::vector<LedgerCount> SqliteStore::count(const LedgerFilter& f, int64_t bucket_seconds) {
  std::string bucket = bucket_seconds > 0
                           ? "(time / " + std::to_string(bucket_seconds) + ") * " + std::to_string(bucket_seconds)
                           : std::string("0");
  std::string sql = "SELECT " + bucket +
                    ", result, pending, refused, ack, COUNT(*), COALESCE(SUM(amount_cents), 0) FROM ledger" +
                    filter_sql(f) + " GROUP BY 1, 2, 3, 4, 5 ORDER BY 1";
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteStmt s(control_, sql.c_str());
  bind_filter(s, f);
  std::vector<LedgerCount> out;
  while (s.step()) {
    SqliteRow r{s};
    out.push_back(LedgerCount{r.num(0), static_cast<int32_t>(r.num(1)), r.flag(2), r.flag(3),
                              stored_ack_state(r.num(4)), r.num(5), r.num(6)});
  }
  return out;
}

// Numbers go round: after the largest comes 1 again, and a number that some
// ledger row holds is skipped, so no two rows ever share one. A number handed
// to a client that never finished its purchase comes back a full round (2^31
// numbers) later, long after that connection's time limits have closed it;
// clients that stop early can slow the round but never end it.
std::vector<uint32_t> SqliteStore::reserve_transactions(uint32_t count) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteTransaction t(control_);
  // Without a counter (a database older than it) start above the ledger.
  SqliteStmt read(control_,
                  "SELECT COALESCE((SELECT value FROM counters WHERE name = 'next_txn'),"
                  " COALESCE((SELECT MAX(txn) FROM ledger), 0) + 1)");
  read.step();
  int64_t at = read.int_col(0);
  read.reset();
  if (at < 1 || at > kLargestTransaction) at = 1;
  SqliteStmt used(control_, "SELECT txn FROM ledger WHERE txn >= ? AND txn < ? ORDER BY txn");
  std::vector<uint32_t> out;
  for (int64_t scanned = 0; out.size() < count && scanned < kLargestTransaction;) {
    if (at > kLargestTransaction) at = 1;
    int64_t end = std::min(at + std::max<int64_t>(count - out.size(), 4096), kLargestTransaction + 1);
    used.bind(1, at).bind(2, end);
    int64_t next_used = end;
    bool more = used.step();
    if (more) next_used = used.int_col(0);
    for (; at < end && out.size() < count; ++at, ++scanned) {
      if (at == next_used) {
        more = used.step();
        next_used = more ? used.int_col(0) : end;
        continue;
      }
      out.push_back(static_cast<uint32_t>(at));
    }
    used.reset();
  }
  if (out.empty()) throw StoreError("transaction numbers exhausted: every number is held by a ledger row");
  SqliteStmt write(control_, "INSERT OR REPLACE INTO counters(name, value) VALUES('next_txn', ?)");
  write.bind(1, at > kLargestTransaction ? 1 : at).run();
  t.commit();
  return out;
}

// BEGIN IMMEDIATE takes the write lock before the sum is read, so two
// operators refunding one transaction are checked one after the other.
RefundStart SqliteStore::begin_refund(RefundRecord r, int64_t captured_cents) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteTransaction t(control_);
  RefundStart out;
  SqliteStmt existing(control_, select_refunds(" WHERE request_id = ?").c_str());
  existing.bind(1, r.request_id);
  if (existing.step()) {
    out.kind = RefundStart::Existing;
    out.record = refund_record_of(SqliteRow{existing});
    return out;
  }
  SqliteStmt sum(control_, "SELECT COALESCE(SUM(amount_cents), 0) FROM refunds WHERE txn = ? AND state IN (0, 1)");
  sum.bind(1, int64_t(r.transaction));
  sum.step();
  out.refunded_before = sum.int_col(0);
  if (!refund_fits(r, captured_cents, out)) return out;
  SqliteStmt insert(control_,
                    "INSERT INTO refunds(request_id, txn, amount_cents, reason, operator, time, state)"
                    " VALUES(?, ?, ?, ?, ?, ?, 0)");
  insert.bind(1, r.request_id).bind(2, int64_t(r.transaction)).bind(3, r.amount_cents).bind(4, r.reason);
  insert.bind(5, r.operator_name).bind(6, r.time).run();
  int64_t id = sqlite3_last_insert_rowid(control_.handle());
  t.commit();
  return refund_started(out, r, id);
}

bool SqliteStore::finish_refund(const std::string& request_id, RefundState state, int64_t time) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteTransaction t(control_);
  SqliteStmt s(control_, "UPDATE refunds SET state = ?, done_time = ? WHERE request_id = ? AND state = 0");
  s.bind(1, int64_t(state)).bind(2, time).bind(3, request_id).run();
  bool changed = sqlite3_changes(control_.handle()) == 1;
  t.commit();
  return changed;
}

std::vector<RefundRecord> SqliteStore::refunds(std::optional<uint32_t> transaction) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  std::string sql = select_refunds(transaction ? " WHERE txn = ? ORDER BY id" : " ORDER BY id");
  SqliteStmt s(control_, sql.c_str());
  if (transaction) s.bind(1, int64_t(*transaction));
  std::vector<RefundRecord> out;
  while (s.step()) out.push_back(refund_record_of(SqliteRow{s}));
  return out;
}

size_t SqliteStore::largest_batch() const { return committer_.largest_batch(); }

struct SqliteStore::Statements {
  explicit Statements(SqliteDb& db)
      : insert(db, (std::string("INSERT INTO ledger(") + kLedgerColumns +
                    ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .c_str()),
        settle(db, "UPDATE ledger SET result = ?, pending = 0, ack = ? WHERE txn = ? AND pending = 1"),
        capture(db, "UPDATE ledger SET ack = 2, receipt = ? WHERE txn = ? AND ack = 1 AND pending = 0"),
        uncapture(db, "UPDATE ledger SET ack = 1, receipt = X'' WHERE txn = ? AND ack = 2"),
        void_begin(db,
                   "UPDATE ledger SET ack = 3, result = CASE WHEN pending = 1 THEN ? ELSE result END, pending = 0"
                   " WHERE txn = ? AND (ack IN (1, 3) OR (pending = 1 AND protocol = 2))"),
        void_end(db, "UPDATE ledger SET ack = 4 WHERE txn = ? AND ack = 3"),
        mark(db, "INSERT OR IGNORE INTO card_marks(key, a, txn) VALUES(?, ?, ?)"),
        savepoint(db, "SAVEPOINT marks"),
        release(db, "RELEASE marks"),
        rollback_to(db, "ROLLBACK TO marks"),
        begin(db, "BEGIN IMMEDIATE"),
        commit(db, "COMMIT"),
        catalog_version(db, "SELECT value FROM counters WHERE name = 'catalog_version'") {}
  SqliteStmt insert, settle, capture, uncapture, void_begin, void_end, mark;
  SqliteStmt savepoint, release, rollback_to;  // around the marks of one write
  // The batch's own transaction, prepared once like the rest: parsed for
  // every batch they took a few percent of the committer.
  SqliteStmt begin, commit;
  SqliteStmt catalog_version;  // looked at in every batch, for the catalog's lookups
};

namespace {

// True when every mark is new; otherwise nothing of them stays. The
// savepoint's statements are prepared once with the others: parsed per
// write they were a good part of the committer's time.
template <typename Statements>
bool add_marks(SqliteDb& db, Statements& s, const LedgerWrite& w) {
  if (w.marks.empty()) return true;
  s.savepoint.run();
  bool fresh = true;
  for (const auto& m : w.marks) {
    s.mark.bind_blob(1, m.key).bind_blob(2, m.a).bind(3, int64_t(w.entry.transaction));
    s.mark.run();
    if (sqlite3_changes(db.handle()) == 0) {
      fresh = false;  // seen before, or twice in this card data
      break;
    }
  }
  // Marks only checked (keep_marks false) are rolled back like a replay's.
  if (!(fresh && w.keep_marks)) s.rollback_to.run();
  s.release.run();
  return fresh;
}

}  // namespace

void SqliteStore::apply(Statements& s, QueuedWrite& q) {
  const LedgerWrite& w = q.write;
  const LedgerEntry& e = w.entry;
  auto changed = [this] { return sqlite3_changes(writer_.handle()) == 1; };
  switch (w.kind) {
    case LedgerWrite::Settle:
      s.settle.bind(1, int64_t(e.result)).bind(2, int64_t(e.ack)).bind(3, int64_t(e.transaction)).run();
      if (!changed()) throw StoreError("no pending row with this number");
      q.outcome = WriteOutcome::Stored;
      return;
    case LedgerWrite::Capture:
      if (w.claim && w.claim->given_up()) {
        q.outcome = WriteOutcome::GivenUp;
        return;
      }
      s.capture.bind_blob(1, e.receipt).bind(2, int64_t(e.transaction)).run();
      q.outcome = changed() ? WriteOutcome::Stored : WriteOutcome::Unchanged;
      return;
    case LedgerWrite::VoidBegin:
      s.void_begin.bind(1, int64_t(e.result)).bind(2, int64_t(e.transaction)).run();
      q.outcome = changed() ? WriteOutcome::Stored : WriteOutcome::Unchanged;
      return;
    case LedgerWrite::VoidEnd:
      s.void_end.bind(1, int64_t(e.transaction)).run();
      q.outcome = changed() ? WriteOutcome::Stored : WriteOutcome::Unchanged;
      return;
    case LedgerWrite::Insert: break;
  }
  bool replayed = !add_marks(writer_, s, w);
  SqliteParams p{s.insert};
  bind_ledger_row(p, w, replayed);
  s.insert.run();
  q.outcome = replayed ? WriteOutcome::Replayed : WriteOutcome::Stored;
}

// A failure to prepare the statements fails the batch like any other.
bool SqliteStore::commit_batch(WriteBatch& batch, bool log_failure) {
  auto it = batch.begin();
  // Whatever ends the batch early (a failed statement or COMMIT, busy, say,
  // leaves the transaction open) rolls it back.
  struct RollBackUnlessDone {
    sqlite3* db;
    ~RollBackUnlessDone() {
      if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } guard{writer_.handle()};
  try {
    if (!statements_) statements_ = std::make_unique<Statements>(writer_);
    Statements& s = *statements_;
    s.begin.run();
    // BEGIN IMMEDIATE holds the write lock from here to the end of COMMIT,
    // so no other connection commits meanwhile: the counter read now is
    // still the database's up to the moment COMMIT starts.
    int64_t catalog_version = single_value(s.catalog_version);
    for (; it != batch.end(); ++it) apply(s, *it);
    it = batch.begin();
    take_captures(batch, [&s](uint32_t txn) { s.uncapture.bind(1, int64_t(txn)).run(); });
    note_catalog_version(catalog_version, std::chrono::steady_clock::now());
    s.commit.run();
    return true;
  } catch (const StoreError& e) {
    if (log_failure) log_failed_write(it == batch.end() ? batch.front() : *it, batch.size(), e.what());
    return false;
  }
}

}  // namespace authd
