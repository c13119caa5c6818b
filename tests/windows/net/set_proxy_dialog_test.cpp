// BBSetProxy with its dialog: the buyer sees the settings as they stand after
// the call's own values, and what the dialog is left with decides what is
// stored.
#include <gtest/gtest.h>

#include <string>

#include "net_support.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "support/loaded_component.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "ui/resources/resource_ids.h"

namespace {

using namespace wintest;
using namespace nettest;
using robot::CWindowDriver;

class SetProxyDialog : public ProductRootTest {
 protected:
  void SetUp() override {
    ProductRootTest::SetUp();
    // The system's proxy values lie outside the product root, so they are cleared here and again
    // in TearDown, and no test sees another's.
    DeleteSystemProxyValues();
    SetProductRoot();
  }
  void TearDown() override {
    DeleteSystemProxyValues();
    ProductRootTest::TearDown();
  }

  // Calls BBSetProxy while the robot drives the dialog it opens.
  void CallWithDialog(const char* server, int port, const std::function<void(const CWindowDriver&)>& script) {
    // BBSetProxy holds this thread while its dialog is open, so the robot has to be started first;
    // it waits for the window by title and class and then runs the script.
    robot::CRobotThread robot([&] { script(CWindowDriver::WaitFor({"Socks Proxy Settings", robot::kDialogClass})); });
    dll_.BBSetProxy()(server, port, 1);
    // Tests read what their script captured by reference only after this point, when the robot has
    // finished.
    EXPECT_EQ(robot.Finish(), "");
  }

  static void ExpectStored(const std::string& server, uint32_t port, uint32_t enable) {
    EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyServer"), StoredText(server));
    EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyPort"), Dword(port));
    EXPECT_EQ(ReadValue(kProductRoot, "SocksProxyEnable"), Dword(enable));
  }

  CLoadedComponent dll_{CARTWELL_DLL_PATH};
};

TEST_F(SetProxyDialog, ShowsTheCallsValuesAndStoresWhatTheBuyerLeavesWithOk) {
  std::string shownServer, shownPort;
  bool shownChecked = false;
  CallWithDialog("proxy.example", 1080, [&](const CWindowDriver& d) {
    shownServer = d.ControlText(IDC_SOCKS_SERVER);
    shownPort = d.ControlText(IDC_SOCKS_PORT);
    shownChecked = d.IsChecked(IDC_SOCKS_ENABLE);
    d.Type(IDC_SOCKS_SERVER, "socks.example.net");
    d.Type(IDC_SOCKS_PORT, "1081");
    d.EndWith(IDOK);
  });
  EXPECT_EQ(shownServer, "proxy.example");
  EXPECT_EQ(shownPort, "1080");
  EXPECT_TRUE(shownChecked);
  ExpectStored("socks.example.net", 1081, 1);
}

TEST_F(SetProxyDialog, OnlyTheDialogWithNoServerShowsTheStoredValues) {
  SetOwnProxy("kept.example", 1082, 0);
  std::string shownServer;
  bool serverEnabled = true;
  CallWithDialog(nullptr, 0, [&](const CWindowDriver& d) {
    shownServer = d.ControlText(IDC_SOCKS_SERVER);
    serverEnabled = d.IsEnabled(IDC_SOCKS_SERVER);
    d.Click(IDC_SOCKS_ENABLE);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(shownServer, "kept.example");
  EXPECT_FALSE(serverEnabled);
  ExpectStored("kept.example", 1082, 1);
}

TEST_F(SetProxyDialog, CancelAfterEditingLeavesTheStoredValues) {
  SetOwnProxy("kept.example", 1082, 1);
  CallWithDialog("", 0, [&](const CWindowDriver& d) {
    d.Type(IDC_SOCKS_SERVER, "other.example");
    d.Type(IDC_SOCKS_PORT, "9");
    d.Click(IDC_SOCKS_ENABLE);
    d.EndWith(IDCANCEL);
  });
  ExpectStored("kept.example", 1082, 1);
}

// The stored setting holds 255 characters, and the server field takes no
// more: what the buyer sees is what is stored.
TEST_F(SetProxyDialog, TheServerFieldTakesNoMoreThanTheSettingHolds) {
  std::string shown;
  CallWithDialog("p", 1080, [&](const CWindowDriver& d) {
    d.Type(IDC_SOCKS_SERVER, std::string(300, 'x'));
    shown = d.ControlText(IDC_SOCKS_SERVER);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(shown, std::string(255, 'x'));
  ExpectStored(std::string(255, 'x'), 1080, 1);
}

}  // namespace
