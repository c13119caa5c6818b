#pragma once
// The stored form of a card number: padded on the right with asterisks to 16
// characters and DES-encrypted (ECB) under the first 8 bytes of the password,
// zero bytes after a shorter one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::size_t kCardNumberBytes = 16;
inline constexpr char kCardNumberPadding = '*';

using CardNumberCipher = std::array<std::uint8_t, kCardNumberBytes>;

// True when the number loads back as itself: at most 16 characters, each
// printable (0x20..0x7E) and none of them the padding asterisk.
bool IsStorableCardNumber(const std::string& number);

// The 16 stored bytes for a storable number.
CardNumberCipher EncryptCardNumber(const std::string& password, const std::string& number);

// The stored bytes of the registry value that holds the card number, when
// it has the form this component writes: 16 bytes of REG_BINARY (`binary`).
// Anything else (another length or type) was not written here and opens
// with no password. Kept apart from the registry so it can be tested and
// fuzzed natively.
std::optional<CardNumberCipher> StoredCardNumber(bool binary, const std::uint8_t* bytes, std::size_t size);

// The number in 16 stored bytes, or nothing when password does not open
// them: every one of the 16 decrypted bytes must be printable, which any
// wrong password meets only about once in eight million tries. The padding
// is cut off.
std::optional<std::string> DecryptCardNumber(const std::string& password, const CardNumberCipher& stored);
