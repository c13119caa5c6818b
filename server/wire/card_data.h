// The card data block, as the server reads it decrypted: three 32-bit
// little-endian integers (0, 1001, amount in cents) and five zero-terminated
// strings (vendor, card number, expiry "MM/YY", cardholder name and
// address), each within its field's capacity (wire_layout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secure_memory.h"  // wipe_bytes, wipe_string
#include "wire_layout.h"

namespace authd {

// Holds card details; the destructor overwrites them.
struct CardDetails {
  int32_t amount_cents = 0;
  std::string vendor;
  std::string number;
  std::string expiry;
  std::string holder_name;
  std::string holder_address;

  CardDetails() = default;
  CardDetails(const CardDetails&) = delete;
  CardDetails& operator=(const CardDetails&) = delete;
  CardDetails(CardDetails&&) = default;
  CardDetails& operator=(CardDetails&&) = default;
  ~CardDetails();
};

// Smallest and largest serialized length the client can produce.
constexpr uint32_t kCardDataMinLength = wire::kCardDataMinLength;
constexpr uint32_t kCardDataMaxLength = wire::kCardDataMaxLength;

// The first word of version 2's block: the transaction it belongs to.
uint32_t card_data_first_word(std::string_view plaintext);  // plaintext of 4 bytes or more
// Where the card number and expiry end: the offset just past the expiry's
// zero byte, or 0 when the strings up to it are not all terminated (the
// card data is malformed then, whatever else). Only
// the first block carries version 2's transaction number, and an attacker
// can pair a first block of their own with later blocks captured from
// another purchase: a card number beyond the first block is bound to no
// session.
size_t card_secrets_end(std::string_view plaintext);

// Parses the serialized block. Nothing is returned when the two constant
// words are wrong (the first is `first_word`: 0, or version 2's transaction), a string is unterminated or longer than its field, or
// bytes follow the last string.
std::optional<CardDetails> parse_card_data(std::string_view bytes, uint32_t first_word = wire::kCardFirstWord);

}  // namespace authd
