// Every window the buyer can meet, as a DPI-aware host shows it: each one
// photographed by the robot (SCREENSHOT_DIR/dpi-<percent>/) and every text
// in it measured with the font it is drawn in against the room its control
// gives it, so that nothing is clipped. The same cases run at 100 % and,
// in a Wine prefix of their own set to 144 dots per inch, at 150 %.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "transaction_error.h"
#include "ui/billing_dialog.h"
#include "ui/choose_password_dialog.h"
#include "ui/order_dialog.h"
#include "ui/password_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/resources/resource_ids.h"
#include "ui/socks_dialog.h"

namespace {

using robot::CWindowDriver;

// A host that draws at the screen's own resolution, as a modern one does.
const bool kDpiAware = SetProcessDPIAware() != FALSE;

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

std::string PictureFolder() {
  const std::string folder = std::string(SCREENSHOT_DIR) + "/dpi-" + std::to_string(ScreenDpi() * 100 / 96);
  std::string windows = "Z:" + folder;
  for (char& c : windows)
    if (c == '/') c = '\\';
  CreateDirectoryA(windows.c_str(), nullptr);
  return folder;
}

std::string ClassOf(HWND w) {
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

std::string TextOf(HWND w) {
  char text[1024] = {};
  GetWindowTextA(w, text, sizeof text);
  return text;
}

// The text as drawn: a single & marks the mnemonic and takes no room.
std::string Drawn(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// What text needs, in the control's own font: one line, or lines broken at
// words within width.
SIZE Needed(HWND control, const std::string& text, int width, bool wrap) {
  HDC dc = GetDC(control);
  auto font = reinterpret_cast<HFONT>(robot::SendBounded(control, WM_GETFONT));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  RECT r{0, 0, width, 0};
  DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
  if (old) SelectObject(dc, old);
  ReleaseDC(control, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Every text of the window that does not fit its control, described; empty
// when all fit.
std::string ClippedTexts(HWND window) {
  std::string clipped;
  auto report = [&](HWND c, const std::string& what, SIZE need, int width, int height) {
    clipped += "control " + std::to_string(GetDlgCtrlID(c)) + " \"" + what + "\" needs " + std::to_string(need.cx) +
               " x " + std::to_string(need.cy) + " px, has " + std::to_string(width) + " x " + std::to_string(height) +
               "\n";
  };
  const int edge = GetSystemMetrics(SM_CXEDGE);
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    RECT client;
    GetClientRect(c, &client);
    const int width = client.right, height = client.bottom;
    const std::string cls = ClassOf(c);
    const LONG style = GetWindowLongA(c, GWL_STYLE);
    if (lstrcmpiA(cls.c_str(), "Static") == 0) {
      const LONG kind = style & SS_TYPEMASK;
      if (kind != SS_LEFT && kind != SS_CENTER && kind != SS_RIGHT && kind != SS_LEFTNOWORDWRAP) continue;
      const std::string text = (style & SS_NOPREFIX) ? TextOf(c) : Drawn(TextOf(c));
      if (text.empty()) continue;
      const SIZE need = Needed(c, text, width, kind != SS_LEFTNOWORDWRAP);
      if (need.cx > width || need.cy > height) report(c, text, need, width, height);
    } else if (lstrcmpiA(cls.c_str(), "Button") == 0) {
      const LONG kind = style & BS_TYPEMASK;
      const std::string text = Drawn(TextOf(c));
      if (text.empty()) continue;
      SIZE need = Needed(c, text, width, false);
      int room = width;
      if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
        // The box and the gap after it; the text has the rest.
        room -= GetSystemMetrics(SM_CXMENUCHECK) + need.cy / 2;
      } else if (kind == BS_GROUPBOX) {
        room -= 2 * need.cy;  // the frame's corner on either side of the title
      } else {
        room -= 2 * (edge + 1);  // the button's frame
      }
      if (need.cx > room || need.cy > height) report(c, text, need, room, height);
    } else if (lstrcmpiA(cls.c_str(), "ComboBox") == 0) {
      // The selection field is what the control leaves beside its arrow
      // button, inside the frame; every entry must fit there.
      COMBOBOXINFO info{};
      info.cbSize = sizeof info;
      if (!GetComboBoxInfo(c, &info)) continue;
      const int field = info.rcItem.right - info.rcItem.left;
      const LRESULT count = robot::SendBounded(c, CB_GETCOUNT);
      for (LRESULT i = 0; i < count; ++i) {
        char text[256] = {};
        if (robot::SendBounded(c, CB_GETLBTEXTLEN, static_cast<WPARAM>(i)) >= static_cast<LRESULT>(sizeof text))
          continue;
        robot::SendBounded(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        const SIZE need = Needed(c, text, field, false);
        // The field's frame and the text's inset: two pixels before the
        // text, one after it.
        if (need.cx + 3 > field) report(c, text, need, field - 3, info.rcItem.bottom - info.rcItem.top);
      }
    }
  }
  return clipped;
}

struct Photographed {
  std::string clipped;
  bool taken = false;
};

// Photographs the window as name and measures its texts.
Photographed Photograph(const CWindowDriver& window, const std::string& name) {
  Photographed p;
  window.SaveScreenshot(PictureFolder() + "/" + name + ".png");
  p.taken = true;
  p.clipped = ClippedTexts(window.Handle());
  return p;
}

class DialogPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDpiAware);
#ifdef EXPECTED_DPI
    ASSERT_EQ(ScreenDpi(), EXPECTED_DPI) << "the prefix is not set to the resolution these cases are for";
#endif
  }

  // Shows the modal dialog, lets script prepare it, photographs it and ends
  // it with Cancel.
  void Modal(framework::CDialog& dialog, const std::string& caption, const std::string& name,
             const std::function<void(const CWindowDriver&)>& prepare = {}) {
    Photographed p;
    robot::CRobotThread robot([&] {
      const CWindowDriver d = CWindowDriver::WaitFor({caption, robot::kDialogClass});
      if (prepare) prepare(d);
      p = Photograph(d, name);
      d.ClickAsync(IDCANCEL);
      if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open");
    });
    dialog.DoModal();
    ASSERT_EQ(robot.Finish(), "");
    EXPECT_TRUE(p.taken);
    EXPECT_EQ(p.clipped, "") << name;
  }
};

TEST_F(DialogPictures, Billing) {
  CBillingDialog dialog;
  dialog.monthText = "12";
  Modal(dialog, "Billing Information", "billing", [](const CWindowDriver& d) {
    d.Type(IDC_BILLING_USER_NAME, "Ann Example");
    d.Type(IDC_BILLING_USER_ADDRESS, "12 Lake Ave\rDuluth, MN 55802");
    d.Type(IDC_BILLING_USER_PHONE, "218 555 0100");
    d.Type(IDC_BILLING_EMAIL, "ann@example.com");
    d.Type(IDC_BILLING_COMPANY, "Example Tools");
    d.Type(IDC_BILLING_CARD_NUMBER, "4111111111111111");
    d.Click(IDC_BILLING_VISA);
    d.PickComboEntry(IDC_BILLING_MONTH, "12");
  });
}

TEST_F(DialogPictures, ChoosePassword) {
  CChoosePasswordDialog dialog;
  Modal(dialog, "Password", "choose-password", [](const CWindowDriver& d) {
    d.Type(IDC_PASSWORD, "secret");
    d.Type(IDC_PASSWORD_AGAIN, "secret");
  });
}

TEST_F(DialogPictures, Password) {
  CPasswordDialog dialog;
  Modal(dialog, "Password", "password", [](const CWindowDriver& d) { d.Type(IDC_PASSWORD, "secret"); });
}

TEST_F(DialogPictures, Order) {
  COrderDialog dialog;
  dialog.item = "Zorin Pro 1.2 (single user)";
  dialog.price = "19.99";
  dialog.total = "19.99";
  dialog.cardholderName = "Ann Example";
  dialog.cardholderAddress = "12 Lake Ave\r\nDuluth, MN 55802";
  dialog.cardholderPhone = "218 555 0100";
  dialog.cardNumber = "4111111111111111";
  dialog.monthText = "12";
  dialog.yearText = "39";
  Modal(dialog, "Please confirm your order information:", "order");
}

TEST_F(DialogPictures, SocksSettings) {
  CSocksDialog dialog;
  dialog.enabled = 1;
  dialog.server = "proxy.example.com";
  dialog.port = 1080;
  Modal(dialog, "Socks Proxy Settings", "socks-settings");
}

// Modeless, as the driver shows it; this thread pumps while the robot looks.
TEST_F(DialogPictures, Progress) {
  CProgressDlg dialog;
  ASSERT_TRUE(dialog.Create());
  dialog.ShowWindow(SW_SHOW);
  Photographed p;
  bool done = false;
  robot::CRobotThread robot([&] {
    p = Photograph(CWindowDriver(dialog.GetSafeHwnd()), "progress");
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  ASSERT_EQ(robot.Finish(), "");
  dialog.End(0);
  EXPECT_TRUE(p.taken);
  EXPECT_EQ(p.clipped, "");
}

// The buyer's longest transaction message, as the driver shows it.
TEST_F(DialogPictures, TransactionMessage) {
  Photographed p;
  robot::CRobotThread robot([&] {
    const CWindowDriver box = CWindowDriver::WaitFor(robot::MessageBoxWindow("Cartwell"));
    p = Photograph(box, "transaction-message");
    if (!box.PressAndWaitGone(IDOK)) throw std::runtime_error("the message box stayed");
  });
  MessageBoxA(nullptr, TransactionMessageText(10013, 4242).c_str(), "Cartwell", MB_OK);
  ASSERT_EQ(robot.Finish(), "");
  EXPECT_TRUE(p.taken);
  EXPECT_EQ(p.clipped, "");
}

}  // namespace
