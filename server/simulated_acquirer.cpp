/*
 * Answers a charge from a fixed table by its card digits alone, matched in full; a number not in
 * the table is approved. Nothing is kept between calls.
 */
#include "card_processor.h"

namespace authd {

ProcessorOutcome SimulatedAcquirer::authorize(const ChargeRequest& charge) {
  struct TestCard {
    std::string_view number;
    ProcessorOutcome outcome;
  };
  static constexpr TestCard kTable[] = {
      {"4000000000000002", ProcessorOutcome::Declined},
      {"4000000000000119", ProcessorOutcome::Unreachable},
      {"4000000000000127", ProcessorOutcome::ProductUnavailable},
  };
  for (const auto& t : kTable)
    if (charge.card_digits == t.number) return t.outcome;
  return ProcessorOutcome::Approved;
}

}  // namespace authd
