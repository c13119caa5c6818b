// Builds the purchase request record and the card data block from one
// confirmed order. Everything is built in locals first, so a field that does
// not fit leaves the caller's records untouched.
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "field_too_long.h"
#include "purchase_order.h"
#include "wire_layout.h"

namespace {

constexpr char kWhiteSpace[] = " \t\n\v\f\r";
constexpr size_t kMaxRequestField = wire::kMaxRequestFieldLength;

// White space off the end, then off the start.
std::string Trimmed(const std::string& text) {
  size_t last = text.find_last_not_of(kWhiteSpace);
  if (last == std::string::npos) return std::string();
  std::string end_trimmed = text.substr(0, last + 1);
  return end_trimmed.substr(end_trimmed.find_first_not_of(kWhiteSpace));
}

// Fields 1 to 9 of the order are typed by the buyer and get trimmed; the
// identifiers, card number and expiry are sent exactly as given.
PurchaseOrder TrimmedOrder(const PurchaseOrder& order) {
  PurchaseOrder t = order;
  for (std::string* field : {&t.userName, &t.userAddress, &t.userPhone, &t.cardholderName,
                             &t.cardholderAddress, &t.cardholderPhone, &t.companyName,
                             &t.accountNumber, &t.price}) {
    *field = Trimmed(*field);
  }
  if (t.accountNumber.empty()) t.accountNumber = wire::kNoAccountNumber;
  return t;
}

void AppendField(std::string& record, const char* name, const std::string& value) {
  if (value.size() > kMaxRequestField) {
    throw FieldTooLong(name, kMaxRequestField);
  }
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%04x", static_cast<unsigned>(value.size()));
  record += prefix;
  record += value;
}

struct NamedField {
  const char* name;  // for the buyer, when it does not fit
  std::string value;
};

std::string RequestRecord(const PurchaseOrder& t, ProtocolVersion version) {
  using namespace wire;
  std::array<NamedField, kRequestFieldCount> fields;
  fields[kUserName] = {"user name", t.userName};
  fields[kUserAddress] = {"user address", t.userAddress};
  fields[kUserPhone] = {"user phone number", t.userPhone};
  fields[kCardholderName] = {"cardholder name", t.cardholderName};
  fields[kCardholderAddress] = {"cardholder address", t.cardholderAddress};
  fields[kCardholderPhone] = {"cardholder phone number", t.cardholderPhone};
  fields[kCompany] = {"company name", t.companyName};
  fields[kProductId] = {"product identifier", t.productId};
  fields[kVendorId] = {"vendor identifier", t.vendorId};
  fields[kPriceText] = {"price", t.price};
  fields[kTaxFlag] = {"tax flag", t.taxApplies ? kTaxApplies : kNoTax};
  fields[kAccountNumber] = {"account number", t.accountNumber};
  fields[kAdditionalText] = {"additional text", t.additional};
  fields[kEmail] = {"e-mail address", t.email};
  fields[kClientVersion] = {"version", ClientVersionText(version)};
  fields[kRequestKind] = {"request kind", kRequestKindBuy};
  std::string record;
  for (const NamedField& f : fields) AppendField(record, f.name, f.value);
  return record;
}

// Copies value with its terminating zero into a fixed field of N bytes.
template <size_t N>
void CopyField(char (&field)[N], const char* name, const std::string& value) {
  if (value.size() > N - 1) {
    throw FieldTooLong(name, N - 1);
  }
  std::memcpy(field, value.data(), value.size());
  field[value.size()] = '\0';
}

CardData CardRecord(const PurchaseOrder& t) {
  CardData card;
  card.first = wire::kCardFirstWord;
  card.second = wire::kCardSecondWord;
  card.amount = AmountInCents(t.price, t.taxApplies);
  CopyField(card.vendor, "vendor identifier", t.vendorId);
  CopyField(card.cardNumber, "card number", t.cardNumber);
  CopyField(card.expiry, "expiry date", t.expiry);
  CopyField(card.cardholderName, "cardholder name", t.cardholderName);
  CopyField(card.cardholderAddress, "cardholder address", t.cardholderAddress);
  return card;
}

}  // namespace

void BuildPurchaseRequest(const PurchaseOrder& order, PurchaseRequest& request, CardData& card,
                          ProtocolVersion version) {
  PurchaseOrder trimmed = TrimmedOrder(order);
  std::string record = RequestRecord(trimmed, version);
  CardData filled = CardRecord(trimmed);
  request.bytes = std::move(record);
  card = filled;
}
