// The store a server or an operator command works on, SQLite or PostgreSQL,
// chosen by what --db names: a file path, or a postgresql:// URI.
#pragma once

#include <memory>
#include <string>

#include "store/store.h"

namespace authd {

// What the server needs of its store beyond the catalog and the ledger.
class ServerStore : public CatalogStore, public LedgerStore {
 public:
  using CatalogStore::list;
  using LedgerStore::list;
  // The rows `filter` selects, counted by time bucket (bucket_seconds > 0;
  // 0 counts them all as one) and result and state; `filter.newest` is
  // ignored. Read-only, for the console's overview.
  virtual std::vector<LedgerCount> count(const LedgerFilter& filter, int64_t bucket_seconds) = 0;
  // Reads the catalog again at the next find.
  virtual void refresh_catalog() = 0;
  // True when a write commits now (a small durable write of its own); false
  // with the database's reason in `why` otherwise.
  virtual bool writable(std::string& why) = 0;
  // Largest number of ledger writes committed together so far.
  virtual size_t largest_batch() const = 0;
  // The database, for the log: a path, or a URI without any secret.
  virtual std::string describe() const = 0;

  // Refunds (operator commands, not the server's connections). Records `r`
  // pending, in one transaction with the check that the refunds of its
  // transaction (refunded or pending) and r.amount_cents (0: all that is
  // left) stay within `captured_cents`. A request id recorded before is
  // answered Existing and nothing is written; two operators refunding one
  // transaction at once are checked one after the other.
  virtual RefundStart begin_refund(RefundRecord r, int64_t captured_cents) = 0;
  // A pending refund's answer (Refunded or Refused); false when no pending
  // refund has this request id.
  virtual bool finish_refund(const std::string& request_id, RefundState state, int64_t time) = 0;
  // The refunds of one transaction, or all of them, in the order asked.
  virtual std::vector<RefundRecord> refunds(std::optional<uint32_t> transaction) = 0;
};

// Layouts of the database this program knows; each upgrade is a step from
// one to the next, kept in the database itself.
constexpr int kSchemaVersion = 4;

bool is_postgres_uri(const std::string& db);

enum class StoreUse {
  Serve,    // SQLite: made and brought up to date; PostgreSQL: must be up to date
  Create,   // an operator command that may make a SQLite file (catalog add)
  Operate,  // an operator command on an existing database
};
std::unique_ptr<ServerStore> open_store(const std::string& db, StoreUse use);

struct MigrationReport {
  int from = 0;  // 0: no schema yet (or a SQLite ledger older than versioning)
  int to = 0;
};
// Creates the schema or brings it up to date; refuses one newer than known.
MigrationReport migrate_store(const std::string& db);

}  // namespace authd
