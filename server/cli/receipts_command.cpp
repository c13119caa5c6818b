// cartwell-authd receipts revoked [--since T] [--format tsv|csv|json] [--db PATH]
// The transactions refunded (whole or in part) and their receipts, so that
// vendors can withdraw the licences they issued for them. --since selects
// by the last refund's time.
#include <iostream>
#include <iterator>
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
  const char* columns[] = {"transaction",    "vendor",   "product",     "amount_cents",
                           "refunded_cents", "refunded", "refunded_at", "receipt_signature"};
  char sep = format == Format::Csv ? ',' : '\t';
  if (format == Format::Json) {
    std::cout << "[";
  } else {
    for (size_t i = 0; i < std::size(columns); ++i) std::cout << (i ? std::string(1, sep) : "") << columns[i];
    std::cout << '\n';
  }
  bool first = true;
  for (const RevokedReceipt& r : revoked_receipts(*store, since)) {
    std::vector<std::string> text = {std::to_string(r.transaction),
                                     printable(r.vendor),
                                     printable(r.product),
                                     std::to_string(r.amount_cents),
                                     std::to_string(r.refunded_cents),
                                     r.in_full ? "full" : "partial",
                                     format_time(r.refunded_at),
                                     r.receipt_signature};
    if (format == Format::Json) {
      std::cout << (first ? "\n" : ",\n") << "  {";
      for (size_t i = 0; i < text.size(); ++i) {
        bool number = i == 0 || i == 3 || i == 4;
        std::cout << (i ? ", " : "") << json_string(columns[i]) << ": " << (number ? text[i] : json_string(text[i]));
      }
      // The whole receipt, as kept (its own text is ASCII; JSON escapes its
      // line ends), so that it can be checked as it is.
      bool ascii = true;
      for (unsigned char c : r.receipt) ascii &= c < 0x80;
      std::cout << ", \"receipt\": " << json_string(ascii ? r.receipt : printable(r.receipt)) << "}";
    } else {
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
