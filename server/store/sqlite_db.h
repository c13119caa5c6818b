// Thin RAII over the SQLite C API: a connection and prepared statements.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "store/store.h"

namespace authd {

// How long a connection waits for a lock another connection holds: the
// server's own, and an operator command's (which a person waits for).
constexpr std::chrono::milliseconds kServerBusyWait{10000};
constexpr std::chrono::milliseconds kCommandBusyWait{5000};

class SqliteDb {
 public:
  // Opens (creating when asked) the database in WAL mode with durable
  // commits and a busy wait of `busy` for other connections' locks.
  SqliteDb(const std::string& path, bool create, std::chrono::milliseconds busy = kServerBusyWait);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  sqlite3* handle() const { return db_; }
  void exec(const char* sql);  // for fixed statements only
  [[noreturn]] void fail(const std::string& what) const;
  // The database's reason for the last failure; when it is a lock another
  // connection held past the busy wait, also who holds it.
  std::string reason() const;

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
  std::chrono::milliseconds busy_;
};

// Who holds the write lock of the WAL database at `path`, as far as this
// machine's lock table tells: "process 1234 (cartwell-authd serve), which is
// stopped", or empty when no process of this machine shows (or it is this
// one). Reads /proc/locks; opens nothing of the database, so that no lock
// of this process is lost.
std::string sqlite_write_lock_holder(const std::string& path);

class SqliteStmt {
 public:
  SqliteStmt(SqliteDb& db, const char* sql);
  ~SqliteStmt();
  SqliteStmt(const SqliteStmt&) = delete;
  SqliteStmt& operator=(const SqliteStmt&) = delete;

  SqliteStmt& bind(int i, int64_t v);
  SqliteStmt& bind(int i, const std::string& v);
  SqliteStmt& bind_blob(int i, const std::string& v);
  SqliteStmt& bind_null(int i);
  bool step();  // true while a row is available; throws StoreError on failure
  void run();   // steps to completion
  void reset();
  int64_t int_col(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string text_col(int i) const;

 private:
  SqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when not committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDb& db);
  ~SqliteTransaction();
  void commit();

 private:
  SqliteDb& db_;
  bool done_ = false;
};

}  // namespace authd
