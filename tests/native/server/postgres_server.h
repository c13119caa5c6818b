// A real PostgreSQL server for the tests, in a private folder under /tmp:
// initdb'd there, listening only on a unix socket in that folder (nothing
// on the network), run as an unprivileged user when the tests run as root
// (initdb and postgres refuse root), stopped and removed at the end. Every
// wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"

class PostgresServer {
 public:
  // fsync off suits the store's behaviour tests; the cluster test keeps it.
  explicit PostgresServer(bool fsync = true);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A URI of a fresh, empty database on this server.
  std::string new_database(const std::string& name);
  // The URI of database `name`.
  std::string uri(const std::string& name) const;

  void stop();   // fast shutdown: open connections are cut
  void start();  // on the same data folder
  void kill_hard();  // SIGKILL of the postmaster: a crash
  bool running();
  std::string log() const;
  // Runs one SQL statement as the superuser (a test's own setup).
  void sql(const std::string& database, const std::string& statement);

 private:
  void run_as_owner(const std::vector<std::string>& argv, std::chrono::seconds limit);
  pid_t spawn_as_owner(const std::vector<std::string>& argv, const std::string& log);
  void wait_ready();
  TempDir dir_;
  bool fsync_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
};

// The folder of PostgreSQL's server programs (initdb, postgres).
std::string postgres_bin();
