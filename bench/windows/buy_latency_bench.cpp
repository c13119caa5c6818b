// The buyer's wait: from the click on "&Buy" in the order dialog to Buy's
// return, purchase after purchase in one host process (the robot as a
// returning buyer), against a real cartwell-authd on loopback, beside the
// server's own span of the same exchange read from its log (its
// `captured` line: the connection's start to the capture). What is left
// splits into the time before the server had the connection and the time
// after it captured. Prints each run and the medians; nothing here passes or
// fails on a time.
//
//   buy_latency_bench SERVER_ADDRESS AUTHD_LOG RUNS [PICTURES_DIR]
//
// AUTHD_LOG is the server's log as a Unix path. With PICTURES_DIR (a Unix
// path) the robot photographs the windows as the demo's buyer does, the
// progress dialog among them, so that the figures show what that costs. The product root is replaced
// by one stored buyer (ACME Zorin at 19.99 must be in the server's catalog).
// Exits 1 when a purchase was not authorized or its log line is missing.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "buyer/scripted_buyer.h"
#include "robot/robot_thread.h"
#include "support/loaded_component.h"

namespace {

// Milliseconds since the Unix epoch, on the clock the server's log uses.
double NowUnixMs() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (static_cast<double>(ticks) - 116444736000000000.0) / 10000.0;
}

// "2026-12-24T10:00:03.483Z" as milliseconds since the epoch (UTC).
std::optional<double> ParseLogTime(const std::string& text) {
  int y, mo, d, h, mi, s, ms;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms) != 7) return std::nullopt;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return std::nullopt;
  const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (static_cast<double>(ticks) - 116444736000000000.0) / 10000.0 + ms;
}

std::string Field(const std::string& line, const std::string& name) {
  const std::string key = " " + name + "=";
  size_t at = line.find(key);
  if (at == std::string::npos && line.rfind(name + "=", 0) == 0) at = 0;
  else if (at == std::string::npos) return {};
  else at += 1;
  at += name.size() + 1;
  return line.substr(at, line.find(' ', at) - at);
}

// The server's span of the newest captured purchase: when it ended (the
// line's time) and how long it took.
struct ServerSpan {
  double endMs = 0, seconds = 0;
  std::string txn;
};

std::optional<ServerSpan> NewestCapture(const std::string& logPath) {
  std::ifstream in(logPath);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find(" event=captured ") != std::string::npos) last = line;
  if (last.empty()) return std::nullopt;
  const auto end = ParseLogTime(Field(last, "time"));
  if (!end) return std::nullopt;
  ServerSpan span;
  span.endMs = *end;
  span.seconds = std::atof(Field(last, "seconds").c_str());
  span.txn = Field(last, "txn");
  return span;
}

std::string WindowsPath(const std::string& unixPath) {
  std::string p = "Z:" + unixPath;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: buy_latency_bench SERVER_ADDRESS AUTHD_LOG RUNS [PICTURES_DIR]\n");
    return 2;
  }
  const std::string log = WindowsPath(argv[2]);
  const int runs = std::atoi(argv[3]);
  if (runs < 1 || !benchhost::PrepareStore(argv[1])) {
    std::fprintf(stderr, "buy_latency_bench: bad run count, or the registry refused the buyer\n");
    return 2;
  }
  std::string dll;
  HMODULE module = benchhost::LoadComponentBesideThisProgram(&dll);
  auto buy = module ? reinterpret_cast<CartwellBuyFn>(reinterpret_cast<void*>(GetProcAddress(module, "Buy"))) : nullptr;
  if (!buy) {
    std::fprintf(stderr, "buy_latency_bench: cannot load %s\n", dll.c_str());
    return 3;
  }
  std::printf("run   txn  click-to-return  server  before-connection  after-capture   (ms)\n");
  std::vector<double> totals, servers, befores, afters;
  for (int i = 1; i <= runs; ++i) {
    std::atomic<double> clicked{0};
    buyer::CPictures pictures(argc == 5 ? std::string(argv[4]) + "/run" + std::to_string(i) : std::string());
    if (argc == 5) CreateDirectoryA(WindowsPath(pictures.Folder()).c_str(), nullptr);
    robot::CRobotThread robot([&] {
      buyer::EnterPassword(benchhost::kPassword, pictures);
      const robot::CWindowDriver order = buyer::WaitForOrder();
      pictures.Take(order, "order");
      order.Sync();
      clicked = NowUnixMs();
      order.ClickAsync(IDOK);
      buyer::WatchProgress(pictures);
    });
    const int32_t result = buy("ACME", "Zorin", "Zorin Pro", 1999, "bench");
    const double returned = NowUnixMs();
    const std::string failure = robot.Finish();
    if (result != 1 || !failure.empty()) {
      std::fprintf(stderr, "buy_latency_bench: run %d returned %d %s\n", i, result, failure.c_str());
      return 1;
    }
    std::optional<ServerSpan> span;
    // The server writes its line as it answers; give it a moment.
    for (int tries = 0; tries < 50; ++tries) {
      span = NewestCapture(log);
      if (span && (totals.empty() || span->endMs > clicked)) break;
      Sleep(20);
    }
    if (!span || span->endMs < clicked) {
      std::fprintf(stderr, "buy_latency_bench: no captured line for run %d in %s\n", i, log.c_str());
      return 1;
    }
    const double total = returned - clicked, server = span->seconds * 1000;
    const double start = span->endMs - server;
    totals.push_back(total);
    servers.push_back(server);
    befores.push_back(start - clicked);
    afters.push_back(returned - span->endMs);
    std::printf("%3d  %5s  %15.0f  %6.0f  %17.0f  %13.0f\n", i, span->txn.c_str(), total, server, befores.back(),
                afters.back());
    std::fflush(stdout);
  }
  std::printf(
      "median of %d: click to return %.0f ms, server's own %.0f ms, before the connection %.0f ms, "
      "after the capture %.0f ms\n",
      runs, Median(totals), Median(servers), Median(befores), Median(afters));
  FreeLibrary(module);
  return 0;
}
