/*
 * Wraps a SQLite connection, its statements and its transactions so that each failure becomes a
 * StoreError carrying the database's own reason. Failures pass through reason(), which reads the
 * connection's last error and, for a busy lock, searches the kernel's lock table for the process
 * holding it. Statements and transactions keep a reference to their SqliteDb, so it must outlive
 * them. A statement is bound, stepped and then reset before it is used again.
 */
#include "store/sqlite_db.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace authd {
namespace {

// SQLite's WAL mode locks bytes of the -shm file with POSIX locks; the
// writer's lock is the byte at 120.
constexpr long long kWalWriteLockByte = 120;

// "cartwell-authd serve", "sqlite3": the program's name and its first argument.
std::string command_of(long pid) {
  // Arguments in cmdline each end in a zero byte: "/usr/bin/sqlite3\0ledger.db\0" gives "sqlite3
  // ledger.db". A process that has gone leaves no words, hence an empty answer.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::string word;
  for (char c : all) {
    if (c != '\0') {
      word += c;
      continue;
    }
    words.push_back(word);
    word.clear();
  }
  if (words.empty()) return "";
  std::string name = words[0].substr(words[0].rfind('/') + 1);
  if (words.size() > 1 && !words[1].empty() && words[1][0] != '-') name += " " + words[1];
  std::string shown;
  // The text comes from another process, so it is cut to 64 bytes and anything but printable ASCII
  // becomes '?' before it enters an error message.
  for (char c : name.substr(0, 64)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  return shown;
}

// The state letter of /proc/PID/stat: 'T' stopped, 't' stopped by a debugger.
char state_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the one to count from: "12 (a) b) T 1" gives 'T'.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

std::string sqlite_write_lock_holder(const std::string& path) {
  struct stat st;
  if (::stat((path + "-shm").c_str(), &st) != 0) return "";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 120 120"
    std::istringstream in(line);
    std::string id, kind, advisory, mode, file, start, end;
    long pid = 0;
    // A waiter's line has "->" after its id, which shifts the fields: "WRITE" then lands where the
    // pid is read, and the line is skipped. Only holders get past here.
    if (!(in >> id >> kind >> advisory >> mode >> pid >> file >> start >> end)) continue;
    if (kind != "POSIX" || mode != "WRITE" || pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode decimal: 08:01:5678 is device 8,1, inode 5678.
    // Both must match, as inodes repeat across devices.
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode != st.st_ino || makedev(major, minor) != st.st_dev) continue;
    long long from = std::atoll(start.c_str());
    long long to = end == "EOF" ? -1 : std::atoll(end.c_str());
    // The range must include byte 120: "120 120" and "0 EOF" pass, "123 123" does not. -1 stands
    // for an open end.
    if (from > kWalWriteLockByte || (to >= 0 && to < kWalWriteLockByte)) continue;
    std::string text = "process " + std::to_string(pid);
    std::string command = command_of(pid);
    if (!command.empty()) text += " (" + command + ")";
    char state = state_of(pid);
    if (state == 'T' || state == 't') text += ", which is stopped (resume it: kill -CONT " + std::to_string(pid) + ")";
    return text;
  }
  return "";
}

std::string SqliteDb::reason() const {
  std::string msg = sqlite3_errmsg(db_);
  // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
  // SQLITE_BUSY.
  if ((sqlite3_extended_errcode(db_) & 0xff) != SQLITE_BUSY) return msg;
  std::string holder = sqlite_write_lock_holder(path_);
  return msg + " (waited " + std::to_string(busy_.count() / 1000) + " s): its write lock is held by " +
         (holder.empty() ? "another connection (a cartwell-authd serve in the middle of a commit, or another command)"
                         : holder) +
         "; try again once it lets go";
}

SqliteDb::SqliteDb(const std::string& path, bool create, std::chrono::milliseconds busy) : path_(path), busy_(busy) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; it
    // is null only when memory ran out.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open database " + path + ": " + msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(busy.count()));
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
}

SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

void SqliteDb::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // Only the copy is freed; the connection still holds the error for reason() to read.
    sqlite3_free(err);
    std::string msg = reason();
    throw StoreError(std::string("database: ") + msg);
  }
}

void SqliteDb::fail(const std::string& what) const { throw StoreError("database: " + what + ": " + reason()); }

SqliteStmt::SqliteStmt(SqliteDb& db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
    db.fail("prepare");
}

SqliteStmt::~SqliteStmt() { sqlite3_finalize(stmt_); }

SqliteStmt& SqliteStmt::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) db_.fail("bind");
  return *this;
}

SqliteStmt& SqliteStmt::bind(int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` may be a temporary.
  if (sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    db_.fail("bind");
  return *this;
}

SqliteStmt& SqliteStmt::bind_blob(int i, const std::string& v) {
  if (sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    db_.fail("bind");
  return *this;
}

SqliteStmt& SqliteStmt::bind_null(int i) {
  if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) db_.fail("bind");
  return *this;
}

bool SqliteStmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string msg = db_.reason();
  // The reason is taken first; the reset then ends the failed execution, so the statement can be
  // run again.
  sqlite3_reset(stmt_);
  throw StoreError("database: " + msg);
}

void SqliteStmt::run() {
  while (step()) {
  }
  reset();
}

void SqliteStmt::reset() {
  // A reset alone keeps the old bindings; clearing them makes a parameter not bound next time NULL
  // instead of a leftover value.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string SqliteStmt::text_col(int i) const {
  const unsigned char* t = sqlite3_column_text(stmt_, i);
  // NULL reads as an empty string. The explicit length keeps zero bytes inside the value.
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, i)) : "";
}

// Taking the write lock at BEGIN puts the busy wait here, before anything is read, so what the
// transaction reads cannot be changed by another writer before it commits.
SqliteTransaction::SqliteTransaction(SqliteDb& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
  // Calls SQLite directly because exec() throws, which a destructor must not do.
  if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  // Reached only when COMMIT succeeded; after a throw the destructor still rolls back.
  done_ = true;
}

}  // namespace authd
