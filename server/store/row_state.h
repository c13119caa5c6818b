// Where a ledger row stands, defined once: the acknowledgement state a row
// stores, the seven states an operator sees (store.h draws how a row moves
// between them), and the rows the void queue looks after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace authd {

struct LedgerEntry;
struct LedgerFilter;

// The acknowledgement of version 2 as a row stores it (the ledger's ack
// column). The values are stored, and both stores' statements spell them
// (1 awaiting, 2 captured, 3 voiding, 4 voided): never renumber them.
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

// A row's state as `transactions list` names it, in the order of
// kRowStateNames.
enum class RowState {
  Refused,         // a request refused in the first reply; nothing charged
  Pending,         // the acquirer was asked, its outcome not recorded
  Rejected,        // decided without a charge (declined, malformed, replay...)
  Captured,        // authorized and standing (version 1 at its result, version 2 once acknowledged)
  Unacknowledged,  // version 2, authorized, the acknowledgement not yet in
  Voiding,         // not acknowledged; its reversal is under way
  Voided,          // not acknowledged; reversed with the card processor
};
constexpr const char* kRowStateNames[] = {"refused",        "pending", "rejected", "captured",
                                          "unacknowledged", "voiding", "voided"};

RowState row_state(const LedgerEntry& e);
const char* row_state_name(RowState s);
std::optional<RowState> row_state_named(const std::string& name);
// Narrows `f` to what the store can select of state `s` by itself (the
// acknowledgement state, or pending); row_state sorts out the rest.
void narrow_to(LedgerFilter& f, RowState s);

// The rows whose charge is still open, which the void queue takes at
// start-up and at each rescan: unacknowledged, voiding, and version 2 left
// pending (its client was never told of it), in this order (the metrics
// name them so).
std::vector<LedgerFilter> open_row_filters();

}  // namespace authd
