#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "authorize/card_processor.h"

namespace authd {
namespace {

const char* outcome_word(ProcessorOutcome o) {
  switch (o) {
    case ProcessorOutcome::Approved: return "approved";
    case ProcessorOutcome::Declined: return "declined";
    case ProcessorOutcome::Unreachable: return "unreachable";
    case ProcessorOutcome::ProductUnavailable: return "unavailable";
    case ProcessorOutcome::Undecided: return "undecided";
  }
  return "declined";
}

}  // namespace

SimulatedAcquirer::SimulatedAcquirer(const std::string& path)
    : statement_fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (statement_fd_ < 0) throw std::runtime_error("cannot open acquirer statement " + path + ": " + std::strerror(errno));
}

SimulatedAcquirer::~SimulatedAcquirer() {
  if (statement_fd_ >= 0) ::close(statement_fd_);
}

// One write per line on an append-only descriptor: lines from concurrent
// charges never interleave, and a line written survives the process.
void SimulatedAcquirer::note(uint32_t transaction, int64_t amount_cents, const char* outcome) {
  if (statement_fd_ < 0) return;
  std::string line = std::to_string(transaction) + " " + std::to_string(amount_cents) + " " + outcome + "\n";
  while (::write(statement_fd_, line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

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
  ProcessorOutcome outcome = ProcessorOutcome::Approved;
  for (const auto& t : kTable)
    if (charge.card_digits == t.number) outcome = t.outcome;
  note(charge.transaction, charge.amount_cents, outcome_word(outcome));
  return outcome;
}

ReversalOutcome SimulatedAcquirer::reverse(const ReversalRequest& reversal) {
  note(reversal.transaction, reversal.amount_cents, "reversed");
  return ReversalOutcome::Reversed;
}

RefundOutcome SimulatedAcquirer::refund(const RefundRequest& refund) {
  note(refund.transaction, refund.amount_cents, "refunded");
  return RefundOutcome::Refunded;
}

}  // namespace authd
