// What both ledgers share whatever the database: the write queue and its
// committer thread (group commit), the mapping between a LedgerEntry and a
// ledger row, and the limits. A store supplies the database side: how one
// batch is committed, and whether its connection is still there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "store/store.h"

namespace authd {

// The most writes one commit takes; the rest wait for the next.
constexpr size_t kMaxBatch = 4096;
// The client reads a transaction number as a signed 32-bit number.
constexpr int64_t kLargestTransaction = INT32_MAX;

// The ledger's columns after id, in the order ledger_entry_of reads them
// (after id) and bind_ledger_row binds them.
extern const char kLedgerColumns[];

// `row` gives a column by its number in "id, " + kLedgerColumns as
// num(col), bytes(col) and flag(col).
template <typename Row>
LedgerEntry ledger_entry_of(const Row& row) {
  LedgerEntry e;
  e.id = row.num(0);
  e.transaction = static_cast<uint32_t>(row.num(1));
  e.time = row.num(2);
  e.vendor = row.bytes(3);
  e.product = row.bytes(4);
  e.amount_cents = row.num(5);
  e.brand = row.bytes(6);
  e.last4 = row.bytes(7);
  e.expiry = row.bytes(8);
  e.test = row.flag(9);
  e.result = static_cast<int32_t>(row.num(10));
  e.pending = row.flag(11);
  e.refused = row.flag(12);
  e.protocol = static_cast<int32_t>(row.num(13));
  e.ack = stored_ack_state(row.num(14));
  e.extra = row.bytes(15);
  e.receipt = row.bytes(16);
  return e;
}

// The values of an Insert's row in kLedgerColumns order, through `p`'s
// num, bytes and flag. A replayed block is stored decided with the write's
// replay_result, and nothing to acknowledge.
template <typename Params>
void bind_ledger_row(Params& p, const LedgerWrite& w, bool replayed) {
  const LedgerEntry& e = w.entry;
  p.num(e.transaction).num(e.time).bytes(e.vendor).bytes(e.product).num(e.amount_cents);
  p.bytes(e.brand).bytes(e.last4).bytes(e.expiry).flag(e.test);
  p.num(replayed ? w.replay_result : e.result).flag(e.pending && !replayed).flag(e.refused);
  p.num(e.protocol).num(static_cast<int64_t>(replayed ? AckState::None : e.ack));
  p.bytes(e.extra.substr(0, kMaxExtraBytes)).bytes(e.receipt);
}

// The refunds table's columns, in the order refund_record_of reads them,
// and a SELECT of them followed by `rest` (" WHERE ...").
extern const char kRefundColumns[];
std::string select_refunds(const char* rest);

// A refund's state as stored; a value this program does not know reads as
// Pending (held back from what is left, and asked again).
inline RefundState stored_refund_state(int64_t stored) {
  return stored == int64_t(RefundState::Refunded) || stored == int64_t(RefundState::Refused)
             ? static_cast<RefundState>(stored)
             : RefundState::Pending;
}

// `row` gives a column of kRefundColumns by its number, as ledger_entry_of's.
template <typename Row>
RefundRecord refund_record_of(const Row& row) {
  RefundRecord r;
  r.id = row.num(0);
  r.request_id = row.bytes(1);
  r.transaction = static_cast<uint32_t>(row.num(2));
  r.amount_cents = row.num(3);
  r.reason = row.bytes(4);
  r.operator_name = row.bytes(5);
  r.time = row.num(6);
  r.state = stored_refund_state(row.num(7));
  r.done_time = row.num(8);
  return r;
}

// A write waiting in the queue, and what its commit made of it.
struct QueuedWrite {
  LedgerWrite write;
  std::function<void(WriteOutcome)> done;
  WriteOutcome outcome = WriteOutcome::Failed;
  // The health check's own small write, committed by the ledger writer like
  // any purchase's, so a server is healthy only while purchases can commit
  // (not merely while some connection works). PostgreSQL only.
  bool probe = false;
};
using WriteBatch = std::deque<QueuedWrite>;

// "the capture of", "the decision on"...: what a write was, for the log.
const char* what_of(const LedgerWrite& w);
// The error line of a failed write (with how many more failed with it):
// the transaction number and the database's reason, nothing of the card.
// A lone health check is not logged: its answer says it.
void log_failed_write(const QueuedWrite& q, size_t batch_size, const std::string& why);

// The database side of a committer.
class BatchCommitter {
 public:
  virtual ~BatchCommitter() = default;
  // Every write of `batch` in one durable transaction, each write's outcome
  // set; false when it did not commit (logged when log_failure is set).
  virtual bool commit_batch(WriteBatch& batch, bool log_failure) = 0;
  // False once the connection is gone: a commit whose answer was lost may
  // have happened, so its writes are not tried again.
  virtual bool connected() { return true; }
};

// The write queue and the thread that commits it: it takes every write
// queued meanwhile (up to kMaxBatch) into one transaction, so one disk
// flush serves a whole batch, and answers each write once its batch is on
// disk. When a batch fails, each of its writes is tried on its own, so one
// bad write does not sink the others.
class LedgerCommitter {
 public:
  ~LedgerCommitter() { stop(); }
  // Starts the thread; `db` is used by it alone until stop.
  void start(BatchCommitter& db);
  // Commits what is queued, then ends the thread.
  void stop();
  void push(QueuedWrite q);
  // As push, but false (and nothing queued) once stopping.
  bool push_unless_stopping(QueuedWrite q);
  size_t largest_batch() const;

 private:
  void loop(BatchCommitter& db);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  WriteBatch queue_;
  bool stopping_ = false;
  size_t largest_batch_ = 0;
  std::thread thread_;
};

}  // namespace authd
