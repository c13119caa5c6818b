// Cutting typed texts to their stored sizes.
#include "portable/text_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CutCase {
  std::string text;
  std::size_t max;
  std::string cut;
};

TEST(CutText, KeepsTheFirstCharactersAndNeverSplitsALineBreak) {
  const std::string sixty(60, 'n');
  const CutCase cases[] = {
      {"", 49, ""},
      {"short", 49, "short"},
      {std::string(49, 'a'), 49, std::string(49, 'a')},
      {sixty, 49, std::string(49, 'n')},
      {"ab\r\ncd", 3, "ab"},       // would end on the CR
      {"ab\r\ncd", 4, "ab\r\n"},   // ends after the LF
      {"ab\r\ncd", 2, "ab"},
      {"ab\rcd", 3, "ab\r"},       // a CR of its own is the text's
      {"\r\n", 1, ""},
      {"abc", 0, ""},
  };
  for (const CutCase& c : cases) EXPECT_EQ(CutText(c.text, c.max), c.cut) << '"' << c.text << "\" to " << c.max;
}

}  // namespace
