#pragma once
// Runs a child program with its output captured, bounded in time.
#include <chrono>
#include <string>

namespace wintest {

struct ProcessResult {
  bool started = false;
  bool finished = false;  // false: killed at the time limit
  unsigned long exitCode = 0;
  std::string output;  // standard output and error, CR LF turned into LF
};

ProcessResult RunProcess(const std::string& commandLine,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// A Unix path (as CMake knows the build tree) as Wine sees it on drive Z:.
std::string WindowsPath(const std::string& unixPath);

// Quotes one argument for a Windows command line when it is empty or holds a
// blank or a quote. Backslashes are passed as they are, so the argument must
// not end in one nor have one before a quote (paths and registry keys do not).
std::string Quote(const std::string& argument);

}  // namespace wintest
