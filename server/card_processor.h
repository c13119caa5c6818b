// The acquirer behind an authorization. The server ships one, a
// deterministic simulator; a real acquirer implements the same interface.
#pragma once

#include <cstdint>
#include <string_view>

#include "card_checks.h"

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

class CardProcessor {
 public:
  virtual ~CardProcessor() = default;
  // Called from several server threads at once.
  virtual ProcessorOutcome authorize(const ChargeRequest& charge) = 0;
};

// Approves every card except the test numbers below, whatever the amount:
//   4000000000000002  declined
//   4000000000000119  acquirer unreachable
//   4000000000000127  product temporarily unavailable
class SimulatedAcquirer : public CardProcessor {
 public:
  ProcessorOutcome authorize(const ChargeRequest& charge) override;
};

}  // namespace authd
