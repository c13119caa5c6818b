#include "support/process_runner.h"

#include <windows.h>

#include <string>
#include <thread>

namespace wintest {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE h = nullptr) {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_;
};

std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

ProcessResult RunProcess(const std::string& commandLine, std::chrono::milliseconds timeout) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle readEnd, writeEnd;
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) return result;
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = writeEnd.get();
  PROCESS_INFORMATION info{};
  // Under Wine a start now and then fails for a moment when many programs
  // start at once; what the tests look at is the child's behaviour, so a
  // failed start is tried again a few times before it is reported.
  bool created = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 4 && !created; ++attempt) {
    if (attempt > 0) Sleep(250);
    std::string line = commandLine;
    created = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    if (!created) error = GetLastError();
  }
  if (!created) {
    result.output = "CreateProcess failed with error " + std::to_string(error) + ": " + commandLine;
    return result;
  }
  result.started = true;
  Handle process(info.hProcess), thread(info.hThread);
  writeEnd.reset();  // the child holds the only write end now

  // Drained beside the wait, so a chatty child never blocks on a full pipe.
  std::thread reader([&] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) result.output.append(buffer, n);
  });
  result.finished = WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  if (!result.finished) {
    TerminateProcess(process.get(), 255);
    WaitForSingleObject(process.get(), 5000);
  }
  reader.join();
  GetExitCodeProcess(process.get(), &result.exitCode);
  result.output = WithoutCarriageReturns(result.output);
  return result;
}

std::string WindowsPath(const std::string& unixPath) {
  if (unixPath.empty() || unixPath[0] != '/') return unixPath;
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace wintest
