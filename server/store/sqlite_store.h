// Catalog and ledger in one SQLite file. Ledger entries are written by the
// shared committer (ledger_core.h), each batch in one SQLite transaction.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "store/catalog_cache.h"
#include "store/ledger_core.h"
#include "store/open_store.h"
#include "store/sqlite_db.h"

namespace authd {

// A catalog change committed by another process is served by every request
// that starts this long after its commit (a `catalog` command takes about
// 10 ms, so in practice from the next request on).
constexpr std::chrono::milliseconds kSqliteCatalogCheck{2};

class SqliteStore : public ServerStore, private BatchCommitter {
 public:
  // create: make the file when missing; otherwise a missing file is an error.
  // busy: how long its connections wait for another connection's lock.
  SqliteStore(const std::string& path, bool create, std::chrono::milliseconds busy = kServerBusyWait);
  ~SqliteStore() override;  // commits what is queued, then stops

  std::optional<CatalogEntry> find(const std::string& vendor, const std::string& product) override;
  void add(const CatalogEntry& entry) override;
  bool set(const std::string& vendor, const std::string& product, std::optional<int64_t> price_cents,
           std::optional<bool> enabled) override;
  bool remove(const std::string& vendor, const std::string& product) override;
  std::vector<CatalogEntry> list() override;

  void write(LedgerWrite w, std::function<void(WriteOutcome)> done) override;
  std::vector<LedgerEntry> list(const LedgerFilter& filter) override;
  std::vector<LedgerCount> count(const LedgerFilter& filter, int64_t bucket_seconds) override;
  std::vector<uint32_t> reserve_transactions(uint32_t count) override;

  // Largest number of entries committed together so far (for the benchmark).
  size_t largest_batch() const override;

  // Reads the catalog from disk again at the next find.
  void refresh_catalog() override;
  // True when a write transaction commits now (a small durable write of its
  // own); false with the database's reason in `why` otherwise.
  bool writable(std::string& why) override;
  std::string describe() const override { return path_; }

  RefundStart begin_refund(RefundRecord r, int64_t captured_cents) override;
  bool finish_refund(const std::string& request_id, RefundState state, int64_t time) override;
  std::vector<RefundRecord> refunds(std::optional<uint32_t> transaction) override;

  // Brings the file's layout up to date (as opening it does) and says from
  // which version.
  static MigrationReport migrate(const std::string& path);

 private:
  struct Statements;
  int migrate_schema();
  // One transaction for the whole batch, on the committer's thread.
  bool commit_batch(WriteBatch& batch, bool log_failure) override;
  void apply(Statements& s, QueuedWrite& q);

  std::string path_;
  int migrated_from_ = 0;
  std::mutex control_mutex_;
  SqliteDb control_;  // catalog, listing, reservations
  SqliteDb writer_;   // the committer's own connection
  // The catalog as last read, for the lookup every request makes. A trigger
  // counts every change to the catalog table (also those of `catalog`
  // commands in other processes). A request asks SQLite's data_version
  // whether another connection committed only when the last look is
  // kSqliteCatalogCheck old or older (the look is a read transaction with
  // its lock calls, and our own committer moves data_version with every
  // batch), reads the counter only then, and the whole table only when the
  // counter moved. The committer reads the counter in each batch too, and a
  // look of its that is newer than the request's own and finds the same
  // counter counts as one, so under load requests seldom look themselves.
  // This store's own catalog changes apply at once.
  void load_catalog_if_changed();
  CatalogCache catalog_;
  int64_t seen_data_version_ = -1;
  std::unique_ptr<SqliteStmt> data_version_;
  std::unique_ptr<SqliteStmt> catalog_version_;
  // The counter as the committer last found it, and when (steady clock
  // ticks, taken before its transaction began).
  void note_catalog_version(int64_t version, std::chrono::steady_clock::time_point at);
  std::atomic<int64_t> committer_catalog_version_{-1};
  std::atomic<std::chrono::steady_clock::rep> committer_looked_{0};

  // The committer's statements on writer_, prepared at its first batch and
  // kept for its life (SQLite prepares them again itself after a schema
  // change); finalized before the connection closes.
  std::unique_ptr<Statements> statements_;
  LedgerCommitter committer_;
};

}  // namespace authd
