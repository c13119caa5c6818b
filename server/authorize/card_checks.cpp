/*
 * Judges a card from its text alone and holds no state. card_digits comes first, since luhn_valid
 * and card_brand do arithmetic on the characters and expect nothing but digits; parse_expiry
 * likewise yields the month and year that is_expired compares.
 */
#include "authorize/card_checks.h"

namespace authd {

std::optional<std::string> card_digits(std::string_view number) {
  std::string d;
  for (char c : number) {
    if (c == ' ' || c == '-') continue;
    if (c < '0' || c > '9') return std::nullopt;
    d.push_back(c);
  }
  if (d.size() < 12 || d.size() > 19) return std::nullopt;
  return d;
}

// Works from the right and doubles every second digit; a doubled value above 9 loses 9, so 8 gives
// 16, then 7. For 4000000000000002 the sum is 2 + 8 = 10, which passes.
bool luhn_valid(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int v = *it - '0';
    if (twice) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
    sum += v;
    twice = !twice;
  }
  return !digits.empty() && sum % 10 == 0;
}

const char* card_brand(std::string_view d) {
  // A number shorter than n gives -1, which no range below matches.
  auto prefix = [&](size_t n) { return d.size() >= n ? std::stoi(std::string(d.substr(0, n))) : -1; };
  if (d.size() >= 1 && d[0] == '4') return "Visa";
  int p2 = prefix(2), p3 = prefix(3), p4 = prefix(4);
  if ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720)) return "MasterCard";
  if (p2 == 34 || p2 == 37) return "Amex";
  if (p4 == 6011 || p2 == 65 || (p3 >= 644 && p3 <= 649)) return "Discover";
  return "Other";
}

std::optional<Expiry> parse_expiry(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (t.size() != 5 || t[2] != '/' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4]))
    return std::nullopt;
  int month = (t[0] - '0') * 10 + (t[1] - '0');
  int year = 2000 + (t[3] - '0') * 10 + (t[4] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  return Expiry{month, year};
}

bool is_expired(const Expiry& e, int current_year, int current_month) {
  return e.year < current_year || (e.year == current_year && e.month < current_month);
}

}  // namespace authd
