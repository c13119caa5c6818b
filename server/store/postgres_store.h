// Catalog and ledger in a PostgreSQL database shared by several servers.
// Each server commits its ledger writes through the shared committer
// (ledger_core.h), each batch in one transaction; transaction
// numbers come from one sequence, reserved in blocks, so they are unique
// across the servers; the marks of accepted card data are one table, so a
// block accepted by one server is a replay to every other.
#pragma once

#include <chrono>
#include <mutex>
#include <utility>

#include "store/catalog_cache.h"
#include "store/ledger_core.h"
#include "store/open_store.h"
#include "store/pg_db.h"

namespace authd {

// The longest a server serves a catalog older than the database's: a
// request after that reads the catalog's change counter again.
constexpr std::chrono::milliseconds kCatalogPoll{1000};

class PostgresStore : public ServerStore, private BatchCommitter {
 public:
  // The schema must be the current one (`db migrate` makes it so).
  explicit PostgresStore(const std::string& uri);
  ~PostgresStore() override;  // commits what is queued, then stops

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

  void refresh_catalog() override;
  // A small write through the ledger writer, waited for (at most 5 s).
  bool writable(std::string& why) override;
  size_t largest_batch() const override;
  std::string describe() const override { return shown_; }

  RefundStart begin_refund(RefundRecord r, int64_t captured_cents) override;
  bool finish_refund(const std::string& request_id, RefundState state, int64_t time) override;
  std::vector<RefundRecord> refunds(std::optional<uint32_t> transaction) override;

  // Creates or upgrades the schema of the database `uri` names.
  static MigrationReport migrate(const std::string& uri);
  // The URI checked: no password in it, a passfile readable by its owner
  // alone. Throws StoreError saying what to do instead. Returns the URI as
  // the log shows it.
  static std::string checked_uri(const std::string& uri);

 private:
  // One transaction for the whole batch, on the committer's thread.
  bool commit_batch(WriteBatch& batch, bool log_failure) override;
  bool connected() override { return writer_.connected(); }
  void apply(PgConn& c, QueuedWrite& q);
  // Runs `f` on the control connection; a lost connection is dropped (and
  // comes back later) and the failure thrown on, except that `f` is run
  // once more on a new connection when it may be (a read, or a write that
  // can be repeated) and the connection broke under it. Called with
  // control_mutex_.
  template <typename F>
  auto on_control(F&& f, bool repeatable = false);
  void load_catalog_if_changed();

  std::string uri_;
  std::string shown_;

  std::mutex control_mutex_;
  PgLink control_;  // catalog, listing, reservations, health
  PgLink writer_;   // the committer's own

  CatalogCache catalog_;

  std::mutex failure_mutex_;
  std::string last_failure_;  // the database's reason, for the health check
  LedgerCommitter committer_;
};

}  // namespace authd
