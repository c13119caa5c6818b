// The card data's plaintext, as the server reads it once decrypted.
//
// Input: the plaintext bytes (three little-endian words, five zero-ended
// strings).
// Oracles: plaintext that parses, as version 1 reads it (first word 0) or
// as version 2 does (first word its transaction), is exactly what the
// component's own encoder makes of the same details: both ends agree on
// every byte, and no string is longer than its field; where the card
// number and expiry end is just past the third zero byte after the words,
// and is known whenever the plaintext parses.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "purchase_order.h"
#include "wire/card_data.h"

namespace {

void check_parsed(const authd::CardDetails& c, std::string_view plaintext, uint32_t first_word) {
  CardData card;
  card.first = static_cast<int32_t>(first_word);
  card.amount = c.amount_cents;
  auto put = [](char* field, size_t capacity, const std::string& s) {
    FUZZ_CHECK(s.size() < capacity, "a string longer than its field");
    FUZZ_CHECK(s.find('\0') == std::string::npos, "a zero byte inside a string");
    std::memcpy(field, s.data(), s.size());
  };
  put(card.vendor, sizeof card.vendor, c.vendor);
  put(card.cardNumber, sizeof card.cardNumber, c.number);
  put(card.expiry, sizeof card.expiry, c.expiry);
  put(card.cardholderName, sizeof card.cardholderName, c.holder_name);
  put(card.cardholderAddress, sizeof card.cardholderAddress, c.holder_address);
  std::vector<uint8_t> encoded = SerializeCardData(card);
  FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()) == plaintext,
             "the component encodes the parsed details otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view plaintext(reinterpret_cast<const char*>(data), size);

  size_t end = authd::card_secrets_end(plaintext);
  size_t expect = 0;
  if (size >= wire::kCardWordBytes) {
    size_t pos = wire::kCardWordBytes;
    for (int i = 0; i < 3 && pos != 0; ++i) {
      const void* zero = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
      pos = zero ? static_cast<const uint8_t*>(zero) - data + 1 : 0;
    }
    expect = pos;
  }
  FUZZ_CHECK(end == expect, "the end of the card secrets is not past the third string");

  if (std::optional<authd::CardDetails> v1 = authd::parse_card_data(plaintext)) {
    FUZZ_CHECK(end != 0, "parsed card data without the end of its secrets");
    check_parsed(*v1, plaintext, wire::kCardFirstWord);
  }
  if (size >= 4) {
    uint32_t transaction = authd::card_data_first_word(plaintext);
    if (std::optional<authd::CardDetails> v2 = authd::parse_card_data(plaintext, transaction))
      check_parsed(*v2, plaintext, transaction);
  }
  return 0;
}
