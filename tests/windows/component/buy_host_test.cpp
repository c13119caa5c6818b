// buy.exe, the sample host, run as a separate program.
#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"

namespace {

using wintest::kProductRoot;
using wintest::ProcessResult;
using wintest::Quote;
using wintest::RunProcess;
using wintest::TextWithZero;
using wintest::WriteValue;

ProcessResult RunBuy(const std::string& arguments) {
  return RunProcess(Quote(wintest::WindowsPath(BUY_EXE_PATH)) + (arguments.empty() ? "" : " " + arguments));
}

using BuyHost = wintest::ProductRootTest;

TEST_F(BuyHost, UserInfoPrintsNameAndCompany) {
  WriteValue(kProductRoot, "name", TextWithZero("Ada Lovelace"));
  WriteValue(kProductRoot, "compname", TextWithZero("Analytical Engines"));
  const ProcessResult run = RunBuy("--user-info");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(run.output, "name: Ada Lovelace\ncompany: Analytical Engines\n");
}

TEST_F(BuyHost, UserInfoFailureIsReported) {
  WriteValue(kProductRoot, "name", TextWithZero(std::string(300, 'n')));
  const ProcessResult run = RunBuy("--user-info");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1u) << run.output;
  EXPECT_NE(run.output.find("cannot be read"), std::string::npos) << run.output;
}

// A negative price is refused before any dialog, so no buyer is needed.
TEST_F(BuyHost, BuyPrintsAndReturnsTheResult) {
  const ProcessResult run = RunBuy("TEST Zorin \"Zorin Pro\" -1 \"\"");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.output, "0\n");
  EXPECT_EQ(run.exitCode, 0u);
}

struct UsageCase {
  const char* label;
  const char* arguments;
  const char* message;
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }
};

class BuyHostUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(BuyHostUsage, BadArgumentsGiveAClearErrorAndStatus2) {
  const ProcessResult run = RunBuy(GetParam().arguments);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 2u) << run.output;
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("usage: buy"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BuyHostUsage,
    ::testing::Values(UsageCase{"None", "", "no arguments"},
                      UsageCase{"TooFew", "V P I 100", "got 4 argument(s)"},
                      UsageCase{"TooMany", "V P I 100 E F", "got 6 argument(s)"},
                      UsageCase{"PriceNotANumber", "V P I 12x E", "PRICE must be a whole number"},
                      UsageCase{"PriceDecimal", "V P I 12.50 E", "PRICE must be a whole number"},
                      UsageCase{"PriceEmpty", "V P I \"\" E", "PRICE must be a whole number"},
                      UsageCase{"PriceTooLarge", "V P I 2147483648 E", "PRICE must be a whole number"},
                      UsageCase{"UnknownOption", "--user", "got 1 argument(s)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BuyHostHelp, HelpPrintsUsage) {
  const ProcessResult run = RunBuy("--help");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output.rfind("usage: buy", 0), 0u) << run.output;
}

}  // namespace
