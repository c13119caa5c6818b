/*
 * Writes a receipt as text lines and takes such a text apart again. The body is built first and
 * signed by the caller, then the signature is appended as a base64 last line. Splitting reverses
 * that last step and returns the body byte for byte, since the signature covers exactly those
 * bytes. It checks form only, not whether the signature holds.
 */
#include "wire/receipt.h"

#include "crypto/digest.h"
#include "wire/printable.h"
#include "wire_layout.h"

namespace authd {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string hex_of(const Sha256& d) {
  std::string out;
  for (unsigned char c : d) {
    out += kLowerHex[c >> 4];
    out += kLowerHex[c & 15];
  }
  return out;
}

// The value goes in as given, so text that may hold spaces or line ends has to be escaped first.
std::string line(const char* name, const std::string& value) { return std::string(name) + ' ' + value + '\n'; }

std::string base64(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The unsigned cast keeps bytes of 0x80 and above from sign-extending over the other bits. A
    // lone byte 0x4D gives 19, 16 and two pads: "TQ==".
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

}  // namespace

// Escaping '%' itself keeps the text reversible: "a b%" becomes "a%20b%25".
std::string escape_receipt_value(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string receipt_body(const ReceiptFields& f) {
  // Cut before escaping, so the limit counts raw bytes and no %XX is split; 511 bytes can grow to
  // 1533.
  auto clipped = [](const std::string& s) {
    return escape_receipt_value(std::string_view(s).substr(0, kMaxReceiptName));
  };
  std::string body = wire::kReceiptFirstLine;
  body += line("key", f.key_fingerprint);
  body += line("vendor", clipped(f.vendor));
  body += line("product", clipped(f.product));
  body += line("extra", clipped(f.extra));
  body += line("transaction", std::to_string(f.transaction));
  body += line("amount_cents", std::to_string(f.amount_cents));
  body += line("price_cents", std::to_string(f.price_cents));
  body += line("tax_cents", std::to_string(f.tax_cents));
  body += line("captured", utc_time_text(f.captured));
  body += line("buyer_name_sha256", hex_of(sha256(f.buyer_name)));
  body += line("buyer_email_sha256", hex_of(sha256(f.buyer_email)));
  return body;
}

std::string signed_receipt(const std::string& body, const std::string& der_signature) {
  return body + wire::kReceiptSignatureName + base64(der_signature) + '\n';
}

std::optional<ReceiptParts> split_receipt(std::string_view text) {
  const std::string_view first = wire::kReceiptFirstLine;
  if (text.substr(0, first.size()) != first || text.empty() || text.back() != '\n') return std::nullopt;
  // The search starts before the final LF and so finds the one ending the body. With 100 bytes and
  // that LF at 79, the signature line is the 19 bytes from 80 to 98.
  const size_t last = text.rfind('\n', text.size() - 2);
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view sig = text.substr(last + 1, text.size() - last - 2);
  const std::string_view name = wire::kReceiptSignatureName;
  if (sig.substr(0, name.size()) != name) return std::nullopt;
  sig.remove_prefix(name.size());
  if (sig.empty() || sig.size() % 4 != 0) return std::nullopt;
  ReceiptParts parts{std::string(text.substr(0, last + 1)), {}};
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (size_t i = 0; i < sig.size(); ++i) {
    const char c = sig[i];
    if (c == '=') {
      // Padding may stand only in the last two places, and the check below refuses a digit after
      // it, as in "TQ=A".
      if (i + 2 < sig.size() || ++pad > 2) return std::nullopt;
      continue;
    }
    const char* at = c ? std::char_traits<char>::find(kBase64, 64, c) : nullptr;
    if (!at || pad) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(at - kBase64);
    bits += 6;
    // At most 6 bits wait between digits, so old bits shifted out of acc do no harm. "TQ==" yields
    // 0x4D and leaves four zero bits; "TR==" leaves 0001 and is refused at the end.
    if (bits >= 8) {
      bits -= 8;
      parts.der_signature += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Canonical only: the bits the padding leaves over are zero, so one
  // signature has one text.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return parts;
}

}  // namespace authd
