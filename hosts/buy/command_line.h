#pragma once
// What buy.exe was asked to do, parsed from its arguments.
#include <cstdint>
#include <string>
#include <vector>

struct BuyCommand {
  enum class Kind { UserInfo, Buy, Help };
  Kind kind = Kind::Help;
  std::string vendor, product, item, extra;
  std::int32_t priceCents = 0;
};

// Parses the arguments after the program name. Returns false with a message
// for the user in error when they do not form a command.
bool ParseBuyCommand(const std::vector<std::string>& args, BuyCommand& command, std::string& error);

extern const char kBuyUsage[];

// buy.exe's exit status, the shell's convention (0 is success), so that a
// script can write `buy ... && install-the-product`.
namespace BuyExitStatus {
constexpr int kAuthorized = 0;
constexpr int kNotAuthorized = 1;
constexpr int kBadArguments = 2;
constexpr int kComponentMissing = 3;
}  // namespace BuyExitStatus

// Buy's result as an exit status: only 1 (authorized) is success.
int ExitStatusForBuyResult(std::int32_t result);
