// Runs the real cartwell-authd as a child process. Every wait is bounded:
// a child that outlives its limit is killed and the wait reports it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct RunResult {
  int exit_code = -1;   // -1 when killed by a signal or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv to completion within `limit`, capturing stdout and stderr.
RunResult run_process(const std::vector<std::string>& argv,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// A long-running child (the server). The destructor kills it.
class ChildProcess {
 public:
  // stderr of the child goes to `log_path` (empty: inherited).
  ChildProcess(const std::vector<std::string>& argv, const std::string& log_path = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void kill_hard();  // SIGKILL and reap
  // SIGTERM, then waits up to `limit`; returns the exit code, -1 on signal or timeout
  // (after which the child is SIGKILLed).
  int terminate(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Path of the server binary under test.
std::string authd_path();
