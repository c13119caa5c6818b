/*
 * Plays the card processor locally: the card number decides a charge, and charges, reversals and
 * refunds are appended to a statement file as "transaction cents outcome" lines. Refunds are
 * decided by reading that file back, so the words written here and those refund_on_statement()
 * compares must stay the same. With no statement open, nothing is noted and refunds are only
 * remembered by id.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "authorize/card_processor.h"

namespace authd {
namespace {

// These words go into the statement, where "approved" is what later makes a charge refundable.
const char* outcome_word(ProcessorOutcome o) {
  switch (o) {
    case ProcessorOutcome::Approved: return "approved";
    case ProcessorOutcome::Declined: return "declined";
    case ProcessorOutcome::Unreachable: return "unreachable";
    case ProcessorOutcome::ProductUnavailable: return "unavailable";
  }
  return "declined";
}

}  // namespace

// O_APPEND places each write at the current end of the file, also with several processes writing.
// O_NOFOLLOW makes the open fail if the path's last component is a symbolic link, and 0600 applies
// only when the file is created.
SimulatedAcquirer::SimulatedAcquirer(const std::string& path)
    : statement_path_(path),
      statement_fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (statement_fd_ < 0) throw std::runtime_error("cannot open acquirer statement " + path + ": " + std::strerror(errno));
}

SimulatedAcquirer::~SimulatedAcquirer() {
  if (statement_fd_ >= 0) ::close(statement_fd_);
}

// One write per line on an append-only descriptor: lines from concurrent
// charges never interleave, and a line written survives the process.
void SimulatedAcquirer::note(uint32_t transaction, int64_t amount_cents, const char* outcome) {
  if (statement_fd_ < 0) return;
  write_line(std::to_string(transaction) + " " + std::to_string(amount_cents) + " " + outcome + "\n");
}

bool SimulatedAcquirer::write_line(const std::string& line) {
  for (;;) {
    ssize_t n = ::write(statement_fd_, line.data(), line.size());
    // A short write counts as a failure; the rest is not sent on its own, as another process's
    // line could land in between.
    if (n >= 0) return static_cast<size_t>(n) == line.size();
    if (errno != EINTR) return false;
  }
}

ProcessorOutcome SimulatedAcquirer::authorize(const ChargeRequest& charge) {
  struct TestCard {
    std::string_view number;
    ProcessorOutcome outcome;
  };
  // A card number not listed here is approved.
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
  // The flock taken further down belongs to the open file, which all threads share through
  // statement_fd_, so it cannot keep them apart; this mutex does.
  std::lock_guard<std::mutex> lock(refund_mutex_);
  if (statement_fd_ >= 0) return refund_on_statement(refund);
  refunded_ids_.emplace(refund.request_id);
  return RefundOutcome::Refunded;
}

// Under an exclusive flock, so that two processes refunding at once read
// each other's lines (the server's own charge lines need no lock: each is
// one append).
RefundOutcome SimulatedAcquirer::refund_on_statement(const RefundRequest& refund) {
  // The descriptor stays open after a refund, so the lock has to be released on each way out,
  // early returns included.
  struct Unlock {
    int fd;
    ~Unlock() { ::flock(fd, LOCK_UN); }
  };
  while (::flock(statement_fd_, LOCK_EX) != 0)
    if (errno != EINTR) return RefundOutcome::Unreachable;
  Unlock unlock{statement_fd_};
  // Opened separately because statement_fd_ is write-only; closing this stream leaves the flock on
  // the other descriptor in place.
  std::ifstream in(statement_path_);
  if (!in) return RefundOutcome::Unreachable;
  const std::string txn = std::to_string(refund.transaction);
  int64_t charged = -1, refunded = 0;
  bool reversed = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string number, amount, outcome, id;
    if (!(words >> number >> amount >> outcome) || number != txn) continue;
    int64_t cents = std::strtoll(amount.c_str(), nullptr, 10);
    if (outcome == "approved") charged = cents;
    if (outcome == "reversed") reversed = true;
    if (outcome == "refunded") {
      // A repeated request id is answered as done without a second line, which makes a retry
      // harmless.
      if (words >> id && id == refund.request_id) return RefundOutcome::Refunded;
      refunded += cents;
    }
  }
  if (in.bad()) return RefundOutcome::Unreachable;
  // charged is still -1 when no approved line was found. With 1000 approved and 700 refunded,
  // another 300 passes and 301 is refused.
  if (charged < 0 || reversed || refund.amount_cents <= 0 || refunded + refund.amount_cents > charged)
    return RefundOutcome::Refused;
  if (!write_line(txn + " " + std::to_string(refund.amount_cents) + " refunded " + std::string(refund.request_id) +
                  "\n"))
    return RefundOutcome::Unreachable;
  return RefundOutcome::Refunded;
}

}  // namespace authd
