// cartwell-authd transactions list [--vendor V] [--product P] [--since T] [--until T] [--pending]
#include <ctime>
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "store/sqlite_store.h"
#include "wire/printable.h"

namespace authd {
namespace {

// "2026-12-22", "2026-12-22T17:30:00" (UTC, optional Z) or seconds since 1970.
int64_t parse_time(const std::string& text, const char* what) {
  bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits_only) return parse_int(text, what, 0, INT64_MAX / 2);
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d", &tm);
  if (end && *end == 'T') end = strptime(end + 1, "%H:%M:%S", &tm);
  if (end && *end == 'Z') ++end;
  if (!end || *end != '\0')
    throw UsageError(std::string(what) + ": expected YYYY-MM-DD[THH:MM:SS] or seconds, not '" + text + "'");
  return static_cast<int64_t>(timegm(&tm));
}

std::string format_time(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A pending row's outcome is unknown: the acquirer may have charged the card.
std::string result_text(const LedgerEntry& e) { return e.pending ? "pending" : std::to_string(e.result); }

}  // namespace

int run_transactions(int argc, char** argv) {
  if (argc < 3 || std::string(argv[2]) != "list")
    throw UsageError(
        "usage: cartwell-authd transactions list [--vendor V] [--product P] [--since T] [--until T] [--pending]");
  Args a(argc, argv, 3, {"db", "vendor", "product", "since", "until"}, {"pending"});
  if (!a.positional().empty()) throw UsageError("unexpected argument " + a.positional()[0]);
  LedgerFilter f;
  if (a.has("vendor")) f.vendor = a.get("vendor");
  if (a.has("product")) f.product = a.get("product");
  if (a.has("since")) f.since = parse_time(a.get("since"), "--since");
  if (a.has("until")) f.until = parse_time(a.get("until"), "--until");
  f.pending_only = a.has("pending");
  SqliteStore store(a.get("db", "cartwell-authd.db"), false);
  std::cout << "id\ttransaction\ttime\tvendor\tproduct\tamount_cents\tbrand\tlast4\texpiry\ttest\tresult\n";
  for (const auto& e : store.list(f))
    std::cout << e.id << '\t' << e.transaction << '\t' << format_time(e.time) << '\t' << printable(e.vendor) << '\t'
              << printable(e.product) << '\t' << e.amount_cents << '\t' << e.brand << '\t' << e.last4 << '\t' << e.expiry
              << '\t' << (e.test ? "test" : "live") << '\t' << result_text(e) << '\n';
  return 0;
}

}  // namespace authd
