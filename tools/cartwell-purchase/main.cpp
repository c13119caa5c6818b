// cartwell-purchase: one purchase through the real transaction session.
//
//   cartwell-purchase [--server HOST] --vendor V --product P --price 19.99
//                     --card NUMBER --expiry MM/YY [--tax] [--name TEXT]
//                     [--address TEXT] [--phone TEXT] [--email TEXT]
//                     [--company TEXT] [--account TEXT] [--extra TEXT]
//
// Prints "authorized" and exits 0, or prints the buyer's message for the
// failure and exits 1. Bad arguments exit 2.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "purchase_order.h"
#include "transaction_error.h"
#include "transaction_phase.h"
#include "transaction_session.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "cartwell-purchase: %s\n"
               "usage: cartwell-purchase [--server HOST] --vendor V --product P --price D.CC\n"
               "       --card NUMBER --expiry MM/YY [--tax] [--name T] [--address T] [--phone T]\n"
               "       [--email T] [--company T] [--account T] [--extra T]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kValued[] = {"--server", "--vendor", "--product", "--price", "--card",
                                        "--expiry", "--name",   "--address", "--phone", "--email",
                                        "--company", "--account", "--extra"};
  std::map<std::string, std::string> opt;
  bool tax = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tax") {
      tax = true;
      continue;
    }
    bool known = false;
    for (const char* k : kValued) known = known || a == k;
    if (!known) return Usage(("unknown argument " + a).c_str());
    if (i + 1 >= argc) return Usage((a + " needs a value").c_str());
    opt[a] = argv[++i];
  }
  for (const char* required : {"--vendor", "--product", "--price", "--card", "--expiry"}) {
    if (!opt.count(required)) return Usage((std::string(required) + " is required").c_str());
  }

  PurchaseOrder order;
  order.userName = opt.count("--name") ? opt["--name"] : "Demo Buyer";
  order.userAddress = opt.count("--address") ? opt["--address"] : "1 Main St\r\nDuluth, MN";
  order.userPhone = opt.count("--phone") ? opt["--phone"] : "218-555-0100";
  order.cardholderName = order.userName;
  order.cardholderAddress = order.userAddress;
  order.cardholderPhone = order.userPhone;
  order.companyName = opt["--company"];
  order.accountNumber = opt["--account"];
  order.price = opt["--price"];
  order.cardNumber = opt["--card"];
  order.productId = opt["--product"];
  order.vendorId = opt["--vendor"];
  order.expiry = opt["--expiry"];
  order.additional = opt["--extra"];
  order.email = opt.count("--email") ? opt["--email"] : "buyer@example.com";
  order.taxApplies = tax ? 1 : 0;

  PurchaseRequest request;
  CardData card;
  try {
    BuildPurchaseRequest(order, request, card);
  } catch (const CRecordFieldTooLong& e) {
    return Usage(e.what());
  }
  std::printf("charging %.2f USD (%s tax) to card ending %s\n", card.amount / 100.0,
              tax ? "with" : "without",
              order.cardNumber.size() > 4 ? order.cardNumber.substr(order.cardNumber.size() - 4).c_str()
                                          : "");

  std::string host = opt.count("--server") ? opt["--server"] : kDefaultAuthServerHost;
  CTransactionSession session(host);
  int32_t rc = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
  if (rc == 0) {
    std::printf("authorized (phase %d)\n", GetTransactionPhase());
    return 0;
  }
  std::printf("not authorized (phase %d):\n%s\n", GetTransactionPhase(),
              TransactionMessageText(TransactionError).c_str());
  return 1;
}
