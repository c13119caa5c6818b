// cartwell-purchase: one purchase through the real transaction session.
//
//   cartwell-purchase [--server HOST] [--port N] [--protocol 1|2] --vendor V --product P
//                     --price 19.99 --card NUMBER --expiry MM/YY [--tax] [--name TEXT] ...
//   cartwell-purchase --help | --version
//
// --protocol names the version of the purchase exchange: 2 (the default) or
// 1 for a server that speaks only the original exchange; it is never chosen
// for you. Prints "authorized" and exits 0, or prints the buyer's message for
// the failure and exits 1. Bad arguments exit 2.
//
// --timeout (60) bounds the whole purchase: a server that has not finished
// it by then (no result, or no confirmation of its capture) is given up, as
// the component's Cancel button gives it up, and the run fails with 10011.
#include <cerrno>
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
#include "receipt_check.h"
#include "transaction_error.h"
#include "transaction_phase.h"
#include "transaction_session.h"

namespace {

using Options = std::map<std::string, std::string>;  // "--name" -> value; "--tax" -> ""

#ifndef CARTWELL_PURCHASE_VERSION
#define CARTWELL_PURCHASE_VERSION "unknown"
#endif

struct OptionSpec {
  const char* name;      // with its dashes
  const char* arg;       // "" for a switch
  const char* fallback;  // as --help shows it; "" for none
  const char* meaning;
  bool required;
};

// Every option, once: the parser accepts these and --help prints them.
// Adding an option is one row.
const OptionSpec kOptions[] = {
    {"--server", "HOST", kDefaultAuthServerHost, "the authorization server (a name or an address)", false},
    {"--port", "N", "8921", "its TCP port (the component always asks 8921)", false},
    {"--protocol", "1|2", "2", "the version of the exchange; 1 only for a server that speaks just version 1", false},
    {"--vendor", "V", "", "the vendor's identifier, as in the server's catalog", true},
    {"--product", "P", "", "the product's identifier", true},
    {"--price", "D.CC", "", "the price in dollars, as the catalog has it", true},
    {"--card", "NUMBER", "", "the card number (4111111111111111 is authorized, 4000000000000002 declined)", true},
    {"--expiry", "MM/YY", "", "the card's expiry", true},
    {"--tax", "", "", "add Minnesota's 6.5 % sales tax", false},
    {"--name", "TEXT", "Demo Buyer", "the buyer and cardholder", false},
    {"--address", "TEXT", "1 Main St, Duluth, MN", "the buyer's address", false},
    {"--phone", "TEXT", "218-555-0100", "the buyer's phone", false},
    {"--email", "TEXT", "buyer@example.com", "the buyer's e-mail address", false},
    {"--company", "TEXT", "", "the buyer's company", false},
    {"--account", "TEXT", "", "the buyer's account number with the vendor", false},
    {"--extra", "TEXT", "", "the host's additional text for the order", false},
    {"--timeout", "SECONDS", "60", "give the whole purchase up after this long (as the component's Cancel does)",
     false},
    {"--receipt", "FILE", "", "write the purchase's signed receipt there when one came and verifies", false},
    {"--help", "", "", "show this and exit 0", false},
    {"--version", "", "", "show the version and the operator key fingerprints built in, and exit 0", false},
};

// What came of version 2's receipt step. The purchase stands whatever it
// says; only a receipt the built-in key verifies is written to `path`.
void ReportReceipt(const CTransactionSession& session, const std::string& path) {
  const ReceiptKey key = BuiltInReceiptKey();
  switch (session.ReceiptStatus()) {
    case ReceiptOutcome::kNotAsked: return;  // version 1 has no receipts
    case ReceiptOutcome::kMissing: std::printf("receipt: none came (the purchase stands)\n"); return;
    case ReceiptOutcome::kRefused:
      std::printf("receipt: refused unread, its length was out of bounds (the purchase stands)\n");
      return;
    case ReceiptOutcome::kReceived: break;
  }
  const std::string& receipt = session.Receipt();
  if (!ReceiptValid(receipt.data(), receipt.size(), key)) {
    std::printf("receipt: %zu bytes that the receipt key built in (fingerprint %s) does not verify: not kept\n",
                receipt.size(), key.fingerprint);
    return;
  }
  std::printf("receipt: %zu bytes, signed by the receipt key built in (fingerprint %s)\n", receipt.size(),
              key.fingerprint);
  if (path.empty()) return;
  FILE* f = std::fopen(path.c_str(), "wb");
  bool written = f && std::fwrite(receipt.data(), 1, receipt.size(), f) == receipt.size();
  if (f && std::fclose(f) != 0) written = false;
  if (written) std::printf("receipt written to %s\n", path.c_str());
  else std::printf("receipt: could not write %s: %s\n", path.c_str(), std::strerror(errno));
}

const OptionSpec* Find(const std::string& name) {
  for (const OptionSpec& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: cartwell-purchase [options] --vendor V --product P --price D.CC --card NUMBER --expiry MM/YY\n"
               "options:\n");
  for (const OptionSpec& o : kOptions) {
    std::string label = std::string(o.name) + (*o.arg ? std::string(" ") + o.arg : "");
    std::fprintf(out, "  %-20s %s%s%s%s\n", label.c_str(), o.meaning, o.required ? " (required)" : "",
                 *o.fallback ? " (default: " : "", *o.fallback ? (std::string(o.fallback) + ")").c_str() : "");
  }
  std::fprintf(out, "Exit status: 0 authorized, 1 not authorized (the reason is printed), 2 bad arguments.\n");
}

int Usage(const char* why) {
  std::fprintf(stderr, "cartwell-purchase: %s\n", why);
  PrintUsage(stderr);
  return 2;
}

// The options of the command line; empty when they are good, else why not.
std::string ParseOptions(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const OptionSpec* o = Find(a);
    if (!o) return "unknown argument " + a;
    if (opt.count(a)) return a + " given twice";
    if (!*o->arg) {
      opt[a] = "";
      continue;
    }
    if (i + 1 >= argc) return a + " needs a value";
    opt[a] = argv[++i];
  }
  if (opt.count("--help") || opt.count("--version")) return "";
  for (const OptionSpec& o : kOptions) {
    if (o.required && !opt.count(o.name)) return std::string(o.name) + " is required";
  }
  auto protocol = opt.find("--protocol");
  if (protocol != opt.end() && protocol->second != "1" && protocol->second != "2")
    return "--protocol must be 1 or 2, not " + protocol->second;
  auto port = opt.find("--port");
  if (port != opt.end()) {
    const std::string& p = port->second;
    bool digits = !p.empty() && p.size() <= 5 && p.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(p) < 1 || std::stoi(p) > 65535) return "--port must be 1 to 65535, not " + p;
  }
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
  if (opt.count("--help")) {
    PrintUsage(stdout);
    return 0;
  }
  if (opt.count("--version")) {
    std::printf("cartwell-purchase %s (operator key %s for version 1, %s for version 2)\n", CARTWELL_PURCHASE_VERSION,
                kOperatorKeyFingerprint, kOperatorPoint2Fingerprint);
    return 0;
  }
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

  CTransactionSession session(Value(opt, "--server", kDefaultAuthServerHost), version,
                              std::stoi(Value(opt, "--port", "8921")));
  const int limit = std::stoi(Value(opt, "--timeout", "60"));
  GiveUpAfter watch(session, std::chrono::seconds(limit));
  int32_t rc = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
  if (watch.stop() && rc != 0) {
    std::printf(
        "no answer from the server within %d s (phase %d): the purchase was given up (error %d).\n"
        "If the server had authorized it, its ledger says whether the charge was captured or voided.\n",
        limit, GetTransactionPhase(), static_cast<int>(TransactionError));
    return 1;
  }
  if (rc == 0) {
    std::printf("authorized (phase %d)\n", GetTransactionPhase());
    ReportReceipt(session, Value(opt, "--receipt", ""));
    return 0;
  }
  std::printf("not authorized (phase %d):\n%s\n", GetTransactionPhase(),
              TransactionMessageText(TransactionError).c_str());
  if (rc == kErrorKeyMessage || TransactionError == kErrorKeyMessage)
    std::printf(
        "The server's signed key did not verify against the operator keys built in (fingerprint %s for\n"
        "version 1 of the exchange, %s for version 2; this run spoke version %d).\n"
        "Probably a key mismatch: the server signs with other operator keys, or it speaks only\n"
        "version 1 (then --protocol 1, if you trust the network to that). Compare with the\n"
        "fingerprints cartwell-authd serve prints at start-up, and rebuild with\n"
        "CARTWELL_OPERATOR_PUBKEY and CARTWELL_OPERATOR_PUBKEY_2 set to that server's\n"
        "operator.pub and operator2.pub: scripts/build.\n",
        kOperatorKeyFingerprint, kOperatorPoint2Fingerprint, static_cast<int>(version));
  return 1;
}
