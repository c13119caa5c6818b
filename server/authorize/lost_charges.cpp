/*
 * One worker thread sweeps the ledger for pending protocol 1 rows, asks the gateway for its
 * verdict on those old enough, and records each verdict with a Settle write. pass() makes one
 * sweep and reports whether anything is left; loop() turns that answer into the length of the next
 * pause. mutex_ guards only stopping_ and is not held during ledger or gateway calls.
 */
#include "authorize/lost_charges.h"

#include <algorithm>
#include <future>
#include <memory>

#include "authorize/authorizer.h"
#include "observe/log.h"
#include "wire/result_codes.h"

namespace authd {

// worker_ is the last member declared, so the thread starts when everything loop() uses is already
// constructed; keep it last.
LostCharges::LostCharges(LedgerStore& ledger, GatewayProcessor& gateway, std::chrono::seconds settled_after,
                         std::chrono::milliseconds first_retry, std::chrono::milliseconds longest_retry)
    : ledger_(ledger),
      gateway_(gateway),
      settled_after_(settled_after),
      first_retry_(first_retry),
      longest_retry_(longest_retry),
      worker_([this] { loop(); }) {}

LostCharges::~LostCharges() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Waits for at most the row in hand, since pass() looks at stopping_ before each one.
  worker_.join();
}

void LostCharges::loop() {
  auto pause = first_retry_;
  for (;;) {
    // Stays false when pass() throws, so an unreadable ledger is retried like unfinished work.
    bool done = false;
    try {
      done = pass();
    } catch (const StoreError& e) {
      LogLine(LogLevel::Warn, "lost_charge_retry").text("msg", "could not read the ledger").text("error", e.what());
    }
    // Nothing left: looked at again now and then, for rows this run's
    // connections leave undecided.
    if (done) pause = longest_retry_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return;
    cv_.wait_for(lock, pause, [this] { return stopping_; });
    if (stopping_) return;
    // With the default limits the pauses run 1, 2, 4, 8, 16, 32 and then 60 seconds.
    if (!done) pause = std::min(pause * 2, longest_retry_);
  }
}

bool LostCharges::pass() {
  LedgerFilter f;
  f.pending_only = true;
  f.protocol = 1;
  bool left = false;
  const int64_t now = current_clock().now;
  for (const LedgerEntry& row : ledger_.list(f)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
    }
    if (row.test) continue;  // the simulator's: nothing was charged
    // In whole seconds: with settled_after_ at 60, a row written at 1000 is first taken at 1060.
    if (now - row.time < settled_after_.count()) {
      left = true;  // a connection may still be asking about it
      continue;
    }
    ProcessorOutcome o = gateway_.settle_lost(row.transaction, row.amount_cents);
    if (o == ProcessorOutcome::Undecided) {
      left = true;
      continue;
    }
    const int32_t result = o == ProcessorOutcome::Approved             ? kResultAuthorized
                           : o == ProcessorOutcome::Declined           ? kResultDeclined
                           : o == ProcessorOutcome::ProductUnavailable ? kResultProductUnavailable
                                                                       : kResultAcquirerUnreachable;
    LedgerWrite w;
    w.kind = LedgerWrite::Settle;
    w.entry.transaction = row.transaction;
    w.entry.result = result;
    // The callback holds its own reference to the promise, so it stays alive until the write has
    // answered; get() below makes the write synchronous.
    auto done = std::make_shared<std::promise<WriteOutcome>>();
    auto stored = done->get_future();
    ledger_.write(std::move(w), [done](WriteOutcome out) { done->set_value(out); });
    // Failed also when another server settled it meanwhile: the next pass
    // no longer finds it pending.
    if (stored.get() != WriteOutcome::Stored) {
      left = true;
      continue;
    }
    LogLine(LogLevel::Info, "lost_charge_settled")
        .text("msg", "a charge left pending was settled by the card processor's status query")
        .field("txn", row.transaction)
        .field("result", result);
  }
  return !left;
}

}  // namespace authd
