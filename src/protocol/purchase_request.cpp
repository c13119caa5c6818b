// Builds the purchase request record and the card data block from one
// confirmed order. Everything is built in locals first, so a field that does
// not fit leaves the caller's records untouched.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "field_too_long.h"
#include "purchase_order.h"

namespace {

constexpr char kWhiteSpace[] = " \t\n\v\f\r";
constexpr size_t kMaxRequestField = 0xffff;  // the length prefix has four hex digits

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
  if (t.accountNumber.empty()) t.accountNumber = "0";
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

std::string RequestRecord(const PurchaseOrder& t) {
  std::string record;
  AppendField(record, "user name", t.userName);
  AppendField(record, "user address", t.userAddress);
  AppendField(record, "user phone number", t.userPhone);
  AppendField(record, "cardholder name", t.cardholderName);
  AppendField(record, "cardholder address", t.cardholderAddress);
  AppendField(record, "cardholder phone number", t.cardholderPhone);
  AppendField(record, "company name", t.companyName);
  AppendField(record, "product identifier", t.productId);
  AppendField(record, "vendor identifier", t.vendorId);
  AppendField(record, "price", t.price);
  AppendField(record, "tax flag", t.taxApplies ? "1" : "0");
  AppendField(record, "account number", t.accountNumber);
  AppendField(record, "additional text", t.additional);
  AppendField(record, "e-mail address", t.email);
  AppendField(record, "version", "100");
  AppendField(record, "request kind", "BUY");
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
  card.first = 0;
  card.second = 1001;
  card.amount = AmountInCents(t.price, t.taxApplies);
  CopyField(card.vendor, "vendor identifier", t.vendorId);
  CopyField(card.cardNumber, "card number", t.cardNumber);
  CopyField(card.expiry, "expiry date", t.expiry);
  CopyField(card.cardholderName, "cardholder name", t.cardholderName);
  CopyField(card.cardholderAddress, "cardholder address", t.cardholderAddress);
  return card;
}

}  // namespace

void BuildPurchaseRequest(const PurchaseOrder& order, PurchaseRequest& request, CardData& card) {
  PurchaseOrder trimmed = TrimmedOrder(order);
  std::string record = RequestRecord(trimmed);
  CardData filled = CardRecord(trimmed);
  request.bytes = std::move(record);
  card = filled;
}
