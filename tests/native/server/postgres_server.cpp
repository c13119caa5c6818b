/*
 * Sets up a throwaway PostgreSQL cluster and drives the server process on it. The constructor
 * settles which user owns the folder, runs initdb to its end and calls start(), which returns once
 * the server answers pings. pid_ ties the rest together: above zero it names a child still to be
 * reaped, and stop(), kill_hard() and running() set it back to -1, after which start() can launch
 * again on the same data. sql() connects through the socket in that folder.
 */
#include "postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Works on unsigned char because isalnum is undefined for negative values and a sign-extended byte
// would print more than two hex digits. The folder /tmp/x becomes %2Ftmp%2Fx; a bare slash would
// end the host part of the URI.
std::string percent_encoded(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Polls until the child is collected or waitpid fails for a reason other than EINTR; false means
// the limit passed. The child is checked before the clock, so even a limit of zero looks once.
bool reap(pid_t pid, int& status, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// An environment variable that is set but empty counts as unset and gives way to the compiled-in
// folder.
std::string postgres_bin() {
  const char* env = std::getenv("CARTWELL_PG_BIN");
  return env && *env ? env : CARTWELL_PG_BIN;
}

PostgresServer::PostgresServer(bool fsync) : fsync_(fsync) {
  uid_ = geteuid();
  gid_ = getegid();
  if (uid_ == 0) {
    // initdb and postgres refuse to run as root: the server's own user, or nobody.
    passwd* pw = getpwnam("postgres");
    if (!pw) pw = getpwnam("nobody");
    if (!pw) throw std::runtime_error("no unprivileged user (postgres or nobody) to run PostgreSQL as");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    if (chown(dir_.path().c_str(), uid_, gid_) != 0) throw std::runtime_error("cannot chown the PostgreSQL folder");
  }
  chmod(dir_.path().c_str(), 0700);
  run_as_owner({postgres_bin() + "/initdb", "-D", dir_.file("data"), "-U", "cartwell", "--auth=trust",
                "--encoding=UTF8", "--no-sync", "--no-instructions"},
               std::chrono::seconds(120));
  start();
}

PostgresServer::~PostgresServer() {
  try {
    stop();
  } catch (...) {
  }
}

// Starts argv[0] as the data folder's owner (PostgreSQL refuses to run as
// root), its output appended to `log`.
pid_t PostgresServer::spawn_as_owner(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Groups change first and the uid last, since after setuid the process has no right left to
    // change its groups. The log is opened after this, so a new one belongs to the server's user.
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> v;
    for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    execv(v[0], v.data());
    // Reached only when execv fails. _exit leaves alone the exit handlers and unflushed output
    // copied from the parent, and run_as_owner sees 127 as a failure.
    _exit(127);
  }
  return pid;
}

void PostgresServer::run_as_owner(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  std::string log = dir_.file("setup.log");
  pid_t pid = spawn_as_owner(argv, log);
  int status = 0;
  if (!reap(pid, status, limit)) {
    kill(pid, SIGKILL);
    reap(pid, status, std::chrono::seconds(5));
    throw std::runtime_error(argv[0] + " did not finish in time");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    throw std::runtime_error(argv[0] + " failed: " + s.str());
  }
}

void PostgresServer::start() {
  if (pid_ > 0) return;
  std::string log = dir_.file("postgres.log");
  std::vector<std::string> argv = {postgres_bin() + "/postgres", "-D", dir_.file("data"),
                                   "-c", "listen_addresses=",
                                   "-c", "unix_socket_directories=" + dir_.path(),
                                   "-c", "max_connections=200",
                                   "-c", std::string("fsync=") + (fsync_ ? "on" : "off"),
                                   "-c", "shared_buffers=32MB"};
  // Stored before the wait because wait_ready() asks running(), which reads pid_.
  pid_ = spawn_as_owner(argv, log);
  wait_ready();
}

void PostgresServer::wait_ready() {
  std::string conninfo = "host=" + dir_.path() + " dbname=postgres user=cartwell connect_timeout=2";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    // Asked before each ping, so a server that dies on startup is reported at once with its log
    // rather than after 60 s.
    if (!running()) throw std::runtime_error("PostgreSQL exited at start: " + log());
    if (PQping(conninfo.c_str()) == PQPING_OK) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("PostgreSQL did not become ready: " + log());
}

bool PostgresServer::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // The child is reaped and its number may be reused; forgetting it keeps stop() and kill_hard()
    // from signalling another process.
    pid_ = -1;
    return false;
  }
  return true;
}

void PostgresServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGINT);  // fast shutdown
  int status = 0;
  if (!reap(pid_, status, std::chrono::seconds(30))) {
    kill(pid_, SIGKILL);
    reap(pid_, status, std::chrono::seconds(5));
  }
  pid_ = -1;
}

void PostgresServer::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  reap(pid_, status, std::chrono::seconds(5));
  pid_ = -1;
  // Its backends see the postmaster gone and exit; wait until the socket
  // is free for the next start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The file is opened for append at each start, so the text covers earlier runs on this folder too.
std::string PostgresServer::log() const {
  std::ifstream in(dir_.file("postgres.log"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string PostgresServer::uri(const std::string& name) const {
  return "postgresql://cartwell@" + percent_encoded(dir_.path()) + "/" + name;
}

void PostgresServer::sql(const std::string& database, const std::string& statement) {
  std::string conninfo = "host=" + dir_.path() + " dbname=" + database + " user=cartwell connect_timeout=5";
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it.
    std::string why = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot connect to the test database: " + why);
  }
  PGresult* r = PQexec(c, statement.c_str());
  // A statement without rows, such as CREATE, ends in COMMAND_OK, a SELECT in TUPLES_OK.
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  std::string why = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("SQL failed: " + statement + ": " + why);
}

// The name goes unquoted into the statement and unchanged into the URI, so it must be a plain
// lower-case identifier: PostgreSQL folds unquoted names to lower case.
std::string PostgresServer::new_database(const std::string& name) {
  sql("postgres", "CREATE DATABASE " + name);
  return uri(name);
}
