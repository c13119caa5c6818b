// The purchase request record the client sends first, as the server reads
// it: 16 fields, each a "%04x" length followed by that many bytes, nothing
// between or after (the layout in wire_layout.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire_layout.h"

namespace authd {

using wire::RequestField;

// The record split into its fields, still unchecked text (the component's
// PurchaseRequest is the record's bytes).
struct RequestFields {
  std::array<std::string, wire::kRequestFieldCount> fields;
  const std::string& operator[](RequestField f) const { return fields[f]; }
};

// Splits the record into its fields. Returns nothing when a length prefix is
// not four lowercase hexadecimal digits, a field runs past the end, the count
// of fields is not 16, or bytes follow the last field.
std::optional<RequestFields> parse_purchase_request(std::string_view record);

// "19.99" -> 1999. Digits, a point and exactly two digits; nothing else.
std::optional<int64_t> parse_price_cents(std::string_view text);

// The amount the card data must carry: the price, plus 6.5 % Minnesota tax
// rounded half up when the tax flag is set.
int64_t expected_amount_cents(int64_t price_cents, bool tax);

// The client's protocol version from field 15, as an integer.
std::optional<int64_t> parse_client_version(std::string_view text);

}  // namespace authd
