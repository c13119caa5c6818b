/*
 * One worker thread undoes authorizations that were left open: it claims the row in the ledger
 * (VoidBegin), has the authorizer reverse the charge, then records the end (VoidEnd). Work comes
 * from recover(), void_now() and the periodic rescan(), all through add(), and waits in due_ in
 * order of due time. known_ holds the transactions under way, so that each is queued once. mutex_
 * guards this shared state and is released during ledger and processor calls.
 */
#include "authorize/voids.h"

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

#include "observe/log.h"
#include "observe/metrics.h"
#include "wire/result_codes.h"

namespace authd {

VoidQueue::VoidQueue(LedgerStore& ledger, Authorizer& authorizer, std::chrono::milliseconds ack_timeout,
                     std::chrono::milliseconds first_retry, std::chrono::milliseconds longest_retry)
    : ledger_(ledger),
      authorizer_(authorizer),
      ack_timeout_(ack_timeout),
      first_retry_(first_retry),
      longest_retry_(longest_retry),
      worker_([this] { loop(); }) {}

VoidQueue::~VoidQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The loop looks at stopping_ only between batches, so this waits until the batch in hand has
  // been through all its steps. Items still in due_ are not worked off.
  worker_.join();
}

// Also what the metrics say of open rows: each look at the ledger for them
// updates the counts and the oldest row's time.
std::vector<LedgerEntry> VoidQueue::open_rows() {
  std::vector<LedgerEntry> rows;
  // The position of a filter in open_row_filters() is used as the Metrics::OpenRows value, so both
  // must keep the same order. Rows of a filter past Count are still returned, only not measured.
  size_t kind = 0;
  for (const LedgerFilter& f : open_row_filters()) {
    auto found = ledger_.list(f);
    // 0 stands for no row found.
    int64_t oldest = 0;
    for (const LedgerEntry& e : found)
      if (oldest == 0 || e.time < oldest) oldest = e.time;
    if (kind < size_t(Metrics::OpenRows::Count))
      metrics().open_rows(static_cast<Metrics::OpenRows>(kind), static_cast<int64_t>(found.size()), oldest);
    ++kind;
    rows.insert(rows.end(), found.begin(), found.end());
  }
  return rows;
}

size_t VoidQueue::recover() {
  // A StoreError from the ledger passes to the caller here, whereas rescan() logs it and waits for
  // its next turn.
  std::vector<LedgerEntry> rows = open_rows();
  const int64_t now = current_clock().now;
  const auto steady_now = Clock::now();
  for (auto& row : rows) {
    Item item;
    // A row already in Voiding was claimed before, so the loop skips the claim and goes straight
    // to the reversal.
    item.claimed = row.ack == AckState::Voiding;
    item.reason = row.pending ? "pending_at_start" : item.claimed ? "reversal_unfinished" : "unacknowledged_at_start";
    // Due ack_timeout after the row's time; a claimed row at once.
    auto wait = std::chrono::milliseconds(0);
    if (!item.claimed) {
      // Turns the row's wall-clock age into a wait, as due_ is kept in Clock time. With an
      // ack_timeout_ of 30 s, a row 10 s old waits 20 s, and one 40 s old gives -10 s and is due
      // at once.
      auto left = std::chrono::seconds(row.time - now) + ack_timeout_;
      if (left > std::chrono::milliseconds(0)) wait = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    }
    item.row = std::move(row);
    add(std::move(item), steady_now + wait);
  }
  return rows.size();
}

void VoidQueue::rescan_every(std::chrono::milliseconds interval) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At least 1 ms: with an interval of zero the loop would find a rescan due each time round and
    // never get to the voids.
    rescan_interval_ = std::max<std::chrono::milliseconds>(interval, std::chrono::milliseconds(1));
    next_rescan_ = Clock::now() + rescan_interval_;
  }
  cv_.notify_all();
}

void VoidQueue::rescan() {
  std::vector<LedgerEntry> rows;
  try {
    rows = open_rows();
  } catch (const StoreError& e) {
    LogLine(LogLevel::Warn, "void_rescan_failed").text("msg", "could not read the ledger for voids").text("error", e.what());
    return;
  }
  const int64_t now = current_clock().now;
  const int64_t ack_seconds = std::chrono::duration_cast<std::chrono::seconds>(ack_timeout_).count();
  for (auto& row : rows) {
    const int64_t age = now - row.time;
    const bool claimed = row.ack == AckState::Voiding;
    // With an ack_timeout_ of 30 s, an unclaimed row is taken from 30 s on and a claimed one from
    // 60 s, as its reversal may still be running elsewhere. A timeout below one second truncates
    // to 0, and the test for 1 then still spares rows written in the current second.
    if (age < (claimed ? 2 * ack_seconds : ack_seconds) || age < 1) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!claimed && waiting_.count(row.transaction)) continue;  // its connection decides
    }
    Item item;
    item.claimed = claimed;
    item.reason = row.pending ? "pending_left" : claimed ? "reversal_left" : "unacknowledged_left";
    item.row = std::move(row);
    add(std::move(item), Clock::now());
  }
}

void VoidQueue::void_now(const LedgerEntry& row, const char* reason) {
  Item item;
  item.row = row;
  item.reason = reason;
  add(std::move(item), Clock::now());
}

// Only rescan() consults this set; recover() and void_now() queue a transaction whether or not it
// is in it.
void VoidQueue::waiting_for(uint32_t transaction, bool waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting)
    waiting_.insert(transaction);
  else
    waiting_.erase(transaction);
}

size_t VoidQueue::outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // busy_ covers the batch the loop has taken out of due_ but not finished.
  return due_.size() + busy_;
}

void VoidQueue::add(Item item, Clock::time_point due) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once: a row found again by a rescan, or voided now while a rescan
    // had it, is already on its way.
    if (!known_.insert(item.row.transaction).second) return;
    due_.emplace(due, std::move(item));
  }
  cv_.notify_all();
}

// Takes every void that is due at once, so that their ledger writes share
// commits: all claims together, then the reversals, then all records.
void VoidQueue::loop() {
  for (;;) {
    std::vector<Item> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (stopping_) return;
        auto now = Clock::now();
        if (now >= next_rescan_) {
          next_rescan_ = now + rescan_interval_;
          // rescan() locks mutex_ itself, also through add(), so holding it here would deadlock.
          // The continue then looks at everything afresh, as the queue may have changed meanwhile.
          lock.unlock();
          rescan();
          lock.lock();
          continue;
        }
        if (!due_.empty() && due_.begin()->first <= now) break;
        auto wake = due_.empty() ? next_rescan_ : std::min(due_.begin()->first, next_rescan_);
        // No deadline at all, so an untimed wait: converting the largest time point to another
        // clock inside wait_until may overflow.
        if (wake == Clock::time_point::max())
          cv_.wait(lock);
        else
          cv_.wait_until(lock, wake);
      }
      auto now = Clock::now();
      while (!due_.empty() && due_.begin()->first <= now) {
        batch.push_back(std::move(due_.begin()->second));
        due_.erase(due_.begin());
      }
      busy_ = batch.size();
    }
    // Claims, in one go.
    std::vector<std::future<WriteOutcome>> claims(batch.size());
    // All claims are handed over before the first get() below; waiting inside this loop would give
    // each claim a commit of its own.
    for (size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].claimed) continue;
      LedgerWrite w;
      w.kind = LedgerWrite::VoidBegin;
      w.entry.transaction = batch[i].row.transaction;
      w.entry.result = kResultStorageFailure;  // a pending row's outcome was never recorded
      auto done = std::make_shared<std::promise<WriteOutcome>>();
      claims[i] = done->get_future();
      ledger_.write(std::move(w), [done](WriteOutcome o) { done->set_value(o); });
    }
    std::vector<bool> finished(batch.size(), false), failed(batch.size(), false);
    for (size_t i = 0; i < batch.size(); ++i) {
      Item& item = batch[i];
      // No future was made for an item claimed earlier, which keeps its claim and goes on to the
      // reversal.
      if (!claims[i].valid()) continue;
      WriteOutcome o = claims[i].get();
      if (o == WriteOutcome::Stored) {
        item.claimed = true;
      } else if (o == WriteOutcome::Unchanged) {
        finished[i] = true;  // captured or voided meanwhile: nothing to undo
      } else {
        // Without a stored claim the charge is not reversed in this round; the item is queued
        // again and claims anew.
        failed[i] = true;
      }
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      Item& item = batch[i];
      if (finished[i] || failed[i] || item.reversed) continue;
      if (authorizer_.reverse(item.row)) {
        item.reversed = true;
      } else {
        failed[i] = true;
        metrics().void_retry();
        LogLine(LogLevel::Warn, "void_retry")
            .text("msg", "the card processor did not reverse the charge; asking again later")
            .field("txn", item.row.transaction)
            .field("failures", item.failures + 1);
      }
    }
    // An item finished or failed above keeps an invalid future here, which is how the loop after
    // the writes knows to skip it.
    std::vector<std::future<WriteOutcome>> records(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      if (finished[i] || failed[i]) continue;
      LedgerWrite w;
      w.kind = LedgerWrite::VoidEnd;
      w.entry.transaction = batch[i].row.transaction;
      auto done = std::make_shared<std::promise<WriteOutcome>>();
      records[i] = done->get_future();
      ledger_.write(std::move(w), [done](WriteOutcome o) { done->set_value(o); });
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!records[i].valid()) continue;
      WriteOutcome o = records[i].get();
      // Any outcome but Failed ends the void.
      if (o == WriteOutcome::Failed) {
        failed[i] = true;  // reversed, not yet recorded: record it later (and reverse again, harmlessly)
        batch[i].reversed = false;
        continue;
      }
      finished[i] = true;
      const LedgerEntry& row = batch[i].row;
      LogLine(LogLevel::Info, "voided")
          .text("msg", "authorization not acknowledged: reversed with the card processor")
          .field("txn", row.transaction)
          .field("amount_cents", row.amount_cents)
          .text("reason", batch[i].reason);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = Clock::now();
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!failed[i]) {
        // Only now may a later rescan or void_now() queue this transaction again; a failed item
        // stays in known_ because it goes back into due_.
        known_.erase(batch[i].row.transaction);
        continue;
      }
      Item& item = batch[i];
      // Doubles with each failure: a first_retry_ of 1 s gives 1, 2, 4, 8 s and so on up to
      // longest_retry_. Capping the shift at 16, a factor of 65536, keeps the product from
      // overflowing after many failures.
      auto pause = first_retry_ * (int64_t(1) << std::min(item.failures, 16));
      ++item.failures;
      // The item keeps its claimed flag and failure count, so a retry after a failed reversal does
      // not claim again.
      due_.emplace(now + std::min<std::chrono::milliseconds>(pause, longest_retry_), std::move(item));
    }
    // Reset under the same lock that put the failed items back, so outstanding() never sees them
    // missing from both counts.
    busy_ = 0;
  }
}

}  // namespace authd
