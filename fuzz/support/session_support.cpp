/*
 * Gives a harness both halves of a session: the order and signed key message that go in, and the
 * verdict on the card data that comes out. Every integer on the wire passes through one
 * bounds-checked reader that advances a shared offset, so the parsers stop at truncated input
 * instead of reading past it. Messages and key builders live in function statics, so they carry
 * over from one input to the next within a process.
 */
#include "session_support.h"

#include <cstring>
#include <map>
#include <tuple>

#include "crypto/decryptor.h"
#include "fuzz_check.h"
#include "keys.h"
#include "sample_order.h"
#include "wire/card_data.h"
#include "wire/key_message.h"

namespace fuzz {

PurchaseOrder fuzz_order() {
  PurchaseOrder o = testorder::SampleOrder("4111111111111111", "");
  o.productId = "ZORIN";
  o.vendorId = "FUZZ";
  return o;
}

std::string signed_key_message(int version, uint32_t transaction, const std::string& request) {
  // Both versions sign with fresh nonces, so the same input would meet
  // other signature bytes each time: kept, an input meets the same message
  // on every run in a process (and most inputs keep the transaction number
  // of the one they came from, so signing is rare).
  static std::map<std::tuple<int, uint32_t, std::string>, std::string> signed_before;
  // Version 1 signs without the request, yet the request is still part of the key, so two requests
  // get separately signed messages.
  auto key = std::make_tuple(version, transaction, request);
  if (auto it = signed_before.find(key); it != signed_before.end()) return it->second;
  // The map holds at most 256 messages: the next new key empties it first, which bounds memory
  // over a long run.
  if (signed_before.size() >= 256) signed_before.clear();
  std::string message;
  if (version == 1) {
    static const authd::KeyMessageBuilder v1(operator_key(), encryption_key());
    message = v1.build(transaction);
  } else {
    static const authd::KeyMessageBuilderV2 v2(operator_key_2(), encryption_key());
    message = v2.build(transaction, request);
  }
  return signed_before[key] = message;
}

namespace {

// Testing the offset against the size first keeps the unsigned subtraction from wrapping. With 10
// bytes and an offset of 8, only 2 remain, so nothing is read and the offset stays put.
std::optional<uint32_t> be32(std::string_view bytes, size_t& at) {
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  uint32_t v = authd::read_be32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
  at += 4;
  return v;
}

std::optional<authd::Digits> number(std::string_view bytes, size_t& at, uint32_t max_digits) {
  std::optional<uint32_t> n = be32(bytes, at);
  // The count comes from the input, so it is bounded before it sizes the vector; a count of zero
  // gives an empty number.
  if (!n || *n > max_digits) return std::nullopt;
  authd::Digits d(*n);
  for (uint16_t& x : d) {
    std::optional<uint32_t> v = be32(bytes, at);
    if (!v) return std::nullopt;
    x = static_cast<uint16_t>(*v);
  }
  return d;
}

}  // namespace

std::optional<KeyNumbers> read_key_numbers(std::string_view bytes, size_t& used) {
  size_t at = 0;
  KeyNumbers numbers;
  for (int i = 0; i < 6; ++i) {
    std::optional<authd::Digits> d = number(bytes, at, 512);
    if (!d) return std::nullopt;
    numbers.push_back(std::move(*d));
  }
  // Set only on success; bytes after the sixth number are ignored.
  used = at;
  return numbers;
}

std::string encode_key_numbers(const KeyNumbers& numbers) {
  std::string out;
  for (const authd::Digits& d : numbers) authd::append_bigint(out, d);
  return out;
}

size_t check_card_upload(std::string_view sent, const authd::ElGamalKey& enc, const CardData& card) {
  static const authd::BlockDecryptor decryptor(encryption_key());
  // Decryption uses encryption_key(), not `enc`, so the moduli must match before any later result
  // means anything.
  FUZZ_CHECK(enc.p == encryption_key().p, "card data checked under a key the harness cannot open");
  size_t at = 0;
  uint32_t header[4];
  for (uint32_t& h : header) {
    std::optional<uint32_t> v = be32(sent, at);
    FUZZ_CHECK(v.has_value(), "the card data header is cut short");
    h = *v;
  }
  const uint32_t blocks = header[0], digits = header[1], length = header[2], block = header[3];
  FUZZ_CHECK(digits == authd::to_digits(enc.p).size(), "the header names another modulus size");
  // Must precede the next check, which divides by this value.
  FUZZ_CHECK(block == decryptor.block_size(), "the header names another block size");
  // Rounds up: with blocks of 63 bytes, a length of 100 gives (100 + 62) / 63 = 2.
  FUZZ_CHECK(blocks == (length + block - 1) / block, "the block count does not cover the length");
  std::string plain;
  for (uint32_t i = 0; i < blocks; ++i) {
    std::optional<authd::Digits> a = number(sent, at, digits), c = number(sent, at, digits);
    FUZZ_CHECK(a && c, "a card data block is cut short");
    FUZZ_CHECK(decryptor.decrypt(authd::from_digits(*a), authd::from_digits(*c), plain),
               "a card data block does not decrypt");
  }
  // Needed before substr, which throws when its start lies beyond the end.
  FUZZ_CHECK(plain.size() >= length, "fewer bytes than the header says");
  const std::string tail = plain.substr(length);
  FUZZ_CHECK(tail.find_first_not_of('\0') == std::string::npos, "the last block is not padded with zeros");
  plain.resize(length);

  std::vector<uint8_t> expected = SerializeCardData(card);
  // Byte equality ties the upload to the component's encoder; the parse below separately shows
  // that the server reads the same fields from it.
  FUZZ_CHECK(plain == std::string(expected.begin(), expected.end()), "the card data is not the order's");
  std::optional<authd::CardDetails> parsed = authd::parse_card_data(plain, static_cast<uint32_t>(card.first));
  FUZZ_CHECK(parsed.has_value(), "the server cannot parse the card data sent");
  FUZZ_CHECK(parsed->amount_cents == card.amount && parsed->vendor == card.vendor &&
                 parsed->number == card.cardNumber && parsed->expiry == card.expiry &&
                 parsed->holder_name == card.cardholderName && parsed->holder_address == card.cardholderAddress,
             "the server reads other details than the order's");
  return at;
}

}  // namespace fuzz
