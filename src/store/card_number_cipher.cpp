#include "store/card_number_cipher.h"

#include <algorithm>

#include "des.h"

namespace {

// The buffer operations work on length/8 + 1 whole blocks: 24 bytes for 16.
constexpr std::size_t kBufferBytes = (kCardNumberBytes / 8 + 1) * 8;
using Buffer = std::array<std::uint8_t, kBufferBytes>;

bool IsPrintable(std::uint8_t c) { return c >= 0x20 && c <= 0x7e; }

void PasswordKey(const std::string& password, std::uint8_t key[8]) { DesKeyFromText(password.c_str(), key); }

}  // namespace

bool IsStorableCardNumber(const std::string& number) {
  if (number.size() > kCardNumberBytes) return false;
  return std::all_of(number.begin(), number.end(), [](char c) {
    return IsPrintable(static_cast<std::uint8_t>(c)) && c != kCardNumberPadding;
  });
}

CardNumberCipher EncryptCardNumber(const std::string& password, const std::string& number) {
  Buffer plain{};  // zero bytes after the 16 characters
  std::fill_n(plain.begin(), kCardNumberBytes, static_cast<std::uint8_t>(kCardNumberPadding));
  // "4111" becomes those four characters and twelve asterisks; the min keeps a longer number
  // inside the 16 bytes.
  std::copy_n(number.begin(), std::min(number.size(), kCardNumberBytes), plain.begin());
  Buffer cipher{};
  std::uint8_t key[8];
  PasswordKey(password, key);
  std::int32_t length = kCardNumberBytes;
  DesEncryptBuffer(key, plain.data(), length, cipher.data());
  CardNumberCipher stored;
  std::copy_n(cipher.begin(), kCardNumberBytes, stored.begin());
  return stored;
}

std::optional<CardNumberCipher> StoredCardNumber(bool binary, const std::uint8_t* bytes, std::size_t size) {
  if (!binary || size != kCardNumberBytes) return std::nullopt;
  CardNumberCipher stored;
  std::copy_n(bytes, kCardNumberBytes, stored.begin());
  return stored;
}

std::optional<std::string> DecryptCardNumber(const std::string& password, const CardNumberCipher& stored) {
  Buffer cipher{};
  // The last 8 bytes stay zero; what they decrypt to lies past the 16 bytes examined below.
  std::copy(stored.begin(), stored.end(), cipher.begin());
  Buffer plain{};
  std::uint8_t key[8];
  PasswordKey(password, key);
  std::int32_t length = kCardNumberBytes;
  DesDecryptBuffer(key, plain.data(), length, cipher.data());
  const auto text = plain.begin();
  if (!std::all_of(text, text + kCardNumberBytes, IsPrintable)) return std::nullopt;
  // A full 16-character number has no padding, so the search ends at the limit and nothing is cut.
  const auto end = std::find(text, text + kCardNumberBytes, static_cast<std::uint8_t>(kCardNumberPadding));
  return std::string(text, end);
}
