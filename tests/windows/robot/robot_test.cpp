// The robot against real message boxes shown by this thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "robot/robot_thread.h"
#include "robot/window_driver.h"

namespace {

using namespace std::chrono_literals;

// MessageBoxA returns the id of the button that ended the box, so one field serves as both the
// button to press and the expected result.
struct PressCase {
  const char* label;
  UINT style;
  int button;
};

class RobotPress : public ::testing::TestWithParam<PressCase> {};

TEST_P(RobotPress, ReadsTheBoxAndPressesTheButton) {
  const PressCase c = GetParam();
  std::string caption, text;
  // The robot starts before the box exists; WaitFor bridges the time until this thread shows it.
  robot::CRobotThread robot([&] {
    auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow("Robot check"));
    caption = box.Caption();
    text = box.MessageText();
    // The exception does not leave the robot's thread: its text comes back through Finish() and
    // fails the test there.
    if (!box.PressAndWaitGone(c.button)) throw std::runtime_error("box stayed after the press");
  });
  // Blocks in the box's own message loop until the robot's press is handled.
  const int pressed = MessageBoxA(nullptr, "Line one\nline two", "Robot check", c.style);
  // Finish() joins the robot, so caption and text may be read only after it.
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(pressed, c.button);
  EXPECT_EQ(caption, "Robot check");
  EXPECT_EQ(text, "Line one\nline two");
}

// The two Yes/No cases differ only in the button, so a box that merely took its default would fail
// one of them.
INSTANTIATE_TEST_SUITE_P(Buttons, RobotPress,
                         ::testing::Values(PressCase{"OkOfOk", MB_OK, IDOK},
                                           PressCase{"CancelOfOkCancel", MB_OKCANCEL, IDCANCEL},
                                           PressCase{"NoOfYesNo", MB_YESNO, IDNO},
                                           PressCase{"YesOfYesNo", MB_YESNO, IDYES}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(Robot, WaitForAMissingWindowFailsInTime) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(robot::WaitForWindow({"No such window", ""}, 300ms), robot::CRobotTimeout);
  // Far above the 300 ms asked for, so a slow machine passes and only a wait without a limit
  // fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Robot, AWindowWhoseThreadDoesNotAnswerFailsTheWaitInTime) {
  // A visible window whose thread then blocks instead of pumping messages.
  // That block is bounded as well, so the test ends even if the robot waits.
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Both events are manual-reset: once set they stay set, whichever thread gets to its wait first.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND window = nullptr;
  // A window's messages are handled by the thread that created it, so the window has to be created
  // on the thread that blocks.
  std::thread owner([&] {
    window = CreateWindowExA(0, "STATIC", "Busy window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
    SetEvent(created);
    WaitForSingleObject(release, 30000);
    // Only the creating thread may destroy a window, so this cannot move behind the join.
    if (window) DestroyWindow(window);
  });
  // No ASSERT before the join: a test that returns early would leave owner running.
  EXPECT_EQ(WaitForSingleObject(created, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(window);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(robot::WaitForWindow({"Busy window", ""}, 300ms), robot::CRobotTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Must come before the join, which would otherwise last until the owner's 30 seconds are over.
  SetEvent(release);
  owner.join();
  CloseHandle(created);
  CloseHandle(release);
}

// The empty second field of the match leaves the window class open; the class is then read from
// the window that the caption alone has found.
TEST(Robot, FindsByCaptionOnly) {
  std::string className;
  robot::CRobotThread robot([&] {
    auto box = robot::CWindowDriver::WaitFor({"Caption only", ""});
    className = robot::WindowClass(box.Handle());
    box.Press(IDOK);
  });
  MessageBoxA(nullptr, "x", "Caption only", MB_OK);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(className, robot::kDialogClass);
}

// The script throws without pressing anything. CRobotThread then posts IDCANCEL and WM_CLOSE to
// the dialogs of this process, and a box with only an OK button accepts the first.
TEST(Robot, AFailingScriptClosesTheBoxItFound) {
  robot::CRobotThread robot([] {
    auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow("Failing script"));
    if (box.MessageText() != "expected text") throw std::runtime_error("unexpected message text");
  });
  // Returns only because the failing script's way out dismisses the box.
  MessageBoxA(nullptr, "other text", "Failing script", MB_OK);
  EXPECT_EQ(robot.Finish(), "unexpected message text");
}

TEST(Robot, ControlTextOfAMissingControlThrows) {
  std::string failure;
  robot::CRobotThread robot([&] {
    auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow("Missing control"));
    // Caught inside the script, so that it can still press OK and end with success.
    try {
      box.ControlText(4242);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    box.Press(IDOK);
  });
  MessageBoxA(nullptr, "x", "Missing control", MB_OK);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_NE(failure.find("4242"), std::string::npos) << failure;
}

}  // namespace
