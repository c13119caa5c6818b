/*
 * Sends SQL to PostgreSQL through libpq and turns its answers and failures into C++ values and
 * exceptions. PgParams collects values, PgConn::exec sends them with the statement, and PgResult
 * decodes the text-format answer. PgTransaction wraps statements on one connection and rolls back
 * unless its commit was answered. PgLink opens the connection on demand; after a failed statement
 * its owner calls check, which drops a broken connection so that the next get makes a new one.
 */
#include "store/pg_db.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "observe/log.h"

namespace authd {
namespace {

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// Values, null marks and formats grow together, one slot per parameter, because exec reads all
// three by the same index.
PgParams& PgParams::text(const std::string& v) {
  values_.push_back(v);
  null_.push_back(false);
  formats_.push_back(0);
  return *this;
}

// Travels as decimal text; exec names no parameter types, so the server infers them from the
// statement.
PgParams& PgParams::num(int64_t v) { return text(std::to_string(v)); }

PgParams& PgParams::flag(bool v) { return text(v ? "t" : "f"); }

PgParams& PgParams::bytes(const std::string& v) {
  values_.push_back(v);
  null_.push_back(false);
  // Format 1 is binary: the server takes the length from exec instead of stopping at a NUL.
  formats_.push_back(1);
  return *this;
}

PgParams& PgParams::null() {
  // The empty string only holds the slot; exec passes a null pointer for it, which is how libpq
  // expects SQL NULL.
  values_.emplace_back();
  null_.push_back(true);
  formats_.push_back(0);
  return *this;
}

// The whole field must be a number: "12x" throws, and so does SQL NULL, which libpq returns as an
// empty string.
int64_t PgResult::num(int row, int col) const {
  const char* v = PQgetvalue(r_.get(), row, col);
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  if (!end || end == v || *end) throw StoreError(std::string("not a number from the database: ") + v);
  return n;
}

std::string PgResult::bytes(int row, int col) const {
  size_t n = 0;
  unsigned char* raw =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_.get(), row, col)), &n);
  if (!raw) throw StoreError("cannot decode a bytea value");
  std::string out(reinterpret_cast<char*>(raw), n);
  PQfreemem(raw);
  return out;
}

int64_t PgResult::affected() const {
  const char* n = PQcmdTuples(r_.get());
  // libpq gives an empty string for commands without a row count, such as CREATE TABLE; that reads
  // as 0.
  return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

PgConn::PgConn(const std::string& uri) {
  // Our defaults first: whatever the URI says overrides them. A database
  // host that vanishes from the network (no reset, no refusal) is noticed
  // within about 10 s instead of the system's two hours, so a commit
  // cannot hang on it.
  const char* keys[] = {"connect_timeout", "application_name", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "dbname", nullptr};
  const char* values[] = {"5", "cartwell-authd", "5", "2", "3", "10000", uri.c_str(), nullptr};
  // The final 1 makes libpq expand dbname as a URI; being last, its settings win over those before
  // it.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_) throw StoreError("cannot connect to the database: out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // Copied before PQfinish frees the message. The destructor does not run when a constructor
    // throws, so the connection is released here.
    std::string why = trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreError("cannot connect to the database: " + why);
  }
  // Messages (notices of CREATE ... IF NOT EXISTS, say) are not ours to print.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

PgConn::~PgConn() {
  if (conn_) PQfinish(conn_);
}

PgResult PgConn::exec(const char* sql, const PgParams& p) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (size_t i = 0; i < p.values_.size(); ++i) {
    values.push_back(p.null_[i] ? nullptr : p.values_[i].data());
    lengths.push_back(static_cast<int>(p.values_[i].size()));
  }
  // Without parameters PQexec accepts several statements separated by semicolons, which the
  // migration steps rely on; PQexecParams takes only one.
  PGresult* raw = values.empty() ? PQexec(conn_, sql)
                                 : PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                                lengths.data(), p.formats_.data(), 0);
  ExecStatusType status = PQresultStatus(raw);
  if (raw && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) return PgResult(raw);
  std::string why = trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
  if (why.empty()) why = trimmed(PQerrorMessage(conn_));
  if (why.empty()) why = "the database connection failed";
  // This pointer belongs to the result, so it is copied before PQclear.
  const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  std::string sqlstate = state ? state : "";
  if (raw) PQclear(raw);
  throw PgError(why, sqlstate);
}

void PgConn::run(const char* sql) { exec(sql); }

PgTransaction::~PgTransaction() {
  // On a broken connection there is nothing to send; the server ends the transaction when the
  // session goes. Errors are swallowed because a destructor must not throw.
  if (done_ || c_.broken()) return;
  try {
    c_.run("ROLLBACK");
  } catch (const StoreError&) {
  }
}

void PgTransaction::commit() {
  PgResult r = c_.exec("COMMIT");
  // Set once the server has answered, even with a rollback, so the destructor sends no second
  // ROLLBACK; if exec throws, it stays false.
  done_ = true;
  // An aborted transaction "commits" as a rollback: that is a failure.
  if (std::strcmp(PQcmdStatus(const_cast<PGresult*>(r.raw())), "COMMIT") != 0) throw StoreError("the transaction was rolled back");
}

PgConn& PgLink::get() {
  if (conn_) return *conn_;
  auto now = std::chrono::steady_clock::now();
  if (now < retry_at_)
    throw StoreError("the database connection is lost; reconnecting (next attempt in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(retry_at_ - now).count()) +
                     " ms)");
  try {
    conn_ = std::make_unique<PgConn>(uri_);
  } catch (const StoreError&) {
    // Successive failures wait 100, 200, 400, 800, 1600, then 2000 ms.
    backoff_ = std::min<std::chrono::milliseconds>(std::max<std::chrono::milliseconds>(backoff_ * 2, std::chrono::milliseconds(100)),
                                                   std::chrono::seconds(2));
    // Read the clock again, since the attempt itself may have taken seconds.
    retry_at_ = std::chrono::steady_clock::now() + backoff_;
    throw;
  }
  backoff_ = std::chrono::milliseconds(0);
  if (lost_) {
    lost_ = false;
    LogLine(LogLevel::Notice, "store_reconnected")
        .text("msg", "database connection back (" + name_ + ")")
        .text("connection", name_);
  }
  return *conn_;
}

void PgLink::check() {
  if (!conn_ || !conn_->broken()) return;
  // References obtained from get are invalid from here on.
  conn_.reset();
  // One log line per outage; get clears the mark when it reconnects.
  if (!lost_) {
    lost_ = true;
    LogLine(LogLevel::Error, "store_disconnected")
        .text("msg", "database connection lost (" + name_ + "); reconnecting with back-off")
        .text("connection", name_);
  }
  // The first attempt at once (the database may be back already, as after
  // its restart); the waits begin when an attempt fails.
  backoff_ = std::chrono::milliseconds(0);
  retry_at_ = std::chrono::steady_clock::now();
}

}  // namespace authd
