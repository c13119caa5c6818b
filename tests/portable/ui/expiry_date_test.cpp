// The expiry lists and the reading of two-digit years, for years the tests
// cannot wait for.
#include "portable/expiry_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds expected lists from plain numbers in the form the dialog uses: 7 becomes "07" and 0
// becomes "00". The numbers must already be reduced to two digits; 100 would give "100".
std::vector<std::string> Years(std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  for (int n : numbers) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    out.push_back(text);
  }
  return out;
}

// The list has no blank entry at the top, so index 0 is January.
TEST(ExpiryLists, MonthsAreZeroPaddedOneToTwelve) {
  EXPECT_EQ(ExpiryMonthEntries(), Years({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

struct YearListCase {
  int currentYear;
  std::vector<std::string> entries;
};

TEST(ExpiryLists, YearsRunSixteenFromTheCurrentOneAndWrapPast99) {
  // 2084 is the last year of its century whose list does not wrap, ending at 84 + 15 = 99. In 2085
  // the sixteenth entry is 100, shown as "00", and in 2099 the wrap comes right after the first
  // entry.
  const YearListCase cases[] = {
      {2007, Years({7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})},
      {2026, Years({26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41})},
      {2035, Years({35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50})},
      {2084, Years({84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99})},
      {2085, Years({85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 0})},
      {2090, Years({90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 0, 1, 2, 3, 4, 5})},
      {2099, Years({99, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})},
      {2100, Years({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})},
  };
  for (const YearListCase& c : cases) EXPECT_EQ(ExpiryYearEntries(c.currentYear), c.entries) << c.currentYear;
}

TEST(ExpiryLists, EveryYearEntryIsTwoDigitsInEveryCentury) {
  // The range crosses the turns of 2000, 2100, 2200 and 2300, where a missing reduction or a
  // missing zero would show.
  for (int year = 1990; year <= 2300; ++year) {
    for (const std::string& entry : ExpiryYearEntries(year)) {
      // Checked first because a failed ASSERT leaves the test, so the next line never indexes past
      // the end of an empty entry.
      ASSERT_EQ(entry.size(), 2u) << year << ": " << entry;
      ASSERT_TRUE(entry[0] >= '0' && entry[0] <= '9' && entry[1] >= '0' && entry[1] <= '9') << year;
    }
  }
}

// Shared by two tests: value is the number read in the first and a list index in the month
// selection test.
struct NumberCase {
  const char* text;
  int value;
};

TEST(ExpiryLists, LeadingNumberReadsLeadingDigitsOnly) {
  // Reading stops at the first character that is not a digit, so "05/27" gives 5 and " 12" gives
  // 0. Results are capped at 999999, which keeps very long digit strings from overflowing; leading
  // zeros do not count towards the cap.
  const NumberCase cases[] = {
      {"", 0},     {"07", 7},   {"7", 7},       {"12", 12},         {"05/27", 5},
      {"x12", 0},  {" 12", 0},  {"-3", 0},      {"3a", 3},          {"000041", 41},
      {"999999", 999999}, {"1000000", 999999}, {"99999999999999999999999", 999999},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value) << '"' << c.text << '"';
}

struct SelectionCase {
  int currentYear;
  const char* text;
  int index;
};

TEST(ExpiryLists, TheYearTextSelectsItsEntryOrElseTheFirst) {
  // Entries match by number, not by spelling: in 2007 "8" selects "08" at index 1. In 2090 "00" is
  // at index 10, after the ten entries 90 to 99. A four-digit "2091" is not shortened to 91, so it
  // falls back to index 0, as does a year outside the list.
  const SelectionCase cases[] = {
      {2026, "", 0},    {2026, "26", 0},  {2026, "27", 1},    {2026, "41", 15}, {2026, "42", 0},
      {2026, "25", 0},  {2026, "05", 0},  {2007, "05", 0},    {2007, "07", 0},  {2007, "8", 1},
      {2026, "49", 0},  {2026, "50", 0},  {2035, "49", 14},   {2035, "50", 15}, {2090, "00", 10},
      {2090, "05", 15}, {2090, "89", 0},  {2090, "2091", 0},  {2026, "2027", 0}, {2026, "x", 0},
  };
  for (const SelectionCase& c : cases)
    EXPECT_EQ(ExpiryEntryIndex(ExpiryYearEntries(c.currentYear), c.text), c.index)
        << c.currentYear << " \"" << c.text << '"';
}

TEST(ExpiryLists, TheMonthTextSelectsItsEntryOrElseTheFirst) {
  const auto months = ExpiryMonthEntries();
  // "01" and "1" name the first entry, so their 0 looks the same as the fallback; "07", "12" and
  // "09x" are the rows that prove a match. "09x" counts as 9 and so gives index 8.
  const NumberCase cases[] = {{"", 0}, {"01", 0}, {"1", 0}, {"07", 6}, {"12", 11},
                              {"13", 0}, {"00", 0}, {"ab", 0}, {"09x", 8}};
  for (const NumberCase& c : cases) EXPECT_EQ(ExpiryEntryIndex(months, c.text), c.value) << '"' << c.text << '"';
}

struct FullYearCase {
  int twoDigits;
  int currentYear;
  int fullYear;
};

TEST(ExpiryYear, TwoDigitsMeanTheNearestYearWithinFiftyBackAndFortyNineAhead) {
  // The window runs from currentYear - 50 to currentYear + 49, which holds each two-digit value
  // exactly once. For 2026 that is 1976 to 2075, so 75 means 2075 and 76 means 1976; for 2090 it
  // is 2040 to 2139. The last row expects a full 2049 to come back unchanged.
  const FullYearCase cases[] = {
      {49, 2026, 2049}, {50, 2026, 2050}, {75, 2026, 2075}, {76, 2026, 1976}, {26, 2026, 2026},
      {25, 2026, 2025}, {0, 2026, 2000},  {99, 2026, 1999}, {49, 2000, 2049}, {50, 2000, 1950},
      {50, 2035, 2050}, {84, 2035, 2084}, {85, 2035, 1985}, {0, 2085, 2100},  {5, 2090, 2105},
      {39, 2090, 2139}, {40, 2090, 2040}, {99, 2099, 2099}, {0, 2099, 2100},  {14, 2099, 2114},
      {0, 2100, 2100},  {2049, 2026, 2049},
  };
  for (const FullYearCase& c : cases)
    EXPECT_EQ(FullExpiryYear(c.twoDigits, c.currentYear), c.fullYear) << c.twoDigits << " in " << c.currentYear;
}

// The reading that the window replaces: 00-49 as 20YY, 50-99 as 19YY.
int CenturyRuleYear(int twoDigits) { return twoDigits < 50 ? 2000 + twoDigits : 1900 + twoDigits; }

TEST(ExpiryYear, EveryYearOfferedUpTo2034ReadsAsBefore) {
  // 2034 is the last year for which the two readings agree on the whole list, which then ends at
  // 49. The 2035 list ends at 50, which the window reads as 2050 and the old rule as 1950.
  for (int year = 2000; year <= 2034; ++year)
    for (const std::string& entry : ExpiryYearEntries(year))
      EXPECT_EQ(FullExpiryYear(LeadingNumber(entry), year), CenturyRuleYear(LeadingNumber(entry)))
          << entry << " in " << year;
}

// Whatever the year, the list offers the current year and the fifteen after
// it, each read as itself: none is refused as expired, and none lies in the
// past or more than fifteen years ahead.
TEST(ExpiryYear, EveryEntryOfferedMeansTheYearItStandsFor) {
  // Ties the three functions together: in 2085 the entry at k = 15 is "00", LeadingNumber gives 0,
  // and FullExpiryYear must return 2100.
  for (int year = 1990; year <= 2300; ++year) {
    const auto entries = ExpiryYearEntries(year);
    // The index relies on the list having at least kExpiryYearCount entries.
    for (int k = 0; k < kExpiryYearCount; ++k)
      ASSERT_EQ(FullExpiryYear(LeadingNumber(entries[static_cast<size_t>(k)]), year), year + k) << year;
  }
}

// Month and year are texts, as the lists hold them; currentMonth counts from 1.
struct PassedCase {
  const char* month;
  const char* year;
  int currentYear, currentMonth;
  bool passed;
};

TEST(ExpiryYear, ACardExpiresAfterItsMonth) {
  // A card is good through the whole of its month: 12/26 has not passed in December 2026, but
  // 11/26 has. The year goes through the window first, so 01/50 is still ahead in 2026 (2050) but
  // long past in 2000 (1950), and 06/00 in July 2099 means June 2100.
  const PassedCase cases[] = {
      {"12", "26", 2026, 12, false}, {"11", "26", 2026, 12, true},  {"01", "27", 2026, 12, false},
      {"12", "25", 2026, 1, true},   {"01", "49", 2026, 6, false},  {"01", "50", 2026, 6, false},
      {"01", "76", 2026, 6, true},   {"01", "50", 2000, 6, true},   {"06", "00", 2099, 7, false},
      {"06", "99", 2099, 6, false},  {"05", "99", 2099, 6, true},   {"", "", 2026, 1, true},  // read as 00/00
  };
  for (const PassedCase& c : cases)
    EXPECT_EQ(ExpiryHasPassed(c.month, c.year, c.currentYear, c.currentMonth), c.passed)
        << c.month << "/" << c.year << " on " << c.currentMonth << "/" << c.currentYear;
}

}  // namespace
