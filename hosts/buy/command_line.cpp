/*
 * Turns buy.exe's arguments into a BuyCommand and Buy's result into an exit status. Callers look
 * at kind first, since the purchase fields are filled in only for Kind::Buy.
 */
#include "command_line.h"

#include "price_text.h"

const char kBuyUsage[] =
    "usage: buy --user-info\n"
    "       buy VENDOR PRODUCT ITEM PRICE EXTRA\n"
    "  --user-info  print the stored buyer's name and company\n"
    "  PRICE        price in cents, a whole number\n";

bool ParseBuyCommand(const std::vector<std::string>& args, BuyCommand& command, std::string& error) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    command.kind = BuyCommand::Kind::Help;
    return true;
  }
  if (args.size() == 1 && args[0] == "--user-info") {
    command.kind = BuyCommand::Kind::UserInfo;
    return true;
  }
  // EXTRA counts too: a purchase without it must still pass an empty argument to make five.
  if (args.size() != 5) {
    error = args.empty() ? "no arguments given" : "expected --user-info or five arguments, got " +
                                                       std::to_string(args.size()) + " argument(s)";
    return false;
  }
  // Checked before anything is copied, so a refused price leaves kind and the texts as the caller
  // had them.
  if (!ParsePrice(args[3], command.priceCents)) {
    error = "PRICE must be a whole number of cents between -2147483648 and 2147483647, not \"" + args[3] + "\"";
    return false;
  }
  command.kind = BuyCommand::Kind::Buy;
  command.vendor = args[0];
  command.product = args[1];
  command.item = args[2];
  command.extra = args[4];
  return true;
}

int ExitStatusForBuyResult(std::int32_t result) {
  return result == 1 ? BuyExitStatus::kAuthorized : BuyExitStatus::kNotAuthorized;
}
