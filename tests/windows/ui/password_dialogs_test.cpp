// The two password dialogs, driven by the robot as a buyer would: typing one
// character at a time, clicking, answering the message boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "registry/registry_root.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "store/buyer_store.h"
#include "store/store_fixture.h"
#include "support/process_runner.h"
#include "support/raw_registry.h"
#include "ui/choose_password_dialog.h"
#include "ui/password_dialog.h"
#include "ui/resources/resource_ids.h"

namespace {

using robot::CWindowDriver;
using storetest::SampleRecord;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::Snapshot;
using wintest::StoredText;

// Message boxes are looked up by this caption, while both dialogs are titled "Password", so a wait
// for a box cannot pick up the dialog that owns it.
constexpr char kCaption[] = "Cartwell";
constexpr char kDiffer[] = "Your passwords are different. Please reenter them.";
constexpr char kTooShort[] = "Please make sure your password is at least 7 characters.";
constexpr char kEraseQuestion[] = "Are you sure you want to delete all of your user information?";

// Both dialogs carry the same caption, so this one wait serves either of them. Which one it finds
// depends on the test having just one open.
CWindowDriver WaitForPasswordDialog() { return CWindowDriver::WaitFor({"Password", robot::kDialogClass}); }

// The message box owned by dialog: its text, after checking its caption and
// owner, answered with button.
std::string Answer(const CWindowDriver& dialog, int button) {
  // Meant for the robot's thread, after an asynchronous click: the box is modal, so its owner's
  // click handler does not return until the button is pressed here.
  auto box = CWindowDriver::WaitFor(robot::MessageBoxWindow(kCaption));
  if (GetWindow(box.Handle(), GW_OWNER) != dialog.Handle())
    throw std::runtime_error("the message box is not owned by the dialog");
  // The text has to be read before the press, because the window is gone afterwards.
  const std::string text = box.MessageText();
  if (!box.PressAndWaitGone(button)) throw std::runtime_error("the message box stayed");
  // The box can be gone while the dialog's handler is still returning from it, so the dialog is
  // synchronised before the caller types into it again.
  dialog.Sync();
  return text;
}

// DoModal blocks the test's thread until the dialog ends, so the robot is started first and the
// script runs on its thread. The script must end the dialog itself, or DoModal does not return.
// Scripts report trouble by throwing and leave their findings in captured locals, which the tests
// compare after this function has returned.
INT_PTR RunDialog(framework::CDialog& dialog, const std::function<void(const CWindowDriver&)>& script) {
  robot::CRobotThread robot([&] { script(WaitForPasswordDialog()); });
  const INT_PTR result = dialog.DoModal();
  // Finish gives the text of whatever stopped the script; an empty string means it ran to its end.
  EXPECT_EQ(robot.Finish(), "");
  return result;
}

void Screenshot(const CWindowDriver& dialog, const std::string& name) {
  dialog.SaveScreenshot(std::string(SCREENSHOT_DIR) + "/" + name + ".png");
}

// The edit's text as another process reads it, by WM_GETTEXT.
std::string TextSeenByAnotherProcess(HWND edit) {
  // The window handle travels as a decimal number on the command line, which works because window
  // handles mean the same in the processes of one desktop session.
  const wintest::ProcessResult run = wintest::RunProcess(
      wintest::Quote(wintest::WindowsPath(WINDOW_TEXT_READER)) + " " +
      std::to_string(reinterpret_cast<std::uintptr_t>(edit)));
  // The tests expect empty output from a password edit, so a reader that did not start, hung or
  // failed must be told apart from one that read nothing.
  if (!run.started || !run.finished || run.exitCode != 0)
    throw std::runtime_error("window_text_reader failed: " + run.output);
  return run.output;
}

// ---- Templates.

TEST(PasswordDialogTemplates, TheComponentDllHoldsBoth) {
  // Loaded as a data file, the DLL is mapped for its resources without running its entry point.
  HMODULE dll = LoadLibraryExA(wintest::WindowsPath(CARTWELL_DLL_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(dll) << GetLastError();
  // The templates are looked up by literal number, so renumbering a constant in the resource
  // header does not change what is checked here.
  EXPECT_TRUE(FindResourceA(dll, MAKEINTRESOURCEA(196), RT_DIALOG)) << "no dialog template 196";
  EXPECT_TRUE(FindResourceA(dll, MAKEINTRESOURCEA(197), RT_DIALOG)) << "no dialog template 197";
  FreeLibrary(dll);
}

// The frame a buyer sees: caption, system menu, modal frame, no owner.
std::string CheckFrame(const CWindowDriver& d) {
  std::string wrong;
  const LONG_PTR style = GetWindowLongPtrA(d.Handle(), GWL_STYLE);
  const LONG_PTR frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // WS_CAPTION is made of two style bits, so a plain non-zero test would pass with part of the
  // frame missing. Comparing with the whole mask requires every bit.
  if ((style & frame) != frame) wrong += "style; ";
  if (GetWindow(d.Handle(), GW_OWNER)) wrong += "owner; ";
  if (d.Caption() != "Password") wrong += "caption; ";
  return wrong;
}

TEST(PasswordDialogTemplates, PasswordDialogFrame) {
  CPasswordDialog dialog;
  // The script replaces this with CheckFrame's list of faults, such as "style; owner; ", or with
  // an empty string. If the script stops before the check, the starting text makes the comparison
  // below fail.
  std::string wrong = "unchecked";
  RunDialog(dialog, [&](const CWindowDriver& d) {
    wrong = CheckFrame(d);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(wrong, "");
}

TEST(PasswordDialogTemplates, ChoosePasswordDialogFrame) {
  CChoosePasswordDialog dialog;
  std::string wrong = "unchecked";
  RunDialog(dialog, [&](const CWindowDriver& d) {
    wrong = CheckFrame(d);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(wrong, "");
}

// ---- Choosing a password.

struct ChoiceCase {
  // Also the last part of the test's name, so it must be unique among the cases and hold just
  // letters and digits.
  const char* label;
  const char* first;
  const char* second;
  const char* message;  // nullptr: accepted
};
// Lets the test framework print a case by its label instead of dumping the bytes of its pointers.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class ChoosePassword : public ::testing::TestWithParam<ChoiceCase> {};

// One OK on two typed texts gives the case's message, or none. After a
// message the buyer types on at the end of the first edit (and of the second
// when both were the same): what OK then takes shows that the edits kept
// what was typed.
TEST_P(ChoosePassword, OkChecksSamenessThenLength) {
  const ChoiceCase& c = GetParam();
  // The suffix has seven characters, so even the case with two empty edits reaches the minimum
  // length once it is added.
  const std::string first = c.first, second = c.second, suffix = "-fixed7";
  CChoosePasswordDialog dialog;
  std::string message = "none";
  bool openAfterMessage = false;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(IDC_PASSWORD, first);
    d.Type(IDC_PASSWORD_AGAIN, second);
    // The click must not wait for its handler: in the rejected cases OK opens a message box, and
    // the robot has to be free to answer it.
    d.ClickAsync(IDOK);
    if (!c.message) {
      // An unexpected message box would keep the dialog open, so an accepted case fails here when
      // the wait runs out.
      if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open");
      return;
    }
    message = Answer(d, IDOK);
    openAfterMessage = d.StillOpen();
    d.TypeMore(IDC_PASSWORD, suffix);
    // Equal texts are both extended and stay equal. Otherwise the second edit is typed anew: "abc"
    // against "abcdefgh" becomes "abc-fixed7" in both. Had the message cleared the first edit, it
    // would hold just "-fixed7" and the texts would differ.
    if (first == second)
      d.TypeMore(IDC_PASSWORD_AGAIN, suffix);
    else
      d.Type(IDC_PASSWORD_AGAIN, first + suffix);
    d.EndWith(IDOK);
  });
  // Both paths end with OK, since a rejected case is mended by the script before its second OK.
  EXPECT_EQ(result, IDOK);
  if (c.message) {
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(openAfterMessage);
    EXPECT_EQ(dialog.password, first + suffix);
  } else {
    EXPECT_EQ(dialog.password, first);
  }
  EXPECT_EQ(dialog.retyped, dialog.password);
}

// Six and seven characters mark the two sides of the length limit. "abc" with "abd" breaks both
// rules and must give the message about difference, which fixes the order of the checks; two empty
// texts are the same, so they fall through to the length message.
INSTANTIATE_TEST_SUITE_P(
    Choices, ChoosePassword,
    ::testing::Values(ChoiceCase{"SixCharactersTwice", "secret", "secret", kTooShort},
                      ChoiceCase{"SevenCharactersTwice", "secret7", "secret7", nullptr},
                      ChoiceCase{"LongTwice", "a much longer pass phrase", "a much longer pass phrase", nullptr},
                      ChoiceCase{"DifferentAndOneTooShort", "abc", "abcdefgh", kDiffer},
                      ChoiceCase{"DifferentAndBothTooShort", "abc", "abd", kDiffer},
                      ChoiceCase{"BothEmpty", "", "", kTooShort}, ChoiceCase{"SecondEmpty", "secret7", "", kDiffer},
                      ChoiceCase{"OnlyTheCaseDiffers", "Secret77", "secret77", kDiffer}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(ChoosePasswordDialog, CancelEndsWithCancel) {
  CChoosePasswordDialog dialog;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(IDC_PASSWORD, "secret7");
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST(ChoosePasswordDialog, EditsShowNoTypedCharacterToOtherWindows) {
  CChoosePasswordDialog dialog;
  // The expected readings are empty strings, so these start with other text; a read that never
  // happened cannot pass for a hidden password.
  std::string robotFirst = "unread", robotSecond = "unread", processFirst = "unread";
  LRESULT passwordChar = 0;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(IDC_PASSWORD, "secret7");
    d.Type(IDC_PASSWORD_AGAIN, "secret7");
    robotFirst = d.ControlText(IDC_PASSWORD);
    robotSecond = d.ControlText(IDC_PASSWORD_AGAIN);
    processFirst = TextSeenByAnotherProcess(GetDlgItem(d.Handle(), IDC_PASSWORD));
    // A non-zero character means that the edit draws that character in place of the typed ones.
    passwordChar = robot::SendBounded(GetDlgItem(d.Handle(), IDC_PASSWORD_AGAIN), EM_GETPASSWORDCHAR);
    Screenshot(d, "choose_password_dialog");
    d.EndWith(IDOK);
  });
  // The accepted OK and the stored password show that the typing did arrive, so the empty readings
  // below come from the edit withholding its text.
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.password, "secret7");  // the dialog itself reads them
  EXPECT_EQ(robotFirst, "");
  EXPECT_EQ(robotSecond, "");
  EXPECT_EQ(processFirst, "");
  EXPECT_NE(passwordChar, 0);
}

// ---- Entering the password, and Erase Info.

class PasswordDialog : public storetest::StoreTest {};

TEST_F(PasswordDialog, OkTakesTheTypedTextUnchecked) {
  // "abc" and the empty text would be refused when choosing a password, but here they must end
  // with IDOK and come back unchanged.
  for (const char* typed : {"Correct Horse 9", "abc", ""}) {
    CPasswordDialog dialog;
    const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
      d.Type(IDC_PASSWORD, typed);
      d.EndWith(IDOK);
    });
    EXPECT_EQ(result, IDOK) << typed;
    EXPECT_EQ(dialog.password, typed);
  }
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));  // the dialog reads no store
}

TEST_F(PasswordDialog, CancelEndsWithCancel) {
  CPasswordDialog dialog;
  EXPECT_EQ(RunDialog(dialog, [&](const CWindowDriver& d) {
              d.Type(IDC_PASSWORD, "secret7");
              d.EndWith(IDCANCEL);
            }),
            IDCANCEL);
}

TEST_F(PasswordDialog, EditShowsNoTypedCharacterToOtherWindows) {
  CPasswordDialog dialog;
  std::string prompt, robotText = "unread", processText = "unread";
  LRESULT passwordChar = 0;
  LONG_PTR style = 0;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    prompt = d.ControlText(IDC_PASSWORD_PROMPT);
    d.Type(IDC_PASSWORD, "hunter22");
    HWND edit = GetDlgItem(d.Handle(), IDC_PASSWORD);
    robotText = d.ControlText(IDC_PASSWORD);
    processText = TextSeenByAnotherProcess(edit);
    passwordChar = robot::SendBounded(edit, EM_GETPASSWORDCHAR);
    style = GetWindowLongPtrA(edit, GWL_STYLE);
    Screenshot(d, "password_dialog");
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.password, "hunter22");
  EXPECT_EQ(prompt, "Please enter your password.");
  EXPECT_EQ(robotText, "");
  EXPECT_EQ(processText, "");
  EXPECT_NE(passwordChar, 0);
  EXPECT_TRUE(style & ES_PASSWORD);
  // Without automatic scrolling the edit would take no more characters than fit across its width.
  EXPECT_TRUE(style & ES_AUTOHSCROLL);
}

void SaveSample() {
  // A failed assertion leaves this helper but not the test that called it. The version check must
  // return true at this point; the erase test later expects false from it, with "v" still holding
  // "2.0".
  ASSERT_TRUE(CheckRecordVersion());
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord("correct horse", record), 0);
}

// Clicks Erase Info and answers the question with button; returns the
// question's text.
std::string EraseInfo(const CWindowDriver& d, int button) {
  // A half-typed password must make no difference to erasing.
  d.Type(IDC_PASSWORD, "half-typ");
  d.ClickAsync(IDC_ERASE_INFO);
  auto box = CWindowDriver::WaitFor(robot::MessageBoxWindow(kCaption));
  if (GetWindow(box.Handle(), GW_OWNER) != d.Handle()) throw std::runtime_error("the question is not the dialog's");
  if (!GetDlgItem(box.Handle(), IDYES) || !GetDlgItem(box.Handle(), IDNO))
    throw std::runtime_error("the question has no Yes and No");
  const std::string text = box.MessageText();
  // No separate wait for the box is needed: the dialog cannot go before its own modal question has
  // returned, and either answer must close it.
  box.Press(button);
  if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open");
  return text;
}

TEST_F(PasswordDialog, EraseInfoAnsweredNoDeletesNothingAndCancels) {
  SaveSample();
  // Taken after the sample is saved, so the comparison at the end covers the whole stored record
  // and not an empty key.
  const wintest::TreeSnapshot before = Snapshot(kProductRoot);
  CPasswordDialog dialog;
  std::string question;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) { question = EraseInfo(d, IDNO); });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(question, kEraseQuestion);
  EXPECT_EQ(Snapshot(kProductRoot), before);
}

TEST_F(PasswordDialog, EraseInfoAnsweredYesDeletesTheRecordKeepsTheMarkerAndCancels) {
  SaveSample();
  // A value under the same key that is not part of the buyer's record; erasing must leave it
  // alone.
  WriteValue(kProductRoot, "SocksProxyServer", wintest::Text("proxy.example"));
  CPasswordDialog dialog;
  std::string question;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) { question = EraseInfo(d, IDYES); });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(question, kEraseQuestion);
  std::vector<std::string> names = wintest::ValueNames(kProductRoot);
  // The registry promises no order for value names. Sorting by bytes puts "SocksProxyServer"
  // before "v", and comparing the full list catches a record value left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SocksProxyServer", "v"}));
  EXPECT_EQ(ReadValue(kProductRoot, "v"), StoredText("2.0"));
  // The next purchase: no record, and no new-version message.
  EXPECT_FALSE(CheckRecordVersion());
  EXPECT_FALSE(HasBuyerRecord());
}

// The user's record, which a host without elevation may read but not change.
using PasswordDialogVolatileParent = wintest::WithUnchangeableUserRecord<PasswordDialog>;

// A registry failure inside Erase Info: one message that says so, then
// Cancel as always; nothing leaves the dialog.
TEST_F(PasswordDialogVolatileParent, EraseThatFailsIsReportedOnceAndCancels) {
  CPasswordDialog dialog;
  std::string question, failure, extra;
  INT_PTR result = 0;
  // The robot is set up by hand instead of through RunDialog, because DoModal itself has to be
  // wrapped in the check that nothing is thrown.
  robot::CRobotThread robot([&] {
    const CWindowDriver d = WaitForPasswordDialog();
    d.ClickAsync(IDC_ERASE_INFO);
    auto box = CWindowDriver::WaitFor(robot::MessageBoxWindow(kCaption));
    question = box.MessageText();
    // The report has the same caption as the question, so the question must be gone first, or the
    // next wait could find it again.
    if (!box.PressAndWaitGone(IDYES)) throw std::runtime_error("the question stayed");
    auto report = CWindowDriver::WaitFor(robot::MessageBoxWindow(kCaption));
    if (GetWindow(report.Handle(), GW_OWNER) != d.Handle()) throw std::runtime_error("the report is not the dialog's");
    failure = report.MessageText();
    if (!report.PressAndWaitGone(IDOK)) throw std::runtime_error("the report stayed");
    if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open");
    // Running into the timeout is the expected outcome, hence the empty handler. A further box
    // within half a second is recorded in extra, which fails the test, and is closed so that it
    // does not linger.
    try {
      auto more = CWindowDriver::WaitFor(robot::MessageBoxWindow(), std::chrono::milliseconds(500));
      extra = more.MessageText();
      more.Press(IDOK);
    } catch (const robot::CRobotTimeout&) {
    }
  });
  // If an exception did get out, result would keep its starting 0 and the comparison with IDCANCEL
  // would fail as well.
  EXPECT_NO_THROW(result = dialog.DoModal());
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(question, kEraseQuestion);
  EXPECT_EQ(failure, "Your user information could not be deleted. Some of it may still be stored on this computer.");
  EXPECT_EQ(extra, "");
}

}  // namespace
