// cartwell-purchase: one purchase through the real transaction session.
//
//   cartwell-purchase [--server HOST] [--protocol 1|2] --vendor V --product P
//                     --price 19.99 --card NUMBER --expiry MM/YY [--tax] [--name TEXT]
//                     [--address TEXT] [--phone TEXT] [--email TEXT]
//                     [--company TEXT] [--account TEXT] [--extra TEXT]
//                     [--timeout SECONDS]
//
// --protocol names the version of the purchase exchange: 2 (the default) or
// 1 for a server that speaks only the original exchange; it is never chosen
// for you. Prints "authorized" and exits 0, or prints the buyer's message for
// the failure and exits 1. Bad arguments exit 2.
//
// --timeout (60) bounds the whole purchase: a server that has not finished
// it by then (no result, or no confirmation of its capture) is given up, as
// the component's Cancel button gives it up, and the run fails with 10011.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "elgamal.h"
#include "purchase_order.h"
#include "transaction_error.h"
#include "transaction_phase.h"
#include "transaction_session.h"

namespace {

using Options = std::map<std::string, std::string>;  // "--name" -> value; "--tax" -> ""

int Usage(const char* why) {
  std::fprintf(stderr,
               "cartwell-purchase: %s\n"
               "usage: cartwell-purchase [--server HOST] [--protocol 1|2] --vendor V --product P --price D.CC\n"
               "       --card NUMBER --expiry MM/YY [--tax] [--name T] [--address T] [--phone T]\n"
               "       [--email T] [--company T] [--account T] [--extra T] [--timeout SECONDS]\n",
               why);
  return 2;
}

// The options of the command line; empty when they are good, else why not.
std::string ParseOptions(int argc, char** argv, Options& opt) {
  static const char* const kValued[] = {"--server", "--protocol", "--vendor", "--product", "--price", "--card",
                                        "--expiry", "--name",   "--address", "--phone", "--email",
                                        "--company", "--account", "--extra", "--timeout"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tax") {
      opt[a] = "";
      continue;
    }
    bool known = false;
    for (const char* k : kValued) known = known || a == k;
    if (!known) return "unknown argument " + a;
    if (i + 1 >= argc) return a + " needs a value";
    opt[a] = argv[++i];
  }
  for (const char* required : {"--vendor", "--product", "--price", "--card", "--expiry"}) {
    if (!opt.count(required)) return std::string(required) + " is required";
  }
  auto protocol = opt.find("--protocol");
  if (protocol != opt.end() && protocol->second != "1" && protocol->second != "2")
    return "--protocol must be 1 or 2, not " + protocol->second;
  auto timeout = opt.find("--timeout");
  if (timeout != opt.end()) {
    const std::string& t = timeout->second;
    if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) < 1)
      return "--timeout must be 1 to 9999 seconds, not " + t;
  }
  return "";
}

// Cancels the session once `limit` has passed, unless stopped first.
class GiveUpAfter {
 public:
  GiveUpAfter(CTransactionSession& session, std::chrono::seconds limit)
      : thread_([this, &session, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (done_cv_.wait_for(lock, limit, [this] { return done_; })) return;
          fired_ = true;
          session.CancelTransaction();
        }) {}
  // Stops the watch; true when it had given the session up.
  bool stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false, fired_ = false;
  std::thread thread_;
};

std::string Value(const Options& opt, const char* name, const char* fallback = "") {
  auto it = opt.find(name);
  return it != opt.end() ? it->second : fallback;
}

// The buyer is also the cardholder; unnamed details get demonstration values.
PurchaseOrder OrderFrom(const Options& opt) {
  PurchaseOrder order;
  order.userName = Value(opt, "--name", "Demo Buyer");
  order.userAddress = Value(opt, "--address", "1 Main St\r\nDuluth, MN");
  order.userPhone = Value(opt, "--phone", "218-555-0100");
  order.cardholderName = order.userName;
  order.cardholderAddress = order.userAddress;
  order.cardholderPhone = order.userPhone;
  order.companyName = Value(opt, "--company");
  order.accountNumber = Value(opt, "--account");
  order.price = Value(opt, "--price");
  order.cardNumber = Value(opt, "--card");
  order.productId = Value(opt, "--product");
  order.vendorId = Value(opt, "--vendor");
  order.expiry = Value(opt, "--expiry");
  order.additional = Value(opt, "--extra");
  order.email = Value(opt, "--email", "buyer@example.com");
  order.taxApplies = opt.count("--tax") ? 1 : 0;
  return order;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const std::string why = ParseOptions(argc, argv, opt);
  if (!why.empty()) return Usage(why.c_str());
  const PurchaseOrder order = OrderFrom(opt);
  const ProtocolVersion version =
      Value(opt, "--protocol", "2") == "1" ? ProtocolVersion::kVersion1 : ProtocolVersion::kVersion2;

  PurchaseRequest request;
  CardData card;
  try {
    BuildPurchaseRequest(order, request, card, version);
  } catch (const CRecordFieldTooLong& e) {
    return Usage(e.what());
  }
  const std::string& number = order.cardNumber;
  std::printf("charging %.2f USD (%s tax) to card ending %s\n", card.amount / 100.0,
              order.taxApplies ? "with" : "without",
              number.size() > 4 ? number.substr(number.size() - 4).c_str() : "");

  CTransactionSession session(Value(opt, "--server", kDefaultAuthServerHost), version);
  const int limit = std::stoi(Value(opt, "--timeout", "60"));
  GiveUpAfter watch(session, std::chrono::seconds(limit));
  int32_t rc = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
  if (watch.stop() && rc != 0) {
    std::printf("no answer from the server within %d s (phase %d): the purchase was given up (error %d).\n"
                "If the server had authorized it, its ledger says whether the charge was captured or voided.\n",
                limit, GetTransactionPhase(), static_cast<int>(TransactionError));
    return 1;
  }
  if (rc == 0) {
    std::printf("authorized (phase %d)\n", GetTransactionPhase());
    return 0;
  }
  std::printf("not authorized (phase %d):\n%s\n", GetTransactionPhase(),
              TransactionMessageText(TransactionError).c_str());
  if (rc == kErrorKeyMessage || TransactionError == kErrorKeyMessage)
    std::printf("The server's signed key did not verify against the operator keys built in (fingerprint %s for\n"
                "version 1 of the exchange, %s for version 2; this run spoke version %d).\n"
                "Probably a key mismatch: the server signs with other operator keys, or it speaks only\n"
                "version 1 (then --protocol 1, if you trust the network to that). Compare with the\n"
                "fingerprints cartwell-authd serve prints at start-up, and rebuild with\n"
                "CARTWELL_OPERATOR_PUBKEY and CARTWELL_OPERATOR_PUBKEY_2 set to that server's\n"
                "operator.pub and operator2.pub: scripts/build.\n",
                kOperatorKeyFingerprint, kOperatorKeyFingerprint2, static_cast<int>(version));
  return 1;
}
