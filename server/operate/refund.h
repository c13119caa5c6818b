// The refund of a captured transaction, whole or in part: the one way both
// the command line and the console pay a charge back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "authorize/card_processor.h"
#include "store/open_store.h"

namespace authd {

struct RefundAsk {
  uint32_t transaction;
  std::optional<int64_t> amount_cents;  // none: all that is left
  std::string reason;
  std::string request_id;     // empty: one is made up (then a retry is a new request)
  std::string operator_name;  // who asked (user name of the CLI's user, or the console's login)
};

enum class RefundStatus {
  Refunded,
  AlreadyDone,  // this request id was refunded before: nothing paid back again
  NotFound,
  NotCaptured,  // no charge stands: refused, rejected, pending or not yet acknowledged
  Voided,       // voided or being voided: nothing to pay back
  MoreThanLeft,
  ProcessorRefused,
  ProcessorUnreachable,  // recorded pending: ask again with the same request id
  Invalid,               // the ask itself: an amount below 1 cent, a request id of other characters,
                         // or a request id already used for another transaction or amount
};

struct RefundResult {
  RefundStatus status;
  int64_t refunded_cents = 0;  // by this request
  int64_t left_cents = 0;      // what may still be refunded after it
  std::string message;         // one line for the operator, no card data
  std::string request_id;      // the request's id (made up when the ask had none)
};

// The longest request id, and its characters: it goes on the processor's
// statement as one word.
constexpr size_t kMaxRequestIdBytes = 64;
bool valid_request_id(const std::string& id);

// Records the refund pending, asks the processor, then records its answer:
// a crash or a lost answer between the two leaves it pending, and asking
// again with the same request id asks the processor again, which pays back
// once. Throws StoreError when the store fails.
RefundResult refund_transaction(ServerStore& store, CardProcessor& processor, const RefundAsk& ask);

// What a transaction has had paid back (refunded) and what is on its way
// (pending refunds), from the store's refund records.
struct RefundTotals {
  int64_t refunded_cents = 0;
  int64_t pending_cents = 0;
};
RefundTotals refund_totals(const std::vector<RefundRecord>& refunds);

const char* refund_state_name(RefundState s);

}  // namespace authd
