/*
 * Pays back a captured charge in two recorded steps around one call to the card processor.
 * refund_transaction checks the ask and the ledger row, has the store record the refund as
 * pending, asks the processor, then has the store record the answer. The request id ties these
 * steps together: a repeated id finds its earlier record and either repeats the settled answer or
 * resumes a pending one. What is left is worked out from the store's refund records, not from a
 * running total.
 */
#include "operate/refund.h"

#include <cstdio>
#include <ctime>

#include "crypto/random_source.h"
#include "store/row_state.h"
#include "wire/printable.h"

namespace authd {
namespace {

// Sixteen random bytes become 32 hex digits, so an id is 34 characters with its prefix: within
// kMaxRequestIdBytes and made only of characters valid_request_id accepts.
std::string made_up_request_id() {
  unsigned char bytes[16];
  secure_random(bytes, sizeof bytes);
  std::string id = "r-";
  // Two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

std::string cents(int64_t c) { return std::to_string(c) + " cents"; }

// Leaves refunded_cents at 0 and request_id empty; a caller that has a recorded request fills in
// the id itself.
RefundResult answer(RefundStatus status, std::string message, int64_t left = 0) {
  RefundResult r;
  r.status = status;
  r.left_cents = left;
  r.message = std::move(message);
  return r;
}

}  // namespace

// The ranges are spelled out so that the result does not depend on the locale. An empty id fails
// here, so refund_transaction tests for empty first and makes one up.
bool valid_request_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return false;
  for (unsigned char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == ':'))
      return false;
  return true;
}

// Refused refunds count in neither sum, so their cents are available to refund again.
RefundTotals refund_totals(const std::vector<RefundRecord>& refunds) {
  RefundTotals t;
  for (const RefundRecord& r : refunds) {
    if (r.state == RefundState::Refunded) t.refunded_cents += r.amount_cents;
    if (r.state == RefundState::Pending) t.pending_cents += r.amount_cents;
  }
  return t;
}

const char* refund_state_name(RefundState s) {
  switch (s) {
    case RefundState::Pending: return "pending";
    case RefundState::Refunded: return "refunded";
    case RefundState::Refused: return "refused";
  }
  // Reached only by a value outside the enumerators; it reads as pending, as stored_refund_state
  // treats unknown stored values.
  return "pending";
}

RefundResult refund_transaction(ServerStore& store, CardProcessor& processor, const RefundAsk& ask) {
  const std::string txn = "transaction " + std::to_string(ask.transaction);
  if (ask.amount_cents && *ask.amount_cents < 1)
    return answer(RefundStatus::Invalid, "the amount to refund must be at least 1 cent");
  if (!ask.request_id.empty() && !valid_request_id(ask.request_id))
    return answer(RefundStatus::Invalid, "a request id is 1 to " + std::to_string(kMaxRequestIdBytes) +
                                             " letters, digits or - _ . : (not '" + printable(ask.request_id) + "')");
  LedgerFilter f;
  f.transaction = ask.transaction;
  std::vector<LedgerEntry> rows = store.list(f);
  if (rows.empty()) return answer(RefundStatus::NotFound, "no " + txn + " in the ledger");
  // A reference into `rows`, which must therefore stay alive and unchanged to the end; left_after
  // uses it too.
  const LedgerEntry& row = rows.front();
  RowState state = row_state(row);
  if (state == RowState::Voided || state == RowState::Voiding)
    return answer(RefundStatus::Voided, txn + " is " + row_state_name(state) +
                                            ": its charge was reversed, "
                                            "nothing to refund");
  if (state != RowState::Captured)
    return answer(RefundStatus::NotCaptured, txn + " is " + row_state_name(state) + ": no charge stands to refund");

  RefundRecord want;
  want.request_id = ask.request_id.empty() ? made_up_request_id() : ask.request_id;
  want.transaction = ask.transaction;
  // Amounts below 1 were turned away above, so 0 can only mean that no amount was given. From the
  // processor call on, the amount comes from the store's record, not from the ask.
  want.amount_cents = ask.amount_cents.value_or(0);
  want.reason = ask.reason;
  want.operator_name = ask.operator_name;
  want.time = static_cast<int64_t>(std::time(nullptr));
  RefundStart start = store.begin_refund(want, row.amount_cents);
  RefundRecord rec = start.record;
  // Reads the refunds afresh at each call, so it must run after the state change it is to reflect.
  // Pending refunds are held back as well: a 1999 charge with 500 refunded and 300 pending leaves
  // 1199.
  auto left_after = [&] {
    RefundTotals t = refund_totals(store.refunds(ask.transaction));
    return row.amount_cents - t.refunded_cents - t.pending_cents;
  };
  if (start.kind == RefundStart::TooMuch) {
    // With 1999 charged and 1500 in refunded_before, 499 is left, so asking for 600 gets the "more
    // than" message. At 0 or less the message says refunded in full, and the result's left_cents
    // is clamped to 0.
    int64_t left = row.amount_cents - start.refunded_before;
    return answer(
        RefundStatus::MoreThanLeft,
        left <= 0 ? txn + " is refunded in full already (" + cents(row.amount_cents) + ")"
                  : "refunding " + cents(want.amount_cents) + " is more than the " + cents(left) + " left of " + txn,
        std::max<int64_t>(left, 0));
  }
  if (start.kind == RefundStart::Existing) {
    // The same request again: it stands as it was, unless it is pending.
    if (rec.transaction != ask.transaction || (ask.amount_cents && *ask.amount_cents != rec.amount_cents))
      return answer(RefundStatus::Invalid, "request id " + rec.request_id + " was used for " + cents(rec.amount_cents) +
                                               " of transaction " + std::to_string(rec.transaction) + ": give another");
    // Settled requests return before the processor is called, so repeating an id cannot start a
    // second payment here.
    if (rec.state == RefundState::Refunded) {
      RefundResult r = answer(RefundStatus::AlreadyDone,
                              "request " + rec.request_id + " refunded " + cents(rec.amount_cents) + " of " + txn +
                                  " before; nothing refunded again",
                              left_after());
      r.request_id = rec.request_id;
      return r;
    }
    if (rec.state == RefundState::Refused) {
      RefundResult r = answer(RefundStatus::ProcessorRefused,
                              "request " + rec.request_id + " was refused by the card processor before", left_after());
      r.request_id = rec.request_id;
      return r;
    }
    // Pending: its answer was never recorded. Ask again; the processor
    // pays back once per request id.
  }

  // Built from the record, so a resumed request sends the same id and amount as the first time,
  // even when the repeat named no amount.
  RefundRequest ask_processor{rec.amount_cents, row.vendor, row.product, ask.transaction, rec.request_id};
  RefundOutcome outcome = processor.refund(ask_processor);
  // No answer means the outcome is unknown, so the record is left pending rather than refused. Its
  // amount stays held back from what is left, and the message gives the id to resume with.
  if (outcome == RefundOutcome::Unreachable) {
    RefundResult r = answer(RefundStatus::ProcessorUnreachable,
                            "the card processor could not be reached; the refund of " + cents(rec.amount_cents) +
                                " is pending: ask again with --request-id " + rec.request_id,
                            left_after());
    r.request_id = rec.request_id;
    return r;
  }
  RefundState done = outcome == RefundOutcome::Refunded ? RefundState::Refunded : RefundState::Refused;
  bool recorded = false;
  try {
    recorded = store.finish_refund(rec.request_id, done, static_cast<int64_t>(std::time(nullptr)));
  } catch (const StoreError& e) {
    // The processor has already answered at this point, so the error must carry the request id: a
    // retry under a new id would be a separate refund.
    throw StoreError(std::string("the card processor answered the refund of ") + cents(rec.amount_cents) + " of " +
                     txn + " but the ledger could not record it (" + e.what() +
                     "); it stays pending: ask again with --request-id " + rec.request_id +
                     ", which never refunds twice");
  }
  // `done` is replaced by the stored state, so the reply agrees with the ledger rather than with
  // this call's own answer.
  if (!recorded) {
    // Another process recorded this request's answer meanwhile (the same
    // id asked twice at once): the processor paid back once either way.
    for (const RefundRecord& other : store.refunds(ask.transaction))
      if (other.request_id == rec.request_id) done = other.state;
  }
  RefundResult r;
  r.request_id = rec.request_id;
  // Taken after finish_refund, so this refund is already counted: 500 of an untouched 1999 charge
  // leaves 1499.
  r.left_cents = left_after();
  if (done == RefundState::Refunded) {
    r.status = RefundStatus::Refunded;
    r.refunded_cents = rec.amount_cents;
    r.message = "refunded " + cents(rec.amount_cents) + " of " + txn + " (request " + rec.request_id + "); " +
                cents(r.left_cents) + " left";
  } else {
    r.status = RefundStatus::ProcessorRefused;
    r.message = "the card processor refused the refund of " + cents(rec.amount_cents) + " of " + txn;
  }
  return r;
}

}  // namespace authd
