// Checks on a card that need no acquirer: its number's form and check
// digit, its brand, and its expiry against the current month.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace authd {

// The digits of a card number with spaces and dashes removed; nothing when
// any other character is present or the digit count is not 12 to 19.
std::optional<std::string> card_digits(std::string_view number);

bool luhn_valid(std::string_view digits);

// "Visa", "MasterCard", "Amex", "Discover" or "Other", from the leading digits.
const char* card_brand(std::string_view digits);

struct Expiry {
  int month;  // 1..12
  int year;   // four digits
};

// "MM/YY" -> month and year 2000 + YY; nothing for any other form.
std::optional<Expiry> parse_expiry(std::string_view text);

// A card is valid through the last day of its expiry month.
bool is_expired(const Expiry& e, int current_year, int current_month);

}  // namespace authd
