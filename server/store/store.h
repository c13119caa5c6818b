// What the server keeps: the catalog of products it sells and the ledger of
// authorizations. SQLite implements both; another database can stand behind
// the same interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// Where an authorization of the acknowledged exchange (version 2) stands.
// The values are stored: never renumber them.
enum class AckState : int32_t {
  None = 0,      // no acknowledgement involved: version 1, or nothing was authorized
  Awaiting = 1,  // authorized; the client's acknowledgement not yet recorded
  Captured = 2,  // acknowledged by the client: the charge stands
  Voiding = 3,   // not acknowledged in time: the card processor is asked to reverse it
  Voided = 4,    // reversed with the card processor: nothing charged
};

// The state a ledger row holds; a value this program does not know reads
// as None.
inline AckState stored_ack_state(int64_t stored) {
  return stored >= 0 && stored <= int64_t(AckState::Voided) ? static_cast<AckState>(stored) : AckState::None;
}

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
};

struct LedgerFilter {
  std::optional<std::string> vendor;
  std::optional<std::string> product;
  std::optional<int64_t> since;  // inclusive
  std::optional<int64_t> until;  // exclusive
  bool pending_only = false;
  std::optional<AckState> ack;
  std::optional<int32_t> protocol;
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
    // Captured. Unchanged when the row is not Awaiting (voided meanwhile).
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
