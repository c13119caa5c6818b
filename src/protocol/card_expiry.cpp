/*
 * Turns the dialogs' month and year texts into numbers and a two-digit year into a full one, so
 * that IsCardExpired can compare them with the current date.
 */
#include "card_expiry.h"

#include <climits>

int LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  // Further digits are skipped once value exceeds INT_MAX, so it never passes 21474836479 and a
  // long run of digits cannot overflow it.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
  if (negative) value = -value;
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

std::vector<int> ExpiryYearNumbers(int currentYear) {
  std::vector<int> numbers;
  for (int k = 0; k < kExpiryYearCount; ++k) numbers.push_back((currentYear + k) % 100);
  return numbers;
}

std::string TwoDigits(int n) {
  const std::string digits = std::to_string(n);
  return digits.size() < 2 ? "0" + digits : digits;
}

int FullExpiryYear(int twoDigitYear, int currentYear) {
  const int lowest = currentYear - 50;
  // In 2030 lowest is 1980 and century 1900: 80 stays 1980, while 79 gives 1979, below lowest, and
  // becomes 2079. The double modulo below keeps negative input in 0..99, so -1 counts as 99.
  const int century = lowest - ((lowest % 100) + 100) % 100;
  int year = century + ((twoDigitYear % 100) + 100) % 100;
  if (year < lowest) year += 100;
  return year;
}

bool IsCardExpired(const std::string& monthText, const std::string& yearText, int currentYear, int currentMonth) {
  const int year = FullExpiryYear(LeadingNumber(yearText), currentYear);
  const int month = LeadingNumber(monthText);
  return year < currentYear || (year == currentYear && month < currentMonth);
}
