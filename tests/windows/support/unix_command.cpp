/*
 * Starts /bin/sh, polls for its status file until the deadline, then reads and deletes both files.
 * The status file is renamed into place last, so once it can be opened the output is complete.
 */
#include "support/unix_command.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process_runner.h"

namespace wintest {

UnixResult RunUnixCommand(const std::string& command, const std::string& workDir, std::chrono::milliseconds timeout) {
  // The whole script is one double-quoted argument, which an inner quote would end early.
  if (command.find('"') != std::string::npos) throw std::invalid_argument("a Unix command may hold no double quote");
  static int serial = 0;
  // Process id and serial number keep concurrent test programs and successive calls from sharing
  // files.
  const std::string base = workDir + "/unix-command-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++serial);
  const std::string out = base + ".out", status = base + ".status";
  std::string line = "\"" + WindowsPath("/bin/sh") + "\" -c \"(" + command + ") > '" + out + "' 2>&1; echo $? > '" +
                     status + ".part' && mv '" + status + ".part' '" + status + "'\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  UnixResult result;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return result;
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::ifstream in;
  while (in.open(WindowsPath(status)), !in.is_open()) {
    // On a timeout the command is not stopped and its files stay behind.
    if (std::chrono::steady_clock::now() >= deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  in >> result.status;
  in.close();
  std::ifstream text(WindowsPath(out), std::ios::binary);
  std::stringstream all;
  all << text.rdbuf();
  result.output = all.str();
  result.finished = true;
  // Closed first, because Windows refuses to delete a file held open this way.
  text.close();
  DeleteFileA(WindowsPath(status).c_str());
  DeleteFileA(WindowsPath(out).c_str());
  return result;
}

}  // namespace wintest
