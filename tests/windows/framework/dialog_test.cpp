// The dialog base: modal runs, data exchange both ways, validation, failures
// kept and thrown again, modeless windows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "framework/exchange_dialog.h"
#include "framework/module_name.h"
#include "framework/wait_cursor.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"

namespace {

using robot::CWindowDriver;

// Runs CExchangeDialog as a real window and checks both its controls and its members. In the modal
// tests DoModal blocks the test's thread, so a robot thread waits for the window and plays a
// script against it; the script leaves what it saw in locals, which are checked once Finish() has
// returned. The modeless tests need no robot: they create, message and destroy the window on their
// own thread. A script has to end its dialog, or DoModal would not come back.
CWindowDriver WaitForDialog() { return CWindowDriver::WaitFor({"Exchange Check", robot::kDialogClass}); }

// The robot is started first because DoModal returns only after the script has closed the dialog.
// An empty string from Finish() is required, so a script that threw fails the test.
INT_PTR RunDialog(CExchangeDialog& dialog, const std::function<void(const CWindowDriver&)>& script) {
  robot::CRobotThread robot([&] { script(WaitForDialog()); });
  const INT_PTR result = dialog.DoModal();
  EXPECT_EQ(robot.Finish(), "");
  return result;
}

// Compares with a newly built dialog instead of literals, so the check follows the defaults of
// CExchangeDialog. The label is not compared.
void ExpectUnchanged(const CExchangeDialog& d) {
  const CExchangeDialog fresh;
  EXPECT_EQ(d.number, fresh.number);
  EXPECT_EQ(d.text, fresh.text);
  EXPECT_EQ(d.checked, fresh.checked);
  EXPECT_EQ(d.choice, fresh.choice);
  EXPECT_EQ(d.comboIndex, fresh.comboIndex);
}

TEST(DialogExchange, OpeningFillsEveryKindOfControl) {
  CExchangeDialog dialog;
  std::string number, text, combo, label;
  bool checked = false, one = true, two = false, three = true;
  LRESULT limit = 0;
  RECT rect{};
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    number = d.ControlText(IDC_NUMBER);
    text = d.ControlText(IDC_TEXT);
    checked = d.IsChecked(IDC_CHECK);
    one = d.IsChecked(IDC_RADIO_ONE);
    two = d.IsChecked(IDC_RADIO_TWO);
    three = d.IsChecked(IDC_RADIO_THREE);
    combo = d.ControlText(IDC_COMBO);
    label = d.ControlText(IDC_LABEL);
    limit = robot::SendBounded(GetDlgItem(d.Handle(), IDC_TEXT), EM_GETLIMITTEXT);
    GetWindowRect(d.Handle(), &rect);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(number, "7");
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(checked);
  EXPECT_FALSE(one);
  EXPECT_TRUE(two);
  EXPECT_FALSE(three);
  EXPECT_EQ(combo, "two");
  EXPECT_EQ(label, "label");
  EXPECT_EQ(limit, 5);  // DDV_MaxChars limits the edit when filling
  // A modal dialog is centred on the screen's work area.
  RECT area{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  EXPECT_NEAR((rect.left + rect.right) / 2, (area.left + area.right) / 2, 2);
  EXPECT_NEAR((rect.top + rect.bottom) / 2, (area.top + area.bottom) / 2, 2);
  ExpectUnchanged(dialog);
}

TEST(DialogExchange, OkTakesEveryKindOfControl) {
  CExchangeDialog dialog;
  std::string typedTooLong;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(IDC_NUMBER, "3");
    d.Type(IDC_TEXT, "abcdefg");  // the edit's limit keeps five
    typedTooLong = d.ControlText(IDC_TEXT);
    d.Type(IDC_TEXT, "xy");
    d.Click(IDC_CHECK);
    d.Click(IDC_RADIO_ONE);
    d.PickComboEntry(IDC_COMBO, "zero");
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(typedTooLong, "abcde");
  EXPECT_EQ(dialog.number, 3);
  EXPECT_EQ(dialog.text, "xy");
  EXPECT_EQ(dialog.checked, 0);
  EXPECT_EQ(dialog.choice, 0);
  EXPECT_EQ(dialog.comboIndex, 0);
}

// One input that OK must refuse, with the control that holds it and the exact message. The label
// also becomes the name of the test.
struct Refusal {
  const char* label;
  int field;
  const char* typed;  // null: keep what the dialog was opened with
  const char* openedText;
  const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.label; }

class DialogValidation : public ::testing::TestWithParam<Refusal> {};

TEST_P(DialogValidation, ShowsTheTextPutsTheFocusBackAndStaysOpen) {
  const Refusal c = GetParam();
  CExchangeDialog dialog;
  dialog.text = c.openedText;
  std::string caption, message, fieldText;
  bool open = false;
  int focus = 0;
  DWORD selStart = 99, selEnd = 0;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    if (c.typed) d.Type(c.field, c.typed);
    d.Focus(IDC_CHECK);  // the focus starts elsewhere
    d.ClickAsync(IDOK);
    auto box = CWindowDriver::WaitFor(robot::MessageBoxWindow(framework::ModuleName()));
    caption = box.Caption();
    message = box.MessageText();
    if (!box.PressAndWaitGone(IDOK)) throw std::runtime_error("the box stayed");
    d.Sync();
    open = IsWindowVisible(d.Handle()) != FALSE;
    focus = d.FocusedControlId();
    fieldText = d.ControlText(c.field);
    robot::SendBounded(GetDlgItem(d.Handle(), c.field), EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                       reinterpret_cast<LPARAM>(&selEnd));
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(caption, "dialog_framework_test");
  EXPECT_EQ(message, c.message);
  EXPECT_TRUE(open);
  EXPECT_EQ(focus, c.field);
  EXPECT_EQ(selStart, 0u);  // the refused text is selected, ready to be typed over
  EXPECT_EQ(selEnd, fieldText.size());
  EXPECT_EQ(result, IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogValidation,
    ::testing::Values(Refusal{"EmptyInteger", IDC_NUMBER, "", "abc", "Please enter an integer."},
                      Refusal{"LettersAfterDigits", IDC_NUMBER, "12a", "abc", "Please enter an integer."},
                      Refusal{"OnlyASign", IDC_NUMBER, "-", "abc", "Please enter an integer."},
                      Refusal{"BelowTheRange", IDC_NUMBER, "0", "abc", "Please enter an integer between 1 and 10."},
                      Refusal{"AboveTheRange", IDC_NUMBER, "11", "abc", "Please enter an integer between 1 and 10."},
                      Refusal{"TextLongerThanTheLimit", IDC_TEXT, nullptr, "toolong",
                              "Please enter no more than 5 characters."}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(DialogExchange, TheFirstRefusalStopsTheExchange) {
  // The number is refused, so the text after it is not taken either.
  CExchangeDialog dialog;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(IDC_TEXT, "new");
    d.Type(IDC_NUMBER, "");
    d.ClickAsync(IDOK);
    auto box = CWindowDriver::WaitFor(robot::MessageBoxWindow(framework::ModuleName()));
    if (!box.PressAndWaitGone(IDOK)) throw std::runtime_error("the box stayed");
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(dialog.text, "abc");
}

TEST(DialogExchange, FillingWritesOnlyTextsThatDiffer) {
  CExchangeDialog dialog;
  std::vector<std::string> afterOpen, afterRefill, afterChange;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Sync();
    afterOpen = dialog.textChanges;
    d.Click(IDC_REFILL);  // the same member texts again: no write, no notice
    afterRefill = dialog.textChanges;
    d.Click(IDC_CHANGE);  // one member changed: one write
    afterChange = dialog.textChanges;
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(afterOpen, (std::vector<std::string>{"abc"}));
  EXPECT_EQ(afterRefill, (std::vector<std::string>{"abc"}));
  EXPECT_EQ(afterChange, (std::vector<std::string>{"abc", "xyz"}));
}

// The handler throws inside a window procedure called by the system, which exceptions must not
// cross. The dialog base therefore keeps the exception, ends the dialog and throws from DoModal.
TEST(DialogFailure, AHandlerExceptionEndsTheDialogAndDoModalThrowsIt) {
  CExchangeDialog dialog;
  robot::CRobotThread robot([&] {
    auto d = WaitForDialog();
    d.ClickAsync(IDC_THROW);
    if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open");
  });
  try {
    dialog.DoModal();
    ADD_FAILURE() << "DoModal returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "handler failed");
  }
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

TEST(DialogFailure, AnInitExceptionEndsTheDialogBeforeItShows) {
  CExchangeDialog dialog;
  dialog.throwInInit = true;
  EXPECT_THROW(dialog.DoModal(), std::runtime_error);
  EXPECT_TRUE(robot::FindWindows({"Exchange Check", ""}).empty());
  // The failure was thrown once; a second run starts clean.
  dialog.throwInInit = false;
  robot::CRobotThread robot([&] { WaitForDialog().EndWith(IDCANCEL); });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(robot.Finish(), "");
}

TEST(DialogFailure, AMissingTemplateGivesMinusOne) {
  class CNoTemplate : public framework::CDialog {
   public:
    // No dialog template has this id, so no window can be made. Both ways of opening report that
    // by their return value, not by an exception.
    CNoTemplate() : CDialog(4242) {}
  } dialog;
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_FALSE(dialog.Create());
}

// Pumps this thread's messages until done() or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // A message the dialog has taken is already handled; dispatching it as well would process it
      // twice.
      if (framework::IsModelessDialogMessage(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(5);
  }
  return true;
}

TEST(ModelessDialog, CreateShowTimerEndAndDestroy) {
  CExchangeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  HWND window = dialog.GetSafeHwnd();
  ASSERT_TRUE(window);
  EXPECT_FALSE(IsWindowVisible(window));  // the template is not WS_VISIBLE
  EXPECT_EQ(framework::WindowText(GetDlgItem(window, IDC_TEXT)), "abc");
  dialog.ShowWindow(SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(dialog.shows, (std::vector<bool>{true}));

  // Without a callback the timer arrives as WM_TIMER at the window, and only while this thread
  // pumps messages.
  ASSERT_TRUE(SetTimer(window, 1000, 10, nullptr));
  EXPECT_TRUE(PumpUntil([&] { return !dialog.timers.empty(); }));
  KillTimer(window, 1000);
  // Stops the test here if no timer came, since front() on an empty vector is undefined.
  ASSERT_FALSE(dialog.timers.empty());
  EXPECT_EQ(dialog.timers.front(), 1000u);

  // Ending a modeless dialog hides it and records the result, but the window lives on until the
  // owner destroys it. The first result stays: a later IDCANCEL does not replace the 0.
  dialog.EndDialog(0);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), 0);
  EXPECT_FALSE(IsWindowVisible(window));
  dialog.EndDialog(IDCANCEL);  // ending again changes nothing
  EXPECT_EQ(dialog.Result(), 0);
  EXPECT_TRUE(IsWindow(window));

  EXPECT_TRUE(dialog.DestroyWindow());
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
  EXPECT_FALSE(dialog.DestroyWindow());
}

TEST(ModelessDialog, TheDestructorDestroysAWindowStillOpen) {
  HWND window = nullptr;
  {
    CExchangeDialog dialog;
    ASSERT_TRUE(dialog.Create());
    // The handle is kept outside the block because the dialog object no longer exists when it is
    // checked.
    window = dialog.GetSafeHwnd();
    dialog.ShowWindow(SW_SHOW);
  }
  EXPECT_FALSE(IsWindow(window));
}

TEST(ModelessDialog, AHandlerExceptionEndsItAndIsKeptForTheOwner) {
  CExchangeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  dialog.ShowWindow(SW_SHOW);
  // Sent to a window of the same thread, the message runs the handler before SendMessageA returns,
  // so no pumping is needed. The exception does not come out of this call; RethrowFailure hands it
  // over later.
  SendMessageA(dialog.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDC_THROW, BN_CLICKED), 0);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_FALSE(IsWindowVisible(dialog.GetSafeHwnd()));
  EXPECT_THROW(dialog.RethrowFailure(), std::runtime_error);
  EXPECT_NO_THROW(dialog.RethrowFailure());  // thrown once
}

TEST(ModelessDialog, AnInitExceptionThrowsFromCreateAndLeavesNoWindow) {
  CExchangeDialog dialog;
  dialog.throwInInit = true;
  EXPECT_THROW(dialog.Create(), std::runtime_error);
  // After the throw the object holds no handle, so there is nothing left for the owner to destroy.
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

TEST(ModelessDialog, KeepsTheWaitCursorWhileAWaitLasts) {
  CExchangeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  dialog.ShowWindow(SW_SHOW);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  // WM_SETCURSOR carries the hit test in the low word and the mouse message in the high word.
  const LPARAM overClient = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
  {
    framework::CWaitCursor wait;
    SetCursor(arrow);  // as the system does when the mouse moves
    SendMessageA(dialog.GetSafeHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog.GetSafeHwnd()), overClient);
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
  }
  // The arrow is set again so that the check below depends only on the message: without a live
  // CWaitCursor the dialog must leave the cursor alone.
  SetCursor(arrow);
  SendMessageA(dialog.GetSafeHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog.GetSafeHwnd()), overClient);
  EXPECT_EQ(GetCursor(), arrow);
}

TEST(ModelessDialog, KeysOfItsControlsGoToTheDialog) {
  CExchangeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  dialog.ShowWindow(SW_SHOW);
  HWND edit = GetDlgItem(dialog.GetSafeHwnd(), IDC_NUMBER);
  MSG tab{edit, WM_KEYDOWN, VK_TAB, 1, 0, {}};
  EXPECT_TRUE(framework::IsModelessDialogMessage(tab));
  // A window outside any dialog: its Tab key must be left to the normal dispatch.
  HWND other = CreateWindowExA(0, "STATIC", "other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MSG elsewhere{other, WM_KEYDOWN, VK_TAB, 1, 0, {}};
  EXPECT_FALSE(framework::IsModelessDialogMessage(elsewhere));
  DestroyWindow(other);
  // After this the edit's handle in tab is stale, and the dialog must no longer be found through
  // it.
  dialog.DestroyWindow();
  EXPECT_FALSE(framework::IsModelessDialogMessage(tab));  // forgotten with its window
}

}  // namespace
