// Which card numbers have the form that can be stored and sent.
#include "portable/card_number_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The number is a std::string so that the row with a zero byte inside keeps all its 11 characters;
// a char pointer would end at the zero.
struct FormCase {
  std::string number;
  bool wellFormed;
};

TEST(CardNumberForm, TenToSixteenDigitsStartingWithFourOrFive) {
  // Apart from the empty, 9-digit and 17-digit rows, the refused texts are 10 to 16 bytes long, so
  // their length cannot be what refuses them. Literals are split after an escape to keep the
  // following digits out of it.
  const FormCase cases[] = {
      {"", false},
      {"411111111", false},            // 9 digits
      {"4111111111", true},            // 10
      {"5111111111", true},
      {"4111111111111111", true},      // 16
      {"5555555555554444", true},
      {"41111111111111111", false},    // 17
      {"3111111111111111", false},     // starts with 3
      {"6011111111111117", false},
      {"0411111111", false},
      {"4111*11111", false},           // the store's padding character
      {"4111-1111-1111", false},
      {"4111 1111 1111", false},
      {" 4111111111", false},
      {"4111111111 ", false},
      {std::string("41111111\t11"), false},
      {std::string("4111111\x80" "11"), false},
      {std::string("41111111\0" "11", 11), false},
      {"4111111111a", false},
      {"\xef\xbc\x94\xef\xbc\x91" "11111111", false},  // full-width digits
  };
  for (const FormCase& c : cases) EXPECT_EQ(IsWellFormedCardNumber(c.number), c.wellFormed) << '"' << c.number << '"';
}

}  // namespace
