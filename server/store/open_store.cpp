#include "store/open_store.h"

#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace authd {

bool is_postgres_uri(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::unique_ptr<ServerStore> open_store(const std::string& db, StoreUse use) {
  if (is_postgres_uri(db)) return std::make_unique<PostgresStore>(db);
  // SQLite needs no setup: serve and catalog add make the file and bring
  // its layout up to date.
  // An operator command waits a few seconds for a server's lock, then says
  // who holds it; the server itself waits longer.
  return std::make_unique<SqliteStore>(db, use != StoreUse::Operate,
                                       use == StoreUse::Serve ? kServerBusyWait : kCommandBusyWait);
}

MigrationReport migrate_store(const std::string& db) {
  if (is_postgres_uri(db)) return PostgresStore::migrate(db);
  return SqliteStore::migrate(db);
}

}  // namespace authd
