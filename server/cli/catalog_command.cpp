// cartwell-authd catalog add|set|remove|list
#include <cstdio>
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/paths.h"
#include "store/open_store.h"
#include "wire/printable.h"

namespace authd {
namespace {

// Identifiers travel in request fields and the card data's vendor field.
std::string identifier(const std::string& text, const char* what) {
  // The limit counts bytes, not characters, so accented or non-Latin names reach it sooner. Of the
  // catalog verbs only add calls this; set and remove hand their names to the store as typed.
  if (text.empty() || text.size() > 511) throw UsageError(std::string(what) + " must be 1 to 511 bytes");
  return text;
}

// Whole-number arithmetic, so nothing is rounded: 1999 splits into 19 and 99 and prints 19.99, and
// 5 prints 0.05 because of the two-digit padding. Expects cents of zero or more, the range add and
// set enforce when they parse a price.
std::string dollars(int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return buf;
}

// run_catalog reads p[0] to p[2] with no length check of its own, so each verb has to call this
// before it touches them.
void need_positional(const Args& a, size_t n, const char* usage) {
  if (a.positional().size() != n) throw UsageError(std::string("usage: cartwell-authd catalog ") + usage);
}

// Reached when the store's set or remove returns false. Status 1 keeps a missing product distinct
// from a usage error, which main turns into 2.
int no_product(const std::string& vendor, const std::string& product) {
  std::cerr << "cartwell-authd catalog: no product " << printable(vendor) << "/" << printable(product) << "\n";
  return 1;
}

int list(ServerStore& store, Format format) {
  // The header, the text array and the JSON keys all rely on this order, and index 2 below is the
  // one column JSON writes as a bare number. Move a column in one place and the others must
  // follow.
  const char* columns[] = {"vendor", "product", "price_cents", "price", "status"};
  if (format == Format::Json) std::cout << "[";
  else
    for (size_t i = 0; i < 5; ++i) std::cout << (i ? (format == Format::Csv ? "," : "\t") : "") << columns[i];
  if (format != Format::Json) std::cout << '\n';
  bool first = true;
  for (const auto& e : store.list()) {
    std::string text[] = {printable(e.vendor), printable(e.product), std::to_string(e.price_cents),
                          dollars(e.price_cents), e.enabled ? "enabled" : "disabled"};
    if (format == Format::Json) {
      std::cout << (first ? "\n" : ",\n") << "  {";
      for (size_t i = 0; i < 5; ++i)
        std::cout << (i ? ", " : "") << json_string(columns[i]) << ": " << (i == 2 ? text[i] : json_string(text[i]));
      std::cout << "}";
    } else {
      for (size_t i = 0; i < 5; ++i)
        std::cout << (i ? (format == Format::Csv ? "," : "\t") : "") << (format == Format::Csv ? csv_field(text[i]) : text[i]);
      std::cout << '\n';
    }
    first = false;
  }
  // With no rows, first is still true and the output is [] on one line; otherwise the bracket
  // closes on a line of its own.
  if (format == Format::Json) std::cout << (first ? "]\n" : "\n]\n");
  return 0;
}

}  // namespace

int run_catalog(int argc, char** argv) {
  if (argc < 3) throw UsageError("usage: cartwell-authd catalog add|set|remove|list ...");
  std::string verb = argv[2];
  Args a(argc, argv, 3, "catalog");
  std::string db = a.get("db", default_db_path());
  if (a.has("enabled") && a.has("disabled")) throw UsageError("--enabled and --disabled exclude each other");
  if (a.has("format") && verb != "list") throw UsageError("--format is an option of catalog list");
  const auto& p = a.positional();
  if (verb == "add") {
    need_positional(a, 3, "add VENDOR PRODUCT PRICE_CENTS [--disabled]");
    if (a.has("price") || a.has("enabled")) throw UsageError("add takes the price as its third argument");
    CatalogEntry e{identifier(p[0], "vendor"), identifier(p[1], "product"),
                   parse_int(p[2], "price in cents", 0, INT32_MAX), !a.has("disabled")};
    open_database(db, StoreUse::Create)->add(e);
    return 0;
  }
  if (verb == "set") {
    need_positional(a, 2, "set VENDOR PRODUCT [--price CENTS] [--enabled | --disabled]");
    std::optional<int64_t> price;
    if (a.has("price")) price = parse_int(a.get("price"), "--price", 0, INT32_MAX);
    std::optional<bool> enabled;
    if (a.has("enabled") || a.has("disabled")) enabled = a.has("enabled");
    if (!price && !enabled) throw UsageError("set needs --price, --enabled or --disabled");
    return open_database(db, StoreUse::Operate)->set(p[0], p[1], price, enabled) ? 0 : no_product(p[0], p[1]);
  }
  if (verb == "remove") {
    need_positional(a, 2, "remove VENDOR PRODUCT");
    return open_database(db, StoreUse::Operate)->remove(p[0], p[1]) ? 0 : no_product(p[0], p[1]);
  }
  if (verb == "list") {
    need_positional(a, 0, "list [--format tsv|csv|json] [--db PATH]");
    Format format = format_of(a);
    return list(*open_database(db, StoreUse::Operate), format);
  }
  throw UsageError("unknown catalog command '" + verb + "' (add, set, remove, list)");
}

}  // namespace authd
