// Buy: the component's main operation. The export guards the host's side
// of the call (its texts, its price, a second Buy while one runs, the quit
// message, exceptions); the purchase itself is RunBuyFlow's.
#include <exception>

#include "cartwell.h"
#include "purchase/buy_arguments.h"
#include "purchase/flow_failure.h"
#include "purchase/last_purchase.h"
#include "purchase/purchase_flow.h"
#include "purchase/purchase_guard.h"
#include "purchase/root_settings_step.h"
#include "winsock_layer.h"

namespace {

int32_t RunGuardedFlow(const BuyArguments& arguments) {
  try {
    return RunBuyFlow(arguments);
  } catch (...) {
    // Nothing may reach the host: the buyer is told once, the host gets 0.
    LastPurchaseRecord().error = kLastPurchaseFailed;
    ShowFlowFailure(std::current_exception());
    return 0;
  }
}

int32_t GuardedBuy(const char* vendor, const char* product, const char* item, int32_t priceCents,
                   const char* extra) {
  SetRegistryRoot();
  // Until a transaction says otherwise, a Buy that ends is one the buyer
  // left (a dialog cancelled, a wrong password).
  BeginLastPurchase(kLastPurchaseCancelled);
  // No dialog for a price that cannot be charged: the host passed it.
  if (priceCents < 0) {
    LastPurchaseRecord().error = kLastPurchaseFailed;
    return 0;
  }
  CPurchaseInProgress running;
  return RunGuardedFlow(MakeBuyArguments(vendor, product, item, priceCents, extra));
}

}  // namespace

extern "C" int32_t CARTWELL_CALL Buy(const char* vendor, const char* product, const char* item, int32_t priceCents,
                                     const char* extra) {
  // The running purchase owns the thread's quit message and its state.
  if (PurchaseInProgress()) return 0;
  int32_t result = 0;
  try {
    result = GuardedBuy(vendor, product, item, priceCents, extra);
  } catch (...) {
    // Only the arguments' copies can get here (out of memory).
  }
  // A quit message that a wait of the transaction took off the queue belongs
  // to the host's own loop.
  RepostPendingQuit();
  return result;
}
