// A hundred Buy calls in one host process, the robot as a returning buyer,
// against a real cartwell-authd on loopback: prints the process's GDI
// objects, windows, kernel handles and private bytes after each of the
// first ten calls and after every tenth, and the changes to the last. The
// figures are for reading; nothing here passes or fails on them.
//
//   buy_resources_bench SERVER_ADDRESS [CALLS]
//
// The product root is replaced by one stored buyer (ACME Zorin at 19.99 must
// be in the server's catalog). Exits 1 when a purchase was not authorized.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "bench_host.h"
#include "buyer/scripted_buyer.h"
#include "purchase/root_settings_step.h"
#include "robot/robot_thread.h"
#include "store/buyer_store.h"
#include "support/loaded_component.h"
#include "ui/object_counts.h"

namespace {

struct Figures {
  objtest::ObjectCounts objects;
  SIZE_T privateBytes = 0;
};

// Committed private memory, region by region: Wine reports no PrivateUsage
// in GetProcessMemoryInfo, so the address space is walked instead.
SIZE_T CommittedPrivateBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) == sizeof region;
       address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    if (region.RegionSize == 0) break;
  }
  return total;
}

Figures Measure() {
  Figures f;
  f.objects = objtest::CountObjects();
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory))
    f.privateBytes = memory.PrivateUsage;
  if (f.privateBytes == 0) f.privateBytes = CommittedPrivateBytes();
  return f;
}

void Print(int calls, const Figures& f) {
  std::printf("%5d  %6ld  %7ld  %7ld  %12zu\n", calls, f.objects.gdi, f.objects.windows, f.objects.handles,
              static_cast<size_t>(f.privateBytes));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: buy_resources_bench SERVER_ADDRESS [CALLS]\n");
    return 2;
  }
  const int calls = argc == 3 ? std::atoi(argv[2]) : 100;
  if (calls < 1 || !benchhost::PrepareStore(argv[1])) {
    std::fprintf(stderr, "buy_resources_bench: bad call count, or the registry refused the buyer\n");
    return 2;
  }
  std::string dll;
  HMODULE module = benchhost::LoadComponentBesideThisProgram(&dll);
  auto buy = module ? reinterpret_cast<CartwellBuyFn>(reinterpret_cast<void*>(GetProcAddress(module, "Buy"))) : nullptr;
  if (!buy) {
    std::fprintf(stderr, "buy_resources_bench: cannot load %s\n", dll.c_str());
    return 3;
  }
  std::printf("calls     GDI  windows  handles  privatebytes\n");
  // The first calls fill caches (fonts, classes, the layer's hidden window)
  // that later calls reuse: the change is read from call 10 on.
  constexpr int kWarm = 10;
  Figures first, warm, last;
  for (int i = 1; i <= calls; ++i) {
    buyer::CPictures none;
    robot::CRobotThread robot([&] { buyer::ReturningPurchase(benchhost::kPassword, false, none); });
    const int32_t result = buy("ACME", "Zorin", "Zorin Pro", 1999, "bench");
    const std::string failure = robot.Finish();
    if (result != 1 || !failure.empty()) {
      std::fprintf(stderr, "buy_resources_bench: call %d returned %d %s\n", i, result, failure.c_str());
      return 1;
    }
    last = Measure();
    if (i == 1) first = last;
    if (i == std::min(kWarm, calls)) warm = last;
    if (i <= kWarm || i % 10 == 0) Print(i, last);
  }
  const auto change = [&](const char* label, const Figures& from) {
    std::printf("change %s: GDI %+ld, windows %+ld, handles %+ld, private bytes %+lld\n", label,
                last.objects.gdi - from.objects.gdi, last.objects.windows - from.objects.windows,
                last.objects.handles - from.objects.handles,
                static_cast<long long>(last.privateBytes) - static_cast<long long>(from.privateBytes));
  };
  change(("from call 1 to call " + std::to_string(calls)).c_str(), first);
  change(("from call " + std::to_string(std::min(kWarm, calls)) + " to call " + std::to_string(calls)).c_str(), warm);
  std::printf("(system's own counts after the last call: GetGuiResources %lu/%lu, GetProcessHandleCount %lu)\n",
              last.objects.guiGdi, last.objects.guiUser, last.objects.handleCount);
  FreeLibrary(module);
  return 0;
}
