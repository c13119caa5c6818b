// Thin RAII over the SQLite C API: a connection and prepared statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "store/store.h"

namespace authd {

class SqliteDb {
 public:
  // Opens (creating when asked) the database in WAL mode with durable
  // commits and a busy wait for other processes.
  SqliteDb(const std::string& path, bool create);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  sqlite3* handle() const { return db_; }
  void exec(const char* sql);  // for fixed statements only
  [[noreturn]] void fail(const std::string& what) const;

 private:
  sqlite3* db_ = nullptr;
};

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
