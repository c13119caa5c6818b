// The console's pages, each a function from what it shows to HTML in
// which every text is escaped (html.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace authd::console {

struct OverviewData {
  int64_t now = 0;
  std::vector<double> last_hour;                         // purchases in each minute, oldest first
  std::vector<double> last_day;                          // purchases per minute in each quarter hour, oldest first
  std::vector<std::pair<std::string, int64_t>> results;  // result name -> rows, over the last day
  int64_t unacknowledged = 0, voiding = 0, pending = 0;
  bool healthy = true;
  std::string health;                                     // why not, when not
  std::vector<std::pair<std::string, std::string>> keys;  // which key -> fingerprint
  std::string version;
  std::string store;
  std::string csrf;  // for the sign-out form
};
std::string overview_page(const OverviewData& d);

// What the transactions page was asked for, as given (shown back in its form).
struct TransactionQuery {
  std::string state, vendor, product, since, until;
};
std::string transactions_page(const TransactionQuery& q, const std::vector<LedgerEntry>& rows, size_t shown_at_most,
                              const std::string& problem);

// A refund recorded against a transaction, as its page lists it.
struct RefundLine {
  int64_t time = 0;
  int64_t amount_cents = 0;
  std::string state;  // e.g. refunded, pending
  std::string reason;
  std::string who;
};

struct TransactionView {
  LedgerEntry row;
  std::optional<std::string> receipt;  // its bytes; none: no receipt recorded for it
  std::vector<RefundLine> refunds;
  int64_t refunded_cents = 0;    // paid back or on its way (pending)
  bool refunds_enabled = false;  // the form is shown (started with --console-refunds)
  std::string csrf;
  std::string request_id;  // the form's: sending it again refunds once
  std::string notice;      // the outcome of a refund just asked for, when there is one
  bool notice_is_error = false;
};
std::string transaction_page(const TransactionView& v);

struct StatementQuery {
  std::string vendor, since, until;
};
struct StatementData {
  StatementQuery query;
  std::vector<LedgerEntry> charges;  // captured, in the period
  // Refunds paid back in the period, with the row of their transaction.
  std::vector<std::pair<RefundLine, LedgerEntry>> refunds;
  std::string problem;
};
std::string statement_page(const StatementData& d);
std::string statement_csv(const StatementData& d);

std::string login_page(const std::string& problem);

// Shared by the pages and the CSV: how the console writes a time and money.
std::string time_text(int64_t t);
std::string money_text(int64_t cents);
// A row's result as a name ("authorized", "pending", ...).
std::string result_text(const LedgerEntry& e);

}  // namespace authd::console
