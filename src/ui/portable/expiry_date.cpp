/*
 * Builds the expiry lists, finds a text's place in them and decides whether a card has expired.
 * Texts are compared through LeadingNumber, so "5" and "05" are equal. The current date comes in
 * as a parameter.
 */
#include "portable/expiry_date.h"

#include <cstdio>

namespace {

constexpr int kLeadingNumberCap = 999999;

std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

}  // namespace

int LeadingNumber(const std::string& text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most 999999 before the next multiplication and int
    // cannot overflow.
    if (value > kLeadingNumberCap) return kLeadingNumberCap;
  }
  return value;
}

std::vector<std::string> ExpiryMonthEntries() {
  std::vector<std::string> entries;
  for (int month = 1; month <= kExpiryMonthCount; ++month) entries.push_back(TwoDigits(month));
  return entries;
}

std::vector<std::string> ExpiryYearEntries(int currentYear) {
  const int first = ((currentYear % 100) + 100) % 100;
  std::vector<std::string> entries;
  for (int k = 0; k < kExpiryYearCount; ++k) entries.push_back(TwoDigits((first + k) % 100));
  return entries;
}

int ExpiryEntryIndex(const std::vector<std::string>& entries, const std::string& text) {
  const int wanted = LeadingNumber(text);
  for (size_t i = 0; i < entries.size(); ++i)
    if (LeadingNumber(entries[i]) == wanted) return static_cast<int>(i);
  // An empty list gives 0 as well, so a caller must test for that before using the index.
  return 0;
}

int FullExpiryYear(int twoDigits, int currentYear) {
  if (twoDigits >= 100 || twoDigits < 0) return twoDigits;
  // Starts in the current century, then shifts by 100 if needed: in 2090, 5 gives 2005, which is
  // below 2040 and becomes 2105; in 2024, 80 gives 2080, which is above 2073 and becomes 1980.
  int year = currentYear - ((currentYear % 100) + 100) % 100 + twoDigits;
  if (year < currentYear - 50) year += 100;
  if (year > currentYear + 49) year -= 100;
  return year;
}

bool ExpiryHasPassed(const std::string& monthText, const std::string& yearText, int currentYear, int currentMonth) {
  const int year = FullExpiryYear(LeadingNumber(yearText), currentYear);
  const int month = LeadingNumber(monthText);
  // The expiry month itself still counts as valid: 03/24 passes in March 2024 and has expired in
  // April.
  return year < currentYear || (year == currentYear && month < currentMonth);
}
