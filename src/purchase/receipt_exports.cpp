// GetLastPurchase, GetReceipt and VerifyReceipt: what a host learns of its
// purchases beyond Buy's 1 or 0, and the signed receipt it can keep
// checking at start-up without a network.
#include <cstring>
#include <string>

#include "cartwell.h"
#include "purchase/last_purchase.h"
#include "purchase/root_settings_step.h"
#include "receipt_check.h"
#include "store/receipt_store.h"
#include "wire_layout.h"

extern "C" int32_t CARTWELL_CALL GetLastPurchase(int32_t* error, uint32_t* transaction, int32_t* amountCents,
                                                 int32_t* receipt) {
  const LastPurchase& r = LastPurchaseRecord();
  if (error) *error = r.ran ? r.error : 0;
  if (transaction) *transaction = r.ran ? r.transaction : 0;
  if (amountCents) *amountCents = r.ran ? r.amountCents : 0;
  if (receipt) *receipt = r.ran ? r.receipt : CARTWELL_RECEIPT_NONE;
  return r.ran ? 1 : 0;
}

extern "C" int32_t CARTWELL_CALL GetReceipt(const char* vendor, const char* product, char* buffer, int32_t size) {
  SetRegistryRoot();
  if (!vendor || !product || size < 0) return 0;
  try {
    const std::optional<std::string> stored = LoadReceipt(vendor, product);
    if (!stored) return 0;
    const int32_t needed = static_cast<int32_t>(stored->size()) + 1;
    if (buffer && size >= needed) std::memcpy(buffer, stored->c_str(), stored->size() + 1);
    return needed;
  } catch (...) {
    return 0;  // a registry that cannot be read holds no receipt for the host
  }
}

extern "C" int32_t CARTWELL_CALL VerifyReceipt(const char* buffer, int32_t size) {
  if (!buffer || size <= 0 || size > wire::kMaxReceiptBytes + 1) return 0;
  // GetReceipt's size counts the terminating zero; a receipt holds none.
  size_t length = static_cast<size_t>(size);
  if (buffer[length - 1] == '\0') --length;
  try {
    return ReceiptValid(buffer, length, BuiltInReceiptKey()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
