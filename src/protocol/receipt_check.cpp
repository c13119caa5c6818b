/*
 * Decides whether a receipt is signed by a given key, and reads single values out of its text.
 * ReceiptValid matches the opening lines, splits off the last line, decodes it from base64 through
 * DER into two 32-byte scalars, and verifies them over the bytes before it. ReceiptField parses
 * independently, so call ReceiptValid on the same text before relying on a value.
 */
#include "receipt_check.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "p256_verify.h"
#include "wire_layout.h"

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// RFC 4648 with padding, and only its canonical form (the bits the padding
// leaves over are zero), so that one signature has one text.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    const int v = Base64Value(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // "QQ==" carries 12 bits: one byte 0x41 and four zero bits left over. "QR==" would give the same
  // byte but leaves 0001, so it is refused.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// One DER INTEGER of a signature into 32 big-endian bytes: positive,
// minimal, at most 32 bytes of value. Advances at.
bool DerScalar(std::string_view der, size_t& at, unsigned char out[32]) {
  if (at + 2 > der.size() || der[at] != 0x02) return false;
  const size_t length = static_cast<unsigned char>(der[at + 1]);
  at += 2;
  if (length == 0 || length > 33 || at + length > der.size()) return false;
  std::string_view v = der.substr(at, length);
  at += length;
  if (static_cast<unsigned char>(v[0]) & 0x80) return false;                                  // negative
  if (v.size() > 1 && v[0] == 0 && !(static_cast<unsigned char>(v[1]) & 0x80)) return false;  // not minimal
  // A 32-byte value with its top bit set needs a zero byte in front to stay positive; that byte is
  // dropped here. Shorter values are right-aligned below.
  if (v.size() == 33) {
    if (v[0] != 0) return false;
    v.remove_prefix(1);
  }
  std::memset(out, 0, 32);
  std::memcpy(out + 32 - v.size(), v.data(), v.size());
  return true;
}

// SEQUENCE { INTEGER r, INTEGER s } and nothing after it.
bool DerSignature(std::string_view der, unsigned char r[32], unsigned char s[32]) {
  // One length byte is enough: two integers of at most 35 bytes each make 70, below the 128 where
  // DER's long form starts.
  if (der.size() < 2 || der[0] != 0x30 || static_cast<unsigned char>(der[1]) != der.size() - 2) return false;
  size_t at = 2;
  return DerScalar(der, at, r) && DerScalar(der, at, s) && at == der.size();
}

}  // namespace

bool ReceiptValid(const char* text, size_t size, const ReceiptKey& key) {
  if (text == nullptr || size > static_cast<size_t>(wire::kMaxReceiptBytes)) return false;
  const std::string_view receipt(text, size);
  const std::string_view first = wire::kReceiptFirstLine;
  const std::string keyLine = std::string("key ") + key.fingerprint + "\n";
  // The order matters: substr throws when its start is past the end, and the first comparison
  // rules that out. A match also proves the receipt non-empty, which back() needs.
  if (receipt.substr(0, first.size()) != first || receipt.substr(first.size(), keyLine.size()) != keyLine) return false;
  if (receipt.back() != '\n') return false;
  // Starts before the final line feed, so it finds the one that ends the signed body. For
  // "a\nbc\n", last is 1 and the line is "bc".
  const size_t last = receipt.rfind('\n', receipt.size() - 2);
  if (last == std::string_view::npos) return false;
  std::string_view line = receipt.substr(last + 1, receipt.size() - last - 2);
  const std::string_view name = wire::kReceiptSignatureName;
  if (line.substr(0, name.size()) != name) return false;
  const std::optional<std::string> der = Base64Decode(line.substr(name.size()));
  unsigned char r[32], s[32];
  if (!der || !DerSignature(*der, r, s)) return false;
  // The length last + 1 keeps the body's closing line feed among the verified bytes.
  return P256VerifySha256(key.point, reinterpret_cast<const unsigned char*>(text), last + 1, r, s);
}

std::optional<std::string> ReceiptField(const std::string& receipt, const std::string& name) {
  const std::string prefix = name + " ";
  for (size_t at = 0; at < receipt.size();) {
    size_t end = receipt.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view line(receipt.data() + at, end - at);
    // Tested before the name, so the signature line and anything after it can't be returned as a
    // field.
    if (line.substr(0, std::strlen(wire::kReceiptSignatureName)) == wire::kReceiptSignatureName) return std::nullopt;
    if (line.substr(0, prefix.size()) == prefix) {
      std::string out;
      for (size_t i = prefix.size(); i < line.size(); ++i) {
        if (line[i] != '%') {
          out += line[i];
          continue;
        }
        // Both hex digits must lie within the line: "%41" gives 'A', while a trailing "%4" yields
        // nothing. Lowercase hex is refused too.
        if (i + 2 >= line.size()) return std::nullopt;
        const std::string hex(line.substr(i + 1, 2));
        if (hex.size() != 2 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
      }
      return out;
    }
    at = end + 1;
  }
  return std::nullopt;
}

extern const unsigned char kReceiptPublicKey[64];
extern const char kReceiptPublicKeyFingerprint[];

ReceiptKey BuiltInReceiptKey() { return ReceiptKey{kReceiptPublicKey, kReceiptPublicKeyFingerprint}; }
