// What both session targets share: the order they buy, the server's
// messages in its own encoding, and the check of the card data the session
// sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/elgamal_key.h"
#include "purchase_order.h"
#include "wire/big_digits.h"

namespace fuzz {

// FUZZ's ZORIN at 19.99, no tax, card 4111111111111111: the product the
// connection target's catalog sells too.
PurchaseOrder fuzz_order();

// The six numbers of a key message, in the order they are sent.
using KeyNumbers = std::vector<authd::Digits>;

// The key message the server sends for this transaction and request, signed
// with the development operator key of the version, by the server's own
// builder. The one place a harness signs: a change of the signature scheme
// changes only this.
std::string signed_key_message(int version, uint32_t transaction, const std::string& request);

// Reads the six numbers from the front of `bytes` (count, then one 32-bit
// big-endian integer per digit, of which the low 16 bits count, as the
// component reads them); nothing when they are not all there. `used` is
// set to the bytes they took.
std::optional<KeyNumbers> read_key_numbers(std::string_view bytes, size_t& used);
std::string encode_key_numbers(const KeyNumbers& numbers);

// Checks what the session sent after its request: the card data header and
// blocks, decrypted under `enc` with the server's decryptor, must be the
// card exactly (the component's encoding, and as the server parses it: the
// order's amount, vendor, card number, expiry, cardholder). Returns the
// bytes the card data took.
size_t check_card_upload(std::string_view sent, const authd::ElGamalKey& enc, const CardData& card);

}  // namespace fuzz
