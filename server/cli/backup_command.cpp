// cartwell-authd backup --out FILE [--db PATH]: an online copy of the
// catalog and ledger, taken while the server runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "cli/args.h"
#include "crypto/file_access.h"
#include "cli/commands.h"
#include "cli/paths.h"
#include "store/open_store.h"
#include "store/postgres_store.h"
#include "store/sqlite_db.h"
#include "wire/printable.h"

namespace authd {
namespace {

// The copy holds the ledger: owner-only from its first byte, and never
// written over an existing file (a mistyped --out must not eat a database).
int create_private_new_fd(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) throw StoreError("backup " + path + " already exists; refusing to replace it");
    throw StoreError("cannot create backup " + path + ": " + std::strerror(errno));
  }
  ::fchmod(fd, 0600);
  return fd;
}

void create_private_new(const std::string& path) { ::close(create_private_new_fd(path)); }

extern "C" char** environ;

// PostgreSQL's own consistent snapshot, pg_dump's custom format, written to
// the new owner-only file. pg_dump gets an argument vector (no shell, so no
// character of the URI can start a command) and never asks for a password
// on the terminal: it reads PGPASSWORD or the passfile as the server does.
int backup_postgres(const std::string& uri, const std::string& out) {
  std::string shown = PostgresStore::checked_uri(uri);
  int fd = create_private_new_fd(out);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  const char* pg_dump = std::getenv("CARTWELL_PG_DUMP");
  std::string program = pg_dump && *pg_dump ? pg_dump : "pg_dump";
  std::vector<std::string> args = {program, "--format=custom", "--no-password", "--dbname=" + uri};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  int status = 0;
  if (rc == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::unlink(out.c_str());
    if (rc != 0)
      throw StoreError("cannot run " + program + " (" + std::strerror(rc) +
                       "): install PostgreSQL's client programs (Debian: postgresql-client)");
    throw StoreError("pg_dump failed (its message is above); no backup written");
  }
  std::cout << "backup of " << shown << " written to " << out
            << " (pg_dump custom format; restore with pg_restore --dbname URI " << out << ")\n";
  return 0;
}

int64_t count_of(SqliteDb& db, const char* sql) {
  SqliteStmt s(db, sql);
  s.step();
  return s.int_col(0);
}

}  // namespace

int run_backup(int argc, char** argv) {
  Args a(argc, argv, 2, "backup");
  if (!a.positional().empty()) throw UsageError("unexpected argument " + a.positional()[0]);
  if (!a.has("out")) throw UsageError("backup needs --out FILE");
  std::string db_path = a.get("db", default_db_path());
  std::string out = a.get("out");
  if (is_postgres_uri(db_path)) return backup_postgres(db_path, out);
  struct stat st;
  if (::stat(db_path.c_str(), &st) != 0)
    throw StoreError("database " + db_path + ": " + access_failure(db_path, errno, "read access for this user"));
  SqliteDb source(db_path, false);
  create_private_new(out);
  bool done = false;
  try {
    SqliteDb copy(out, false);
    // One step over every page: the copy is the snapshot of a single read
    // transaction. In WAL mode the server's commits go on meanwhile and
    // are simply not in it.
    sqlite3_backup* b = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
    if (!b) throw StoreError(std::string("cannot start backup: ") + sqlite3_errmsg(copy.handle()));
    int rc;
    do {
      rc = sqlite3_backup_step(b, -1);
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw StoreError(std::string("backup failed: ") + sqlite3_errstr(rc));
    // A self-contained file: no -wal beside it to copy along.
    copy.exec("PRAGMA journal_mode=DELETE");
    SqliteStmt check(copy, "PRAGMA integrity_check");
    if (!check.step() || check.text_col(0) != "ok")
      throw StoreError("backup " + out + " fails its integrity check: " + printable(check.text_col(0)));
    std::cout << "backup of " << db_path << " written to " << out << ": "
              << count_of(copy, "SELECT COUNT(*) FROM ledger") << " ledger rows, "
              << count_of(copy, "SELECT COUNT(*) FROM catalog") << " catalog entries\n";
    done = true;
  } catch (...) {
    if (!done) {
      ::unlink(out.c_str());
      ::unlink((out + "-wal").c_str());
      ::unlink((out + "-shm").c_str());
    }
    throw;
  }
  return 0;
}

}  // namespace authd
