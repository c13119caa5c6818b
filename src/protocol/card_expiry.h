// The card's expiry as the dialogs offer and check it: two-digit years in a
// list that starts at the current year, read back in a window around it.
#pragma once

#include <string>
#include <vector>

// How many years the year lists offer, from the current one on.
inline constexpr int kExpiryYearCount = 16;

// The numeric value of a dialog text the way the lists select by it:
// leading blanks, an optional sign, then the leading digits; a text
// without digits counts as 0. Values beyond the int range are clamped.
int LeadingNumber(const std::string& text);

// The two-digit numbers of the year list: the current year modulo 100 and
// the 15 after it, wrapping from 99 to 00.
std::vector<int> ExpiryYearNumbers(int currentYear);

// "%02d" of n (0..99).
std::string TwoDigits(int n);

// The full year a two-digit year stands for: the one within fifty years of
// the current year, from 50 years before it to 49 after (in 2026, 76 is
// 1976 and 75 is 2075). Every year the list offers is read as itself.
int FullExpiryYear(int twoDigitYear, int currentYear);

// True when a card with that month and two-digit year texts has expired
// on the given date (month 1..12): before the current month of the
// current year, or in an earlier year. A card is good through the whole of
// its expiry month.
bool IsCardExpired(const std::string& monthText, const std::string& yearText, int currentYear, int currentMonth);
