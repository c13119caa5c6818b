// cartwell-authd receipts revoked [--since T] [--format tsv|csv|json] [--db PATH]
// The transactions refunded (whole or in part) and their receipts, so that
// vendors can withdraw the licences they issued for them. --since selects
// by the last refund's time.
#include <iostream>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/paths.h"
#include "operate/revoked.h"
#include "wire/printable.h"

namespace authd {

int run_receipts(int argc, char** argv) {
  if (argc < 3 || std::string(argv[2]) != "revoked")
    throw UsageError("usage: cartwell-authd receipts revoked [--since T] [--format tsv|csv|json] [--db PATH]");
  Args a(argc, argv, 3, "receipts");
  if (!a.positional().empty()) throw UsageError("unexpected argument " + a.positional()[0]);
  std::optional<int64_t> since;
  if (a.has("since")) since = parse_time(a.get("since"), "--since");
  Format format = format_of(a);
  std::unique_ptr<ServerStore> store = open_database(a.get("db", default_db_path()), StoreUse::Operate);
  Table table(std::cout, format,
              {"transaction", "vendor", "product", "amount_cents", "refunded_cents", "refunded", "refunded_at",
               "receipt_signature"},
              {0, 3, 4});
  for (const RevokedReceipt& r : revoked_receipts(*store, since)) {
    // JSON also gives the whole receipt as kept (its own text is ASCII;
    // JSON escapes its line ends), so that it can be checked as it is.
    bool ascii = true;
    for (unsigned char c : r.receipt) ascii &= c < 0x80;
    table.row({std::to_string(r.transaction), printable(r.vendor), printable(r.product), std::to_string(r.amount_cents),
               std::to_string(r.refunded_cents), r.in_full ? "full" : "partial", format_time(r.refunded_at),
               r.receipt_signature},
              ", \"receipt\": " + json_string(ascii ? r.receipt : printable(r.receipt)));
  }
  return 0;
}

}  // namespace authd
