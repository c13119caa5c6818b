// The component as a host without elevation loads it, in either build: the
// 64-bit one and the 32-bit one under 32-bit Wine both find what an
// installer left in the machine's product root (32-bit view) and write
// nothing there. The machine's key has an installer's descriptor
// (Administrators and SYSTEM full control, Users read) and the test's
// thread a token whose Administrators group only denies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "support/loaded_component.h"
#include "support/non_elevated.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "ui/resources/resource_ids.h"

namespace {

using robot::CWindowDriver;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::Snapshot;
using wintest::TextWithZero;
using wintest::WriteValue;

class BuyHostNonElevated : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    ProductRootTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(wintest::ProtectMachineKey(kProductRoot));
    // What an installer wrote, elevated.
    WriteValue(kProductRoot, "SocksProxyServer", TextWithZero("installer.example"));
    WriteValue(kProductRoot, "SocksProxyPort", wintest::Dword(1080));
    WriteValue(kProductRoot, "SocksProxyEnable", wintest::Dword(1));
    WriteValue(kProductRoot, "name", TextWithZero("Ada"));
    WriteValue(kProductRoot, "compname", TextWithZero("Analytical"));
    machineBefore_ = Snapshot(kProductRoot);
    host_ = std::make_unique<wintest::CNonElevated>();
    component_ = std::make_unique<wintest::CLoadedComponent>(CARTWELL_DLL_PATH);
    ASSERT_TRUE(component_->Module());
  }
  void TearDown() override {
    component_.reset();
    host_.reset();
    EXPECT_EQ(Snapshot(kProductRoot), machineBefore_);
    ProductRootTest::TearDown();
  }

  wintest::TreeSnapshot machineBefore_;
  std::unique_ptr<wintest::CNonElevated> host_;
  std::unique_ptr<wintest::CLoadedComponent> component_;
};

TEST_F(BuyHostNonElevated, TheTokenCannotWriteTheMachinesRoot) {
  EXPECT_EQ(wintest::MachineWriteOpen(kProductRoot), ERROR_ACCESS_DENIED);
}

TEST_F(BuyHostNonElevated, GetUserInfoReadsTheMachinesRecord) {
  char name[256] = {}, company[256] = {};
  EXPECT_EQ(component_->GetUserInfo()(name, 255, company, 255), 1);
  EXPECT_STREQ(name, "Ada");
  EXPECT_STREQ(company, "Analytical");
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, HKEY_CURRENT_USER));
}

// The settings dialog shows the installer's proxy: the component read it.
TEST_F(BuyHostNonElevated, TheInstallersProxySettingsAreRead) {
  std::string server, port;
  robot::CRobotThread robot([&] {
    const CWindowDriver dialog = CWindowDriver::WaitFor({"Socks Proxy Settings", robot::kDialogClass});
    server = dialog.ControlText(IDC_SOCKS_SERVER);
    port = dialog.ControlText(IDC_SOCKS_PORT);
    dialog.ClickAsync(IDCANCEL);
    if (!robot::WaitUntilGone(dialog.Handle())) throw std::runtime_error("the dialog stayed open");
  });
  component_->BBSetProxy()(nullptr, 0, 1);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(server, "installer.example");
  EXPECT_EQ(port, "1080");
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, HKEY_CURRENT_USER));  // Cancel stores nothing
}

TEST_F(BuyHostNonElevated, BBSetProxyStoresForTheUser) {
  component_->BBSetProxy()("proxy.example", 1081, 0);
  EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyServer", HKEY_CURRENT_USER), TextWithZero("proxy.example"));
  EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyPort", HKEY_CURRENT_USER), wintest::Dword(1081));
}

}  // namespace
