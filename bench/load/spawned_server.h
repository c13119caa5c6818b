#pragma once

#include <sched.h>
#include <sys/types.h>

#include <string>

namespace authd {

// A server this run started on a fresh database: stopped, and its database
// removed, however the run ends (a failed first purchase included).
class SpawnedServer {
 public:
  SpawnedServer(const std::string& path, const std::string& keys, const std::string& address, int threads,
                const cpu_set_t& cpus);
  ~SpawnedServer();
  SpawnedServer(const SpawnedServer&) = delete;
  SpawnedServer& operator=(const SpawnedServer&) = delete;
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace authd
