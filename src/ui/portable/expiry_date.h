#pragma once
// The card's expiry as the dialogs offer it: two lists of two-digit texts,
// months "01" to "12" and the sixteen years from the current one on, and
// what a two-digit year means. No window is involved, so the rules can be
// checked for any year, not only the one the test runs in.
//
// Two-digit years wrap at 100: in 2090 the list runs 90 ... 99, 00 ... 05,
// and a two-digit year is read as the year nearest to the current one that
// ends in those digits, within fifty years back and forty-nine ahead. For
// every year offered while the current year is 2000 to 2034 that is the same
// as reading 00-49 as 20YY and 50-99 as 19YY.
#include <string>
#include <vector>

inline constexpr int kExpiryMonthCount = 12;
inline constexpr int kExpiryYearCount = 16;

// The numeric value of the text's leading decimal digits; 0 when it starts
// with anything else (an empty text too). Never overflows: a value past
// 999999 is reported as 999999, which no list holds.
int LeadingNumber(const std::string& text);

// "01" ... "12".
std::vector<std::string> ExpiryMonthEntries();

// The sixteen two-digit years from currentYear on, wrapped past 99.
std::vector<std::string> ExpiryYearEntries(int currentYear);

// Index of the entry whose number equals LeadingNumber(text); 0 (the first
// entry) when none does. So a text naming a past year, or one the list does
// not reach, selects the current year.
int ExpiryEntryIndex(const std::vector<std::string>& entries, const std::string& text);

// The full year that twoDigits (0 ... 99) means in currentYear: the one in
// currentYear - 50 ... currentYear + 49 that ends in those digits. A value of
// 100 or more is taken as a full year already.
int FullExpiryYear(int twoDigits, int currentYear);

// True when the card expiring at the end of month (1 ... 12) of the year
// that yearText names has expired on the given date.
bool ExpiryHasPassed(const std::string& monthText, const std::string& yearText, int currentYear, int currentMonth);
