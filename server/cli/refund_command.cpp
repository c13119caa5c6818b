// cartwell-authd transactions refund TXN [--amount CENTS] [--reason TEXT] [--request-id ID]
//                                        (--acquirer-statement FILE | --processor URL ...)
// cartwell-authd transactions refunds [TXN] [--format tsv|csv|json]
// Exit status of refund: 0 refunded (or this request id was refunded
// before), 1 refused (not found, not captured, voided, more than is left,
// refused by the processor) or a store failure, 2 a usage error, 75 the
// processor could not be reached (the refund is pending: run it again with
// the same --request-id).
#include <pwd.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/paths.h"
#include "crypto/key_fingerprint.h"
#include "crypto/keyfile.h"
#include "operate/refund.h"
#include "wire/printable.h"

namespace authd {
namespace {

constexpr int kExitTryAgain = 75;  // EX_TEMPFAIL

// Who asked: the process's real user as the system names it, never an
// environment variable another program could have set.
std::string operator_name() {
  uid_t uid = ::getuid();
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// A gateway knows a charge by serve's identity (cw-IDENTITY-TXN): the
// same --processor-identity, else the fingerprint of the operator key in
// --keys DIR, as serve's default. Only the public half is read.
std::string gateway_identity(const Args& a) {
  if (!a.has("processor") || a.has("processor-identity")) return "";
  if (!a.has("keys"))
    throw UsageError(
        "--processor needs --processor-identity NAME or --keys DIR: the identity serve charges under "
        "(by default the fingerprint of its operator key)");
  return key_fingerprint_hex(read_key_file(a.get("keys") + "/operator.pub", KeyKind::OperatorPublic),
                             KeyKind::OperatorPublic);
}

uint32_t transaction_argument(const std::string& text) {
  return static_cast<uint32_t>(parse_int(text, "TXN", 1, INT32_MAX));
}

}  // namespace

int run_transactions_refund(int argc, char** argv) {
  Args a(argc, argv, 3, "transactions");
  if (a.positional().size() != 1)
    throw UsageError(
        "usage: cartwell-authd transactions refund TXN [--amount CENTS] [--reason TEXT] [--request-id ID]"
        " (--acquirer-statement FILE | --processor URL --processor-credentials FILE ...)");
  if (!a.has("acquirer-statement") && !a.has("processor"))
    throw UsageError(
        "--acquirer-statement FILE: the simulated acquirer's statement (serve's --acquirer-statement), "
        "which records its refunds so that one request is never paid back twice; or --processor URL with "
        "serve's gateway options");
  RefundAsk ask;
  ask.transaction = transaction_argument(a.positional()[0]);
  if (a.has("amount")) ask.amount_cents = parse_int(a.get("amount"), "--amount", 1, INT64_MAX / 2);
  ask.reason = a.get("reason");
  ask.request_id = a.get("request-id");
  if (a.has("request-id") && !valid_request_id(ask.request_id))
    throw UsageError("--request-id: 1 to " + std::to_string(kMaxRequestIdBytes) +
                     " letters, digits or - _ . : , not '" + printable(ask.request_id) + "'");
  ask.operator_name = operator_name();
  std::unique_ptr<ServerStore> store = open_database(a.get("db", default_db_path()), StoreUse::Operate);
  std::unique_ptr<CardProcessor> processor = card_processor(a, gateway_identity(a));
  RefundResult r = refund_transaction(*store, *processor, ask);
  switch (r.status) {
    case RefundStatus::Refunded:
    case RefundStatus::AlreadyDone: std::cout << r.message << "\n"; return 0;
    case RefundStatus::ProcessorUnreachable:
      std::cerr << "cartwell-authd transactions: " << r.message << "\n";
      return kExitTryAgain;
    default: std::cerr << "cartwell-authd transactions: " << r.message << "\n"; return 1;
  }
}

int run_transactions_refunds(int argc, char** argv) {
  Args a(argc, argv, 3, "transactions");
  if (a.positional().size() > 1)
    throw UsageError("usage: cartwell-authd transactions refunds [TXN] [--format tsv|csv|json]");
  std::optional<uint32_t> txn;
  if (!a.positional().empty()) txn = transaction_argument(a.positional()[0]);
  Format format = format_of(a);
  std::unique_ptr<ServerStore> store = open_database(a.get("db", default_db_path()), StoreUse::Operate);
  Table table(std::cout, format,
              {"id", "transaction", "request_id", "amount_cents", "state", "time", "done_time", "operator", "reason"},
              {0, 1, 3});
  for (const RefundRecord& r : store->refunds(txn))
    table.row({std::to_string(r.id), std::to_string(r.transaction), printable(r.request_id),
               std::to_string(r.amount_cents), refund_state_name(r.state), format_time(r.time),
               r.done_time ? format_time(r.done_time) : "", printable(r.operator_name), printable(r.reason)});
  return 0;
}

}  // namespace authd
