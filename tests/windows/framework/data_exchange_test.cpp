// The integer parse and the framework texts, on their own.
#include <gtest/gtest.h>

#include <climits>

#include "framework/data_exchange.h"

namespace {

// Exercises two pure text helpers of the framework without opening a window: the parse of a dialog
// integer and the filling of numbered places in a message. Each ParseCase gives an input, whether
// it must be accepted and the number expected; value plays no part when ok is false.
struct ParseCase {
  const char* text;
  bool ok;
  int value;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ParseCase.
// The quotes make empty and blank inputs visible.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DialogIntParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DialogIntParse, AcceptsDecimalIntegersOnly) {
  const ParseCase c = GetParam();
  // No accepted case expects -12345, so a refused parse that still wrote would show.
  int value = -12345;
  EXPECT_EQ(framework::ParseDialogInt(c.text, value), c.ok);
  EXPECT_EQ(value, c.ok ? c.value : -12345);  // untouched when refused
}

// Numbers out of range are accepted and clamped: twenty nines give INT_MAX. Blanks may surround
// the number but not split it.
INSTANTIATE_TEST_SUITE_P(Cases, DialogIntParse,
                         ::testing::Values(ParseCase{"0", true, 0}, ParseCase{"65535", true, 65535},
                                           ParseCase{" 42 ", true, 42}, ParseCase{"-7", true, -7},
                                           ParseCase{"+7", true, 7}, ParseCase{"007", true, 7},
                                           ParseCase{"2147483647", true, INT_MAX},
                                           ParseCase{"-2147483648", true, INT_MIN},
                                           ParseCase{"99999999999999999999", true, INT_MAX},
                                           ParseCase{"-99999999999999999999", true, INT_MIN},
                                           ParseCase{"", false, 0}, ParseCase{" ", false, 0},
                                           ParseCase{"-", false, 0}, ParseCase{"1 2", false, 0},
                                           ParseCase{"0x10", false, 0}, ParseCase{"12a", false, 0},
                                           ParseCase{"1.5", false, 0}, ParseCase{"--1", false, 0}));

TEST(FrameworkText, ReplacesNumberedPlaces) {
  EXPECT_EQ(framework::FormatFrameworkText(framework::kIntRangeText, {"0", "65535"}),
            "Please enter an integer between 0 and 65535.");
  EXPECT_EQ(framework::FormatFrameworkText(framework::kMaxCharsText, {"50"}),
            "Please enter no more than 50 characters.");
  // Places go by number, not by order: %2 takes "b". With no third text, %3 stays as written.
  EXPECT_EQ(framework::FormatFrameworkText("%2 %1 %3 100%", {"a", "b"}), "b a %3 100%");
}

}  // namespace
