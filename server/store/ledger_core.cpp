#include "store/ledger_core.h"

#include "observe/log.h"
#include "observe/metrics.h"

namespace authd {

const char kLedgerColumns[] =
    "txn, time, vendor, product, amount_cents, brand, last4, expiry, test, result, pending, refused, protocol, ack,"
    " extra, receipt";

const char kRefundColumns[] = "id, request_id, txn, amount_cents, reason, operator, time, state, done_time";

std::string select_refunds(const char* rest) {
  return std::string("SELECT ") + kRefundColumns + " FROM refunds" + rest;
}

const char* what_of(const LedgerWrite& w) {
  switch (w.kind) {
    case LedgerWrite::Settle: return "the outcome of";
    case LedgerWrite::Capture: return "the capture of";
    case LedgerWrite::VoidBegin: return "the reversal of";
    case LedgerWrite::VoidEnd: return "the voiding of";
    case LedgerWrite::Insert: break;
  }
  return w.entry.pending ? "the attempt of" : "the decision on";
}

void log_failed_write(const QueuedWrite& q, size_t batch_size, const std::string& why) {
  if (q.probe && batch_size == 1) return;
  metrics().store_error();
  LogLine(LogLevel::Error, "store_failure")
      .text("msg", std::string("ledger commit failed for ") + what_of(q.write) + " transaction " +
                       std::to_string(q.write.entry.transaction) +
                       (batch_size > 1 ? " and " + std::to_string(batch_size - 1) + " more" : "") + ": " + why)
      .field("txn", q.write.entry.transaction)
      .text("write", what_of(q.write))
      .text("error", why);
}

void LedgerCommitter::start(BatchCommitter& db) {
  thread_ = std::thread([this, &db] { loop(db); });
}

void LedgerCommitter::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LedgerCommitter::push(QueuedWrite q) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(q));
  }
  cv_.notify_one();
}

bool LedgerCommitter::push_unless_stopping(QueuedWrite q) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(q));
  }
  cv_.notify_one();
  return true;
}

size_t LedgerCommitter::largest_batch() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return largest_batch_;
}

void LedgerCommitter::loop(BatchCommitter& db) {
  for (;;) {
    WriteBatch batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (batch.size() > largest_batch_) largest_batch_ = batch.size();
    }
    metrics().commit_batch(batch.size());
    // Not logged yet: every write of a failed batch, a batch of one too, is
    // tried once more on its own below, and only that failure is logged.
    if (db.commit_batch(batch, false)) {
      for (auto& q : batch) q.done(q.outcome);
      continue;
    }
    if (!db.connected()) {
      // The database is away (or the commit's answer was lost with the
      // connection): every write of the batch fails alike, logged once.
      log_failed_write(batch.front(), batch.size(), "the database connection was lost");
      for (auto& q : batch) q.done(WriteOutcome::Failed);
      continue;
    }
    // Each on its own (and, once the connection is lost meanwhile, the rest
    // failed without a try).
    for (auto& q : batch) {
      WriteBatch one;
      one.push_back(std::move(q));
      bool tried = db.connected();
      bool ok = tried && db.commit_batch(one, true);
      if (!tried) log_failed_write(one.front(), 1, "the database connection was lost");
      one.front().done(ok ? one.front().outcome : WriteOutcome::Failed);
    }
  }
}

}  // namespace authd
