// The expiry lists' years, the two-digit year window, the expiry check and
// the card number's form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_expiry.h"
#include "card_number_form.h"

namespace {

// Pins down how two-digit expiry years are listed, read back as full years and compared with a
// given month, and which texts have the form of a card number. The current year and month are
// arguments, so the results do not depend on the day the tests run. One test joins the parts by
// sending the output of ExpiryYearNumbers through FullExpiryYear and IsCardExpired.
TEST(ExpiryYears, SixteenFromTheCurrentYearWrappingPast99) {
  EXPECT_EQ(ExpiryYearNumbers(2026), (std::vector<int>{26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41}));
  // Ten entries, 90 to 99, are followed by six from the next century, where 0 means 2100.
  EXPECT_EQ(ExpiryYearNumbers(2090), (std::vector<int>{90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ExpiryYearNumbers(2099).front(), 99);
  EXPECT_EQ(ExpiryYearNumbers(2099).back(), 14);
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(41), "41");
}

struct YearCase {
  int current;
  int twoDigits;
  int full;
};

TEST(ExpiryYears, TwoDigitsReadWithinFiftyYearsOfNow) {
  // The window runs from 50 years back to 49 years ahead, so each two-digit number has exactly one
  // reading. For 2026, 75 is 2075 (49 ahead) but 76 is 1976 (50 back); for 2086, 35 becomes 2135
  // and 36 stays 2036.
  for (const YearCase& c : {YearCase{2026, 49, 2049}, YearCase{2026, 50, 2050}, YearCase{2026, 75, 2075},
                            YearCase{2026, 76, 1976}, YearCase{2026, 26, 2026}, YearCase{2026, 25, 2025},
                            YearCase{2026, 3, 2003}, YearCase{2035, 50, 2050}, YearCase{2050, 0, 2000},
                            YearCase{2050, 99, 2099}, YearCase{2086, 0, 2100}, YearCase{2086, 36, 2036},
                            YearCase{2086, 35, 2135}, YearCase{2099, 14, 2114}, YearCase{1999, 49, 1949}, YearCase{1999, 48, 2048},
                            YearCase{1999, 50, 1950}}) {
    EXPECT_EQ(FullExpiryYear(c.twoDigits, c.current), c.full) << c.current << " " << c.twoDigits;
  }
}

// Whatever the year, every entry of its list is read as a year from the
// current one on, in list order: none is refused as expired.
TEST(ExpiryYears, EveryListedYearIsReadAsItself) {
  // The range crosses the turns to 2000, 2100 and 2200, where the list wraps.
  for (int current = 1990; current <= 2200; ++current) {
    const std::vector<int> numbers = ExpiryYearNumbers(current);
    for (size_t k = 0; k < numbers.size(); ++k) {
      ASSERT_EQ(FullExpiryYear(numbers[k], current), current + static_cast<int>(k)) << current;
      // January against January is the tightest case: the first entry expires in the current month
      // and must still be accepted.
      ASSERT_FALSE(IsCardExpired("01", TwoDigits(numbers[k]), current, 1)) << current;
    }
  }
}

struct ExpiredCase {
  const char* month;
  const char* year;
  int currentYear;
  int currentMonth;
  bool expired;
};

TEST(CardExpiry, BeforeTheCurrentMonthOfTheCurrentYear) {
  // The month matters only when the years are equal: 01/27 is good in December 2026, although 1 is
  // less than 12. A card lasts through its expiry month, and an empty month or year counts as
  // expired.
  for (const ExpiredCase& c : {ExpiredCase{"12", "26", 2026, 12, false}, ExpiredCase{"11", "26", 2026, 12, true},
                               ExpiredCase{"01", "27", 2026, 12, false}, ExpiredCase{"12", "25", 2026, 12, true},
                               ExpiredCase{"01", "49", 2026, 12, false}, ExpiredCase{"01", "50", 2026, 12, false},
                               ExpiredCase{"01", "76", 2026, 12, true}, ExpiredCase{"06", "50", 2050, 7, true},
                               ExpiredCase{"07", "50", 2050, 7, false}, ExpiredCase{"01", "00", 2099, 12, false},
                               ExpiredCase{"", "26", 2026, 1, true}, ExpiredCase{"01", "", 2026, 1, true}}) {
    EXPECT_EQ(IsCardExpired(c.month, c.year, c.currentYear, c.currentMonth), c.expired)
        << c.month << "/" << c.year << " on " << c.currentMonth << "/" << c.currentYear;
  }
}

TEST(LeadingNumber, LeadingDigitsOrZero) {
  // Leading spaces are skipped, a minus sign is kept and reading stops at the first other
  // character. A number too large for 32 bits gives the largest int instead of wrapping.
  EXPECT_EQ(LeadingNumber(""), 0);
  EXPECT_EQ(LeadingNumber("07"), 7);
  EXPECT_EQ(LeadingNumber("7x"), 7);
  EXPECT_EQ(LeadingNumber(" 12"), 12);
  EXPECT_EQ(LeadingNumber("x12"), 0);
  EXPECT_EQ(LeadingNumber("-3"), -3);
  EXPECT_EQ(LeadingNumber("99999999999999"), 2147483647);
}

struct FormCase {
  const char* number;
  bool good;
};

TEST(CardNumberForm, TenToSixteenDigitsStartingWith4Or5) {
  // The lengths 9, 10, 16 and 17 mark both limits. The row with \x80 has ten characters, so only
  // that byte can refuse it; the 1 after it is written \x31 because \x801 would be read as a
  // single escape.
  for (const FormCase& c :
       {FormCase{"4111111111", true}, FormCase{"5555555555", true}, FormCase{"4111111111111111", true},
        FormCase{"411111111", false}, FormCase{"41111111111111111", false}, FormCase{"6111111111", false},
        FormCase{"3111111111111111", false}, FormCase{"", false}, FormCase{"4111*11111111", false},
        FormCase{"4111 1111 1111", false}, FormCase{"4111-1111-1111", false}, FormCase{"41111111\x80\x31", false},
        FormCase{"411111111\t1", false}, FormCase{"5555555555x", false}}) {
    EXPECT_EQ(HasCardNumberForm(c.number), c.good) << c.number;
  }
}

}  // namespace
