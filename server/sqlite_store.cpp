/*
 * Keeps catalog and ledger in one SQLite file through two connections. control_ serves the
 * catalog, ledger listings and number reservations, one caller at a time under control_mutex_;
 * writer_ is used only by the committer thread. append() just queues an entry, and that thread
 * gathers what is waiting, commits it in one transaction and then reports to each entry's
 * callback. queue_mutex_ guards the queue, the stop flag and the largest batch size.
 */
#include "sqlite_store.h"

#include <sys/stat.h>

#include <ctime>

namespace authd {
namespace {

// Most entries in one transaction; the rest wait for the next round, so 5000 queued entries become
// 4096 and 904.
constexpr size_t kMaxBatch = 4096;

// Run at each start, so every statement must do nothing when its table or index is there. UNIQUE
// on txn makes the database refuse a second ledger row with the same number.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS catalog("
    " vendor TEXT NOT NULL, product TEXT NOT NULL,"
    " price_cents INTEGER NOT NULL CHECK(price_cents >= 0),"
    " enabled INTEGER NOT NULL DEFAULT 1, PRIMARY KEY(vendor, product));"
    "CREATE TABLE IF NOT EXISTS ledger("
    " id INTEGER PRIMARY KEY, txn INTEGER NOT NULL UNIQUE, time INTEGER NOT NULL,"
    " vendor TEXT NOT NULL, product TEXT NOT NULL, amount_cents INTEGER NOT NULL,"
    " brand TEXT NOT NULL, last4 TEXT NOT NULL, expiry TEXT NOT NULL,"
    " test INTEGER NOT NULL, result INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ledger_time ON ledger(time);"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);";

// Hands the path back so that the check can sit in the constructor's initialiser list.
std::string require_existing(const std::string& path, bool create) {
  struct stat st;
  if (!create && ::stat(path.c_str(), &st) != 0)
    throw StoreError("database " + path + " does not exist (serve or catalog add creates it)");
  return path;
}

// Columns are taken by position: each SELECT that feeds this must list vendor, product,
// price_cents, enabled in that order.
CatalogEntry catalog_row(const SqliteStmt& s) {
  return CatalogEntry{s.text_col(0), s.text_col(1), s.int_col(2), s.int_col(3) != 0};
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, bool create)
    : path_(require_existing(path, create)), control_(path, create), writer_(path, false) {
  {
    SqliteTransaction t(control_);
    control_.exec(kSchema);
    t.commit();
  }
  // Prepared once and reused by every find(). It has to follow the schema, because SQLite cannot
  // prepare a statement on a table that does not exist.
  find_ = std::make_unique<SqliteStmt>(
      control_, "SELECT vendor, product, price_cents, enabled FROM catalog WHERE vendor = ? AND product = ?");
  // Started last, when the tables are committed and the members it uses are built.
  committer_ = std::thread([this] { committer_loop(); });
}

SqliteStore::~SqliteStore() {
  // The statement belongs to control_ and has to go before that connection closes.
  find_.reset();
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Set under the lock so the committer cannot miss it between testing its condition and going
    // to sleep. The loop leaves only when the queue is empty, so join() waits until queued entries
    // have been tried and their callbacks run; what those callbacks use must still be alive.
    stopping_ = true;
  }
  queue_cv_.notify_all();
  committer_.join();
}

std::optional<CatalogEntry> SqliteStore::find(const std::string& vendor, const std::string& product) {
  // The lock covers bind to reset, since all callers share the one statement.
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteStmt& s = *find_;
  s.bind(1, vendor).bind(2, product);
  std::optional<CatalogEntry> found;
  try {
    if (s.step()) found = catalog_row(s);
  } catch (...) {
    // Without a reset the statement would stay in mid-query, holding its read open and refusing
    // the next bind.
    s.reset();
    throw;
  }
  s.reset();
  return found;
}

void SqliteStore::add(const CatalogEntry& e) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteTransaction t(control_);
  SqliteStmt exists(control_, "SELECT 1 FROM catalog WHERE vendor = ? AND product = ?");
  exists.bind(1, e.vendor).bind(2, e.product);
  // Checked in the same transaction as the insert, and ahead of it, so the caller gets a message
  // naming the product and not a bare constraint failure.
  if (exists.step()) throw StoreError("product " + e.vendor + "/" + e.product + " is already in the catalog");
  SqliteStmt s(control_, "INSERT INTO catalog(vendor, product, price_cents, enabled) VALUES(?, ?, ?, ?)");
  s.bind(1, e.vendor).bind(2, e.product).bind(3, e.price_cents).bind(4, int64_t(e.enabled ? 1 : 0));
  s.run();
  t.commit();
}

bool SqliteStore::set(const std::string& vendor, const std::string& product,
                      std::optional<int64_t> price_cents, std::optional<bool> enabled) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteTransaction t(control_);
  // A NULL parameter makes COALESCE keep the column: price 500 with no enabled value changes the
  // price alone.
  SqliteStmt s(control_,
               "UPDATE catalog SET price_cents = COALESCE(?, price_cents), enabled = COALESCE(?, enabled)"
               " WHERE vendor = ? AND product = ?");
  if (price_cents) s.bind(1, *price_cents); else s.bind_null(1);
  if (enabled) s.bind(2, int64_t(*enabled ? 1 : 0)); else s.bind_null(2);
  s.bind(3, vendor).bind(4, product);
  s.run();
  // SQLite counts the rows the WHERE matched, even if their values stay the same, so false means
  // there is no such product.
  bool changed = sqlite3_changes(control_.handle()) > 0;
  t.commit();
  return changed;
}

bool SqliteStore::remove(const std::string& vendor, const std::string& product) {
  std::lock_guard<std::mutex> lock(control_mutex_);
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

// Returns before anything is on disk; only `done` tells whether the entry was kept. One wake-up is
// enough because a single thread waits on the queue.
void SqliteStore::append(LedgerEntry entry, std::function<void(bool)> done) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(Pending{std::move(entry), std::move(done)});
  }
  queue_cv_.notify_one();
}

std::vector<LedgerEntry> SqliteStore::list(const LedgerFilter& f) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  // Numbered parameters let one bind serve both uses, and a NULL switches its condition off. since
  // 100 and until 200 give times 100 to 199.
  SqliteStmt s(control_,
               "SELECT id, txn, time, vendor, product, amount_cents, brand, last4, expiry, test, result"
               " FROM ledger WHERE (?1 IS NULL OR vendor = ?1) AND (?2 IS NULL OR product = ?2)"
               " AND (?3 IS NULL OR time >= ?3) AND (?4 IS NULL OR time < ?4) ORDER BY id");
  if (f.vendor) s.bind(1, *f.vendor); else s.bind_null(1);
  if (f.product) s.bind(2, *f.product); else s.bind_null(2);
  if (f.since) s.bind(3, *f.since); else s.bind_null(3);
  if (f.until) s.bind(4, *f.until); else s.bind_null(4);
  std::vector<LedgerEntry> out;
  while (s.step()) {
    LedgerEntry e;
    e.id = s.int_col(0);
    e.transaction = static_cast<uint32_t>(s.int_col(1));
    e.time = s.int_col(2);
    e.vendor = s.text_col(3);
    e.product = s.text_col(4);
    e.amount_cents = s.int_col(5);
    e.brand = s.text_col(6);
    e.last4 = s.text_col(7);
    e.expiry = s.text_col(8);
    e.test = s.int_col(9) != 0;
    e.result = static_cast<int32_t>(s.int_col(10));
    out.push_back(std::move(e));
  }
  return out;
}

// The new counter is committed before the numbers are returned, so a crash can skip numbers but
// not repeat them. With no counter and 41 as the ledger's highest txn, a count of 100 returns 42
// and stores 142; the caller owns 42 to 141.
uint32_t SqliteStore::reserve_transactions(uint32_t count) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  SqliteTransaction t(control_);
  // The counter starts above anything already in the ledger, so a database
  // from before the counter existed cannot repeat a number either.
  SqliteStmt read(control_,
                  "SELECT MAX(COALESCE((SELECT value FROM counters WHERE name = 'next_txn'), 1),"
                  " COALESCE((SELECT MAX(txn) FROM ledger), 0) + 1)");
  read.step();
  int64_t first = read.int_col(0);
  // Added in 64 bits, so the sum cannot wrap before the test. Throwing here leaves the stored
  // counter as it was.
  if (first + int64_t(count) > int64_t(INT32_MAX)) throw StoreError("transaction numbers exhausted");
  SqliteStmt write(control_, "INSERT OR REPLACE INTO counters(name, value) VALUES('next_txn', ?)");
  write.bind(1, first + int64_t(count)).run();
  t.commit();
  return static_cast<uint32_t>(first);
}

size_t SqliteStore::largest_batch() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return largest_batch_;
}

// Positions follow the column list in commit_batch(). id is not in it, so SQLite assigns one.
void SqliteStore::insert_entry(SqliteStmt& s, const LedgerEntry& e) {
  s.bind(1, int64_t(e.transaction)).bind(2, e.time).bind(3, e.vendor).bind(4, e.product);
  s.bind(5, e.amount_cents).bind(6, e.brand).bind(7, e.last4).bind(8, e.expiry);
  s.bind(9, int64_t(e.test ? 1 : 0)).bind(10, int64_t(e.result));
  s.run();
}

// One transaction for the whole batch: true means all of it is stored. A StoreError becomes false,
// so that the caller can retry and the thread goes on.
bool SqliteStore::commit_batch(std::deque<Pending>& batch) {
  try {
    SqliteTransaction t(writer_);
    SqliteStmt s(writer_,
                 "INSERT INTO ledger(txn, time, vendor, product, amount_cents, brand, last4, expiry,"
                 " test, result) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (auto& p : batch) insert_entry(s, p.entry);
    t.commit();
    return true;
  } catch (const StoreError&) {
    return false;
  }
}

void SqliteStore::committer_loop() {
  for (;;) {
    std::deque<Pending> batch;
    {
      // Held only while entries are moved out. The commit runs unlocked, so append() does not wait
      // for the disk, and what arrives meanwhile forms the next batch.
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The wait ends with an empty queue only when stopping.
      if (queue_.empty()) return;
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (batch.size() > largest_batch_) largest_batch_ = batch.size();
    }
    if (commit_batch(batch)) {
      // Callbacks run on this thread with no lock held, so they may call append(), but a slow one
      // delays the next commit.
      for (auto& p : batch) p.done(true);
      continue;
    }
    // One bad entry must not sink the others: retry each on its own.
    for (auto& p : batch) {
      // With three entries of which the second repeats a txn, the joint commit fails, then the
      // first and third report true and the second false. The entry has been moved, so its
      // callback is reached through `one`, not p.
      std::deque<Pending> one;
      one.push_back(std::move(p));
      bool ok = commit_batch(one);
      one.front().done(ok);
    }
  }
}

}  // namespace authd
