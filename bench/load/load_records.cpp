#include "load_records.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "purchase_order.h"
#include "wire/purchase_request.h"
#include "wire_client.h"
#include "wire_layout.h"

namespace authd {

namespace {

// The records of one purchase, built by the component's own code, as every
// simulated buyer sends them.
PurchaseOrder load_order() {
  PurchaseOrder o;
  o.userName = o.cardholderName = "Load Buyer";
  o.userAddress = o.cardholderAddress = "1 Main St";
  o.userPhone = o.cardholderPhone = "555-0100";
  o.companyName = "Load Inc";
  o.price = "19.99";
  o.cardNumber = "4111111111111111";
  o.productId = "Zorin";
  o.vendorId = "ACME";
  o.expiry = "12/39";
  o.additional = "load";
  o.email = "load@example.com";
  return o;
}

}  // namespace

// The component's record, with field 15 naming `protocol`'s version.
std::string record(int protocol) {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(load_order(), request, card);
  auto fields = parse_purchase_request(request.bytes);
  if (!fields) throw std::runtime_error("the component's request does not parse");
  std::array<std::string, wire::kRequestFieldCount> copy = fields->fields;
  copy[wire::kClientVersion] = protocol == 2 ? "200" : "100";
  return encode_request_record(copy);
}

std::string plaintext() {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(load_order(), request, card);
  std::vector<uint8_t> bytes = SerializeCardData(card);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace authd
