/*
 * Starts child programs in two ways. run_process collects a short-lived command's output through
 * two pipes and then its exit status, all against one deadline. ChildProcess keeps a child going
 * between calls; reaped_ records that its status has been collected into status_, after which its
 * pid is no longer signalled.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace {

// The pointers borrow the strings of argv, which must outlive the result; execv needs the closing
// null.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

bool wait_for(pid_t pid, int& status, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void drain(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string authd_path() { return CARTWELL_AUTHD_PATH; }

RunResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  auto args = c_argv(argv);
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    throw std::runtime_error("fork failed");  // waitpid(-1) below would reap any child
  }
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so only descriptors 1 and 2 of these pipes survive
    // execv.
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held a write end, the pipes would never report end of file.
  close(out[1]);
  close(err[1]);
  RunResult r;
  auto end = std::chrono::steady_clock::now() + limit;
  bool open_out = true, open_err = true;
  while ((open_out || open_err) && std::chrono::steady_clock::now() < end) {
    // Both pipes are read in turn, so a child filling one cannot block while the other is awaited.
    // The 50 ms poll lets the loop recheck the deadline.
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (poll(p, 2, 50) <= 0) continue;
    // Readiness that adds no bytes is taken as the end of that stream.
    if (p[0].revents) { size_t before = r.out.size(); drain(out[0], r.out); if (r.out.size() == before) open_out = false; }
    if (p[1].revents) { size_t before = r.err.size(); drain(err[0], r.err); if (r.err.size() == before) open_err = false; }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // Output may end before the child does, so it gets what is left of the limit, clamped to zero if
  // that has run out.
  if (!wait_for(pid, status, std::max(left, std::chrono::milliseconds(0)))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    r.timed_out = true;
    return r;
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log_path) {
  auto args = c_argv(argv);
  pid_ = fork();
  if (pid_ == 0) {
    if (!log_path.empty()) {
      int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) { dup2(fd, 2); dup2(fd, 1); }
    }
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() { kill_hard(); }

bool ChildProcess::running() {
  if (reaped_) return false;
  // Collecting the child here also keeps its status, so a later terminate() can still return its
  // exit code.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void ChildProcess::kill_hard() {
  if (reaped_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  reaped_ = true;
}

int ChildProcess::terminate(std::chrono::milliseconds limit) {
  if (!reaped_) {
    kill(pid_, SIGTERM);
    if (!wait_for(pid_, status_, limit)) {
      kill_hard();
      return -1;
    }
    reaped_ = true;
  }
  // A child that called exit(3) gives 3; one ended by a signal, SIGTERM included, gives -1.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}
