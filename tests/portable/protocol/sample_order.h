#pragma once
// The order the end-to-end tests of both platforms buy: one buyer, ACME's
// Zorin at 19.99, no tax, paid with the given card; `additional` tells the
// runs apart.
#include "purchase_order.h"

namespace testorder {

inline PurchaseOrder SampleOrder(const char* card, const char* additional) {
  PurchaseOrder o;
  o.userName = "Ann Buyer";
  o.userAddress = "1 Main St\r\nDuluth";
  o.userPhone = "555-0100";
  o.cardholderName = o.userName;
  o.cardholderAddress = o.userAddress;
  o.cardholderPhone = o.userPhone;
  o.companyName = "Buyer Inc";
  o.price = "19.99";
  o.cardNumber = card;
  o.productId = "Zorin";
  o.vendorId = "ACME";
  o.expiry = "12/39";
  o.additional = additional;
  o.email = "ann@example.com";
  o.taxApplies = 0;
  return o;
}

}  // namespace testorder
