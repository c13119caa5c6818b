// Thin RAII over libpq: one connection, results, and statements whose
// values always travel as bound parameters (never spliced into SQL text).
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace authd {

// Values of one statement, $1, $2, ... in order. Byte strings go as binary
// (bytea), so any byte (a NUL too) arrives as it was.
class PgParams {
 public:
  PgParams& text(const std::string& v);
  PgParams& num(int64_t v);
  PgParams& flag(bool v);
  PgParams& bytes(const std::string& v);
  PgParams& null();
  PgParams& bytes_or_null(const std::optional<std::string>& v) { return v ? bytes(*v) : null(); }
  PgParams& num_or_null(const std::optional<int64_t>& v) { return v ? num(*v) : null(); }

 private:
  friend class PgConn;
  std::vector<std::string> values_;
  std::vector<bool> null_;
  std::vector<int> formats_;
};

class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r, PQclear) {}
  int rows() const { return PQntuples(r_.get()); }
  bool is_null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
  std::string text(int row, int col) const { return PQgetvalue(r_.get(), row, col); }
  int64_t num(int row, int col) const;
  bool flag(int row, int col) const { return text(row, col) == "t"; }
  std::string bytes(int row, int col) const;  // a bytea column
  int64_t affected() const;                   // rows an INSERT/UPDATE/DELETE touched
  const PGresult* raw() const { return r_.get(); }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> r_;
};

// A statement's failure, with the SQLSTATE the server gave (empty when the
// connection itself failed).
class PgError : public StoreError {
 public:
  PgError(const std::string& what, std::string sqlstate) : StoreError(what), sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

class PgConn {
 public:
  // Connects at once; throws StoreError with libpq's reason.
  explicit PgConn(const std::string& uri);
  ~PgConn();
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  bool broken() const { return PQstatus(conn_) != CONNECTION_OK; }
  PgResult exec(const char* sql, const PgParams& params = PgParams());
  void run(const char* sql);  // fixed statements only (several allowed)

 private:
  PGconn* conn_ = nullptr;
};

// A connection that comes back after it is lost: `get` reconnects (the
// first time at once), waiting longer between attempts while the database
// stays away (0.1 s doubling to 2 s), and fails at once between attempts, so
// callers are answered without waiting for a database that is not there.
class PgLink {
 public:
  PgLink(std::string uri, std::string name) : uri_(std::move(uri)), name_(std::move(name)) {}
  PgConn& get();
  // After a failed statement: drops the connection when it is broken.
  void check();
  bool connected() const { return conn_ != nullptr; }

 private:
  std::string uri_;
  std::string name_;
  std::unique_ptr<PgConn> conn_;
  std::chrono::steady_clock::time_point retry_at_{};
  std::chrono::milliseconds backoff_{0};
  bool lost_ = false;
};

// BEGIN ... COMMIT, rolled back when not committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConn& c) : c_(c) { c_.run("BEGIN"); }
  ~PgTransaction();
  void commit();

 private:
  PgConn& c_;
  bool done_ = false;
};

}  // namespace authd
