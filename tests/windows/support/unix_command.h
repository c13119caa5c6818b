#pragma once
// Runs a Unix command line (through /bin/sh) from a Windows program under
// Wine and returns its standard output. Wine starts Unix programs but hands
// back no process handle to wait on, so the shell leaves the output and the
// exit status in files, renamed into place once complete, and the wait for
// them is bounded.
#include <chrono>
#include <string>

namespace wintest {

struct UnixResult {
  bool finished = false;
  int status = -1;
  std::string output;
};

// workDir: a Unix folder for the two files. The command must hold no double
// quote.
UnixResult RunUnixCommand(const std::string& command, const std::string& workDir,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

}  // namespace wintest
