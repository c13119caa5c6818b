// The acquirer behind an authorization. The server ships one, a
// deterministic simulator; a real acquirer implements the same interface.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "authorize/card_checks.h"

namespace authd {

enum class ProcessorOutcome { Approved, Declined, Unreachable, ProductUnavailable };

struct ChargeRequest {
  std::string_view card_digits;  // checked form and Luhn digit
  Expiry expiry;                 // not expired
  int64_t amount_cents;
  std::string_view vendor;
  std::string_view product;
  uint32_t transaction;
};

// An authorization to undo: version 2's that its client never acknowledged.
// Identified by the transaction number it was charged under; no card data
// is kept to send again.
struct ReversalRequest {
  int64_t amount_cents;
  std::string_view vendor;
  std::string_view product;
  uint32_t transaction;
};

enum class ReversalOutcome {
  Reversed,     // undone, or nothing stood under this number: nothing is charged
  Unreachable,  // not now: ask again later
};

// A captured charge to pay back, whole or in part. `request_id` names the
// operator's request: asking again with the same id must refund once.
struct RefundRequest {
  int64_t amount_cents;
  std::string_view vendor;
  std::string_view product;
  uint32_t transaction;
  std::string_view request_id;
};

enum class RefundOutcome {
  Refunded,     // paid back (also when this request id was refunded before)
  Refused,      // the processor will not (e.g. nothing captured under this number)
  Unreachable,  // not now: ask again later
};

class CardProcessor {
 public:
  virtual ~CardProcessor() = default;
  // Called from several server threads at once.
  virtual ProcessorOutcome authorize(const ChargeRequest& charge) = 0;
  // Asked again for the same transaction after a restart (or an answer that
  // was lost): asking twice must undo it once.
  virtual ReversalOutcome reverse(const ReversalRequest& reversal) = 0;
  // Asked again with the same request id after a crash (or an answer that
  // was lost): asking twice must pay back once.
  virtual RefundOutcome refund(const RefundRequest& refund) = 0;
};

// Approves every card except the test numbers below, whatever the amount:
//   4000000000000002  declined
//   4000000000000119  acquirer unreachable
//   4000000000000127  product temporarily unavailable
//
// With a statement file it also appends one line for every charge it is
// asked for, before it answers: "TRANSACTION AMOUNT_CENTS OUTCOME", as an
// acquirer's own statement would list it, to reconcile the ledger against,
// and "TRANSACTION AMOUNT_CENTS reversed" for every reversal. No card data
// goes into it. It always reverses.
//
// A refund appends "TRANSACTION AMOUNT_CENTS refunded REQUEST_ID". The
// statement is also what the acquirer remembers of refunds, across
// processes: a request id already on it is answered Refunded without a
// second line; a refund of a number with no approved charge on it, of one
// reversed, or beyond what its charge left is Refused; a statement that
// cannot be read or written is Unreachable. Without a statement it
// remembers request ids for its own life only, and refunds anything.
class SimulatedAcquirer : public CardProcessor {
 public:
  SimulatedAcquirer() = default;
  explicit SimulatedAcquirer(const std::string& statement_path);  // throws std::runtime_error
  ~SimulatedAcquirer() override;
  SimulatedAcquirer(const SimulatedAcquirer&) = delete;
  SimulatedAcquirer& operator=(const SimulatedAcquirer&) = delete;
  ProcessorOutcome authorize(const ChargeRequest& charge) override;
  ReversalOutcome reverse(const ReversalRequest& reversal) override;
  RefundOutcome refund(const RefundRequest& refund) override;

 private:
  void note(uint32_t transaction, int64_t amount_cents, const char* outcome);
  bool write_line(const std::string& line);
  RefundOutcome refund_on_statement(const RefundRequest& refund);
  std::string statement_path_;
  int statement_fd_ = -1;
  std::mutex refund_mutex_;  // refunds of this process one at a time (flock orders other processes)
  std::set<std::string, std::less<>> refunded_ids_;  // without a statement
};

}  // namespace authd
