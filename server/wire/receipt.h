// The signed receipt of a captured version-2 purchase, as docs/receipts.md
// writes it down: lines of "name value", the signed body first, then one
// "signature" line with the ECDSA signature (DER, base64) over the body's
// bytes. Pure text in, text out; the signing is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace authd {

// What a receipt says. Names and the extra text are the order's bytes (the
// receipt escapes them); the buyer's name and e-mail are given as the
// request named them and the receipt holds only their SHA-256.
struct ReceiptFields {
  std::string key_fingerprint;  // of the receipt key, as keygen prints it
  std::string vendor;
  std::string product;
  std::string extra;
  uint32_t transaction = 0;
  int64_t amount_cents = 0;  // charged: the price and the tax
  int64_t price_cents = 0;
  int64_t tax_cents = 0;
  int64_t captured = 0;  // seconds since 1970, UTC
  std::string buyer_name;
  std::string buyer_email;
};

// The longest name or extra text a receipt carries, as the ledger keeps it.
constexpr size_t kMaxReceiptName = 511;

// Bytes 0x21 to 0x7e stand for themselves except '%'; every other byte is
// %XX (uppercase hexadecimal), so a value holds no space or line end.
std::string escape_receipt_value(std::string_view raw);

// The body, every line ended by LF: what the signature covers.
std::string receipt_body(const ReceiptFields& fields);

// The receipt as sent and kept: the body, then "signature " and the DER
// signature in base64 (RFC 4648, with padding) and LF.
std::string signed_receipt(const std::string& body, const std::string& der_signature);

// A receipt split at its signature line: the body as signed and the DER
// signature. Nothing for a text that does not start with the receipt's
// first line, has no signature line last, or whose base64 is not canonical.
struct ReceiptParts {
  std::string body;
  std::string der_signature;
};
std::optional<ReceiptParts> split_receipt(std::string_view text);

}  // namespace authd
