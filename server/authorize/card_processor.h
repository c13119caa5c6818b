// The acquirer behind an authorization. The server ships one, a
// deterministic simulator; a real acquirer implements the same interface.
#pragma once

#include <cstdint>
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

class CardProcessor {
 public:
  virtual ~CardProcessor() = default;
  // Called from several server threads at once.
  virtual ProcessorOutcome authorize(const ChargeRequest& charge) = 0;
  // Asked again for the same transaction after a restart (or an answer that
  // was lost): asking twice must undo it once.
  virtual ReversalOutcome reverse(const ReversalRequest& reversal) = 0;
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
class SimulatedAcquirer : public CardProcessor {
 public:
  SimulatedAcquirer() = default;
  explicit SimulatedAcquirer(const std::string& statement_path);  // throws std::runtime_error
  ~SimulatedAcquirer() override;
  SimulatedAcquirer(const SimulatedAcquirer&) = delete;
  SimulatedAcquirer& operator=(const SimulatedAcquirer&) = delete;
  ProcessorOutcome authorize(const ChargeRequest& charge) override;
  ReversalOutcome reverse(const ReversalRequest& reversal) override;

 private:
  void note(uint32_t transaction, int64_t amount_cents, const char* outcome);
  int statement_fd_ = -1;
};

}  // namespace authd
