#include "purchase/purchase_flow.h"

#include <windows.h>

#include <string>

#include "purchase/last_purchase.h"
#include "purchase/purchase_transaction.h"
#include "sales_tax.h"
#include "store/buyer_store.h"
#include "ui/billing_dialog.h"
#include "ui/choose_password_dialog.h"
#include "ui/order_dialog.h"
#include "ui/password_dialog.h"

namespace {

// The order dialog's card type.
constexpr int kOrderVisa = 0;
constexpr int kOrderMasterCard = 1;

void ShowFlowMessage(const char* text) { MessageBoxA(nullptr, text, kFlowCaption, MB_OK); }

// A returning buyer: the password opens the stored record. False when the
// buyer cancelled or the password did not open it (the buyer has been told).
bool LoadWithPassword(BuyerRecord& record) {
  CPasswordDialog dialog;
  if (dialog.DoModal() != IDOK) return false;
  if (LoadBuyerRecord(dialog.password, record) != 0) {
    ShowFlowMessage(kWrongPasswordText);
    LastPurchaseRecord().error = kLastPurchaseFailed;
    return false;
  }
  return true;
}

// A first purchase, or a store of the older encryption: the buyer types the
// billing information and chooses a password, and the record is saved. A
// buyer who cancels the password goes on with what was typed, unsaved: the
// information is for this purchase only. False when the billing dialog was
// cancelled.
bool EnterBillingInformation(BuyerRecord& record) {
  CBillingDialog billing;
  if (billing.DoModal() != IDOK) return false;
  billing.StoreInto(record);
  CChoosePasswordDialog choose;
  // A failed save is not reported: the purchase goes on with the typed data.
  if (choose.DoModal() == IDOK) SaveBuyerRecord(choose.password, record);
  return true;
}

void SplitExpiry(const std::string& carddt, std::string& month, std::string& year) {
  const std::size_t slash = carddt.find('/');
  month = slash == std::string::npos ? std::string() : carddt.substr(0, slash);
  year = slash == std::string::npos ? carddt : carddt.substr(slash + 1);
}

void PrepareOrder(COrderDialog& order, const BuyArguments& arguments, const BuyerRecord& record) {
  order.item = arguments.item;
  // Integer arithmetic: every price in cents has its exact text.
  order.price = FormatCents(arguments.priceCents);
  order.total = order.price;
  order.tax.clear();
  order.taxApplies = 0;
  order.cardholderName = record.cname;
  order.cardholderAddress = record.caddr;
  order.cardholderPhone = record.ctel;
  order.cardNumber = record.cardnum;
  SplitExpiry(record.carddt, order.monthText, order.yearText);
  order.cardType = record.cardtype == "MC" ? kOrderMasterCard : kOrderVisa;
  order.testMode = IsTestPurchase(arguments);
}

// The 17 values: the buyer's own from the record as loaded or entered, the
// card and cardholder as the order dialog confirmed them.
PurchaseOrder MakeOrder(const COrderDialog& order, const BuyArguments& arguments, const BuyerRecord& record) {
  PurchaseOrder o;
  o.userName = record.name;
  o.userAddress = record.addr;
  o.userPhone = record.tel;
  o.cardholderName = order.cardholderName;
  o.cardholderAddress = order.cardholderAddress;
  o.cardholderPhone = order.cardholderPhone;
  o.companyName = record.compname;
  o.accountNumber = record.actnum;
  o.price = order.price;
  o.cardNumber = order.cardNumber;
  o.productId = arguments.product;
  o.vendorId = arguments.vendor;
  o.expiry = order.monthText + "/" + order.yearText;
  o.additional = arguments.extra;
  o.isMasterCard = order.cardType == kOrderMasterCard ? 1 : 0;
  o.email = record.email;
  o.taxApplies = order.taxApplies ? 1 : 0;
  return o;
}

}  // namespace

bool IsTestPurchase(const BuyArguments& arguments) {
  return arguments.vendor == "TEST" || arguments.vendor == "APPROVE" || arguments.product == "TEST";
}

int32_t RunBuyFlow(const BuyArguments& arguments) {
  BuyerRecord record;
  // The version check first: it marks an empty store current at once.
  const bool outdated = CheckRecordVersion();
  const bool present = HasBuyerRecord();
  if (present && !outdated) {
    if (!LoadWithPassword(record)) return 0;
  } else {
    if (present) ShowFlowMessage(kNewVersionText);
    if (!EnterBillingInformation(record)) return 0;
  }
  COrderDialog order;
  PrepareOrder(order, arguments, record);
  if (order.DoModal() != IDOK) return 0;
  return RunPurchaseTransaction(MakeOrder(order, arguments, record)) == 1 ? 1 : 0;
}
