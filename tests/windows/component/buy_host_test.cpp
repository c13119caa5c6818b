// buy.exe, the sample host, run as a separate program.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "command_line.h"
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

// Only the program path is quoted here. The arguments are passed on as written, so a test must put
// its own quotes around values that are empty or contain spaces.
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
  // Compared whole, so any extra line of output fails the test.
  EXPECT_EQ(run.output, "name: Ada Lovelace\ncompany: Analytical Engines\n");
}

TEST_F(BuyHost, UserInfoFailureIsReported) {
  // A name of 300 characters makes the read fail. The failure must give status 1, distinct from 2
  // for bad arguments and 3 for a DLL that cannot be used.
  WriteValue(kProductRoot, "name", TextWithZero(std::string(300, 'n')));
  const ProcessResult run = RunBuy("--user-info");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1u) << run.output;
  EXPECT_NE(run.output.find("cannot be read"), std::string::npos) << run.output;
}

// A negative price is refused before any dialog, so no buyer is needed: a
// purchase that was not authorized prints 0 and exits with 1.
TEST_F(BuyHost, NotAuthorizedPrintsZeroAndExitsWith1) {
  // The quoted empty string counts as the fifth argument; without it there would be four and the
  // run would end as a usage error with status 2. The price -1 passes the argument check and is
  // refused only by Buy.
  const ProcessResult run = RunBuy("TEST Zorin \"Zorin Pro\" -1 \"\"");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.output, "0\n");
  EXPECT_EQ(run.exitCode, 1u);
}

// Only Buy's 1 is success for a shell; anything else it might return is not.
TEST(BuyHostExitStatus, OnlyAnAuthorizationIsSuccess) {
  // A shell takes status 0 as success, so Buy's 1 maps to 0 and its 0 to 1. The other rows make
  // sure that neither sign nor size lets another value pass as an authorization.
  const struct {
    std::int32_t result;
    int status;
  } cases[] = {{1, 0}, {0, 1}, {-1, 1}, {2, 1}, {INT32_MIN, 1}, {INT32_MAX, 1}};
  for (const auto& c : cases) EXPECT_EQ(ExitStatusForBuyResult(c.result), c.status) << c.result;
}

// buy.exe copied into a folder of its own, optionally beside a stand-in for
// cartwell.dll; the folder is removed afterwards.
class LoneBuyHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    // GetTempPathA returns a path that ends in a backslash, so the name is appended directly. The
    // process id keeps test programs running at the same time out of each other's folders.
    folder_ = std::string(temp) + "cartwell-lone-buy-" + std::to_string(GetCurrentProcessId());
    // A folder left by an earlier run that broke off is accepted and used again.
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    exe_ = folder_ + "\\buy.exe";
    // FALSE allows overwriting, so a leftover buy.exe is replaced by the current one.
    ASSERT_TRUE(CopyFileA(wintest::WindowsPath(BUY_EXE_PATH).c_str(), exe_.c_str(), FALSE));
  }
  // The files go first because RemoveDirectoryA removes only an empty folder. Results are ignored:
  // in the test without a DLL, deleting it simply fails.
  void TearDown() override {
    DeleteFileA(exe_.c_str());
    DeleteFileA((folder_ + "\\cartwell.dll").c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  ProcessResult Run(const std::string& arguments) { return RunProcess(Quote(exe_) + " " + arguments); }

  std::string folder_, exe_;
};

TEST_F(LoneBuyHost, MissingDllExitsWith3) {
  // Both ways of using the host need the DLL, one for GetUserInfo and one for Buy, so each must
  // report the failed load.
  for (const char* arguments : {"--user-info", "V P I 100 E"}) {
    const ProcessResult run = Run(arguments);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3u) << arguments << ": " << run.output;
    EXPECT_NE(run.output.find("cannot load"), std::string::npos) << run.output;
  }
}

// A DLL named cartwell.dll that has none of the exports (the system's
// version.dll under another name).
TEST_F(LoneBuyHost, MissingExportExitsWith3) {
  char system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
  // The copy is a real DLL that loads, so the run gets past "cannot load" and fails at the export
  // lookup instead.
  ASSERT_TRUE(CopyFileA((std::string(system) + "\\version.dll").c_str(), (folder_ + "\\cartwell.dll").c_str(), FALSE));
  // The message must name the export that the chosen command needs, which shows that each command
  // looks up its own.
  const struct {
    const char* arguments;
    const char* missing;
  } cases[] = {{"--user-info", "no export GetUserInfo"}, {"V P I 100 E", "no export Buy"}};
  for (const auto& c : cases) {
    const ProcessResult run = Run(c.arguments);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3u) << c.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(c.missing), std::string::npos) << run.output;
  }
}

struct UsageCase {
  const char* label;
  const char* arguments;
  const char* message;
  // Shows the label in failure output; as a friend defined in the class it is found only through
  // its UsageCase argument.
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }
};

class BuyHostUsage : public ::testing::TestWithParam<UsageCase> {};

// Three things must hold together: status 2, the message for this particular mistake, and the
// usage text, so that a caller sees both the error and the correct form.
TEST_P(BuyHostUsage, BadArgumentsGiveAClearErrorAndStatus2) {
  const ProcessResult run = RunBuy(GetParam().arguments);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 2u) << run.output;
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("usage: buy"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BuyHostUsage,
    ::testing::Values(UsageCase{"None", "", "no arguments"}, UsageCase{"TooFew", "V P I 100", "got 4 argument(s)"},
                      UsageCase{"TooMany", "V P I 100 E F", "got 6 argument(s)"},
                      UsageCase{"PriceNotANumber", "V P I 12x E", "PRICE must be a whole number"},
                      UsageCase{"PriceDecimal", "V P I 12.50 E", "PRICE must be a whole number"},
                      UsageCase{"PriceEmpty", "V P I \"\" E", "PRICE must be a whole number"},
                      UsageCase{"PriceTooLarge", "V P I 2147483648 E", "PRICE must be a whole number"},
                      UsageCase{"UnknownOption", "--user", "got 1 argument(s)"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(BuyHostHelp, HelpPrintsUsage) {
  const ProcessResult run = RunBuy("--help");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u);
  // rfind with position 0 matches only at the start, so the usage text must come first here; for
  // bad arguments it may follow the error message.
  EXPECT_EQ(run.output.rfind("usage: buy", 0), 0u) << run.output;
}

}  // namespace
