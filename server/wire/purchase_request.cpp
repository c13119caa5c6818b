/*
 * Splits a purchase record into its fields and converts the numeric texts. Each field follows a
 * fixed-width lowercase hex length, and the fields must fill the record exactly. Prices become
 * whole cents, so tax is computed in integers. Malformed input yields nullopt.
 */
#include "wire/purchase_request.h"

namespace authd {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<size_t> parse_prefix(std::string_view s) {
  size_t v = 0;
  for (char c : s) {
    int h = hex_value(c);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<size_t>(h);
  }
  return v;
}

std::optional<int64_t> parse_digits(std::string_view s, size_t max_len) {
  if (s.empty() || s.size() > max_len) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<RequestFields> parse_purchase_request(std::string_view record) {
  constexpr size_t kPrefix = wire::kRequestPrefixDigits;
  RequestFields r;
  size_t pos = 0;
  for (int i = 0; i < wire::kRequestFieldCount; ++i) {
    if (record.size() - pos < kPrefix) return std::nullopt;
    auto len = parse_prefix(record.substr(pos, kPrefix));
    if (!len) return std::nullopt;
    pos += kPrefix;
    // pos never passes the record's end, so this subtraction cannot wrap, whereas pos + *len
    // might.
    if (record.size() - pos < *len) return std::nullopt;
    r.fields[i] = std::string(record.substr(pos, *len));
    pos += *len;
  }
  if (pos != record.size()) return std::nullopt;
  return r;
}

std::optional<int64_t> parse_price_cents(std::string_view text) {
  size_t dot = text.find('.');
  // Exactly two characters must follow the first dot: "12.34" gives 1234, while "12.3" and "12"
  // are refused, as is ".50" for its empty dollars.
  if (dot == std::string_view::npos || text.size() - dot != 3) return std::nullopt;
  auto dollars = parse_digits(text.substr(0, dot), 9);
  auto cents = parse_digits(text.substr(dot + 1), 2);
  if (!dollars || !cents) return std::nullopt;
  return *dollars * 100 + *cents;
}

int64_t expected_amount_cents(int64_t price_cents, bool tax) {
  // Adds 6.5 percent, rounding half a cent up: 999 gives (1063935 + 500) / 1000 = 1064.
  return tax ? (1065 * price_cents + 500) / 1000 : price_cents;
}

std::optional<int64_t> parse_client_version(std::string_view text) { return parse_digits(text, 9); }

}  // namespace authd
