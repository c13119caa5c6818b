// cartwell-authd db migrate [--db PATH|URI]: makes the database's schema,
// or brings an older one up to date, keeping every row.
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/paths.h"
#include "store/open_store.h"
#include "store/postgres_store.h"

namespace authd {

int run_db(int argc, char** argv) {
  if (argc < 3 || std::string(argv[2]) != "migrate") throw UsageError("usage: cartwell-authd db migrate [--db PATH|URI]");
  Args a(argc, argv, 3, "db");
  if (!a.positional().empty()) throw UsageError("unexpected argument " + a.positional()[0]);
  std::string db = a.get("db", default_db_path());
  std::string shown = db;
  if (is_postgres_uri(db)) shown = PostgresStore::checked_uri(db);
  else make_directories(parent_of(db), 0750);
  MigrationReport r = migrate_store(db);
  if (r.from == r.to)
    std::cout << "schema of " << shown << " is up to date (version " << r.to << ")\n";
  else
    std::cout << "schema of " << shown << " brought from version " << r.from << " to " << r.to << "\n";
  return 0;
}

}  // namespace authd
