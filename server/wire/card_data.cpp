/*
 * Turns a decrypted block into CardDetails, or into nothing when a check fails. parse_card_data
 * tests the length, then the two fixed words, then moves one cursor through five strings; it must
 * stop exactly at the block's end. card_secrets_end walks the first three strings alone, without
 * capacity checks. Details parsed before a failure are wiped too, by the destructor.
 */
#include "wire/card_data.h"

#include <cstring>

namespace authd {
namespace {

int32_t read_le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return static_cast<int32_t>(v);
}

// Reads one zero-terminated string that fits a field of `capacity` bytes
// with its terminator.
bool take_string(std::string_view b, size_t& pos, size_t capacity, std::string& out) {
  size_t end = b.find('\0', pos);
  // The capacity includes the terminator, so a field of 6 bytes takes at most 5 characters.
  if (end == std::string_view::npos || end - pos > capacity - 1) return false;
  out.assign(b.data() + pos, end - pos);
  pos = end + 1;
  return true;
}

}  // namespace

CardDetails::~CardDetails() {
  wipe_string(number);
  wipe_string(expiry);
  wipe_string(holder_name);
  wipe_string(holder_address);
  amount_cents = 0;
}

uint32_t card_data_first_word(std::string_view plaintext) { return static_cast<uint32_t>(read_le32(plaintext, 0)); }

size_t card_secrets_end(std::string_view plaintext) {
  size_t pos = wire::kCardWordBytes;
  for (int i = 0; i < 3; ++i) {  // vendor, number, expiry
    size_t end = pos < plaintext.size() ? plaintext.find('\0', pos) : std::string_view::npos;
    if (end == std::string_view::npos) return 0;
    pos = end + 1;
  }
  return pos;
}

std::optional<CardDetails> parse_card_data(std::string_view b, uint32_t first_word) {
  // The length comes first because read_le32 does not check bounds.
  if (b.size() < kCardDataMinLength || b.size() > kCardDataMaxLength) return std::nullopt;
  if (static_cast<uint32_t>(read_le32(b, 0)) != first_word || read_le32(b, 4) != wire::kCardSecondWord) return std::nullopt;
  CardDetails c;
  c.amount_cents = read_le32(b, 8);
  size_t pos = wire::kCardWordBytes;
  // Strings are taken in wire order, each starting where the previous one left pos.
  if (!take_string(b, pos, wire::kCardVendorCapacity, c.vendor) ||
      !take_string(b, pos, wire::kCardNumberCapacity, c.number) ||
      !take_string(b, pos, wire::kCardExpiryCapacity, c.expiry) ||
      !take_string(b, pos, wire::kCardholderNameCapacity, c.holder_name) ||
      !take_string(b, pos, wire::kCardholderAddressCapacity, c.holder_address) || pos != b.size())
    return std::nullopt;
  return c;
}

}  // namespace authd
