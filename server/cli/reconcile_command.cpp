// cartwell-authd reconcile --statement FILE [--since T] [--until T] [--format tsv|csv|json] [--db PATH]
// The ledger against the card processor's statement, one line per charge,
// reversal or refund compared. Exit status: 0 when everything matches,
// 1 when anything differs or only one side has it, 2 for bad arguments or
// a statement or database that cannot be read (never 1, so that a script
// tells a difference from a failure).
#include <fstream>
#include <iostream>
#include <map>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/paths.h"
#include "operate/reconcile.h"
#include "wire/printable.h"

namespace authd {
namespace {

constexpr int kExitDifferences = 1, kExitFailure = 2;

int reconcile_or_throw(int argc, char** argv) {
  Args a(argc, argv, 2, "reconcile");
  if (!a.positional().empty()) throw UsageError("unexpected argument " + a.positional()[0]);
  if (!a.has("statement"))
    throw UsageError(
        "usage: cartwell-authd reconcile --statement FILE [--since T] [--until T] [--format tsv|csv|json] [--db PATH]");
  ReconcileInput input;
  if (a.has("since")) input.since = parse_time(a.get("since"), "--since");
  if (a.has("until")) input.until = parse_time(a.get("until"), "--until");
  Format format = format_of(a);
  std::string path = a.get("statement");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the statement " + printable(path));
  input.lines = read_statement(in, "statement " + printable(path));
  std::unique_ptr<ServerStore> store = open_database(a.get("db", default_db_path()), StoreUse::Operate);
  input.rows = store->list(LedgerFilter{});
  input.refunds = store->refunds(std::nullopt);
  std::vector<ReconcileItem> items = reconcile(input);

  std::map<ReconcileStatus, size_t> counts;
  {
    Table table(std::cout, format,
                {"status", "transaction", "kind", "vendor", "product", "ledger_state", "ledger_cents", "statement",
                 "statement_cents", "request_id", "note"},
                {1, 6, 8});
    auto cents = [](const std::optional<int64_t>& c) { return c ? std::to_string(*c) : std::string(); };
    for (const ReconcileItem& it : items) {
      ++counts[it.status];
      table.row({reconcile_status_name(it.status), std::to_string(it.transaction), it.kind, printable(it.vendor),
                 printable(it.product), it.ledger_state, cents(it.ledger_cents), it.statement,
                 cents(it.statement_cents), it.request_id, it.note});
    }
  }
  std::cout.flush();
  size_t differing = items.size() - counts[ReconcileStatus::Matched];
  std::cerr << "cartwell-authd reconcile: " << counts[ReconcileStatus::Matched] << " matched, "
            << counts[ReconcileStatus::StatementOnly] << " in the statement only, "
            << counts[ReconcileStatus::LedgerOnly] << " in the ledger only, " << counts[ReconcileStatus::Differs]
            << " differ\n";
  return differing == 0 ? 0 : kExitDifferences;
}

}  // namespace

int run_reconcile(int argc, char** argv) {
  try {
    return reconcile_or_throw(argc, argv);
  } catch (const UsageError&) {
    throw;  // 2, with the usage's message
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd reconcile: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace authd
