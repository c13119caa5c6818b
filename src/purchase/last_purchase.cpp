/*
 * Holds one process-wide record, reset to its defaults before each start is marked.
 */
#include "purchase/last_purchase.h"

LastPurchase& LastPurchaseRecord() {
  static LastPurchase record;
  return record;
}

void BeginLastPurchase(int32_t error) {
  LastPurchase& r = LastPurchaseRecord();
  r = LastPurchase{};
  r.ran = true;
  r.error = error;
}
