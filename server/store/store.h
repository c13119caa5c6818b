// What the server keeps: the catalog of products it sells and the ledger of
// what it decided, behind two interfaces that SQLite (one file, one server)
// and PostgreSQL (one database, several servers) implement alike.
//
// The ledger's invariants, which every store keeps and the store tests
// check on both:
//   1. One row per transaction number: no two rows ever share one, and a
//      number is handed out (reserve_transactions) only while no row holds
//      it, durably, before any client sees it.
//   2. A write is answered (its `done`) only once it is durable, or could
//      not be stored (Failed); a client is never told 1 for a charge the
//      ledger lacks.
//   3. A batch commits as a whole; a failed batch's writes are tried each
//      on its own, so one bad write sinks no other (unless the connection
//      was lost: a commit whose answer was lost may have happened, so none
//      is tried again).
//   4. Card data is remembered by its blocks' marks in the same commit as
//      its row; a block seen before makes the row a decided replay, never
//      a second charge.
//   5. A row's state only moves along the arrows below; a move asked of a
//      row in another state changes nothing (Unchanged).
//   6. A capture given up by its connection is never committed (see
//      CaptureClaim); one taken is committed or the batch fails.
//   7. No full card number, key or secret is ever stored: brand, last four
//      digits and expiry identify the card.
//
// A row's states (row_state.h, as `transactions list --state` names them)
// and who makes each move:
//
//   [request] --connection: refused in the first reply--> refused
//       |
//       | connection: card data read, the acquirer about to be asked
//       v   (card data decided without asking: declined, malformed, a
//    pending  replay, is stored rejected at once)
//       |
//       +--connection: the outcome (Settle)--+--> rejected        declined, failed
//       |                                    +--> captured        version 1, authorized
//       |                                    +--> unacknowledged  version 2, authorized
//       |
//       | void queue (VoidBegin): version 2 whose outcome was not stored,
//       | or left by a server that stopped (found by the start-up rescan
//       | or the periodic one)
//       v
//    voiding <--void queue (VoidBegin)-- unacknowledged: not acknowledged in
//       |       time, its capture given up or not stored, or found by a rescan
//       |
//       | void queue (VoidEnd): the processor reversed it (a failure is
//       | retried; the start-up rescan takes up a reversal left unfinished)
//       v
//    voided
//
//    unacknowledged --connection: acknowledged (Capture)--> captured
//       committed by the committer only if taken before its connection gave
//       it up; else the committer puts it back (take_captures).
//
// The committer stores an Insert whose marks repeat as a rejected replay.
// refused, rejected, captured and voided are final.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/row_state.h"

namespace authd {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CatalogEntry {
  std::string vendor;
  std::string product;
  int64_t price_cents = 0;
  bool enabled = true;
};

class CatalogStore {
 public:
  virtual ~CatalogStore() = default;
  virtual std::optional<CatalogEntry> find(const std::string& vendor, const std::string& product) = 0;
  // add throws StoreError when the product exists; set and remove return
  // false when it does not.
  virtual void add(const CatalogEntry& entry) = 0;
  virtual bool set(const std::string& vendor, const std::string& product,
                   std::optional<int64_t> price_cents, std::optional<bool> enabled) = 0;
  virtual bool remove(const std::string& vendor, const std::string& product) = 0;
  virtual std::vector<CatalogEntry> list() = 0;
};

// One authorization: decided, or pending while the acquirer is asked.
// Never a full card number: brand, last four digits and expiry identify the
// card for the operator.
struct LedgerEntry {
  int64_t id = 0;  // assigned by the store
  uint32_t transaction = 0;
  int64_t time = 0;  // seconds since 1970, UTC
  std::string vendor;
  std::string product;
  int64_t amount_cents = 0;
  std::string brand;
  std::string last4;
  std::string expiry;
  bool test = false;
  int32_t result = 0;    // meaningless while pending
  bool pending = false;  // the acquirer was (or was about to be) asked; no outcome recorded
  // A request refused in the first reply (result is that reply): no card
  // data was read and nothing was charged.
  bool refused = false;
  int32_t protocol = 1;  // the exchange's version: 1 or 2 (0: a refused request that named neither)
  AckState ack = AckState::None;
  // The vendor's own reference for the purchase (Buy's extra text), as
  // sent, clipped to kMaxExtraBytes.
  std::string extra;
  // The signed receipt of a captured version-2 purchase; empty for every
  // other row. Stored with the capture, in the same commit.
  std::string receipt;
};

// The longest extra text a row keeps, as long as a name may be.
constexpr size_t kMaxExtraBytes = 511;

struct LedgerFilter {
  std::optional<std::string> vendor;
  std::optional<std::string> product;
  std::optional<int64_t> since;  // inclusive
  std::optional<int64_t> until;  // exclusive
  bool pending_only = false;
  std::optional<AckState> ack;
  std::optional<int32_t> protocol;
  std::optional<uint32_t> transaction;  // the one row with this number
  // When set, only the last `newest` rows (the largest ids), still in id
  // order: a page of a listing that may be long.
  size_t newest = 0;
};

// How many rows share a time bucket (time / bucket_seconds), a result, and
// the flags that place a row in its state, and what they add up to.
struct LedgerCount {
  int64_t bucket = 0;  // the bucket's first second (0 when not bucketed)
  int32_t result = 0;
  bool pending = false;
  bool refused = false;
  AckState ack = AckState::None;
  int64_t rows = 0;
  int64_t amount_cents = 0;
};

// A card data block the server accepted: its `a` (hashed) under one
// encryption key (fingerprint). An honest client draws a fresh `a` for every
// block, so a mark seen twice is a replay.
struct BlockMark {
  std::string key;
  std::string a;
};

// A capture whose connection waits for it only so long. The store takes it
// once nothing but the commit itself is left (every lock the commit needs is
// held); the connection gives it up when its limit runs out first. Whichever
// comes first holds: a capture given up is never committed (the client is
// told 30010 and the row voided), one taken is waited for.
class CaptureClaim {
 public:
  // The store's side: true unless the connection gave it up.
  bool take() { return settle(kTaken); }
  // The connection's side: true unless the store took it.
  bool give_up() { return settle(kGivenUp); }
  bool given_up() const { return state_.load() == kGivenUp; }

 private:
  static constexpr int kOpen = 0, kTaken = 1, kGivenUp = 2;
  bool settle(int to) {
    int seen = kOpen;
    return state_.compare_exchange_strong(seen, to) || seen == to;
  }
  std::atomic<int> state_{kOpen};
};

// One change to the ledger, committed durably as a whole.
struct LedgerWrite {
  enum Kind {
    Insert,  // a new row
    Settle,  // the outcome of a pending row: entry.transaction, entry.result and entry.ack
    // Version 2's acknowledgement, by entry.transaction: Awaiting becomes
    // Captured, with entry.receipt as its receipt. Unchanged when the row
    // is not Awaiting (voided meanwhile).
    Capture,
    // The start of a reversal, by entry.transaction: an Awaiting row, or a
    // version-2 row still pending (its result becomes entry.result), becomes
    // Voiding, after which it can no longer be captured. A row already
    // Voiding is Stored again; any other is Unchanged.
    VoidBegin,
    // The processor reversed it: Voiding becomes Voided (else Unchanged).
    VoidEnd,
  };
  Kind kind = Insert;
  LedgerEntry entry;
  // Insert only: remembered with the row in the same commit. When one was
  // remembered before, none is added and the row is stored decided with
  // `replay_result` instead.
  std::vector<BlockMark> marks;
  int32_t replay_result = 0;
  // false: the marks are only checked against those remembered (card data
  // refused for a reason of its own leaves no mark), none is added.
  bool keep_marks = true;
  // Capture only: when set, committed only if taken (see CaptureClaim).
  std::shared_ptr<CaptureClaim> claim;
};

// Unchanged: a Capture, VoidBegin or VoidEnd whose row was not in the state
// it changes (nothing was written). GivenUp: a Capture its connection gave
// up before the store took it (nothing was written).
enum class WriteOutcome { Stored, Replayed, Failed, Unchanged, GivenUp };

// Just before a commit: every capture of the batch that was written is
// taken, and one whose connection gave it up meanwhile is written back by
// `undo` (its row was Awaiting, so undo sets it Awaiting again) and answered
// GivenUp. `Batch` holds items with `write` and `outcome`.
template <typename Batch, typename Undo>
void take_captures(Batch& batch, Undo&& undo) {
  for (auto& q : batch) {
    if (q.write.kind != LedgerWrite::Capture || !q.write.claim || q.outcome != WriteOutcome::Stored) continue;
    if (q.write.claim->take()) continue;
    undo(q.write.entry.transaction);
    q.outcome = WriteOutcome::GivenUp;
  }
}

// A refund an operator asked for, as the refunds table keeps it. Recorded
// pending before the processor is asked and settled after its answer, so
// that a refund whose answer was lost (a crash between the two) is asked
// again under the same request id, which the processor pays back once.
enum class RefundState : int32_t {  // stored values: never renumber
  Pending = 0,                      // the processor was (or was about to be) asked; its answer not recorded
  Refunded = 1,                     // paid back
  Refused = 2,                      // the processor would not; nothing paid back
};
struct RefundRecord {
  int64_t id = 0;  // assigned by the store
  std::string request_id;
  uint32_t transaction = 0;
  int64_t amount_cents = 0;
  std::string reason;
  std::string operator_name;
  int64_t time = 0;  // asked, seconds since 1970, UTC
  RefundState state = RefundState::Pending;
  int64_t done_time = 0;  // answered (0 while pending)
};
// What begin_refund made of a request.
struct RefundStart {
  enum Kind {
    Started,   // recorded pending: ask the processor
    Existing,  // this request id was recorded before (record is that one); nothing written
    TooMuch,   // more than is left to refund; nothing written
  };
  Kind kind = Started;
  RefundRecord record;
  // What the transaction's other refunds hold (refunded or pending), as the
  // check found it.
  int64_t refunded_before = 0;
};

class LedgerStore {
 public:
  virtual ~LedgerStore() = default;
  // Queues a write for a durable commit; `done` runs (on the store's own
  // thread) once it is on disk, or could not be stored (Failed, logged with
  // its transaction number).
  virtual void write(LedgerWrite w, std::function<void(WriteOutcome)> done) = 0;
  virtual std::vector<LedgerEntry> list(const LedgerFilter& filter) = 0;
  // Durably reserves up to `count` transaction numbers in 1..2^31-1 that no
  // ledger row holds and that were not handed out since the numbering last
  // came round (it wraps to 1 after the largest); never fewer than one.
  // Throws StoreError when every number is in the ledger.
  virtual std::vector<uint32_t> reserve_transactions(uint32_t count) = 0;

  // A decided entry without marks.
  void append(LedgerEntry entry, std::function<void(bool)> done) {
    LedgerWrite w;
    w.entry = std::move(entry);
    write(std::move(w), [done = std::move(done)](WriteOutcome o) { done(o == WriteOutcome::Stored); });
  }
};

}  // namespace authd
