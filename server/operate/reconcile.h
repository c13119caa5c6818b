// The ledger against the card processor's statement (the simulated
// acquirer's lines, server/README.md "The acquirer's statement"): what
// agrees, what only one side has, and what differs in amount or kind.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace authd {

struct StatementLine {
  size_t line_number = 0;
  uint32_t transaction = 0;
  int64_t amount_cents = 0;
  std::string outcome;     // approved, declined, unreachable, unavailable, reversed, refunded
  std::string request_id;  // refunded only
};

// Every line of a statement; a line that is not one of the three forms
// throws std::runtime_error naming `name` and the line's number.
std::vector<StatementLine> read_statement(std::istream& in, const std::string& name);

enum class ReconcileStatus { Matched, StatementOnly, LedgerOnly, Differs };
const char* reconcile_status_name(ReconcileStatus s);

// One thing compared: a transaction's charge (or its reversal, for a row
// voided or being voided), or one refund.
struct ReconcileItem {
  ReconcileStatus status = ReconcileStatus::Matched;
  uint32_t transaction = 0;
  std::string kind;    // charge, reversal, refund
  std::string vendor;  // from the ledger ("" when it has no row)
  std::string product;
  std::string ledger_state;  // the row's state, or the refund's; "" when the ledger has none
  std::optional<int64_t> ledger_cents;
  std::string statement;  // the statement's words for it ("approved 1999, reversed 1999"); "" for none
  std::optional<int64_t> statement_cents;
  std::string request_id;  // refunds
  std::string note;        // what it means, for the operator
};

struct ReconcileInput {
  std::vector<LedgerEntry> rows;  // the whole ledger
  std::vector<RefundRecord> refunds;
  std::vector<StatementLine> lines;
  // Only the ledger's rows of this period, and the statement's lines of
  // their numbers; lines of a number the ledger has no row for are always
  // reported (the statement carries no time to place them by).
  std::optional<int64_t> since;  // inclusive
  std::optional<int64_t> until;  // exclusive
};

// Ordered by transaction number, refunds after their charge.
std::vector<ReconcileItem> reconcile(const ReconcileInput& input);

}  // namespace authd
