#include "spawned_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "cpu_list.h"

namespace authd {

namespace {

// Runs argv (no shell: the paths come from the command line) and waits.
int run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SpawnedServer::SpawnedServer(const std::string& path, const std::string& keys, const std::string& address, int threads,
                             const cpu_set_t& cpus) {
  char dir[] = "/tmp/cw-authd-load-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  dir_ = dir;
  std::string db = dir_ + "/ledger.db";
  if (run_and_wait({path, "catalog", "add", "ACME", "Zorin", "1999", "--db", db}) != 0) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("catalog add failed");
  }
  pid_ = fork();
  if (pid_ < 0) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // A generator stopped by a signal takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!pin(cpus)) {
      const char msg[] = "cartwell-authd-load: the server's CPUs could not be set\n";
      ssize_t ignored = write(2, msg, sizeof msg - 1);
      (void)ignored;
      _exit(126);
    }
    std::string t = std::to_string(threads);
    execl(path.c_str(), path.c_str(), "serve", "--keys", keys.c_str(), "--db", db.c_str(), "--listen", address.c_str(),
          "--threads", t.c_str(), "--max-connections", "4096",
          // Every client here shares one address: lift its limits.
          "--max-per-address", "4096", "--request-rate", "1000000", "--request-burst", "1000000",
          // A line per purchase would cost the server more than the load measures.
          "--log-level", "warn", nullptr);
    _exit(127);
  }
}

SpawnedServer::~SpawnedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace authd
