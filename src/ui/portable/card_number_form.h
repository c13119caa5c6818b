#pragma once
// The form a card number must have before it is stored or sent: 10 to 16
// characters, every one a decimal digit, the first a 4 (VISA) or a 5
// (MasterCard). There is no check digit test here; the server makes it.
//
// Digits only, because the store pads the number with asterisks and keeps
// it as printable text: an asterisk would cut it short on the next load, and
// a control character or a byte of 0x80 or more would make every later load
// look like a wrong password.
#include <cstddef>
#include <string>

inline constexpr std::size_t kMinCardNumberLength = 10;
inline constexpr std::size_t kMaxCardNumberLength = 16;

bool IsWellFormedCardNumber(const std::string& number);
