// Buy as most hosts run on Windows Vista to 11: started without elevation.
// The machine's product root exists with an installer's descriptor
// (Administrators and SYSTEM full control, Users read) and the installer's
// AuthServerHost, written by the 32-bit reg tool; Buy runs on a thread that
// holds a token whose Administrators group only denies. The robot plays the
// buyer against the real cartwell-authd (127.0.0.61) and danted
// (127.0.0.1:10801) that with-servers runs beside each case.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "buyer/scripted_buyer.h"
#include "net_support.h"
#include "robot/robot_thread.h"
#include "support/loaded_component.h"
#include "support/non_elevated.h"
#include "support/process_runner.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"

namespace {

using robot::CWindowDriver;
using wintest::CNonElevated;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::Snapshot;
using wintest::StoredText;

constexpr char kAuthd[] = "127.0.0.61";
constexpr char kPassword[] = "correct horse";
constexpr int kEraseInfo = 1013;
const HKEY kUser = HKEY_CURRENT_USER;

class NonElevatedBuy : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    ProductRootTest::SetUp();
    nettest::DeleteSystemProxyValues();
    ASSERT_NO_FATAL_FAILURE(wintest::ProtectMachineKey(kProductRoot));
    // The installer, a 32-bit program, points the component at the server.
    const wintest::ProcessResult run = wintest::RunProcess("C:\\windows\\syswow64\\reg.exe add " +
                                                           wintest::Quote("HKLM\\" + std::string(kProductRoot)) +
                                                           " /v AuthServerHost /t REG_SZ /d " + kAuthd + " /f");
    ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output;
    component_ = std::make_unique<wintest::CLoadedComponent>(CARTWELL_DLL_PATH);
    ASSERT_TRUE(component_->Module());
  }
  void TearDown() override {
    component_.reset();
    nettest::DeleteSystemProxyValues();
    ProductRootTest::TearDown();
  }

  // Buy on this thread, not elevated, while the robot plays the buyer.
  int32_t BuyWith(const std::function<void()>& script) {
    CNonElevated host;
    robot::CRobotThread robot(script);
    const int32_t result = component_->Buy()("ACME", "Zorin", "Zorin Pro", 1999, "non-elevated");
    EXPECT_EQ(robot.Finish(), "");
    return result;
  }

  void FirstPurchase() {
    buyer::FillBilling(buyer::WaitForBilling(), buyer::BillingInput{}, pictures_);
    buyer::ChoosePassword(kPassword, pictures_);
    buyer::ConfirmOrder(buyer::WaitForOrder(), false, pictures_);
  }

  std::unique_ptr<wintest::CLoadedComponent> component_;
  buyer::CPictures pictures_;
};

TEST_F(NonElevatedBuy, AFirstPurchaseStoresInTheUsersRootAndAReturningBuyerBuysAgain) {
  const auto machineBefore = Snapshot(kProductRoot);
  EXPECT_EQ(BuyWith([&] { FirstPurchase(); }), 1);
  EXPECT_EQ(ReadValue(kProductRoot, "name", kUser), StoredText("Ann Example"));
  EXPECT_EQ(ReadValue(kProductRoot, "v", kUser), StoredText("2.0"));
  EXPECT_EQ(Snapshot(kProductRoot), machineBefore);  // nothing written there, and no default
  // The receipt too is the user's, and read back without elevation.
  const std::string receipts = std::string(kProductRoot) + "\\Receipts";
  const auto kept = ReadValue(receipts, "ACME Zorin", kUser);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(ReadValue(receipts, "ACME Zorin"));
  {
    CNonElevated host;
    int32_t error = -1, cents = 0, receipt = -1;
    uint32_t txn = 0;
    EXPECT_EQ(component_->GetLastPurchase()(&error, &txn, &cents, &receipt), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(receipt, CARTWELL_RECEIPT_STORED);
    std::vector<char> buffer(kept->data.size() + 1, '#');
    EXPECT_EQ(component_->GetReceipt()("ACME", "Zorin", buffer.data(), static_cast<int32_t>(buffer.size())),
              static_cast<int32_t>(buffer.size()));
    EXPECT_EQ(std::string(buffer.data(), kept->data.size()), std::string(kept->data.begin(), kept->data.end()));
    EXPECT_EQ(component_->VerifyReceipt()(buffer.data(), static_cast<int32_t>(buffer.size())), 1);
  }
  EXPECT_EQ(BuyWith([&] { buyer::ReturningPurchase(kPassword, false, pictures_); }), 1);
  char name[256] = {}, company[256] = {};
  {
    CNonElevated host;
    EXPECT_EQ(component_->GetUserInfo()(name, 255, company, 255), 1);
  }
  EXPECT_STREQ(name, "Ann Example");
}

// A record an elevated host (or an earlier version) left in the machine's
// root: used without elevation, and Erase Info says it stays.
TEST_F(NonElevatedBuy, AMachineRecordIsUsedAndEraseInfoSaysItCouldNotBeErased) {
  {
    robot::CRobotThread robot([&] { FirstPurchase(); });
    EXPECT_EQ(component_->Buy()("ACME", "Zorin", "Zorin Pro", 1999, "elevated"), 1);
    EXPECT_EQ(robot.Finish(), "");
  }
  ASSERT_EQ(ReadValue(kProductRoot, "name"), StoredText("Ann Example"));
  const auto machineBefore = Snapshot(kProductRoot);

  EXPECT_EQ(BuyWith([&] { buyer::ReturningPurchase(kPassword, false, pictures_); }), 1);
  std::string told;
  EXPECT_EQ(BuyWith([&] {
              const CWindowDriver entry = buyer::WaitForPasswordEntry();
              entry.ClickAsync(kEraseInfo);
              if (!buyer::WaitForMessage().PressAndWaitGone(IDYES)) throw std::runtime_error("the question stayed");
              told = buyer::AnswerMessage(buyer::WaitForMessage(), pictures_, "machine-record-kept");
              if (!robot::WaitUntilGone(entry.Handle())) throw std::runtime_error("the password dialog stayed");
            }),
            0);
  EXPECT_NE(told.find("only an administrator"), std::string::npos) << told;
  EXPECT_EQ(Snapshot(kProductRoot), machineBefore);
}

TEST_F(NonElevatedBuy, BBSetProxyStoresForTheUserAndThePurchaseGoesThroughIt) {
  {
    CNonElevated host;
    component_->BBSetProxy()("127.0.0.1", 10801, 0);
  }
  EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyServer", kUser), StoredText("127.0.0.1"));
  EXPECT_EQ(BuyWith([&] { FirstPurchase(); }), 1);
  const char* dir = std::getenv("CARTWELL_E2E_DIR");
  ASSERT_NE(dir, nullptr);
  std::ifstream in(std::string("Z:") + dir + "/danted.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find(std::string(kAuthd) + ".8921"), std::string::npos) << log.str();
}

}  // namespace
