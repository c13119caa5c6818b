// One confirmed order, and the two records built from it: the purchase
// request sent in the clear, and the card data sent only encrypted.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol_version.h"
#include "wire_layout.h"

struct PurchaseOrder {
  std::string userName;           // buyer record "name"
  std::string userAddress;        // "addr", may hold line breaks
  std::string userPhone;          // "tel"
  std::string cardholderName;     // as confirmed
  std::string cardholderAddress;  // as confirmed, may hold line breaks
  std::string cardholderPhone;    // as confirmed
  std::string companyName;        // "compname"
  std::string accountNumber;      // "actnum", may be empty
  std::string price;              // dollars with two decimals, e.g. "19.99"
  std::string cardNumber;
  std::string productId;          // Buy's second argument
  std::string vendorId;           // Buy's first argument
  std::string expiry;             // "MM/YY"
  std::string additional;         // Buy's fifth argument, passed on unchanged
  int32_t isMasterCard = 0;       // 0 or 1
  std::string email;              // "email"
  int32_t taxApplies = 0;         // 0 or 1: Minnesota sales tax
};

// The length-prefixed request record: 16 fields, each "%04x" + bytes.
struct PurchaseRequest {
  std::string bytes;
};

struct CardData {
  int32_t first = wire::kCardFirstWord;
  int32_t second = wire::kCardSecondWord;
  int32_t amount = 0;  // cents, tax included when it applies
  char vendor[wire::kCardVendorCapacity] = {};
  char cardNumber[wire::kCardNumberCapacity] = {};
  char expiry[wire::kCardExpiryCapacity] = {};
  char cardholderName[wire::kCardholderNameCapacity] = {};
  char cardholderAddress[wire::kCardholderAddressCapacity] = {};
};

// A field that has no room in its record: a request field of 65536 bytes or
// more, or a card data string longer than its fixed field. what() is a
// sentence for the buyer naming the field and its limit.
class CRecordFieldTooLong : public std::length_error {
 public:
  using std::length_error::length_error;
};

// Trims fields 1 to 9 of the order (white space off the end, then off the
// start), replaces an empty account number by "0", and builds both records,
// the request naming `version` in field 15 ("100" or "200"). Throws
// CRecordFieldTooLong, before anything is written to the outputs' callers,
// when a field does not fit. The card data's first word is 0 either way:
// the version-2 session puts the transaction number there once it knows it.
//
// Without a version the record is version 1's, as it was before the
// version could be chosen: the product's own callers (the purchase driver,
// cartwell-purchase) always name the version they were set to.
void BuildPurchaseRequest(const PurchaseOrder& order, PurchaseRequest& request, CardData& card,
                          ProtocolVersion version = ProtocolVersion::kVersion1);

// The price text read as "%d.%d" in cents, with 6.5 % tax rounded half up
// when taxApplies.
int32_t AmountInCents(const std::string& price, int32_t taxApplies);

// Three 32-bit little-endian integers, then the five strings each followed
// by one zero byte: 17 + the sum of the string lengths.
std::vector<uint8_t> SerializeCardData(const CardData& card);
