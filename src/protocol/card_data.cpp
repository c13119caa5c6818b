// The byte form of the card data block, which the session encrypts.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "field_too_long.h"
#include "purchase_order.h"

namespace {

void AppendLittleEndian(std::vector<uint8_t>& out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The string with one zero byte. A field with no terminator has been filled
// past its room; sending its neighbour's bytes would be wrong, so refuse.
template <size_t N>
void AppendString(std::vector<uint8_t>& out, const char (&field)[N], const char* name) {
  const void* end = std::memchr(field, '\0', N);
  if (end == nullptr) {
    throw FieldTooLong(name, N - 1);
  }
  size_t length = static_cast<const char*>(end) - field;
  out.insert(out.end(), field, field + length + 1);
}

}  // namespace

std::vector<uint8_t> SerializeCardData(const CardData& card) {
  std::vector<uint8_t> out;
  out.reserve(17 + sizeof card.vendor + sizeof card.cardNumber + sizeof card.expiry +
              sizeof card.cardholderName + sizeof card.cardholderAddress);
  AppendLittleEndian(out, card.first);
  AppendLittleEndian(out, card.second);
  AppendLittleEndian(out, card.amount);
  AppendString(out, card.vendor, "vendor identifier");
  AppendString(out, card.cardNumber, "card number");
  AppendString(out, card.expiry, "expiry date");
  AppendString(out, card.cardholderName, "cardholder name");
  AppendString(out, card.cardholderAddress, "cardholder address");
  return out;
}
