/*
 * Derives the single state an operator sees for a ledger row from its stored flags,
 * acknowledgement and result, and turns such a state, or the set of rows still open, back into
 * store filters.
 */
#include "store/row_state.h"

#include <iterator>

#include "store/store.h"
#include "wire/result_codes.h"

namespace authd {

static_assert(std::size(kRowStateNames) == size_t(RowState::Voided) + 1, "a name for every state");

// The order of the tests decides: a refusal outranks everything, and any acknowledgement state
// outranks pending and the result. With ack None, pending false and result kResultAuthorized, the
// row reads as Captured.
RowState row_state(const LedgerEntry& e) {
  if (e.refused) return RowState::Refused;
  switch (e.ack) {
    case AckState::Awaiting: return RowState::Unacknowledged;
    case AckState::Voiding: return RowState::Voiding;
    case AckState::Voided: return RowState::Voided;
    case AckState::Captured: return RowState::Captured;
    case AckState::None: break;
  }
  if (e.pending) return RowState::Pending;
  return e.result == kResultAuthorized ? RowState::Captured : RowState::Rejected;
}

const char* row_state_name(RowState s) { return kRowStateNames[static_cast<size_t>(s)]; }

std::optional<RowState> row_state_named(const std::string& name) {
  for (size_t i = 0; i < std::size(kRowStateNames); ++i)
    if (name == kRowStateNames[i]) return static_cast<RowState>(i);
  return std::nullopt;
}

// Refused, Rejected and Captured leave `f` as it was, so the caller must still compare row_state
// of each row it gets.
void narrow_to(LedgerFilter& f, RowState s) {
  switch (s) {
    case RowState::Unacknowledged: f.ack = AckState::Awaiting; return;
    case RowState::Voiding: f.ack = AckState::Voiding; return;
    case RowState::Voided: f.ack = AckState::Voided; return;
    case RowState::Pending: f.pending_only = true; return;
    case RowState::Refused:
    case RowState::Rejected:
    case RowState::Captured: return;
  }
}

std::vector<LedgerFilter> open_row_filters() {
  std::vector<LedgerFilter> out(3);
  out[0].ack = AckState::Awaiting;
  out[1].ack = AckState::Voiding;
  out[2].pending_only = true;
  out[2].protocol = 2;
  return out;
}

}  // namespace authd
