// The SOCKS proxy settings dialog, driven by the robot as a user would.
#include "ui/socks_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "framework/module_name.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "ui/resources/resource_ids.h"

namespace {

using robot::CWindowDriver;

// Runs the dialog modally on the test's thread while a robot thread finds its window and works the
// controls. The script must close the dialog itself, as DoModal returns only then. What it sees
// goes into locals of the test, which are checked after RunDialog has returned. A step that fails
// inside a script throws, and RunDialog expects the robot to finish with an empty text. The
// dialog's public fields are the owner's values: OK replaces them, while a refusal or a cancel
// must leave them as they were.
constexpr int kServer = IDC_SOCKS_SERVER;
constexpr int kPort = IDC_SOCKS_PORT;
constexpr int kEnable = IDC_SOCKS_ENABLE;

CWindowDriver WaitForSocksDialog() { return CWindowDriver::WaitFor({"Socks Proxy Settings", robot::kDialogClass}); }

// Reads the framework message box over the dialog, presses its OK and
// returns its text once the dialog has its turn again.
std::string AnswerMessageBox(const CWindowDriver& dialog) {
  auto box = CWindowDriver::WaitFor(robot::MessageBoxWindow(framework::ModuleName()));
  // The text has to be read before OK is pressed, as the box is gone afterwards.
  const std::string text = box.MessageText();
  if (!box.PressAndWaitGone(IDOK)) throw std::runtime_error("the message box stayed after OK");
  // When the box has gone, the handler that opened it may still be running in the dialog's thread.
  // Without this step a test could read the focus or the enabled state too early.
  dialog.Sync();
  return text;
}

struct Settings {
  int enabled;
  std::string server;
  int port;
};

void Fill(CSocksDialog& dialog, const Settings& s) {
  dialog.enabled = s.enabled;
  dialog.server = s.server;
  dialog.port = s.port;
}

// All three fields are compared each time, so a change to one that a test did not touch also
// shows.
void ExpectSettings(const CSocksDialog& dialog, const Settings& s) {
  EXPECT_EQ(dialog.enabled, s.enabled);
  EXPECT_EQ(dialog.server, s.server);
  EXPECT_EQ(dialog.port, s.port);
}

// Runs the dialog modally with settings while script drives it.
INT_PTR RunDialog(CSocksDialog& dialog, const std::function<void(const CWindowDriver&)>& script) {
  // The robot starts first because DoModal blocks this thread, and it waits until the window
  // appears. It uses script and the test's locals by reference, so Finish has to come before they
  // go out of scope.
  robot::CRobotThread robot([&] { script(WaitForSocksDialog()); });
  const INT_PTR result = dialog.DoModal();
  EXPECT_EQ(robot.Finish(), "");
  return result;
}

TEST(SocksDialog, ConstructedEmptyAndOff) {
  CSocksDialog dialog;
  ExpectSettings(dialog, {0, "", 0});
}

TEST(SocksDialog, ShowsTheSettingsWithTheEditsFollowingTheCheckBox) {
  CSocksDialog dialog;
  Fill(dialog, {0, "proxy.example", 1080});
  std::string server, port;
  bool checked = true;
  std::vector<bool> serverEnabled, portEnabled;
  const auto record = [&](const CWindowDriver& d) {
    serverEnabled.push_back(d.IsEnabled(kServer));
    portEnabled.push_back(d.IsEnabled(kPort));
  };
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    server = d.ControlText(kServer);
    port = d.ControlText(kPort);
    checked = d.IsChecked(kEnable);
    record(d);
    d.Click(kEnable);
    record(d);
    d.Click(kEnable);
    record(d);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(server, "proxy.example");
  EXPECT_EQ(port, "1080");
  EXPECT_FALSE(checked);
  EXPECT_EQ(serverEnabled, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(portEnabled, (std::vector<bool>{false, true, false}));
}

TEST(SocksDialog, ADisabledFieldCannotBeTypedInto) {
  CSocksDialog dialog;
  Fill(dialog, {0, "proxy.example", 1080});
  std::string failure;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    try {
      d.Type(kServer, "x");
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    d.EndWith(IDCANCEL);
  });
  EXPECT_NE(failure.find("disabled"), std::string::npos) << failure;
}

TEST(SocksDialog, OpenedOnShowsTheBoxCheckedAndTheEditsEnabled) {
  CSocksDialog dialog;
  Fill(dialog, {1, "proxy.example", 1080});
  bool checked = false, serverEnabled = false, portEnabled = false;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    checked = d.IsChecked(kEnable);
    serverEnabled = d.IsEnabled(kServer);
    portEnabled = d.IsEnabled(kPort);
    d.EndWith(IDCANCEL);
  });
  EXPECT_TRUE(checked);
  EXPECT_TRUE(serverEnabled);
  EXPECT_TRUE(portEnabled);
}

TEST(SocksDialog, OkTakesWhatWasTyped) {
  CSocksDialog dialog;
  std::string shownServer, shownPort;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Click(kEnable);
    d.Type(kServer, "socks.example.net");
    d.Type(kPort, "1080");
    shownServer = d.ControlText(kServer);
    shownPort = d.ControlText(kPort);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(shownServer, "socks.example.net");
  EXPECT_EQ(shownPort, "1080");
  ExpectSettings(dialog, {1, "socks.example.net", 1080});
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. The typed text and the message belong together.
struct RefusedPort {
  const char* label;
  const char* typed;
  const char* message;
};

// The test framework finds this through the argument's type and uses it in its output. Otherwise
// it would have to print the struct in a generic form.
void PrintTo(const RefusedPort& c, std::ostream* os) { *os << c.label; }

class SocksDialogRefusesPort : public ::testing::TestWithParam<RefusedPort> {};

TEST_P(SocksDialogRefusesPort, WithTheFrameworkTextAndTheFocusBackOnThePort) {
  const RefusedPort c = GetParam();
  CSocksDialog dialog;
  Fill(dialog, {1, "proxy.example", 1080});
  std::string message;
  bool open = false;
  int focus = 0;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(kPort, c.typed);
    d.ClickAsync(IDOK);
    message = AnswerMessageBox(d);
    open = d.StillOpen();
    focus = d.FocusedControlId();
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(message, c.message);
  EXPECT_TRUE(open);
  EXPECT_EQ(focus, kPort);
  EXPECT_EQ(result, IDCANCEL);
  ExpectSettings(dialog, {1, "proxy.example", 1080});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocksDialogRefusesPort,
    ::testing::Values(RefusedPort{"Empty", "", "Please enter an integer."},
                      RefusedPort{"JustAboveTheRange", "65536", "Please enter an integer between 0 and 65535."},
                      RefusedPort{"BeyondTheIntRange", "99999999999", "Please enter an integer between 0 and 65535."}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(SocksDialog, AfterARefusalTheCorrectedPortIsAccepted) {
  CSocksDialog dialog;
  Fill(dialog, {1, "proxy.example", 1080});
  std::string message;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(kPort, "65536");
    d.ClickAsync(IDOK);
    message = AnswerMessageBox(d);
    d.Type(kPort, "65535");
    d.EndWith(IDOK);
  });
  EXPECT_EQ(message, "Please enter an integer between 0 and 65535.");
  EXPECT_EQ(result, IDOK);
  ExpectSettings(dialog, {1, "proxy.example", 65535});
}

TEST(SocksDialog, PortZeroIsAccepted) {
  CSocksDialog dialog;
  Fill(dialog, {1, "proxy.example", 1080});
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(kPort, "0");
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  ExpectSettings(dialog, {1, "proxy.example", 0});
}

TEST(SocksDialog, AnEmptyServerWithTheBoxCheckedIsAccepted) {
  CSocksDialog dialog;
  Fill(dialog, {1, "proxy.example", 1080});
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(kServer, "");
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  ExpectSettings(dialog, {1, "", 1080});
}

TEST(SocksDialog, TheEditsFollowTheBoxEvenWhenThePortIsRefused) {
  CSocksDialog dialog;
  Fill(dialog, {1, "proxy.example", 1080});
  std::string message;
  bool checked = true, serverEnabled = true, portEnabled = true, open = false;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(kPort, "");
    d.ClickAsync(kEnable);  // the click's own exchange refuses the port
    message = AnswerMessageBox(d);
    checked = d.IsChecked(kEnable);
    serverEnabled = d.IsEnabled(kServer);
    portEnabled = d.IsEnabled(kPort);
    open = d.StillOpen();
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(message, "Please enter an integer.");
  EXPECT_FALSE(checked);
  EXPECT_FALSE(serverEnabled);
  EXPECT_FALSE(portEnabled);
  EXPECT_TRUE(open);
  EXPECT_EQ(result, IDCANCEL);
  ExpectSettings(dialog, {1, "proxy.example", 1080});
}

struct CancelWay {
  const char* label;
  std::function<void(const CWindowDriver&)> cancel;
};

void PrintTo(const CancelWay& c, std::ostream* os) { *os << c.label; }

class SocksDialogCancel : public ::testing::TestWithParam<CancelWay> {};

TEST_P(SocksDialogCancel, LeavesTheOwnersValuesAlone) {
  CSocksDialog dialog;
  Fill(dialog, {1, "proxy.example", 1080});
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    // The server, the port and the box all end up different from the owner's values, so any one
    // that slipped through would be noticed. The box comes last because unchecking it disables the
    // two edits.
    d.Type(kServer, "other.example");
    d.Type(kPort, "4321");
    d.Click(kEnable);  // a valid port: the click's exchange takes all three
    GetParam().cancel(d);
    if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open");
  });
  EXPECT_EQ(result, IDCANCEL);
  ExpectSettings(dialog, {1, "proxy.example", 1080});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SocksDialogCancel,
    ::testing::Values(CancelWay{"CancelButton", [](const CWindowDriver& d) { d.ClickAsync(IDCANCEL); }},
                      CancelWay{"EscapeKey", [](const CWindowDriver& d) { d.PressKey(kEnable, VK_ESCAPE); }},
                      CancelWay{"CloseBox",
                                [](const CWindowDriver& d) { PostMessageA(d.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }}),
    [](const auto& p) { return std::string(p.param.label); });

// Width and height from a PNG's header; false when the file is no PNG.
bool PngSize(const std::string& unixPath, unsigned& width, unsigned& height) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  // In text mode Windows would turn CR LF into LF and stop at the byte 0x1A, and the PNG signature
  // contains both.
  std::ifstream in(path, std::ios::binary);
  // The 24 bytes are the signature of 8, the first chunk's length and type of 4 each, then width
  // and height of 4 each. That puts the type at 12, the width at 16 and the height at 20. A
  // shorter file fails the read.
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (memcmp(header, kSignature, 8) != 0 || memcmp(header + 12, "IHDR", 4) != 0) return false;
  const auto be32 = [&](int at) {
    // PNG numbers have their highest byte first: 00 00 01 90 gives 256 + 144 = 400. The bytes are
    // made unsigned before shifting, since a top byte of 0x80 or more would overflow an int.
    return unsigned(header[at]) << 24 | unsigned(header[at + 1]) << 16 | unsigned(header[at + 2]) << 8 | header[at + 3];
  };
  width = be32(16);
  height = be32(20);
  return true;
}

TEST(SocksDialog, ScreenshotIsSavedAsPng) {
  const std::string png = std::string(SCREENSHOT_DIR) + "/socks_dialog.png";
  DeleteFileA(("Z:" + png).c_str());
  CSocksDialog dialog;
  Fill(dialog, {1, "socks.example.net", 1080});
  RECT rect{};
  RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Focus(kServer);
    GetWindowRect(d.Handle(), &rect);
    d.SaveScreenshot(png);
    d.EndWith(IDCANCEL);
  });
  unsigned width = 0, height = 0;
  ASSERT_TRUE(PngSize(png, width, height)) << png;
  EXPECT_EQ(width, static_cast<unsigned>(rect.right - rect.left));
  EXPECT_EQ(height, static_cast<unsigned>(rect.bottom - rect.top));
}

}  // namespace
