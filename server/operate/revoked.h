// The receipts that refunds have withdrawn: what a vendor reads to take
// back the licences it issued for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/open_store.h"

namespace authd {

struct RevokedReceipt {
  uint32_t transaction = 0;
  std::string vendor;
  std::string product;
  int64_t amount_cents = 0;
  int64_t refunded_cents = 0;     // every refund of it that was paid back
  bool in_full = false;           // refunded_cents == amount_cents
  int64_t refunded_at = 0;        // the last refund's answer, seconds since 1970
  std::string receipt;            // the signed receipt as kept (empty: a version-1 purchase has none)
  std::string receipt_signature;  // its signature line's value, which names it ("" without one)
};

// Transactions with a refund paid back, whole or in part, at or after
// `since` (every one without it), in transaction order.
std::vector<RevokedReceipt> revoked_receipts(ServerStore& store, std::optional<int64_t> since);

}  // namespace authd
