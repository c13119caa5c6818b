#pragma once
// What the last Buy of this process came to, for GetLastPurchase: its
// transaction error code (0 when bought), the transaction number, the
// amount charged and what came of its receipt. Buy runs on one thread and
// never twice at once, so one process-wide record does.
#include <cstdint>

#include "cartwell.h"

// The codes of a Buy that ended without a transaction's own: the buyer's
// cancel, and a failure of the component's own (the session's 10011 and
// 10012).
inline constexpr int32_t kLastPurchaseCancelled = 10011;
inline constexpr int32_t kLastPurchaseFailed = 10012;

struct LastPurchase {
  bool ran = false;
  int32_t error = 0;
  uint32_t transaction = 0;
  int32_t amountCents = 0;
  int32_t receipt = CARTWELL_RECEIPT_NONE;
};

LastPurchase& LastPurchaseRecord();

// At the start of a Buy: nothing bought yet. A Buy that ends before any
// transaction (a dialog cancelled, a wrong password) keeps `error`.
void BeginLastPurchase(int32_t error);
