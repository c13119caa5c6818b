// buy.exe: calls cartwell.dll's Buy or GetUserInfo from the command line.
//   buy --user-info                       prints name and company, exit 0 (1 if none could be read)
//   buy VENDOR PRODUCT ITEM PRICE EXTRA   prints Buy's result; exit 0 when authorized, 1 when not
// Usage errors exit with 2, a missing DLL or export with 3.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "component.h"

namespace {

constexpr int kUsageError = BuyExitStatus::kBadArguments;
constexpr int kComponentError = BuyExitStatus::kComponentMissing;

// The export, or null after saying on the error stream that it is missing.
template <class Fn>
Fn FindExport(CComponent& component, const char* name) {
  const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(component.Find(name)));
  if (!fn) std::fprintf(stderr, "buy: %s\n", component.Error().c_str());
  return fn;
}

int PrintUserInfo(CComponent& component) {
  auto getUserInfo = FindExport<CartwellGetUserInfoFn>(component, "GetUserInfo");
  if (!getUserInfo) return kComponentError;
  char name[256] = {};
  char company[256] = {};
  if (getUserInfo(name, 255, company, 255) != 1) {
    std::fprintf(stderr, "buy: the stored buyer information cannot be read\n");
    return 1;
  }
  std::printf("name: %s\ncompany: %s\n", name, company);
  return 0;
}

int RunBuy(CComponent& component, const BuyCommand& command) {
  auto buy = FindExport<CartwellBuyFn>(component, "Buy");
  if (!buy) return kComponentError;
  const int32_t result = buy(command.vendor.c_str(), command.product.c_str(), command.item.c_str(),
                             command.priceCents, command.extra.c_str());
  std::printf("%d\n", static_cast<int>(result));
  return ExitStatusForBuyResult(result);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  BuyCommand command;
  std::string error;
  if (!ParseBuyCommand(args, command, error)) {
    std::fprintf(stderr, "buy: %s\n%s", error.c_str(), kBuyUsage);
    return kUsageError;
  }
  if (command.kind == BuyCommand::Kind::Help) {
    std::printf("%s", kBuyUsage);
    return 0;
  }
  CComponent component;
  if (!component.Loaded()) {
    std::fprintf(stderr, "buy: %s\n", component.Error().c_str());
    return kComponentError;
  }
  return command.kind == BuyCommand::Kind::UserInfo ? PrintUserInfo(component) : RunBuy(component, command);
}
