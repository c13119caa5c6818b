// Catalog and ledger in one SQLite file. Ledger entries are written by one
// committer thread that takes every entry queued meanwhile into a single
// durable transaction (group commit): one disk flush serves a whole batch.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "store/sqlite_db.h"
#include "store/store.h"

namespace authd {

class SqliteStore : public CatalogStore, public LedgerStore {
 public:
  // create: make the file when missing; otherwise a missing file is an error.
  SqliteStore(const std::string& path, bool create);
  ~SqliteStore() override;  // commits what is queued, then stops

  std::optional<CatalogEntry> find(const std::string& vendor, const std::string& product) override;
  void add(const CatalogEntry& entry) override;
  bool set(const std::string& vendor, const std::string& product, std::optional<int64_t> price_cents,
           std::optional<bool> enabled) override;
  bool remove(const std::string& vendor, const std::string& product) override;
  std::vector<CatalogEntry> list() override;

  void write(LedgerWrite w, std::function<void(WriteOutcome)> done) override;
  std::vector<LedgerEntry> list(const LedgerFilter& filter) override;
  std::vector<uint32_t> reserve_transactions(uint32_t count) override;

  // Largest number of entries committed together so far (for the benchmark).
  size_t largest_batch() const;

 private:
  struct Queued {
    LedgerWrite write;
    std::function<void(WriteOutcome)> done;
    WriteOutcome outcome = WriteOutcome::Failed;
  };
  struct Statements;
  void migrate();
  void committer_loop();
  bool commit_batch(std::deque<Queued>& batch, bool log_failure);
  void apply(Statements& s, Queued& q);

  std::string path_;
  std::mutex control_mutex_;
  SqliteDb control_;  // catalog, listing, reservations
  SqliteDb writer_;   // the committer's own connection
  std::unique_ptr<SqliteStmt> find_;  // prepared once: every request looks up its product

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
  size_t largest_batch_ = 0;
  std::thread committer_;
};

}  // namespace authd
