// cartwell-authd transactions list [--vendor V] [--product P] [--since T] [--until T] [--pending]
//                                  [--result CODE] [--state STATE] [--protocol N] [--format tsv|csv|json]
// cartwell-authd transactions show TXN [--receipt]
// Columns: id, transaction, time (UTC), vendor, product, amount_cents,
// brand, last4, expiry, mode (test or simulated), result (the code, or
// "pending"), result_name, protocol (the exchange's version; 0 for a
// refused request that named neither), state (see state_of) and extra (the
// vendor's reference). show prints one row as "name value" lines, then its
// receipt; with --receipt only the receipt's bytes, for a check with openssl.
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <vector>
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/paths.h"
#include "store/open_store.h"
#include "wire/printable.h"
#include "wire/result_codes.h"

namespace authd {
namespace {

// A pending row's outcome is unknown: the acquirer may have charged the card.
std::string result_text(const LedgerEntry& e) { return e.pending ? "pending" : std::to_string(e.result); }

// The name an operator reads beside each code.
const char* result_name(const LedgerEntry& e) {
  if (e.pending) return "pending";
  switch (e.result) {
    case kResultAuthorized: return "authorized";
    case kResultMalformedCardData: return "malformed-card-data";
    case kResultUndecryptable: return "undecryptable";
    case kResultDeclined: return "declined";
    case kResultAcquirerUnreachable: return "acquirer-unreachable";
    case kResultStorageFailure: return "store-failure";
    case kResultAmountDiffers: return "amount-differs";
    case kResultReplayedCardData: return "replayed-card-data";
    case kResultOtherTransaction: return "other-transaction";
    case kResultProductUnavailable: return "product-unavailable";
    case kReplyUnknownProduct: return "unknown-product";
    case kReplyMalformedRequest: return "malformed-request";
    case kReplyPriceDiffers: return "price-differs";
    case kReplyVersionTooOld: return "version-too-old";
    case kReplyTooManyRequests: return "too-many-requests";
  }
  return "unknown";
}

// Every charge goes to the built-in simulated card processor: a row says
// "test" for a test purchase and "simulated" for any other, never "live".
const char* mode_of(const LedgerEntry& e) { return e.test ? "test" : "simulated"; }

// Where a row stands (row_state.h).
const char* state_of(const LedgerEntry& e) { return row_state_name(row_state(e)); }

// --result CODE (or "pending"): rows with that result.
bool result_matches(const LedgerEntry& e, const std::string& wanted) {
  if (wanted == "pending") return e.pending;
  return !e.pending && std::to_string(e.result) == wanted;
}

const char* const kColumns[] = {"id",           "transaction", "time",     "vendor", "product",
                                "amount_cents", "brand",       "last4",    "expiry", "mode",
                                "result",       "result_name", "protocol", "state",  "extra"};

// A row's values in kColumns order, as an operator's terminal may show them.
std::vector<std::string> row_text(const LedgerEntry& e) {
  return {std::to_string(e.id),
          std::to_string(e.transaction),
          format_time(e.time),
          printable(e.vendor),
          printable(e.product),
          std::to_string(e.amount_cents),
          e.brand,
          e.last4,
          e.expiry,
          mode_of(e),
          result_text(e),
          result_name(e),
          std::to_string(e.protocol),
          state_of(e),
          printable(e.extra)};
}

int show_transaction(int argc, char** argv) {
  Args a(argc, argv, 3, "transactions");
  if (a.positional().size() != 1) throw UsageError("usage: cartwell-authd transactions show TXN [--receipt]");
  LedgerFilter f;
  f.transaction = static_cast<uint32_t>(parse_int(a.positional()[0], "TXN", 1, INT32_MAX));
  std::unique_ptr<ServerStore> store = open_database(a.get("db", default_db_path()), StoreUse::Operate);
  std::vector<LedgerEntry> rows = store->list(f);
  if (rows.empty()) {
    std::cerr << "cartwell-authd transactions: no transaction " << *f.transaction << "\n";
    return 1;
  }
  const LedgerEntry& e = rows.front();
  if (a.has("receipt")) {
    if (e.receipt.empty()) {
      std::cerr << "cartwell-authd transactions: transaction " << e.transaction << " has no receipt\n";
      return 1;
    }
    std::cout << e.receipt;  // its own bytes: printable() would break the signature
    return 0;
  }
  std::vector<std::string> text = row_text(e);
  for (size_t i = 0; i < text.size(); ++i) std::cout << kColumns[i] << ' ' << text[i] << '\n';
  if (e.receipt.empty()) {
    std::cout << "receipt none\n";
    return 0;
  }
  // Each line of it escaped: it is the server's own text, but the ledger
  // may have been written by anyone who could reach the database.
  std::cout << "receipt\n";
  size_t at = 0;
  while (at < e.receipt.size()) {
    size_t end = e.receipt.find('\n', at);
    if (end == std::string::npos) end = e.receipt.size();
    std::cout << "  " << printable(std::string_view(e.receipt).substr(at, end - at)) << '\n';
    at = end + 1;
  }
  return 0;
}

}  // namespace

int run_transactions(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[2]) == "show") return show_transaction(argc, argv);
  if (argc >= 3 && std::string(argv[2]) == "refund") return run_transactions_refund(argc, argv);
  if (argc >= 3 && std::string(argv[2]) == "refunds") return run_transactions_refunds(argc, argv);
  if (argc < 3 || std::string(argv[2]) != "list")
    throw UsageError(
        "usage: cartwell-authd transactions list [--vendor V] [--product P] [--since T] [--until T] [--pending]"
        " [--result CODE] [--state STATE] [--protocol 1|2] [--format tsv|csv|json]\n"
        "       cartwell-authd transactions show TXN [--receipt]");
  Args a(argc, argv, 3, "transactions");
  if (!a.positional().empty()) throw UsageError("unexpected argument " + a.positional()[0]);
  LedgerFilter f;
  if (a.has("vendor")) f.vendor = a.get("vendor");
  if (a.has("product")) f.product = a.get("product");
  if (a.has("since")) f.since = parse_time(a.get("since"), "--since");
  if (a.has("until")) f.until = parse_time(a.get("until"), "--until");
  f.pending_only = a.has("pending");
  std::string wanted;
  if (a.has("result")) {
    wanted = a.get("result");
    if (wanted != "pending") wanted = std::to_string(parse_int(wanted, "--result", INT32_MIN, INT32_MAX));
  }
  std::string state;
  if (a.has("state")) {
    state = a.get("state");
    std::optional<RowState> known = row_state_named(state);
    if (!known)
      throw UsageError("--state: give refused, pending, rejected, captured, unacknowledged, voiding or voided");
    // What the store can select by itself; the rest is sorted out below.
    narrow_to(f, *known);
  }
  if (a.has("protocol")) f.protocol = static_cast<int32_t>(parse_int(a.get("protocol"), "--protocol", 0, 2));
  Format format = format_of(a);
  std::unique_ptr<ServerStore> store = open_database(a.get("db", default_db_path()), StoreUse::Operate);
  const auto& columns = kColumns;
  if (format != Format::Json) {
    char sep = format == Format::Csv ? ',' : '\t';
    for (size_t i = 0; i < std::size(columns); ++i) std::cout << (i ? std::string(1, sep) : "") << columns[i];
    std::cout << '\n';
  } else {
    std::cout << "[";
  }
  bool first = true;
  for (const auto& e : store->list(f)) {
    if (a.has("result") && !result_matches(e, wanted)) continue;
    if (!state.empty() && state != state_of(e)) continue;
    std::vector<std::string> text = row_text(e);
    if (format == Format::Json) {
      std::cout << (first ? "\n" : ",\n") << "  {";
      for (size_t i = 0; i < text.size(); ++i) {
        // Numbers as numbers; the result is "pending" while undecided.
        bool number = i == 0 || i == 1 || i == 5 || (i == 10 && !e.pending) || i == 12;
        std::cout << (i ? ", " : "") << json_string(columns[i]) << ": " << (number ? text[i] : json_string(text[i]));
      }
      std::cout << "}";
    } else {
      char sep = format == Format::Csv ? ',' : '\t';
      for (size_t i = 0; i < text.size(); ++i)
        std::cout << (i ? std::string(1, sep) : "") << (format == Format::Csv ? csv_field(text[i]) : text[i]);
      std::cout << '\n';
    }
    first = false;
  }
  if (format == Format::Json) std::cout << (first ? "]\n" : "\n]\n");
  return 0;
}

}  // namespace authd
